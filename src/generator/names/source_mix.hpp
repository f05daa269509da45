#pragma once
// The share of user names taken from each name source, resolved from the command line, and the
// draw of one name's source.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

struct SourceMix {
  std::uint8_t wordlist_percent = 40;
  std::uint8_t cache_percent = 60;
  std::uint8_t markov_percent = 0;

  friend bool operator==(const SourceMix&, const SourceMix&) = default;
};

// Where a name comes from, by the source mix: the word list, the cache of Markov names, or
// (outside fast mode, when neither share took the draw or the cache is empty) a fresh Markov
// name, which the parallel chunks serve from the word list instead (with the letter models, they
// make it as the attempt loop does).
enum class NameSource { Words, Cache, Fresh };

template <class Rng>
NameSource choose_name_source(Rng& rng, bool fast_mode, std::uint8_t wordlist_percent,
                              std::uint8_t cache_percent, bool cache_empty) {
  if (fast_mode) {
    if (rng.coin()) return NameSource::Words;
    return cache_empty ? NameSource::Words : NameSource::Cache;
  }
  const std::uint64_t v = rng.below(100);
  if (v < wordlist_percent) return NameSource::Words;
  // Summed without wrapping: a sum of 100 or more always takes the draw.
  const unsigned cached_share = unsigned{wordlist_percent} + unsigned{cache_percent};
  if (v < cached_share && !cache_empty) return NameSource::Cache;
  return NameSource::Fresh;
}

// Wrapping 8-bit arithmetic throughout; never fails.
SourceMix resolve_source_mix(bool fast, std::optional<std::uint8_t> wordlist_percent,
                             std::optional<std::uint8_t> cache_percent,
                             std::optional<std::uint8_t> markov_percent);

// The report lines (without line feeds) printed after the generator is built, when not quiet:
// the fast-mode line, or the name-sources line and possibly the auto-calculated line, or none.
std::vector<std::string> source_mix_report(bool fast, std::optional<std::uint8_t> wordlist_percent,
                                           std::optional<std::uint8_t> cache_percent,
                                           std::optional<std::uint8_t> markov_percent,
                                           const SourceMix& mix);

}  // namespace corvane
