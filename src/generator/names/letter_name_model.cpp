#include "generator/names/letter_name_model.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <utility>

#include "generator/base/system_memory.hpp"
#include "generator/base/unicode_text.hpp"

namespace corvane {

namespace {

// Walks tried for one name before giving up: names of the wrong length, or that do not start
// and end with a letter or digit, are drawn again.
constexpr int WALKS = 8;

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
  for (const std::string_view form : forms) {
    if (form.empty()) continue;
    shortest = std::min(shortest, form.size());
    longest = std::max(longest, form.size());
    std::uint64_t key = START_CONTEXT;
    std::uint32_t context = 1;
    bool known = true;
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
    });
    if (known) count_pair(context, END, 1);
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
  model.min_bytes_ = std::clamp<std::size_t>(shortest, 2, std::max<std::size_t>(cap_bytes, 2));
  model.max_bytes_ =
      std::clamp<std::size_t>(longest, model.min_bytes_, std::max(cap_bytes, model.min_bytes_));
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

std::uint32_t LetterNameModel::next_after(std::uint32_t state, std::uint32_t level,
                                          const Follower& drawn) const {
  if (drawn.unit == END) return 0;
  for (std::uint32_t m = state; m != level; m = nodes_[m].parent) {
    if (const Follower* f = find(m, drawn.unit)) return f->next;
  }
  return drawn.next;
}

inline const LetterNameModel::Follower* LetterNameModel::draw_at(Rng& rng, std::uint32_t level,
                                                                 std::uint64_t v) const {
  (void)rng;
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

inline void LetterNameModel::step(Rng& rng, std::uint32_t state, std::int32_t script,
                                  std::uint32_t& unit, std::uint32_t& next) const {
  std::uint32_t level = state;
  std::uint32_t above = state;  // the last context before the empty one
  const Follower* drawn = nullptr;
  for (;;) {
    const Node& node = nodes_[level];
    const std::uint64_t v = rng.below(node.total + node.backoff);
    if (v < node.total) {
      drawn = draw_at(rng, level, v);
      break;
    }
    if (level == 0) {
      // The uniform choice under the letter frequencies.
      drawn = followers_.data() + node.begin + rng.below(node.distinct);
      break;
    }
    above = level;
    level = node.parent;
  }
  if (level == 0 && nodes_[above].total != 0 &&
      (drawn->unit == END || state == start_ || !same_script(script, unit_script_[drawn->unit]))) {
    // The letter frequencies may give a letter of another script than the ones before, a first
    // letter no listed name starts with, or an end after a letter no listed name ends with:
    // the walk draws again among what followed the previous letter (or the start) in the list.
    level = above;
    drawn = draw_at(rng, level, rng.below(nodes_[level].total));
  }
  unit = drawn->unit;
  next = level == state ? drawn->next : next_after(state, level, *drawn);
}

std::size_t LetterNameModel::generate(Rng& rng, char* out, const LetterStart* start) const {
  if (nodes_.empty()) return 0;
  if (start != nullptr && start->empty()) return 0;
  for (int walk = 0; walk < WALKS; ++walk) {
    std::size_t length = 0;
    std::uint32_t state = start_;
    std::uint32_t unit = END;
    std::uint32_t next = 0;
    std::uint32_t last_unit = END;
    std::int32_t script = USCRIPT_COMMON;
    bool first = true;
    for (;;) {
      if (first && start != nullptr) {
        const double u =
            static_cast<double>(rng.next() >> 11) * 0x1.0p-53 * start->choices_.back().cumulative;
        auto it = std::upper_bound(
            start->choices_.begin(), start->choices_.end(), u,
            [](double x, const LetterStart::Choice& c) { return x < c.cumulative; });
        if (it == start->choices_.end()) --it;
        unit = it->unit;
        next = it->next;
      } else {
        step(rng, state, script, unit, next);
      }
      if (unit == END) break;
      // A name starts and ends with a letter or digit.
      if (first && unit_word_[unit] == 0) break;
      first = false;
      const std::string_view letter = unit_text(unit);
      if (length + letter.size() > max_bytes_) break;
      std::memcpy(out + length, letter.data(), letter.size());
      length += letter.size();
      last_unit = unit;
      if (unit_script_[unit] != USCRIPT_COMMON) script = unit_script_[unit];
      state = next;
    }
    if (unit == END && length >= min_bytes_ && unit_word_[last_unit] != 0) return length;
  }
  return 0;
}

std::string LetterNameModel::generate(Rng& rng) const {
  std::string name(max_bytes_, '\0');
  name.resize(generate(rng, name.data()));
  return name;
}

std::shared_ptr<const LetterStart> LetterNameModel::start_within(const std::vector<char32_t>& keys,
                                                                 DistinctRule rule) const {
  auto table = std::make_shared<LetterStart>();
  if (nodes_.empty()) return table;
  // A walk's first letter is one that starts a listed name, drawn by how many do.
  double running = 0;
  std::uint64_t previous = 0;
  for (std::uint32_t i = nodes_[start_].begin; i < follower_end(start_); ++i) {
    const Follower& f = followers_[i];
    const std::uint64_t weight = f.cumulative - previous;
    previous = f.cumulative;
    if (f.unit == END || unit_word_[f.unit] == 0) continue;
    if (!std::binary_search(keys.begin(), keys.end(),
                            cell_code_point(first_code_point(unit_text(f.unit)), rule))) {
      continue;
    }
    running += static_cast<double>(weight);
    table->choices_.push_back({running, f.unit, f.next});
  }
  return table;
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
