#pragma once
// What the letter model's training counts from a list: its letters numbered, its contexts (up
// to three symbols before a letter) numbered, and what followed each context how often.
//
// A context is up to three symbols packed into 21 bits each, the newest in the lowest bits,
// each stored as its symbol plus one so that 0 means "no symbol". Symbol 0 is the start
// marker (the end marker never begins a context); letters are their unit numbers.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "generator/base/flat_index.hpp"

namespace corvane {

namespace letter_context {

constexpr int SYMBOL_BITS = 21;
constexpr std::uint64_t SYMBOL_MASK = (std::uint64_t{1} << SYMBOL_BITS) - 1;
constexpr std::uint64_t CONTEXT_MASK = (std::uint64_t{1} << (3 * SYMBOL_BITS)) - 1;
constexpr std::uint32_t MAX_UNITS = static_cast<std::uint32_t>(SYMBOL_MASK - 1);
constexpr std::uint64_t START_CONTEXT = 1;  // the start marker alone

// The context after `unit`.
inline std::uint64_t extend(std::uint64_t context, std::uint32_t unit) {
  return ((context << SYMBOL_BITS) | (std::uint64_t{unit} + 1)) & CONTEXT_MASK;
}

// The context without its oldest symbol.
inline std::uint64_t shorten(std::uint64_t context) {
  if (context >> (2 * SYMBOL_BITS) != 0)
    return context & ((std::uint64_t{1} << (2 * SYMBOL_BITS)) - 1);
  if (context >> SYMBOL_BITS != 0) return context & SYMBOL_MASK;
  return 0;
}

}  // namespace letter_context

class LetterCounts {
 public:
  static constexpr std::uint32_t END = 0;  // the end marker, as a follower

  // How often `unit` followed the context numbered `context`.
  struct Pair {
    std::uint32_t context;
    std::uint32_t unit;
    std::uint64_t count;
  };

  // Counts each name of `forms` once, letter by letter between the start and the end marker,
  // under every context it has (the full one and each shorter one). A name with more
  // different letters than a context holds is learnt up to the last letter numbered.
  static LetterCounts count(const std::vector<std::string_view>& forms);

  bool empty() const { return pairs_.empty(); }
  const std::vector<Pair>& pairs() const { return pairs_; }
  // The packed contexts by number: the empty context is number 0 and the start marker's 1.
  const std::vector<std::uint64_t>& contexts() const { return contexts_; }
  // The number of a packed context that was seen.
  std::uint32_t number_of(std::uint64_t key) const { return context_index_.get(key); }
  // The letters' bytes, letter n (from 1) at n - 1.
  const std::vector<std::string>& letters() const { return letters_; }
  // The letters of each name learnt whole, one after another, and where each ends.
  const std::vector<std::uint32_t>& form_units() const { return form_units_; }
  const std::vector<std::uint32_t>& form_ends() const { return form_ends_; }
  // The shortest and the longest name, in bytes (SIZE_MAX and 0 for none).
  std::size_t shortest() const { return shortest_; }
  std::size_t longest() const { return longest_; }

 private:
  LetterCounts();
  std::uint32_t context_number(std::uint64_t key);
  void count_pair(std::uint32_t context, std::uint32_t unit, std::uint64_t n);
  void count_full_contexts(const std::vector<std::string_view>& forms);
  void add_shorter_contexts();

  FlatIndex context_index_{1024};
  std::vector<std::uint64_t> contexts_;
  FlatIndex pair_index_{4096};
  std::vector<Pair> pairs_;
  std::vector<std::string> letters_;
  std::vector<std::uint32_t> form_units_;
  std::vector<std::uint32_t> form_ends_;
  std::size_t shortest_ = SIZE_MAX;
  std::size_t longest_ = 0;
};

}  // namespace corvane
