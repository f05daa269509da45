#include "generator/names/name_cache.hpp"

#include <utility>

#include "generator/base/unicode_text.hpp"

namespace corvane {

std::optional<std::string> accept_markov_name(std::string_view candidate, std::size_t max_bytes) {
  const std::string_view name = text::trim(candidate);
  if (name.size() < 2 || name.size() > max_bytes) return std::nullopt;
  if (name.find(' ') != std::string_view::npos) return std::nullopt;
  if (!text::is_alphabetic_text(name)) return std::nullopt;
  // The upper-case form may be longer (U+0149 becomes two characters); the length limit
  // applies to the name as the model made it, not to its capitalised form.
  return text::upper_first_char(name);
}

NameCache NameCache::build(const MarkovNameModel& model, Rng& rng) {
  NameCache cache;
  cache.names_.reserve(ATTEMPTS);
  // The count is of attempts, not of names kept: a model that rarely yields an acceptable
  // name gives a small pool instead of a long search.
  for (std::size_t attempt = 0; attempt < ATTEMPTS; ++attempt) {
    const auto candidate = model.generate(MAX_BYTES, rng);
    if (!candidate) continue;
    if (auto name = accept_markov_name(*candidate, MAX_BYTES)) {
      cache.names_.push_back(std::move(*name));
    }
  }
  return cache;
}

}  // namespace corvane
