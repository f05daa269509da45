#pragma once
// A word-level Markov chain of order 1 over a list of names read as prose: the names joined
// by line feeds, cut into sentences at sentence punctuation and into words at white space.
// A candidate is a walk that outputs exactly one word. Immutable after training; may be read
// from several threads at once.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "generator/base/random.hpp"

namespace corvane {

// The sentences of a text, trimmed, in order, empty ones dropped (views into `corpus`).
std::vector<std::string_view> split_sentences(std::string_view corpus);

class MarkovNameModel {
 public:
  static constexpr std::string_view BEGIN = "___BEGIN__";
  static constexpr std::string_view END = "___END__";

  MarkovNameModel() = default;  // an empty model: never yields a candidate

  static MarkovNameModel train(const std::vector<std::string>& names);

  // Up to 3 attempts of up to 3 walks; the first single-word walk ends an attempt, and its
  // word is returned if it is 2 to `max_bytes` bytes long. The view stays valid as long as
  // the model.
  std::optional<std::string_view> generate(std::size_t max_bytes, Rng& rng) const;
  std::optional<std::string_view> generate(std::size_t max_bytes) const {
    return generate(max_bytes, thread_rng());
  }
  // The same draws and outcome as generate, as the position of the word among the start
  // choices, so that a caller can keep what it derives from each word.
  std::optional<std::size_t> generate_choice(std::size_t max_bytes, Rng& rng) const;
  // The chance that generate(max_bytes) returns each start choice (in their order; the rest
  // of 1 is the chance of nothing). A walk is settled by two draws, so this follows exactly
  // from the counts, up to rounding.
  std::vector<double> choice_chances(std::size_t max_bytes) const;
  std::string_view choice_text(std::size_t choice) const {
    return std::string_view(texts_).substr(starts_[choice].text_offset, starts_[choice].text_size);
  }

  // Number of sentences seen in training (0 for an empty model).
  std::size_t sentence_count() const { return sentence_count_; }

 private:
  // A walk that picks a second word is certain to be discarded, so a walk is settled by its
  // start pick and by whether that word's next pick is END. Only the start choices are kept,
  // each with what its second pick needs.
  struct StartChoice {
    std::uint64_t running;       // running total of start counts, in stored order
    std::uint64_t follow_total;  // occurrences of the word as a state
    std::uint64_t follow_end;    // of which END followed
    std::size_t text_offset;     // the word in `texts_`
    std::size_t text_size;
    bool is_marker;  // END or BEGIN itself: the walk yields no name
  };

  // The word of one walk, or nothing when the walk outputs no word or two or more.
  std::optional<std::size_t> single_word_walk(Rng& rng) const;

  std::size_t sentence_count_ = 0;
  // The shortest start word of at least 2 bytes that a walk can output alone: a limit below
  // it means that every call returns nothing, whatever is drawn.
  std::size_t shortest_single_ = SIZE_MAX;
  std::string texts_;
  std::vector<StartChoice> starts_;
};

}  // namespace corvane
