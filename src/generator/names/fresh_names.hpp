#pragma once
// Fresh names: the share of the names of a user part that a model makes when the address is
// drawn, rather than taking them from the word list or the pool. With the word models, the few
// thousand words a model can yield are settled once, at the first fresh name, into a table of
// the accepted forms and their chances, so that one draw picks one; with the letter models,
// every draw spells a name. One FreshNames serves one side (first or last names) and holds the
// names it has made for as long as addresses may refer to them (until the lists change).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "generator/base/accent_key.hpp"
#include "generator/base/random.hpp"
#include "generator/names/letter_name_model.hpp"
#include "generator/names/markov_name_model.hpp"
#include "generator/names/name_cleaning.hpp"
#include "generator/names/name_list.hpp"

namespace corvane {

inline constexpr std::uint64_t NO_POSITION = UINT64_MAX;

// A name drawn for an address, whatever its source. The views stay valid while the lists and
// the FreshNames that gave it do (a letter-made name: while the string it was written to does).
struct NamePick {
  std::string_view text;
  std::string_view lower;
  std::string_view initial;
  // Position among the word list's entries, then the pool's; NO_POSITION for a fresh name.
  std::uint64_t position = NO_POSITION;
  // Its number for NameDisplays.
  std::uint32_t id = NameIds::NO_NAME;
};

// Entry `i` of `list`, whose first entry is at `first_position` among the words and the pool.
inline NamePick pick_entry(const NameList& list, std::size_t i, std::uint64_t first_position) {
  return NamePick{list.text(i), list.lower(i), list.initial(i), first_position + i,
                  static_cast<std::uint32_t>(first_position + i)};
}

// A word list's positions by address form, the first entry of each form, so that a name a
// letter model made can count as the list entry it spells. Empty for lists of more than
// ENTRY_POSITIONS_UP_TO entries, whose taken-attempt bits are never used and where a table
// would only cost.
using EntryPositions = std::unordered_map<std::string_view, std::uint64_t>;
inline constexpr std::size_t ENTRY_POSITIONS_UP_TO = 1 << 16;
EntryPositions entry_positions(const NameList& words);

// What fresh names depend on besides the models: how names are cleaned, the first code points
// a partitioned run's part owns (for first names; empty: any), and whether display forms are
// kept for records.
struct FreshSettings {
  NameCleaner* cleaner = nullptr;
  std::span<const char32_t> part_keys;
  bool keep_displays = false;
  // How a name's first code point maps to the part keys.
  DistinctRule distinct = DistinctRule::Case;
};

class FreshNames {
 public:
  // With the word model: up to MARKOV_ATTEMPTS calls of the model, each name tested by
  // accept_markov_name, settled by one draw. Nothing when every call would fail (the caller
  // then takes a word-list name). `words` and `cache_size` number the names.
  std::optional<NamePick> pick_word(Rng& rng, const MarkovNameModel& model, std::size_t max_bytes,
                                    const NameList& words, std::size_t cache_size,
                                    const FreshSettings& settings);
  // With the letter model: a name spelt into `made` (starting as `start` says, if given); a
  // made name that is a list entry is that entry, and an empty one gives a word-list name.
  NamePick pick_letters(Rng& rng, const LetterNameModel& model, const LetterStart* start,
                        const NameList& words, std::size_t cache_size, bool keep_displays,
                        std::string& made);
  // Builds what the first pick of each kind would build, so that picks that keep no displays
  // change nothing and threads may make them at once.
  void ready_words(const MarkovNameModel& model, std::size_t max_bytes, const NameList& words,
                   const FreshSettings& settings) {
    if (!built_) build_forms(model, max_bytes, words, settings);
  }
  void ready_letters(const NameList& words, std::size_t cache_size) {
    if (built_) return;
    built_ = true;
    positions_ = entry_positions(words);
    cache_size_ = cache_size;
  }
  // The display form of fresh name `k` (its number past the word list's and the pool's).
  std::string_view display(std::size_t k) const;

 private:
  // What a word that a model yields becomes as a name.
  struct Form {
    std::string text;
    std::string lower;
    std::string initial;
    // The position of a word-list entry with the same text (so that taken attempts can answer
    // for it too), if any.
    std::uint64_t position = NO_POSITION;
    std::string display;  // kept only for records
  };
  void build_forms(const MarkovNameModel& model, std::size_t max_bytes, const NameList& words,
                   const FreshSettings& settings);

  bool built_ = false;
  std::vector<double> cumulative_;
  std::vector<Form> forms_;
  // With the letter models: the word list's positions by address form.
  EntryPositions positions_;
  // With the letter models and records: the names made so far, each with its number after the
  // forms' and how it shows.
  std::unordered_map<std::string, std::uint32_t> made_ids_;
  std::vector<std::string> made_displays_;
  std::size_t cache_size_ = 0;
};

// Calls of a word model for one fresh name before a word-list name is taken instead.
inline constexpr std::size_t MARKOV_ATTEMPTS = 3;

}  // namespace corvane
