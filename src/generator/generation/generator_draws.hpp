#pragma once
// The draws of an attempt, inline in both sources of Generator: the attempt loop's
// (generator.cpp) and the blocks' (generator_blocks.cpp), whose hot loops they are part of.

#include <string>
#include <string_view>
#include <utility>

#include "generator/addresses/patterns.hpp"
#include "generator/generation/generator.hpp"

namespace corvane {

inline NamePick Generator::pick_name(Rng& rng, bool first, std::string& made) {
  const NameList& words = first ? *settings_.first_names : *settings_.last_names;
  const NameList& cache = first ? *settings_.first_cache : *settings_.last_cache;
  switch (choose_name_source(rng, settings_.fast_mode, settings_.mix.wordlist_percent,
                             settings_.mix.cache_percent, cache.empty())) {
    case NameSource::Words:
      return pick_entry(words, rng.below(words.size()), 0);
    case NameSource::Cache:
      return pick_entry(cache, rng.below(cache.size()), words.size());
    case NameSource::Fresh:
      break;
  }
  FreshNames& fresh = first ? *fresh_first_ : *fresh_last_;
  if (settings_.first_letters) {
    return fresh.pick_letters(rng, first ? *settings_.first_letters : *settings_.last_letters,
                              first ? settings_.first_start.get() : nullptr, words, cache.size(),
                              settings_.carries_names, made);
  }
  const FreshSettings settings{
      names_.cleaner.get(),
      first ? std::span<const char32_t>(part_keys_) : std::span<const char32_t>(),
      settings_.carries_names, settings_.distinct};
  if (auto pick = fresh.pick_word(rng, first ? names_.first_model : names_.last_model,
                                  first ? FIRST_NAME_MAX_BYTES : LAST_NAME_MAX_BYTES, words,
                                  cache.size(), settings)) {
    return *pick;
  }
  return pick_entry(words, rng.below(words.size()), 0);
}

inline std::pair<std::string_view, std::uint64_t> Generator::pick_domain_at(Rng& rng) const {
  if (settings_.domains->empty()) return {EXAMPLE_DOMAIN, 0};
  const std::uint64_t i = rng.below(settings_.domains->size());
  return {(*settings_.domains)[i], i};
}

inline void Generator::draw_from(Rng& rng, Candidate& candidate, bool shared, bool test_filter) {
  const NamePick first = pick_name(rng, true, candidate.first_made);
  const NamePick last = pick_name(rng, false, candidate.last_made);
  const Pattern& pattern = pattern_for_roll(rng.below(PATTERN_WEIGHTS));
  const PatternKind kind = pattern.kind;
  const std::uint64_t number = sequential_number(rng, pattern);
  const auto [domain, domain_position] = pick_domain_at(rng);
  candidate.kind = kind;
  candidate.number = number;
  candidate.first_lower = first.lower;
  candidate.first_initial = first.initial;
  candidate.last_lower = last.lower;
  candidate.domain = domain;
  candidate.names = {first.id, last.id};
  candidate.composed = false;
  candidate.user_length = user_part_length(kind, first.lower, first.initial, last.lower, number);
  candidate.fits = candidate.user_length >= settings_.min_length &&
                   candidate.user_length <= settings_.max_length;
  candidate.held = false;
  candidate.attempt = TakenAttempts::NONE;
  // Threads making block positions find the bits built (ready_blocks).
  if (!shared) {
    attempts_.ensure_built(*settings_.first_names, *settings_.first_cache, *settings_.last_names,
                           *settings_.last_cache,
                           std::max(SEQUENTIAL_NUMBER_MAX, FIRST_NUMBER_REDRAW.max),
                           std::max<std::size_t>(settings_.domains->size(), 1));
  }
  if (candidate.fits && attempts_.usable() && first.position != NO_POSITION &&
      last.position != NO_POSITION) {
    candidate.attempt = attempts_.index(kind, first.position, last.position,
                                        pattern.numbered ? number : 0, domain_position);
    if (shared ? attempts_.test_shared(candidate.attempt) : attempts_.test(candidate.attempt)) {
      // Taken for good: what the filter, the kept list or the excluded set said before.
      candidate.held = true;
      return;
    }
  }
  // A length failure's address is never used (its fallback is a "user" form).
  if (!candidate.fits) return;
  // The full test needs the address itself.
  compose(candidate);
  candidate.probes = filter_->hash(candidate.address);
  // An excluded address stays taken: no later test can change that.
  // (A block's positions test their attempts' probes against the filter a batch at a time.)
  candidate.held = (test_filter && filter_->contains(candidate.probes)) ||
                   (excluded_ && excluded_->contains(candidate.address));
  if (candidate.held) {
    if (shared) {
      attempts_.set_shared(candidate.attempt);
    } else {
      attempts_.set(candidate.attempt);
    }
  }
  candidate.issued_at_draw = issued_;
}

}  // namespace corvane
