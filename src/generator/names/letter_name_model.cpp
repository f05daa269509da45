#include "generator/names/letter_name_model.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <unordered_map>
#include <utility>

#include "generator/base/portable_math.hpp"
#include "generator/base/system_memory.hpp"
#include "generator/base/unicode_text.hpp"

namespace corvane {

namespace {

// Walks tried for one name before giving up: names of the wrong length, that do not start
// and end with a letter or digit, or that the shape refuses, are drawn again.
constexpr int WALKS = 32;

// Witten-Bell gives the letters a context was never followed by the share
// distinct / (total + distinct); here that share is weighed 2.5 times (counts times 2, distinct
// followers times 5, so that draws stay exact integers). Trained on each name once, a context's
// count is of names, and a list of a few hundred names says little about what else may follow:
// on names-en split 80/20 the plain estimate copied a training name in 16 % of the first names
// it made, this one in 8 %, at a small cost in held-out log-probability (-1.36 to -1.52 nats
// per letter; letter frequencies alone: -2.85).
constexpr std::uint64_t COUNT_WEIGHT = 2;
constexpr std::uint64_t BACKOFF_WEIGHT = 5;

// A context is up to three symbols packed into 21 bits each, the newest in the lowest bits,
// each stored as its symbol plus one so that 0 means "no symbol". Symbol 0 is the start
// marker (the end marker never begins a context); letters are their unit numbers.
constexpr int SYMBOL_BITS = 21;
constexpr std::uint64_t SYMBOL_MASK = (std::uint64_t{1} << SYMBOL_BITS) - 1;
constexpr std::uint64_t CONTEXT_MASK = (std::uint64_t{1} << (3 * SYMBOL_BITS)) - 1;
constexpr std::uint32_t MAX_UNITS = static_cast<std::uint32_t>(SYMBOL_MASK - 1);
constexpr std::uint64_t START_CONTEXT = 1;  // the start marker alone

std::uint64_t extend(std::uint64_t context, std::uint32_t unit) {
  return ((context << SYMBOL_BITS) | (std::uint64_t{unit} + 1)) & CONTEXT_MASK;
}

// The context without its oldest symbol.
std::uint64_t shorten(std::uint64_t context) {
  if (context >> (2 * SYMBOL_BITS) != 0)
    return context & ((std::uint64_t{1} << (2 * SYMBOL_BITS)) - 1);
  if (context >> SYMBOL_BITS != 0) return context & SYMBOL_MASK;
  return 0;
}

// Open addressing with linear probing over 64-bit keys, at most half full.
class FlatIndex {
 public:
  static constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();

  explicit FlatIndex(std::size_t expected = 16) { rehash(expected); }

  // The value of `key`, inserting `value_if_new` when absent; `added` tells which.
  std::uint32_t get_or_add(std::uint64_t key, std::uint32_t value_if_new, bool& added) {
    if (2 * (count_ + 1) > slots_.size()) rehash(count_ + 1);
    Slot* slot = probe(key);
    added = slot->value == NONE;
    if (added) {
      *slot = {key, value_if_new};
      ++count_;
    }
    return slot->value;
  }
  std::uint32_t get(std::uint64_t key) const { return probe(key)->value; }

 private:
  struct Slot {
    std::uint64_t key = 0;
    std::uint32_t value = NONE;
  };
  static std::size_t hash(std::uint64_t key) {
    return static_cast<std::size_t>(splitmix64_mix(key));
  }
  Slot* probe(std::uint64_t key) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash(key) & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (slot.value == NONE || slot.key == key) return const_cast<Slot*>(&slot);
    }
  }
  void rehash(std::size_t entries) {
    std::size_t capacity = 16;
    while (capacity < 2 * entries) capacity *= 2;
    if (capacity <= slots_.size()) return;
    std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(capacity));
    for (const Slot& slot : old) {
      if (slot.value != NONE) *probe(slot.key) = slot;
    }
  }
  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};

const icu::Normalizer2* nfc() {
  static const icu::Normalizer2* instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
    return U_SUCCESS(status) ? n : nullptr;
  }();
  return instance;
}

// Whether `c` belongs to the letter before it: a mark, or a code point that composes with
// what precedes it.
bool joins_previous(char32_t c) {
  if (c < 0x80) return false;
  if ((U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_M_MASK) != 0) return true;
  return nfc() != nullptr && !nfc()->hasBoundaryBefore(static_cast<UChar32>(c));
}

bool is_word_char(char32_t c) {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  }
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_ND_MASK)) != 0;
}

// Calls `f` with each letter of `name` in order (see the header for what a letter is).
template <typename F>
void for_each_letter(std::string_view name, F&& f) {
  std::size_t pos = 0;
  while (pos < name.size()) {
    const std::size_t begin = pos;
    if (static_cast<unsigned char>(name[pos]) < 0x80) {
      ++pos;
    } else {
      text::decode_next(name, pos);
    }
    while (pos < name.size()) {
      // An ASCII byte never joins, so the common case needs no decoding.
      if (static_cast<unsigned char>(name[pos]) < 0x80) break;
      std::size_t after = pos;
      if (!joins_previous(text::decode_next(name, after))) break;
      pos = after;
    }
    f(name.substr(begin, pos - begin));
  }
}

char32_t first_code_point(std::string_view s) {
  std::size_t pos = 0;
  return text::decode_next(s, pos);
}

// Letters by their bytes, numbered from 1 in order of first appearance; ASCII letters of one
// byte by table.
class LetterNumbers {
 public:
  LetterNumbers() { ascii_.fill(0); }

  // 0 once MAX_UNITS letters are known and this one is new.
  std::uint32_t number(std::string_view letter) {
    if (letter.size() == 1) {
      std::uint32_t& n = ascii_[static_cast<unsigned char>(letter[0]) & 0x7F];
      if (n == 0) n = add(letter);
      return n;
    }
    // Short enough to stay in the string's own buffer: no allocation.
    std::string key(letter);
    const auto it = others_.find(key);
    if (it != others_.end()) return it->second;
    const std::uint32_t n = add(letter);
    if (n != 0) others_.emplace(std::move(key), n);
    return n;
  }
  std::vector<std::string>& texts() { return texts_; }

 private:
  std::uint32_t add(std::string_view letter) {
    if (texts_.size() >= MAX_UNITS) return 0;
    texts_.emplace_back(letter);
    return static_cast<std::uint32_t>(texts_.size());
  }
  std::array<std::uint32_t, 128> ascii_;
  std::unordered_map<std::string, std::uint32_t> others_;
  std::vector<std::string> texts_;  // letter n is texts_[n - 1]
};

}  // namespace

LetterNameModel LetterNameModel::train(const std::vector<std::string_view>& forms,
                                       std::size_t cap_bytes) {
  LetterNameModel model;
  LetterNumbers numbers;
  // Contexts by packed key; the empty context is number 0 and the start marker's number 1.
  FlatIndex context_index(1024);
  std::vector<std::uint64_t> contexts;
  auto context_number = [&](std::uint64_t key) {
    bool added = false;
    const std::uint32_t n =
        context_index.get_or_add(key, static_cast<std::uint32_t>(contexts.size()), added);
    if (added) contexts.push_back(key);
    return n;
  };
  context_number(0);
  context_number(START_CONTEXT);

  // Pass 1: what follows each full context (the three letters before, or the start marker and
  // fewer), counted by (context, follower) pair.
  struct Pair {
    std::uint32_t context;
    std::uint32_t unit;
    std::uint64_t count;
  };
  std::vector<Pair> pairs;
  FlatIndex pair_index(4096);
  auto count_pair = [&](std::uint32_t context, std::uint32_t unit, std::uint64_t n) {
    bool added = false;
    const std::uint32_t i = pair_index.get_or_add((std::uint64_t{context} << SYMBOL_BITS) | unit,
                                                  static_cast<std::uint32_t>(pairs.size()), added);
    if (added) {
      pairs.push_back({context, unit, n});
    } else {
      pairs[i].count += n;
    }
  };

  std::size_t shortest = SIZE_MAX;
  std::size_t longest = 0;
  // The letters of each name learnt whole, one after another, and where each ends.
  std::vector<std::uint32_t> form_units;
  std::vector<std::uint32_t> form_ends;
  for (const std::string_view form : forms) {
    if (form.empty()) continue;
    shortest = std::min(shortest, form.size());
    longest = std::max(longest, form.size());
    std::uint64_t key = START_CONTEXT;
    std::uint32_t context = 1;
    bool known = true;
    const std::size_t form_begin = form_units.size();
    for_each_letter(form, [&](std::string_view letter) {
      if (!known) return;
      const std::uint32_t unit = numbers.number(letter);
      if (unit == 0) {
        known = false;  // past the letter limit: the rest of the name is not learnt
        return;
      }
      count_pair(context, unit, 1);
      key = extend(key, unit);
      context = context_number(key);
      form_units.push_back(unit);
    });
    if (known) {
      count_pair(context, END, 1);
      form_ends.push_back(static_cast<std::uint32_t>(form_units.size()));
    } else {
      form_units.resize(form_begin);
    }
  }
  if (pairs.empty()) return model;

  // Pass 2: every shorter context gets the counts of the full contexts it ends. Full contexts
  // are never shorter contexts of others (a full context has three letters or begins with the
  // start marker, which no shorter context does), so nothing is counted twice.
  const std::size_t full_pairs = pairs.size();
  for (std::size_t i = 0; i < full_pairs; ++i) {
    const Pair pair = pairs[i];
    for (std::uint64_t key = shorten(contexts[pair.context]);; key = shorten(key)) {
      count_pair(context_number(key), pair.unit, pair.count);
      if (key == 0) break;
    }
  }

  // The nodes, in context order, each with its followers sorted by unit.
  const std::size_t node_count = contexts.size();
  std::vector<std::uint32_t> begin(node_count + 1, 0);
  for (const Pair& pair : pairs) ++begin[pair.context + 1];
  for (std::size_t i = 0; i < node_count; ++i) begin[i + 1] += begin[i];
  std::vector<Pair> sorted(pairs.size());
  {
    std::vector<std::uint32_t> fill(begin.begin(), begin.end() - 1);
    for (const Pair& pair : pairs) sorted[fill[pair.context]++] = pair;
  }
  model.nodes_.resize(node_count);
  model.followers_.resize(sorted.size());
  for (std::size_t c = 0; c < node_count; ++c) {
    const auto first = sorted.begin() + begin[c];
    const auto last = sorted.begin() + begin[c + 1];
    std::sort(first, last, [](const Pair& a, const Pair& b) { return a.unit < b.unit; });
    Node& node = model.nodes_[c];
    node.begin = begin[c];
    node.distinct = begin[c + 1] - begin[c];
    node.parent = c == 0 ? 0 : context_index.get(shorten(contexts[c]));
    std::uint64_t running = 0;
    for (auto it = first; it != last; ++it) {
      running += COUNT_WEIGHT * it->count;
      Follower& follower = model.followers_[static_cast<std::size_t>(it - sorted.begin())];
      follower.cumulative = running;
      follower.unit = it->unit;
      // The context after a letter was itself seen: it ends the full context of the next
      // position wherever this pair occurred.
      follower.next = it->unit == END ? 0 : context_index.get(extend(contexts[c], it->unit));
    }
    node.total = running;
    node.backoff = BACKOFF_WEIGHT * node.distinct;
  }
  model.start_ = 1;

  std::vector<std::string>& texts = numbers.texts();
  model.unit_offset_.push_back(0);
  model.unit_offset_.push_back(0);  // END has no bytes
  model.unit_word_.push_back(0);
  model.unit_script_.push_back(USCRIPT_COMMON);
  for (const std::string& letter : texts) {
    model.unit_bytes_ += letter;
    model.unit_offset_.push_back(static_cast<std::uint32_t>(model.unit_bytes_.size()));
    model.unit_word_.push_back(is_word_char(first_code_point(letter)) ? 1 : 0);
    UErrorCode status = U_ZERO_ERROR;
    std::int32_t script =
        uscript_getScript(static_cast<UChar32>(first_code_point(letter)), &status);
    if (U_FAILURE(status) || script == USCRIPT_INHERITED) script = USCRIPT_COMMON;
    model.unit_script_.push_back(script);
  }
  model.flatten(contexts);
  // Room for fixed-width copies of the last letter.
  model.unit_bytes_.append(WRITE_SLACK, '\0');
  model.min_bytes_ = std::clamp<std::size_t>(shortest, 2, std::max<std::size_t>(cap_bytes, 2));
  model.max_bytes_ =
      std::clamp<std::size_t>(longest, model.min_bytes_, std::max(cap_bytes, model.min_bytes_));
  model.learn_shape(form_units, form_ends);
  return model;
}

const LetterNameModel::Follower* LetterNameModel::find(std::uint32_t node,
                                                       std::uint32_t unit) const {
  const Follower* base = followers_.data() + nodes_[node].begin;
  std::size_t n = follower_end(node) - nodes_[node].begin;
  if (n == 0) return nullptr;
  // The last follower whose unit is at most `unit`, without branches on the data.
  while (n > 1) {
    const std::size_t half = n / 2;
    base = base[half].unit <= unit ? base + half : base;
    n -= half;
  }
  return base->unit == unit ? base : nullptr;
}

inline const LetterNameModel::Follower* LetterNameModel::draw_at(std::uint32_t level,
                                                                 std::uint64_t v) const {
  const Node& node = nodes_[level];
  // The first follower whose running count passes v (v is below the last one's), by a binary
  // search without branches on the data: the draws are random, so branches would mispredict.
  const Follower* base = followers_.data() + node.begin;
  for (std::size_t n = node.distinct; n > 1;) {
    const std::size_t half = n / 2;
    base = base[half - 1].cumulative <= v ? base + half : base;
    n -= half;
  }
  return base->cumulative <= v ? base + 1 : base;
}

namespace {

// Vose's alias table over `weight` (not all zero), in integers: each slot's threshold out of
// 2^32, of n * 2^32 in all, so that every machine builds the same table. Gives each slot's
// own entry and its alias.
void build_alias(const std::vector<double>& weight, std::vector<std::uint32_t>& threshold,
                 std::vector<std::uint32_t>& alias) {
  constexpr std::uint64_t ONE = std::uint64_t{1} << 32;
  const std::size_t n = weight.size();
  double sum = 0;
  for (const double w : weight) sum += w;
  std::vector<std::uint64_t> share(n);
  std::uint64_t given = 0;
  std::size_t largest = 0;
  for (std::size_t j = 0; j < n; ++j) {
    share[j] = static_cast<std::uint64_t>(weight[j] / sum * static_cast<double>(n) *
                                          static_cast<double>(ONE));
    given += share[j];
    if (share[j] > share[largest]) largest = j;
  }
  // What rounding left over (or over-gave) goes to the largest.
  share[largest] += n * ONE - given;
  threshold.assign(n, 0xFFFFFFFF);
  alias.resize(n);
  for (std::size_t j = 0; j < n; ++j) alias[j] = static_cast<std::uint32_t>(j);
  std::vector<std::size_t> small;
  std::vector<std::size_t> large;
  for (std::size_t j = 0; j < n; ++j) (share[j] < ONE ? small : large).push_back(j);
  while (!small.empty() && !large.empty()) {
    const std::size_t s = small.back();
    small.pop_back();
    const std::size_t l = large.back();
    threshold[s] = static_cast<std::uint32_t>(share[s]);
    alias[s] = static_cast<std::uint32_t>(l);
    share[l] -= ONE - share[s];
    if (share[l] < ONE) {
      large.pop_back();
      small.push_back(l);
    }
  }
  // What is left is full (up to rounding): itself either way.
}

}  // namespace

std::int32_t LetterNameModel::quantized(double log_p) {
  // Nearest step, within what 16 bits hold (a chance below e^-128 counts as that).
  const double steps = std::floor(log_p * LOG_STEPS + 0.5);
  return static_cast<std::int32_t>(std::clamp(steps, -32768.0, 32767.0));
}

void LetterNameModel::flatten(const std::vector<std::uint64_t>& contexts) {
  // Letters of the script that never followed a context's order-1 letter become entries of
  // its table when there are at most this many; beyond, `step` draws them from the root.
  constexpr std::size_t MAX_OTHER_ENTRIES = 64;
  // The chance of each letter at the empty context: its frequency, and the uniform choice
  // spread over the letters learnt and one more for any other (as `score` reckons it).
  const Node& root = nodes_[0];
  const double uniform = 1.0 / static_cast<double>(root.distinct + 1);
  std::vector<double> root_chance(
      unit_offset_.size() - 1,
      static_cast<double>(root.backoff) * uniform / static_cast<double>(root.total + root.backoff));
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
  // What a walk draws there: the uniform choice is among the letters learnt and the end.
  std::vector<double> drawn_chance(root_chance.size(), 0.0);
  for (std::uint32_t i = root.begin; i < follower_end(0); ++i) {
    const Follower& f = followers_[i];
    const std::uint64_t count = f.cumulative - (i == root.begin ? 0 : followers_[i - 1].cumulative);
    drawn_chance[f.unit] = (static_cast<double>(count) + static_cast<double>(root.backoff) /
                                                             static_cast<double>(root.distinct)) /
                           static_cast<double>(root.total + root.backoff);
  }

  flat_nodes_.assign(nodes_.size(), FlatNode{});
  draws_.assign(nodes_.size(), NodeDraw{});
  node_letter_.assign(nodes_.size(), END);
  flat_.clear();
  slots_.clear();
  std::vector<std::uint32_t> threshold;
  std::vector<std::uint32_t> alias;
  std::vector<std::uint32_t> chain;
  std::vector<double> weight;
  std::vector<std::uint32_t> next;
  std::vector<std::uint8_t> placed;
  std::vector<std::uint32_t> other_units;
  for (std::uint32_t n = 1; n < nodes_.size(); ++n) {
    // The newest letter of the context (none for the start marker alone).
    const std::uint64_t newest = contexts[n] & SYMBOL_MASK;
    if (contexts[n] != START_CONTEXT && newest != 0) {
      const auto unit = static_cast<std::uint32_t>(newest - 1);
      node_letter_[n] = unit;
      NodeDraw& draw = draws_[n];
      draw.letter_offset = unit_offset_[unit];
      draw.letter_bytes = static_cast<std::uint16_t>(
          std::min<std::uint32_t>(unit_offset_[unit + 1] - unit_offset_[unit], 0xFFFF));
      draw.letter_word = unit_word_[unit];
      draw.letter_script = static_cast<std::uint8_t>(std::clamp(unit_script_[unit], 0, 255));
    }
    chain.clear();
    for (std::uint32_t m = n; m != 0; m = nodes_[m].parent) chain.push_back(m);
    const std::uint32_t order1 = chain.back();
    const std::uint32_t first = nodes_[order1].begin;
    const std::uint32_t size = nodes_[order1].distinct;
    weight.assign(size, 0.0);
    next.assign(size, 0);
    placed.assign(size, 0);
    double escape = 1;
    for (const std::uint32_t m : chain) {
      const Node& node = nodes_[m];
      if (node.total + node.backoff == 0) continue;
      const double denominator = static_cast<double>(node.total + node.backoff);
      // Both follower lists are sorted by unit, and the shorter context's holds the longer's.
      std::uint32_t j = 0;
      std::uint64_t previous = 0;
      for (std::uint32_t i = node.begin; i < follower_end(m); ++i) {
        const Follower& f = followers_[i];
        while (followers_[first + j].unit != f.unit) ++j;
        weight[j] += escape * static_cast<double>(f.cumulative - previous) / denominator;
        previous = f.cumulative;
        if (!placed[j]) {
          placed[j] = 1;
          next[j] = f.next;
        }
      }
      escape *= static_cast<double>(node.backoff) / denominator;
    }
    FlatNode& flat = flat_nodes_[n];
    const auto begin = static_cast<std::uint32_t>(flat_.size());
    flat.order1 = order1;
    flat.log_escape = portable_log(escape);
    for (std::uint32_t j = 0; j < size; ++j) {
      const std::uint32_t unit = followers_[first + j].unit;
      // As `score` reckons it: the root's share of the escape included.
      flat_.push_back({unit, next[j], portable_log(weight[j] + escape * root_chance[unit])});
    }
    flat_.push_back({ESCAPE, 0, flat.log_escape});
    // Where the script of the walk is known from the order-1 letter (or no draw from the root
    // stands, at the start), what the escape gives is known too, and the table takes it in:
    // letters that followed the order-1 letter as drawn from the root or drawn again there,
    // and the escape keeps only the other letters of the script, drawn by `step`.
    const std::uint64_t order1_key = contexts[order1];
    const auto order1_unit = static_cast<std::uint32_t>((order1_key & SYMBOL_MASK) - 1);
    const bool at_start = n == start_;
    flat.resolved =
        nodes_[order1].total != 0 &&
        (at_start || (order1_key != START_CONTEXT && unit_script_[order1_unit] != COMMON_SCRIPT));
    if (flat.resolved) {
      const std::int32_t script = at_start ? COMMON_SCRIPT : unit_script_[order1_unit];
      auto taken = [&](std::uint32_t unit) {
        return !at_start && unit != END && same_script(script, unit_script_[unit]);
      };
      double refused = 0;  // what is drawn again among the order-1 letter's followers
      double others = 0;   // letters taken that never followed it
      other_units.clear();
      std::uint32_t j = 0;
      for (std::uint32_t i = root.begin; i < follower_end(0); ++i) {
        const std::uint32_t unit = followers_[i].unit;
        while (j < size && followers_[first + j].unit < unit) ++j;
        const bool follows = j < size && followers_[first + j].unit == unit;
        if (!taken(unit)) {
          refused += drawn_chance[unit];
        } else if (follows) {
          weight[j] += escape * drawn_chance[unit];
        } else {
          others += drawn_chance[unit];
          other_units.push_back(i);
        }
      }
      const Node& o1 = nodes_[order1];
      std::uint64_t previous = 0;
      for (std::uint32_t k = 0; k < size; ++k) {
        const Follower& f = followers_[first + k];
        weight[k] += escape * refused * static_cast<double>(f.cumulative - previous) /
                     static_cast<double>(o1.total);
        previous = f.cumulative;
      }
      if (other_units.size() <= MAX_OTHER_ENTRIES) {
        // Few enough to be entries of their own (any alphabet but a large one).
        weight.push_back(0);  // the escape
        for (const std::uint32_t i : other_units) {
          const Follower& f = followers_[i];
          flat_.push_back({f.unit, f.next, flat.log_escape + root_log_p_[f.unit]});
          weight.push_back(escape * drawn_chance[f.unit]);
        }
      } else {
        weight.push_back(escape * others);
      }
    } else {
      weight.push_back(escape);
    }
    draws_[n].begin = begin;
    draws_[n].size = static_cast<std::uint32_t>(weight.size());
    build_alias(weight, threshold, alias);
    for (std::size_t j = 0; j < weight.size(); ++j) {
      const FlatEntry& own = flat_[begin + j];
      const FlatEntry& other = flat_[begin + alias[j]];
      auto next_of = [](const FlatEntry& e) { return e.unit == ESCAPE ? ESCAPE : e.next; };
      slots_.push_back({threshold[j],
                        {next_of(own), next_of(other)},
                        {static_cast<std::int16_t>(quantized(own.log_p)),
                         static_cast<std::int16_t>(quantized(other.log_p))}});
    }
  }
}

[[gnu::always_inline]] inline std::uint32_t LetterNameModel::step(Rng& rng, std::uint32_t state,
                                                                  std::int32_t script,
                                                                  std::int32_t& log_q) const {
  const NodeDraw& draw = draws_[state];
  // One 64-bit draw: the high half picks a slot, the low half its letter or the alias.
  const std::uint64_t r = rng.next();
  const Slot& slot = slots_[draw.begin + (((r >> 32) * draw.size) >> 32)];
  const int pick = static_cast<std::uint32_t>(r) < slot.threshold ? 0 : 1;
  const std::uint32_t next = slot.next[pick];
  if (next != ESCAPE) [[likely]] {
    log_q = slot.log_q[pick];
    return next;
  }
  return escape(rng, state, script, log_q);
}

std::uint32_t LetterNameModel::escape(Rng& rng, std::uint32_t state, std::int32_t script,
                                      std::int32_t& log_q) const {
  const FlatNode& flat = flat_nodes_[state];
  const FlatEntry* entries = flat_.data() + draws_[state].begin;
  // Escaped to the letter frequencies, or to the uniform choice under them.
  const Node& root = nodes_[0];
  auto draw_root = [&] {
    const std::uint64_t w = rng.below(root.total + root.backoff);
    return w < root.total ? draw_at(0, w)
                          : followers_.data() + root.begin + rng.below(root.distinct);
  };
  const std::uint32_t order1 = flat.order1;
  const Follower* order1_followers = followers_.data() + nodes_[order1].begin;
  if (flat.resolved) {
    // The table holds the rest: here a letter of the script that never followed the order-1
    // letter (the escape has no weight when there is none).
    const Follower* drawn = draw_root();
    while (drawn->unit == END || !same_script(script, unit_script_[drawn->unit]) ||
           find(order1, drawn->unit) != nullptr) {
      drawn = draw_root();
    }
    log_q = quantized(flat.log_escape + root_log_p_[drawn->unit]);
    return drawn->next;
  }
  const Follower* drawn = draw_root();
  if (nodes_[order1].total != 0 &&
      (drawn->unit == END || state == start_ || !same_script(script, unit_script_[drawn->unit]))) {
    // They may give a letter of another script than the ones before, a first letter no listed
    // name starts with, or an end after a letter no listed name ends with: the walk draws
    // again among what followed the previous letter (or the start) in the list.
    const FlatEntry& e =
        entries[draw_at(order1, rng.below(nodes_[order1].total)) - order1_followers];
    log_q = quantized(e.log_p);
    return e.next;
  }
  if (const Follower* f = find(order1, drawn->unit)) {
    const FlatEntry& e = entries[f - order1_followers];
    log_q = quantized(e.log_p);
    return e.next;
  }
  log_q = quantized(flat.log_escape + root_log_p_[drawn->unit]);
  return drawn->next;
}

std::size_t LetterNameModel::walk(Rng& rng, char* out, const LetterStart* start, Walk& made) const {
  std::size_t length = 0;
  std::uint32_t state = start_;
  std::int32_t script = USCRIPT_COMMON;
  std::int32_t log_q = 0;
  bool last_word = false;
  made = Walk{};
  for (;;) {
    std::uint32_t next = 0;
    if (made.letters == 0 && start != nullptr) {
      const double u =
          static_cast<double>(rng.next() >> 11) * 0x1.0p-53 * start->choices_.back().cumulative;
      auto it =
          std::upper_bound(start->choices_.begin(), start->choices_.end(), u,
                           [](double x, const LetterStart::Choice& c) { return x < c.cumulative; });
      if (it == start->choices_.end()) --it;
      next = it->next;
      log_q = it->log_q;
    } else {
      next = step(rng, state, script, log_q);
    }
    made.log_q += log_q;
    if (next == 0) break;  // the end
    const NodeDraw& letter = draws_[next];
    if (made.letters == 0) {
      // A name starts with a letter or digit.
      if (letter.letter_word == 0) return 0;
      made.first = node_letter_[next];
    }
    const std::size_t letter_bytes = letter.letter_bytes;
    if (length + letter_bytes > max_bytes_) return 0;
    const char* bytes = unit_bytes_.data() + letter.letter_offset;
    if (letter_bytes <= WRITE_SLACK) [[likely]] {
      // A fixed-width copy from the padded letters: the caller's slack takes the rest.
      std::memcpy(out + length, bytes, WRITE_SLACK);
    } else {
      std::memcpy(out + length, bytes, letter_bytes);
    }
    length += letter_bytes;
    ++made.letters;
    last_word = letter.letter_word != 0;
    if (letter.letter_script != USCRIPT_COMMON) script = letter.letter_script;
    state = next;
  }
  // And ends with one, within the lengths.
  return length >= min_bytes_ && last_word ? length : 0;
}

bool LetterNameModel::shaped(Rng& rng, const Walk& made, bool lengths) const {
  if (shapes_.empty()) return true;
  const Shape& shape = shapes_[unit_group_[made.first]];
  // Symbols predicted: the letters and the end.
  if (static_cast<double>(made.log_q) < shape.threshold * static_cast<double>(made.letters + 1)) {
    return false;
  }
  if (!lengths) return true;
  const double accept = made.letters < shape.accept.size() ? shape.accept[made.letters] : 0.0;
  return accept >= 1.0 || rng.chance(accept);
}

std::size_t LetterNameModel::generate(Rng& rng, char* out, const LetterStart* start) const {
  if (nodes_.empty()) return 0;
  if (start != nullptr && start->empty()) return 0;
  Walk made;
  for (int attempt = 0; attempt < WALKS; ++attempt) {
    const std::size_t length = walk(rng, out, start, made);
    if (length != 0 && shaped(rng, made, true)) return length;
  }
  return 0;
}

std::string LetterNameModel::generate(Rng& rng) const {
  std::string name(max_bytes_ + WRITE_SLACK, '\0');
  name.resize(generate(rng, name.data()));
  return name;
}

std::shared_ptr<const LetterStart> LetterNameModel::start_where(
    const std::function<bool(std::uint32_t)>& keep) const {
  auto table = std::make_shared<LetterStart>();
  if (nodes_.empty()) return table;
  // A walk's first letter is one that starts a listed name, drawn by how many do.
  double running = 0;
  std::uint64_t previous = 0;
  for (std::uint32_t i = nodes_[start_].begin; i < follower_end(start_); ++i) {
    const Follower& f = followers_[i];
    const std::uint64_t weight = f.cumulative - previous;
    previous = f.cumulative;
    if (f.unit == END || unit_word_[f.unit] == 0 || !keep(f.unit)) continue;
    running += static_cast<double>(weight);
    // The chance as a walk's table gives it.
    const std::int32_t log_q =
        quantized(flat_[draws_[start_].begin + (i - nodes_[start_].begin)].log_p);
    table->choices_.push_back({running, f.unit, f.next, log_q});
  }
  return table;
}

std::shared_ptr<const LetterStart> LetterNameModel::start_within(const std::vector<char32_t>& keys,
                                                                 DistinctRule rule) const {
  return start_where([&](std::uint32_t unit) {
    return std::binary_search(keys.begin(), keys.end(),
                              cell_code_point(first_code_point(unit_text(unit)), rule));
  });
}

void LetterNameModel::learn_shape(const std::vector<std::uint32_t>& form_units,
                                  const std::vector<std::uint32_t>& form_ends) {
  constexpr std::uint16_t NO_GROUP = 0xFFFF;
  // Made names of a script are shaped like the list's names of that script: those that start
  // with a letter of it.
  unit_group_.assign(unit_offset_.size() - 1, 0);
  std::vector<std::int32_t> group_scripts;
  struct Listed {
    std::vector<double> per_symbol;      // each name's log-chance per symbol
    std::vector<std::uint64_t> lengths;  // names by length in letters
  };
  std::vector<Listed> listed;
  // The entry of `unit` in the table of context `state`, or nullptr.
  auto entry = [&](std::uint32_t state, std::uint32_t unit) -> const FlatEntry* {
    const std::uint32_t order1 = flat_nodes_[state].order1;
    const Follower* f = find(order1, unit);
    if (f == nullptr) return nullptr;
    return &flat_[draws_[state].begin +
                   static_cast<std::size_t>(f - (followers_.data() + nodes_[order1].begin))];
  };
  // Each name's group (numbered in order of first appearance), and how many each has.
  std::vector<std::uint16_t> form_group(form_ends.size(), NO_GROUP);
  std::vector<std::size_t> group_names;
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
  listed.resize(group_scripts.size());
  // Of a large list, evenly spaced names of each group are enough to learn its shape from.
  constexpr std::size_t SCORED = 100000;
  std::vector<std::size_t> seen_in_group(group_scripts.size(), 0);
  std::uint32_t begin = 0;
  for (std::size_t f = 0; f < form_ends.size(); ++f) {
    const std::uint32_t first = begin;
    const std::uint32_t end = form_ends[f];
    begin = end;
    if (form_group[f] == NO_GROUP) continue;
    const std::uint16_t group = form_group[f];
    const std::size_t stride = (group_names[group] + SCORED - 1) / SCORED;
    if (seen_in_group[group]++ % stride != 0) continue;
    // Scored as a walk adds up the chances its tables give (all in the tables: the name was
    // learnt).
    std::int64_t sum = 0;
    std::uint32_t state = start_;
    bool scored = true;
    for (std::uint32_t i = first; i <= end && scored; ++i) {
      const FlatEntry* e = entry(state, i < end ? form_units[i] : END);
      scored = e != nullptr;
      if (!scored) break;
      sum += quantized(e->log_p);
      state = e->next;
    }
    if (!scored) continue;
    const std::size_t letters = end - first;
    Listed& l = listed[group];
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
  if (listed.empty()) return;

  shapes_.assign(listed.size(), Shape{});
  // What the names made of each script are like: a sample of walks from a stream of its own
  // (the same on every machine), before the shape keeps or refuses them.
  constexpr std::uint64_t SHAPE_SEED = 0x7368617065ULL;  // "shape"
  std::string buffer(max_bytes_ + WRITE_SLACK, '\0');
  for (std::size_t g = 0; g < listed.size(); ++g) {
    Listed& l = listed[g];
    Shape& shape = shapes_[g];
    shape.accept.assign(max_bytes_ + 1, 1.0);
    const std::uint64_t names = l.per_symbol.size();
    shape.threshold = -std::numeric_limits<double>::infinity();
    if (names == 0) continue;
    const auto start = start_where([&](std::uint32_t unit) {
      return unit_group_[unit] == g && unit_script_[unit] == group_scripts[g];
    });
    const std::size_t target = std::clamp<std::size_t>(50 * names, 2000, 20000);
    std::vector<std::pair<double, std::uint32_t>> sample;  // per symbol, letters
    Rng rng = Rng::for_stream(SHAPE_SEED, g);
    Walk w;
    for (std::size_t attempt = 0; attempt < 20 * target && sample.size() < target; ++attempt) {
      if (walk(rng, buffer.data(), start.get(), w) == 0) continue;
      sample.emplace_back(static_cast<double>(w.log_q) / static_cast<double>(w.letters + 1),
                          w.letters);
    }
    if (sample.empty()) continue;

    // The list's names are what the model learnt, so they score better than anything new;
    // the least likely 5 % of them set the bar, but it never refuses more than a quarter of
    // what the model makes (a short list's names say little of what else would pass).
    std::sort(l.per_symbol.begin(), l.per_symbol.end());
    std::vector<double> made_scores;
    for (const auto& [score, letters] : sample) made_scores.push_back(score);
    std::sort(made_scores.begin(), made_scores.end());
    shape.threshold = std::min(l.per_symbol[names * 5 / 100], made_scores[made_scores.size() / 4]);

    // The lengths wanted: the list's, for a script of few names spread to the neighbouring
    // lengths too.
    std::vector<double> want(max_bytes_ + 1, 0.0);
    const bool few = names < 100;
    double within = 0;  // the names of a length a walk can make
    for (std::size_t n = 0; n < l.lengths.size() && n < want.size(); ++n) {
      const auto count = static_cast<double>(l.lengths[n]);
      within += count;
      if (!few) {
        want[n] += count;
        continue;
      }
      for (int d = -2; d <= 2; ++d) {
        const auto m = static_cast<std::ptrdiff_t>(n) + d;
        if (m < 1 || m >= static_cast<std::ptrdiff_t>(want.size())) continue;
        want[static_cast<std::size_t>(m)] += count * (d == 0                ? 1.0
                                                      : (d == 1 || d == -1) ? 0.5
                                                                            : 0.25);
      }
    }
    if (within == 0) continue;
    double want_total = 0;
    for (const double x : want) want_total += x;
    for (double& x : want) x /= want_total;
    std::vector<double> made(want.size(), 0.0);
    double kept = 0;
    for (const auto& [score, letters] : sample) {
      if (score < shape.threshold || letters >= made.size()) continue;
      made[letters] += 1;
      kept += 1;
    }
    if (kept == 0) continue;
    for (double& m : made) m /= kept;
    // Kept by min(1, want / (c * made)) for the least c whose lengths come within a total
    // variation of 0.01 of the best these walks can give (by this sample): fewer walks thrown
    // away than with the largest ratio, for a difference no reader sees.
    auto distance = [&](double c) {
      double total = 0;
      for (std::size_t n = 0; n < want.size(); ++n) total += std::min(made[n], want[n] / c);
      double d = 0;
      for (std::size_t n = 0; n < want.size(); ++n) {
        d += std::fabs(std::min(made[n], want[n] / c) / total - want[n]);
      }
      return d / 2;
    };
    const double best = distance(1e12);
    double c = 1;
    while (c < 1e12 && distance(c) > best + 0.01) c *= 1.02;
    double most = 0;
    for (std::size_t n = 0; n < want.size(); ++n) {
      if (made[n] > 0) {
        shape.accept[n] = std::min(1.0, want[n] / (c * made[n]));
        most = std::max(most, shape.accept[n]);
      }
    }
    // The same lengths with the fewest walks thrown away: the likeliest length kept always.
    for (double& a : shape.accept) a = most > 0 ? std::min(1.0, a / most) : 1.0;
  }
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
