#include "generator/names/letter_counts.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <utility>

#include "generator/names/letter_text.hpp"

namespace corvane {

using letter_context::extend;
using letter_context::MAX_UNITS;
using letter_context::shorten;
using letter_context::START_CONTEXT;
using letter_context::SYMBOL_BITS;

namespace {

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

LetterCounts::LetterCounts() {
  context_number(0);
  context_number(START_CONTEXT);
}

LetterCounts LetterCounts::count(const std::vector<std::string_view>& forms) {
  LetterCounts counts;
  counts.count_full_contexts(forms);
  if (!counts.empty()) counts.add_shorter_contexts();
  return counts;
}

std::uint32_t LetterCounts::context_number(std::uint64_t key) {
  bool added = false;
  const std::uint32_t n =
      context_index_.get_or_add(key, static_cast<std::uint32_t>(contexts_.size()), added);
  if (added) contexts_.push_back(key);
  return n;
}

void LetterCounts::count_pair(std::uint32_t context, std::uint32_t unit, std::uint64_t n) {
  bool added = false;
  const std::uint32_t i = pair_index_.get_or_add((std::uint64_t{context} << SYMBOL_BITS) | unit,
                                                 static_cast<std::uint32_t>(pairs_.size()), added);
  if (added) {
    pairs_.push_back({context, unit, n});
  } else {
    pairs_[i].count += n;
  }
}

// What follows each full context (the three letters before, or the start marker and fewer).
void LetterCounts::count_full_contexts(const std::vector<std::string_view>& forms) {
  LetterNumbers numbers;
  for (const std::string_view form : forms) {
    if (form.empty()) continue;
    shortest_ = std::min(shortest_, form.size());
    longest_ = std::max(longest_, form.size());
    std::uint64_t key = START_CONTEXT;
    std::uint32_t context = 1;
    bool known = true;
    const std::size_t form_begin = form_units_.size();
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
      form_units_.push_back(unit);
    });
    if (known) {
      count_pair(context, END, 1);
      form_ends_.push_back(static_cast<std::uint32_t>(form_units_.size()));
    } else {
      form_units_.resize(form_begin);
    }
  }
  letters_ = std::move(numbers.texts());
}

// Every shorter context gets the counts of the full contexts it ends. Full contexts are never
// shorter contexts of others (a full context has three letters or begins with the start
// marker, which no shorter context does), so nothing is counted twice.
void LetterCounts::add_shorter_contexts() {
  const std::size_t full_pairs = pairs_.size();
  for (std::size_t i = 0; i < full_pairs; ++i) {
    const Pair pair = pairs_[i];
    for (std::uint64_t key = shorten(contexts_[pair.context]);; key = shorten(key)) {
      count_pair(context_number(key), pair.unit, pair.count);
      if (key == 0) break;
    }
  }
}

}  // namespace corvane
