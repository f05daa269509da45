#pragma once
// The share of user names taken from each name source, resolved from the command line.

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

// Wrapping 8-bit arithmetic throughout; never fails.
SourceMix resolve_source_mix(bool fast, std::optional<std::uint8_t> wordlist_percent,
                             std::optional<std::uint8_t> cache_percent,
                             std::optional<std::uint8_t> markov_percent);

// The report lines (without line feeds) printed after the generator is built, when not quiet:
// the fast-mode line, or the name-sources line and possibly the auto-calculated line, or none.
std::vector<std::string> source_mix_report(bool fast,
                                           std::optional<std::uint8_t> wordlist_percent,
                                           std::optional<std::uint8_t> cache_percent,
                                           std::optional<std::uint8_t> markov_percent,
                                           const SourceMix& mix);

}  // namespace corvane
