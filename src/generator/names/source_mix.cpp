#include "generator/names/source_mix.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace corvane {
namespace {

constexpr std::uint8_t DEFAULT_MARKOV_PERCENT = 30;

// Shares are 8-bit and the command line accepts up to 255, so "100 - share" may wrap; the
// wrapped value is what the generator gets ("word list 150" gives a cached share of 176).
std::uint8_t minus(std::uint8_t a, std::uint8_t b) { return static_cast<std::uint8_t>(a - b); }

}  // namespace

SourceMix resolve_source_mix(bool fast, std::optional<std::uint8_t> wordlist_percent,
                             std::optional<std::uint8_t> cache_percent,
                             std::optional<std::uint8_t> markov_percent) {
  if (fast) return SourceMix{50, 50, 0};
  const std::uint8_t markov = markov_percent.value_or(DEFAULT_MARKOV_PERCENT);
  if (wordlist_percent && cache_percent)
    return SourceMix{*wordlist_percent, *cache_percent, markov};
  if (wordlist_percent || cache_percent) {
    // The given share stands; Markov keeps what it asked for as far as the rest allows and
    // the other share takes whatever is left.
    const std::uint8_t given = wordlist_percent ? *wordlist_percent : *cache_percent;
    const std::uint8_t rest = minus(100, given);
    const std::uint8_t kept_markov = std::min(rest, markov);
    const std::uint8_t other = minus(rest, kept_markov);
    return wordlist_percent ? SourceMix{given, other, kept_markov}
                            : SourceMix{other, given, kept_markov};
  }
  const std::uint8_t rest = minus(100, markov);
  const std::uint8_t half = static_cast<std::uint8_t>(rest / 2);
  // The word list takes the odd unit.
  return SourceMix{minus(rest, half), half, markov};
}

std::vector<std::string> source_mix_report(bool fast, std::optional<std::uint8_t> wordlist_percent,
                                           std::optional<std::uint8_t> cache_percent,
                                           std::optional<std::uint8_t> markov_percent,
                                           const SourceMix& mix) {
  if (fast) return {"Fast mode enabled (100% wordlist/cached names)"};
  const int given = int{wordlist_percent.has_value()} + int{cache_percent.has_value()} +
                    int{markov_percent.has_value()};
  if (given == 0) return {};
  std::vector<std::string> lines{fmt::format("Name sources: {}% wordlist, {}% cached, {}% Markov",
                                             mix.wordlist_percent, mix.cache_percent,
                                             mix.markov_percent)};
  if (given < 3) lines.emplace_back("(auto-calculated from specified values)");
  return lines;
}

}  // namespace corvane
