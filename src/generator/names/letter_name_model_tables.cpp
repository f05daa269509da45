#include <unicode/uscript.h>

#include <algorithm>

#include "generator/base/alias_table.hpp"
#include "generator/base/portable_math.hpp"
#include "generator/names/letter_counts.hpp"
#include "generator/names/letter_name_model.hpp"

// The walk's tables: per context, the interpolated chance of every letter a walk may draw
// there, summed over the chain of shorter contexts, as an alias table of slots.

namespace corvane {

using letter_context::START_CONTEXT;
using letter_context::SYMBOL_MASK;

namespace {

// Letters of the script that never followed a context's order-1 letter become entries of its
// table when there are at most this many; beyond, `step` draws them from the root.
constexpr std::size_t MAX_OTHER_ENTRIES = 64;

}  // namespace

// What building one context's table needs, kept from one context to the next.
struct LetterNameModel::TableScratch {
  std::vector<double> root_chance;   // per unit: its chance at the empty context
  std::vector<double> drawn_chance;  // per unit: what a walk draws at the empty context
  std::uint32_t order1 = 0;          // the one-letter context of the chain being built
  std::vector<std::uint32_t> chain;
  std::vector<double> weight;  // per entry of the table being built
  std::vector<std::uint32_t> next;
  std::vector<std::uint8_t> placed;
  std::vector<std::uint32_t> other_units;
  std::vector<std::uint32_t> threshold;
  std::vector<std::uint32_t> alias;
};

void LetterNameModel::flatten(const std::vector<std::uint64_t>& contexts) {
  TableScratch s;
  learn_root_chances(s);
  flat_nodes_.assign(nodes_.size(), FlatNode{});
  draws_.assign(nodes_.size(), NodeDraw{});
  node_letter_.assign(nodes_.size(), END);
  flat_.clear();
  slots_.clear();
  for (std::uint32_t n = 1; n < nodes_.size(); ++n) {
    describe_letter(n, contexts[n]);
    const double escape = chain_weights(n, s);
    const auto begin = static_cast<std::uint32_t>(flat_.size());
    add_entries(n, escape, s);
    add_escape(n, contexts[s.order1], escape, s);
    draws_[n].begin = begin;
    draws_[n].size = static_cast<std::uint32_t>(s.weight.size());
    add_slots(begin, s);
  }
}

// The chance of each letter at the empty context: its frequency, and the uniform choice spread
// over the letters learnt and one more for any other (as `score` reckons it); and what a walk
// draws there, where the uniform choice is among the letters learnt and the end.
void LetterNameModel::learn_root_chances(TableScratch& s) {
  const Node& root = nodes_[0];
  const double uniform = 1.0 / static_cast<double>(root.distinct + 1);
  std::vector<double>& root_chance = s.root_chance;
  root_chance.assign(unit_offset_.size() - 1, static_cast<double>(root.backoff) * uniform /
                                                  static_cast<double>(root.total + root.backoff));
  for (std::uint32_t i = root.begin; i < follower_end(0); ++i) {
    const Follower& f = followers_[i];
    const std::uint64_t count = f.cumulative - (i == root.begin ? 0 : followers_[i - 1].cumulative);
    root_chance[f.unit] =
        (static_cast<double>(count) + static_cast<double>(root.backoff) * uniform) /
        static_cast<double>(root.total + root.backoff);
  }
  root_log_p_.resize(root_chance.size());
  for (std::size_t u = 0; u < root_chance.size(); ++u)
    root_log_p_[u] = portable_log(root_chance[u]);
  std::vector<double>& drawn_chance = s.drawn_chance;
  drawn_chance.assign(root_chance.size(), 0.0);
  for (std::uint32_t i = root.begin; i < follower_end(0); ++i) {
    const Follower& f = followers_[i];
    const std::uint64_t count = f.cumulative - (i == root.begin ? 0 : followers_[i - 1].cumulative);
    drawn_chance[f.unit] = (static_cast<double>(count) + static_cast<double>(root.backoff) /
                                                             static_cast<double>(root.distinct)) /
                           static_cast<double>(root.total + root.backoff);
  }
}

// What a walk that comes to the context needs of its newest letter (none for the start marker
// alone).
void LetterNameModel::describe_letter(std::uint32_t node, std::uint64_t context) {
  const std::uint64_t newest = context & SYMBOL_MASK;
  if (context == START_CONTEXT || newest == 0) return;
  const auto unit = static_cast<std::uint32_t>(newest - 1);
  node_letter_[node] = unit;
  NodeDraw& draw = draws_[node];
  draw.letter_offset = unit_offset_[unit];
  draw.letter_bytes = static_cast<std::uint16_t>(
      std::min<std::uint32_t>(unit_offset_[unit + 1] - unit_offset_[unit], 0xFFFF));
  draw.letter_word = unit_word_[unit];
  draw.letter_script = static_cast<std::uint8_t>(std::clamp(unit_script_[unit], 0, 255));
}

// The chance of each follower of the order-1 context, summed over the chain from `node` down
// to it (into s.weight, with the context after each in s.next), and returns what is left for
// the root: the escape.
double LetterNameModel::chain_weights(std::uint32_t node, TableScratch& s) const {
  s.chain.clear();
  for (std::uint32_t m = node; m != 0; m = nodes_[m].parent) s.chain.push_back(m);
  s.order1 = s.chain.back();
  const std::uint32_t first = nodes_[s.order1].begin;
  const std::uint32_t size = nodes_[s.order1].distinct;
  s.weight.assign(size, 0.0);
  s.next.assign(size, 0);
  s.placed.assign(size, 0);
  double escape = 1;
  for (const std::uint32_t m : s.chain) {
    const Node& level = nodes_[m];
    if (level.total + level.backoff == 0) continue;
    const double denominator = static_cast<double>(level.total + level.backoff);
    // Both follower lists are sorted by unit, and the shorter context's holds the longer's.
    std::uint32_t j = 0;
    std::uint64_t previous = 0;
    for (std::uint32_t i = level.begin; i < follower_end(m); ++i) {
      const Follower& f = followers_[i];
      while (followers_[first + j].unit != f.unit) ++j;
      s.weight[j] += escape * static_cast<double>(f.cumulative - previous) / denominator;
      previous = f.cumulative;
      if (!s.placed[j]) {
        s.placed[j] = 1;
        s.next[j] = f.next;
      }
    }
    escape *= static_cast<double>(level.backoff) / denominator;
  }
  return escape;
}

// The context's entries: each follower of the order-1 context with its chance as `score`
// reckons it (the root's share of the escape included), then the escape.
void LetterNameModel::add_entries(std::uint32_t node, double escape, TableScratch& s) {
  FlatNode& flat = flat_nodes_[node];
  flat.order1 = s.order1;
  flat.log_escape = portable_log(escape);
  const std::uint32_t first = nodes_[s.order1].begin;
  for (std::uint32_t j = 0; j < nodes_[s.order1].distinct; ++j) {
    const std::uint32_t unit = followers_[first + j].unit;
    flat_.push_back({unit, s.next[j], portable_log(s.weight[j] + escape * s.root_chance[unit])});
  }
  flat_.push_back({ESCAPE, 0, flat.log_escape});
}

// The escape's weight. Where the script of the walk is known from the order-1 letter (or no
// draw from the root stands, at the start), what the escape gives is known too, and the table
// takes it in: letters that followed the order-1 letter as drawn from the root or drawn again
// there, and the escape keeps only the other letters of the script, drawn by `step`.
void LetterNameModel::add_escape(std::uint32_t node, std::uint64_t order1_key, double escape,
                                 TableScratch& s) {
  FlatNode& flat = flat_nodes_[node];
  const std::uint32_t order1 = s.order1;
  const auto order1_unit = static_cast<std::uint32_t>((order1_key & SYMBOL_MASK) - 1);
  const bool at_start = node == start_;
  flat.resolved =
      nodes_[order1].total != 0 &&
      (at_start || (order1_key != START_CONTEXT && unit_script_[order1_unit] != COMMON_SCRIPT));
  if (!flat.resolved) {
    s.weight.push_back(escape);
    return;
  }
  const std::int32_t script = at_start ? COMMON_SCRIPT : unit_script_[order1_unit];
  auto taken = [&](std::uint32_t unit) {
    return !at_start && unit != END && same_script(script, unit_script_[unit]);
  };
  const Node& root = nodes_[0];
  const std::uint32_t first = nodes_[order1].begin;
  const std::uint32_t size = nodes_[order1].distinct;
  double refused = 0;  // what is drawn again among the order-1 letter's followers
  double others = 0;   // letters taken that never followed it
  s.other_units.clear();
  std::uint32_t j = 0;
  for (std::uint32_t i = root.begin; i < follower_end(0); ++i) {
    const std::uint32_t unit = followers_[i].unit;
    while (j < size && followers_[first + j].unit < unit) ++j;
    const bool follows = j < size && followers_[first + j].unit == unit;
    if (!taken(unit)) {
      refused += s.drawn_chance[unit];
    } else if (follows) {
      s.weight[j] += escape * s.drawn_chance[unit];
    } else {
      others += s.drawn_chance[unit];
      s.other_units.push_back(i);
    }
  }
  const Node& o1 = nodes_[order1];
  std::uint64_t previous = 0;
  for (std::uint32_t k = 0; k < size; ++k) {
    const Follower& f = followers_[first + k];
    s.weight[k] += escape * refused * static_cast<double>(f.cumulative - previous) /
                   static_cast<double>(o1.total);
    previous = f.cumulative;
  }
  if (s.other_units.size() > MAX_OTHER_ENTRIES) {
    s.weight.push_back(escape * others);
    return;
  }
  // Few enough to be entries of their own (any alphabet but a large one).
  s.weight.push_back(0);  // the escape
  for (const std::uint32_t i : s.other_units) {
    const Follower& f = followers_[i];
    flat_.push_back({f.unit, f.next, flat.log_escape + root_log_p_[f.unit]});
    s.weight.push_back(escape * s.drawn_chance[f.unit]);
  }
}

// The alias table over the entries from `begin`, each slot with both its entries' contexts
// and quantised chances.
void LetterNameModel::add_slots(std::uint32_t begin, TableScratch& s) {
  build_alias(s.weight, s.threshold, s.alias);
  for (std::size_t j = 0; j < s.weight.size(); ++j) {
    const FlatEntry& own = flat_[begin + j];
    const FlatEntry& other = flat_[begin + s.alias[j]];
    auto next_of = [](const FlatEntry& e) { return e.unit == ESCAPE ? ESCAPE : e.next; };
    slots_.push_back({s.threshold[j],
                      {next_of(own), next_of(other)},
                      {static_cast<std::int16_t>(quantized(own.log_p)),
                       static_cast<std::int16_t>(quantized(other.log_p))}});
  }
}

}  // namespace corvane
