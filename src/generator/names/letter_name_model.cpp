#include "generator/names/letter_name_model.hpp"

#include <unicode/uscript.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <utility>

#include "generator/names/letter_counts.hpp"
#include "generator/names/letter_text.hpp"

namespace corvane {

using letter_context::extend;
using letter_context::shorten;

namespace {

// Witten-Bell gives the letters a context was never followed by the share
// distinct / (total + distinct); here that share is weighed 2.5 times (counts times 2, distinct
// followers times 5, so that draws stay exact integers). Trained on each name once, a context's
// count is of names, and a list of a few hundred names says little about what else may follow:
// on names-en split 80/20 the plain estimate copied a training name in 16 % of the first names
// it made, this one in 8 %, at a small cost in held-out log-probability (-1.36 to -1.52 nats
// per letter; letter frequencies alone: -2.85).
constexpr std::uint64_t COUNT_WEIGHT = 2;
constexpr std::uint64_t BACKOFF_WEIGHT = 5;

}  // namespace

LetterNameModel LetterNameModel::train(const std::vector<std::string_view>& forms,
                                       std::size_t cap_bytes) {
  LetterNameModel model;
  const LetterCounts counts = LetterCounts::count(forms);
  if (counts.empty()) return model;
  model.build_nodes(counts);
  model.learn_letters(counts.letters());
  model.flatten(counts.contexts());
  // Room for fixed-width copies of the last letter.
  model.unit_bytes_.append(WRITE_SLACK, '\0');
  model.min_bytes_ =
      std::clamp<std::size_t>(counts.shortest(), 2, std::max<std::size_t>(cap_bytes, 2));
  model.max_bytes_ = std::clamp<std::size_t>(counts.longest(), model.min_bytes_,
                                             std::max(cap_bytes, model.min_bytes_));
  model.learn_shape(counts.form_units(), counts.form_ends());
  return model;
}

// The nodes, in context order, each with its followers sorted by unit.
void LetterNameModel::build_nodes(const LetterCounts& counts) {
  using Pair = LetterCounts::Pair;
  const std::vector<Pair>& pairs = counts.pairs();
  const std::vector<std::uint64_t>& contexts = counts.contexts();
  const std::size_t node_count = contexts.size();
  std::vector<std::uint32_t> begin(node_count + 1, 0);
  for (const Pair& pair : pairs) ++begin[pair.context + 1];
  for (std::size_t i = 0; i < node_count; ++i) begin[i + 1] += begin[i];
  std::vector<Pair> sorted(pairs.size());
  {
    std::vector<std::uint32_t> fill(begin.begin(), begin.end() - 1);
    for (const Pair& pair : pairs) sorted[fill[pair.context]++] = pair;
  }
  nodes_.resize(node_count);
  followers_.resize(sorted.size());
  for (std::size_t c = 0; c < node_count; ++c) {
    const auto first = sorted.begin() + begin[c];
    const auto last = sorted.begin() + begin[c + 1];
    std::sort(first, last, [](const Pair& a, const Pair& b) { return a.unit < b.unit; });
    Node& node = nodes_[c];
    node.begin = begin[c];
    node.distinct = begin[c + 1] - begin[c];
    node.parent = c == 0 ? 0 : counts.number_of(shorten(contexts[c]));
    std::uint64_t running = 0;
    for (auto it = first; it != last; ++it) {
      running += COUNT_WEIGHT * it->count;
      Follower& follower = followers_[static_cast<std::size_t>(it - sorted.begin())];
      follower.cumulative = running;
      follower.unit = it->unit;
      // The context after a letter was itself seen: it ends the full context of the next
      // position wherever this pair occurred.
      follower.next = it->unit == END ? 0 : counts.number_of(extend(contexts[c], it->unit));
    }
    node.total = running;
    node.backoff = BACKOFF_WEIGHT * node.distinct;
  }
  start_ = 1;
}

// Each letter's bytes, whether it is a letter or digit, and its script (unit 0 is the end).
void LetterNameModel::learn_letters(const std::vector<std::string>& texts) {
  unit_offset_.push_back(0);
  unit_offset_.push_back(0);  // END has no bytes
  unit_word_.push_back(0);
  unit_script_.push_back(USCRIPT_COMMON);
  for (const std::string& letter : texts) {
    unit_bytes_ += letter;
    unit_offset_.push_back(static_cast<std::uint32_t>(unit_bytes_.size()));
    unit_word_.push_back(is_word_char(first_code_point(letter)) ? 1 : 0);
    UErrorCode status = U_ZERO_ERROR;
    std::int32_t script =
        uscript_getScript(static_cast<UChar32>(first_code_point(letter)), &status);
    if (U_FAILURE(status) || script == USCRIPT_INHERITED) script = USCRIPT_COMMON;
    unit_script_.push_back(script);
  }
}

void LetterNameModel::learn_shape(const std::vector<std::uint32_t>& form_units,
                                  const std::vector<std::uint32_t>& form_ends) {
  std::vector<std::int32_t> group_scripts;
  std::vector<std::size_t> group_names;
  const std::vector<std::uint16_t> form_group =
      group_by_script(form_units, form_ends, group_scripts, group_names);
  std::vector<ListedNames> listed = score_listed(form_units, form_ends, form_group, group_names);
  if (listed.empty()) return;

  shapes_.assign(listed.size(), LetterShape{});
  std::string buffer(max_bytes_ + WRITE_SLACK, '\0');
  for (std::size_t g = 0; g < listed.size(); ++g) {
    LetterShape& shape = shapes_[g];
    shape.accept.assign(max_bytes_ + 1, 1.0);
    shape.threshold = -std::numeric_limits<double>::infinity();
    const std::size_t names = listed[g].per_symbol.size();
    if (names == 0) continue;
    const MadeSample sample = sample_walks(g, group_scripts[g], names, buffer);
    if (sample.empty()) continue;
    fit_shape(shape, listed[g], sample, max_bytes_);
  }
}

namespace {

constexpr std::uint16_t NO_GROUP = 0xFFFF;

}  // namespace

// Made names of a script are shaped like the list's names of that script: those that start
// with a letter of it.
std::vector<std::uint16_t> LetterNameModel::group_by_script(
    const std::vector<std::uint32_t>& form_units, const std::vector<std::uint32_t>& form_ends,
    std::vector<std::int32_t>& group_scripts, std::vector<std::size_t>& group_names) {
  unit_group_.assign(unit_offset_.size() - 1, 0);
  std::vector<std::uint16_t> form_group(form_ends.size(), NO_GROUP);
  for (std::size_t f = 0, begin = 0; f < form_ends.size(); begin = form_ends[f++]) {
    if (begin == form_ends[f] || unit_word_[form_units[begin]] == 0) continue;
    const std::int32_t script = unit_script_[form_units[begin]];
    const auto group = static_cast<std::uint16_t>(
        std::find(group_scripts.begin(), group_scripts.end(), script) - group_scripts.begin());
    if (group == group_scripts.size()) {
      group_scripts.push_back(script);
      group_names.push_back(0);
    }
    form_group[f] = group;
    unit_group_[form_units[begin]] = group;
    ++group_names[group];
  }
  return form_group;
}

const LetterNameModel::FlatEntry* LetterNameModel::table_entry(std::uint32_t state,
                                                               std::uint32_t unit) const {
  const std::uint32_t order1 = flat_nodes_[state].order1;
  const Follower* f = find(order1, unit);
  if (f == nullptr) return nullptr;
  return &flat_[draws_[state].begin +
                static_cast<std::size_t>(f - (followers_.data() + nodes_[order1].begin))];
}

std::vector<ListedNames> LetterNameModel::score_listed(
    const std::vector<std::uint32_t>& form_units, const std::vector<std::uint32_t>& form_ends,
    const std::vector<std::uint16_t>& form_group,
    const std::vector<std::size_t>& group_names) const {
  std::vector<ListedNames> listed(group_names.size());
  // Of a large list, evenly spaced names of each group are enough to learn its shape from.
  constexpr std::size_t SCORED = 100000;
  std::vector<std::size_t> seen_in_group(group_names.size(), 0);
  std::uint32_t begin = 0;
  for (std::size_t f = 0; f < form_ends.size(); ++f) {
    const std::uint32_t first = begin;
    const std::uint32_t end = form_ends[f];
    begin = end;
    if (form_group[f] == NO_GROUP) continue;
    const std::uint16_t group = form_group[f];
    const std::size_t stride = (group_names[group] + SCORED - 1) / SCORED;
    if (seen_in_group[group]++ % stride != 0) continue;
    // All in the tables: the name was learnt.
    std::int64_t sum = 0;
    std::uint32_t state = start_;
    bool scored = true;
    for (std::uint32_t i = first; i <= end && scored; ++i) {
      const FlatEntry* e = table_entry(state, i < end ? form_units[i] : END);
      scored = e != nullptr;
      if (!scored) break;
      sum += quantized(e->log_p);
      state = e->next;
    }
    if (!scored) continue;
    const std::size_t letters = end - first;
    ListedNames& l = listed[group];
    l.per_symbol.push_back(static_cast<double>(sum) / static_cast<double>(letters + 1));
    // Lengths only of the names a walk could make (no longer than the cap in bytes).
    std::size_t bytes = 0;
    for (std::uint32_t i = first; i < end; ++i) {
      bytes += unit_offset_[form_units[i] + 1] - unit_offset_[form_units[i]];
    }
    if (bytes < min_bytes_ || bytes > max_bytes_) continue;
    if (l.lengths.size() <= letters) l.lengths.resize(letters + 1, 0);
    ++l.lengths[letters];
  }
  return listed;
}

// What the names made of a script are like before the shape keeps or refuses them, from a
// stream of their own (the same on every machine).
MadeSample LetterNameModel::sample_walks(std::size_t group, std::int32_t script, std::size_t names,
                                         std::string& buffer) const {
  constexpr std::uint64_t SHAPE_SEED = 0x7368617065ULL;  // "shape"
  const auto start = start_where([&](std::uint32_t unit) {
    return unit_group_[unit] == group && unit_script_[unit] == script;
  });
  const std::size_t target = std::clamp<std::size_t>(50 * names, 2000, 20000);
  MadeSample sample;
  Rng rng = Rng::for_stream(SHAPE_SEED, group);
  Walk w;
  for (std::size_t attempt = 0; attempt < 20 * target && sample.size() < target; ++attempt) {
    if (walk(rng, buffer.data(), start.get(), w) == 0) continue;
    sample.emplace_back(static_cast<double>(w.log_q) / static_cast<double>(w.letters + 1),
                        w.letters);
  }
  return sample;
}

LetterNameModel::Score LetterNameModel::score(std::string_view name, bool order0) const {
  Score result;
  if (nodes_.empty()) return result;
  const Node& root = nodes_[0];
  // The uniform choice spreads over the letters learnt and one more for any other.
  const double uniform = 1.0 / static_cast<double>(root.distinct + 1);
  // The chance of `unit` (0 for a letter never learnt: only the uniform share) at `context`.
  auto chance = [&](auto& self, std::uint32_t context, std::uint32_t unit, bool known) -> double {
    const Node& node = nodes_[context];
    const double lower = context == 0 ? uniform : self(self, node.parent, unit, known);
    if (node.total + node.backoff == 0) return lower;
    std::uint64_t count = 0;
    if (known) {
      if (const Follower* f = find(context, unit)) {
        const auto index = static_cast<std::size_t>(f - followers_.data());
        count = f->cumulative - (index == node.begin ? 0 : followers_[index - 1].cumulative);
      }
    }
    return (static_cast<double>(count) + static_cast<double>(node.backoff) * lower) /
           static_cast<double>(node.total + node.backoff);
  };
  // Letters by their bytes, to find a letter's number.
  std::unordered_map<std::string_view, std::uint32_t> numbers;
  for (std::uint32_t u = 1; u + 1 < unit_offset_.size(); ++u) numbers.emplace(unit_text(u), u);
  std::uint32_t state = order0 ? 0 : start_;
  auto predict = [&](std::uint32_t unit, bool known) {
    result.log_prob += std::log(chance(chance, state, unit, known));
    ++result.symbols;
    if (order0) return;
    if (!known) {
      state = 0;
      return;
    }
    // The longest context of the chain that was followed by the letter.
    std::uint32_t next = 0;
    for (std::uint32_t m = state;; m = nodes_[m].parent) {
      if (const Follower* f = find(m, unit)) {
        next = f->next;
        break;
      }
      if (m == 0) break;
    }
    state = next;
  };
  for_each_letter(name, [&](std::string_view letter) {
    const auto it = numbers.find(letter);
    predict(it == numbers.end() ? END : it->second, it != numbers.end());
  });
  predict(END, true);
  return result;
}

std::map<std::size_t, std::uint64_t> LetterNameModel::name_counts() const {
  std::map<std::size_t, std::uint64_t> out;
  if (nodes_.empty()) return out;
  // Every letter can follow every other through the letter frequencies (scripts aside, which
  // makes this an upper bound). Letters by length: all of them, and those that may start or
  // end a name.
  std::vector<double> any(max_bytes_ + 1, 0.0);
  std::vector<double> word(max_bytes_ + 1, 0.0);
  for (std::uint32_t u = 1; u + 1 < unit_offset_.size(); ++u) {
    const std::size_t n = unit_text(u).size();
    if (n > max_bytes_) continue;
    any[n] += 1;
    if (unit_word_[u] != 0) word[n] += 1;
  }
  // middle[m]: sequences of any letters of m bytes in all (the empty one for 0).
  std::vector<double> middle(max_bytes_ + 1, 0.0);
  middle[0] = 1;
  for (std::size_t m = 1; m <= max_bytes_; ++m) {
    for (std::size_t k = 1; k <= m; ++k) middle[m] += any[k] * middle[m - k];
  }
  for (std::size_t b = min_bytes_; b <= max_bytes_; ++b) {
    double total = word[b];
    for (std::size_t a = 1; a < b; ++a) {
      for (std::size_t c = 1; a + c <= b; ++c) total += word[a] * word[c] * middle[b - a - c];
    }
    if (total >= 1) out[b] = total >= 1.8e19 ? UINT64_MAX : static_cast<std::uint64_t>(total);
  }
  return out;
}

std::map<std::size_t, std::uint64_t> LetterNameModel::initial_counts() const {
  std::map<std::size_t, std::uint64_t> out;
  std::vector<char32_t> seen;
  for (std::uint32_t u = 1; u + 1 < unit_offset_.size(); ++u) {
    if (unit_word_[u] == 0) continue;
    const char32_t c = first_code_point(unit_text(u));
    if (std::find(seen.begin(), seen.end(), c) != seen.end()) continue;
    seen.push_back(c);
    std::string bytes;
    text::append_utf8(bytes, c);
    ++out[bytes.size()];
  }
  return out;
}

std::vector<std::string> LetterNameModel::letters() const {
  std::vector<std::string> out;
  for (std::uint32_t u = 1; u + 1 < unit_offset_.size(); ++u) out.emplace_back(unit_text(u));
  return out;
}

}  // namespace corvane
