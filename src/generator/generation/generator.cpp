#include "generator/generation/generator.hpp"

#include <algorithm>
#include <charconv>
#include <new>
#include <span>
#include <utility>

#include "generator/addresses/patterns.hpp"
#include "generator/base/parallel_for.hpp"

namespace corvane {

Generator Generator::create(std::vector<std::string> names, std::vector<std::string> domains,
                            Rng& rng, NameScript script, bool display_names, NameModel model) {
  Generator g;
  g.settings_.carries_names = display_names;
  g.names_ = NameMaterial::build(std::move(names), rng, script, display_names, model);
  // The lists are the settings' from now on (a part swaps its own in); the material keeps the
  // models and the cleaner.
  g.settings_.first_names = std::move(g.names_.first_names);
  g.settings_.last_names = std::move(g.names_.last_names);
  g.settings_.first_cache = std::move(g.names_.first_cache);
  g.settings_.last_cache = std::move(g.names_.last_cache);
  g.settings_.first_letters = std::move(g.names_.first_letters);
  g.settings_.last_letters = std::move(g.names_.last_letters);
  g.settings_.domains = std::make_shared<const std::vector<std::string>>(std::move(domains));
  g.filter_ = UniquenessFilter::create(1000000, 0.01);
  if (!g.filter_) throw std::bad_alloc();
  g.rng_ = &rng;
  g.settings_.stream_seed = os_random_u64();
  return g;
}

Generator Generator::create(std::vector<std::string> names, std::vector<std::string> domains,
                            std::optional<std::uint64_t> seed, NameScript script,
                            bool display_names, NameModel model) {
  auto rng =
      std::make_unique<Rng>(seed ? Rng::for_stream(*seed, GENERATOR_STREAM) : Rng::from_os());
  Generator g = create(std::move(names), std::move(domains), *rng, script, display_names, model);
  g.own_rng_ = std::move(rng);
  g.settings_.seed = seed;
  if (seed) {
    g.settings_.stream_seed = *seed;
    // The default filter's keys came from the operating system; the run's filter may not.
    g.filter_ = UniquenessFilter::create(1000000, 0.01, seed);
    if (!g.filter_) throw std::bad_alloc();
    g.filter_seed_ = seed;
  }
  return g;
}

std::error_code Generator::with_filter(std::uint64_t capacity, double fpr) {
  auto filter = UniquenessFilter::create(capacity, fpr, settings_.seed);
  if (!filter) return std::make_error_code(std::errc::not_enough_memory);
  filter_ = std::move(filter);
  filter_seed_ = settings_.seed;
  // What is known taken was learnt from the old filter.
  forget_attempts();
  filter_capacity_ = capacity;
  filter_room_ = capacity;
  filter_fpr_ = fpr;
  // The record is by the old filter's hashes.
  appended_.clear();
  return {};
}

Generator& Generator::with_fast_mode(bool fast) {
  settings_.fast_mode = fast;
  return *this;
}

Generator& Generator::with_source_mix(SourceMix mix) {
  settings_.mix = mix;
  return *this;
}

Generator& Generator::with_length_range(std::uint64_t min_length, std::uint64_t max_length) {
  settings_.min_length = min_length;
  settings_.max_length = max_length;
  forget_attempts();
  return *this;
}

Generator& Generator::with_excluded(std::shared_ptr<const ExcludedSet> excluded) {
  excluded_ = excluded && !excluded->empty() ? std::move(excluded) : nullptr;
  forget_attempts();
  return *this;
}

Generator& Generator::with_stop(const std::atomic<bool>* stop) {
  settings_.stop = stop;
  return *this;
}

namespace {

// Whether every address these lists can make is plain ASCII: then its accent key is its own
// bytes (lower-cased, as they are), and no two differ by accents alone. Made names are spelt
// with the characters of the lists' names, and a part's lists are parts of these.
bool lists_are_ascii(const Settings& settings) {
  auto ascii = [](std::string_view s) {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  };
  for (const SharedNames& names :
       {settings.first_names, settings.last_names, settings.first_cache, settings.last_cache}) {
    for (std::size_t i = 0; i < names->size(); ++i) {
      // The names as written too: the models spell made names from them.
      if (!ascii(names->lower(i)) || !ascii(names->text(i))) return false;
    }
  }
  return std::all_of(settings.domains->begin(), settings.domains->end(),
                     [&](const std::string& d) { return ascii(d); });
}

}  // namespace

Generator& Generator::with_distinct(DistinctRule rule) {
  settings_.distinct = rule;
  // With ASCII lists equal keys are equal bytes, which the run tells apart anyway.
  keys_ = rule == DistinctRule::Accents && !lists_are_ascii(settings_) ? std::make_unique<KeySet>()
                                                                       : nullptr;
  forget_attempts();
  return *this;
}

std::error_code Generator::enter_part(const PartLists& lists) {
  // The old filter goes first: two at once could be more than the budget allows.
  filter_.reset();
  filter_ = UniquenessFilter::create(filter_capacity_, filter_fpr_, lists.seed);
  if (!filter_) return std::make_error_code(std::errc::not_enough_memory);
  filter_room_ = filter_capacity_;
  filter_seed_ = lists.seed;
  settings_.first_names = lists.first_names;
  settings_.first_cache = lists.first_cache;
  settings_.domains = lists.domains;
  part_keys_ = lists.first_keys;
  owns_user_cells_ = lists.owns_user_cells;
  own_rng_ = std::make_unique<Rng>(lists.seed ? Rng::for_stream(*lists.seed, GENERATOR_STREAM)
                                              : Rng::from_os());
  rng_ = own_rng_.get();
  settings_.stream_seed = lists.seed ? *lists.seed : os_random_u64();
  issued_ = 0;
  spent_streak_ = 0;
  appended_.clear();
  ahead_.clear();
  ahead_next_ = 0;
  // The part owns its cells: no key of another part's addresses can come up in it.
  if (keys_) keys_ = std::make_unique<KeySet>();
  // The part's lists differ: what was learnt of attempts and fresh names is for the old ones.
  forget_attempts();
  fresh_first_ = std::make_shared<FreshNames>();
  fresh_last_ = std::make_shared<FreshNames>();
  settings_.first_start = settings_.first_letters ? settings_.first_letters->start_within(
                                                        part_keys_, settings_.distinct)
                                                  : nullptr;
  return {};
}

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

std::string_view Generator::numbered(std::string_view user, std::string_view domain,
                                     const AddressList* kept_list, std::size_t kept) {
  // The fallback carries `issued`, which no earlier fallback of this generator used; should
  // the result still be taken (a word-list name can end in digits), count on until it is not.
  const std::string user_copy(user);
  const std::string domain_copy(domain);
  std::size_t filter_hits = 0;
  UniquenessFilter::Probes probes{};
  for (std::uint64_t n = issued_;; ++n) {
    buffer_ = user_copy;
    buffer_ += std::to_string(n);
    buffer_ += '@';
    buffer_ += domain_copy;
    if (excluded_ && excluded_->contains(buffer_)) continue;
    if (keys_ && keys_->contains(accent_fingerprint(buffer_))) continue;
    probes = filter_->hash(buffer_);
    if (!appended_.follows(kept_list, kept) && filter_->contains(probes)) {
      // A filter that claims this many fresh numbers for one address holds nearly everything:
      // counting on would never end.
      if (++filter_hits < FULL_FILTER_HITS) continue;
      // Without a list there is no record of what was returned; the form stands untested,
      // as a given-up address does.
      if (kept_list == nullptr) break;
      appended_.start(*kept_list, kept, *filter_);
    }
    if (appended_.follows(kept_list, kept) && appended_.contains(probes.h0)) continue;
    if (kept_list != nullptr && kept != 0 && kept_list->kept_contains(buffer_, kept)) continue;
    break;
  }
  filter_->insert(probes);
  if (keys_) keys_->insert(accent_fingerprint(buffer_));
  ++issued_;
  ++numbered_count_;
  if (appended_.follows(kept_list, kept)) appended_.add(probes.h0);
  return buffer_;
}

void Generator::draw(Candidate& candidate) {
  // Drawn from a local copy, so that the generator's state stays in registers for the draws
  // of the attempt, and written back before anything else can draw.
  Rng rng = *rng_;
  draw_from(rng, candidate, false, true);
  *rng_ = rng;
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

void Generator::compose(Candidate& candidate) {
  std::string& address = candidate.address;
  address.resize(
      user_part_bound(candidate.first_lower, candidate.first_initial, candidate.last_lower));
  char* end = write_user_part(address.data(), candidate.kind, candidate.first_lower,
                              candidate.first_initial, candidate.last_lower, candidate.number);
  address.resize(static_cast<std::size_t>(end - address.data()));
  address += '@';
  address.append(candidate.domain);
  candidate.composed = true;
}

Generator::Candidate& Generator::next_candidate(const AddressList* kept_list, std::size_t kept) {
  if (kept_list == nullptr || kept == 0) {
    draw(single_);
    return single_;
  }
  if (ahead_next_ == ahead_.size()) {
    // Enough that the lookups overlap well; the few drawn past the last use are dropped.
    constexpr std::size_t AHEAD = 64;
    static_assert(AHEAD <= FingerprintIndex::MOST_AT_ONCE);
    ahead_.resize(AHEAD);
    std::string_view fitting[AHEAD];
    std::size_t fit_index[AHEAD];
    bool found[AHEAD];
    std::size_t fit_count = 0;
    for (std::size_t i = 0; i < AHEAD; ++i) {
      Candidate& candidate = ahead_[i];
      draw(candidate);
      // One the filter holds now stays taken: no search.
      if (candidate.fits && !candidate.held) {
        fitting[fit_count] = candidate.address;
        fit_index[fit_count++] = i;
      }
    }
    kept_list->kept_contains_each(fitting, fit_count, kept, found);
    for (std::size_t j = 0; j < fit_count; ++j) {
      Candidate& candidate = ahead_[fit_index[j]];
      candidate.held = found[j];
      if (found[j]) attempts_.set(candidate.attempt);
    }
    ahead_next_ = 0;
  }
  return ahead_[ahead_next_++];
}

std::string_view Generator::next_email(const AddressList* kept_list, std::size_t kept) {
  // With an empty length range every attempt fails on length whatever is drawn, so the
  // outcome is the length fallback at a uniformly drawn domain; skip the hopeless attempts.
  // (A part without first names owns only `user` cells: its every address is that fallback.)
  if (settings_.min_length > settings_.max_length || settings_.first_names->empty()) {
    if (owns_user_cells_ || settings_.first_names->empty()) {
      emitted_names_ = {};
      return numbered("user", pick_domain(), kept_list, kept);
    }
    // A part that does not own the `user` cells extends an attempt of its own instead.
    Candidate& attempt = next_candidate(nullptr, 0);
    emitted_names_ = attempt.names;
    if (!attempt.composed) compose(attempt);
    const std::string_view address = attempt.address;
    return numbered(address.substr(0, attempt.user_length), address.substr(attempt.user_length + 1),
                    kept_list, kept);
  }

  bool last_was_length_failure = false;
  Candidate* candidate = nullptr;
  // Lists that gave nothing but fallbacks for a while are spent: a hundred attempts would
  // nearly all repeat what was made, for the rare address still free. Any success gives the
  // next address the full count again.
  const std::size_t attempts = spent_streak_ < SPENT_STREAK ? MAX_ATTEMPTS : FEW_ATTEMPTS;
  for (std::size_t failures = 0; failures < attempts; ++failures) {
    candidate = &next_candidate(kept_list, kept);
    if (!candidate->fits) {
      last_was_length_failure = true;
      continue;
    }
    // The filter only gains addresses: an attempt was tested against it when drawn and needs
    // another test only if it has gained some since.
    const bool taken_now = candidate->held || (issued_ != candidate->issued_at_draw &&
                                               filter_->contains(candidate->probes));
    // By accents, the address may be the same as a kept one whose bytes differ: taken too,
    // and for good, as the keys only grow.
    if (taken_now || (keys_ && !keys_->insert(accent_fingerprint(candidate->address)))) {
      attempts_.set(candidate->attempt);
      last_was_length_failure = false;
      continue;
    }
    attempts_.set(candidate->attempt);
    filter_->insert(candidate->probes);
    ++issued_;
    if (appended_.follows(kept_list, kept)) appended_.add(candidate->probes.h0);
    emitted_names_ = candidate->names;
    buffer_ = candidate->address;
    spent_streak_ = 0;
    return buffer_;
  }
  ++spent_streak_;
  // A `user` form is made from no name.
  if (last_was_length_failure && owns_user_cells_) {
    emitted_names_ = {};
    return numbered("user", pick_domain(), kept_list, kept);
  }
  emitted_names_ = candidate->names;
  // The duplicate fallback keeps the last attempt's user part and domain (so does the length
  // fallback of a part that does not own the `user` cells: the attempt lies in the part's).
  if (!candidate->composed) compose(*candidate);
  const std::string_view address = candidate->address;
  return numbered(address.substr(0, candidate->user_length),
                  address.substr(candidate->user_length + 1), kept_list, kept);
}

std::string Generator::generate_email() { return std::string(next_email(nullptr, 0)); }

std::vector<std::string> Generator::generate_batch(std::uint64_t n) {
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(n));
  for (std::uint64_t i = 0; i < n; ++i) out.emplace_back(next_email(nullptr, 0));
  return out;
}

void Generator::expect_top_up(std::uint64_t n) {
  if (filter_->inserted() != 0 || n <= filter_capacity_) return;
  // The old one goes first, so the two are never held at once.
  filter_.reset();
  filter_ = UniquenessFilter::create(n, filter_fpr_, filter_seed_);
  filter_room_ = n;
  if (!filter_) {
    filter_ = UniquenessFilter::create(filter_capacity_, filter_fpr_, filter_seed_);
    filter_room_ = filter_capacity_;
  }
  if (!filter_) throw std::bad_alloc();
  // Nothing was inserted, so nothing learnt from the old filter can be wrong; the record of
  // returned addresses is by its hashes, though.
  appended_.clear();
}

std::error_code Generator::generate_into(AddressList& out, std::uint64_t n, std::size_t kept) {
  // Attempts drawn ahead are looked up in this list as it is now, so they end with the call.
  ahead_next_ = ahead_.size();
  std::error_code result;
  if (out.carries_names()) {
    for (std::uint64_t i = 0; i < n; ++i) {
      if (i % 1024 == 0 && stop_requested(settings_)) [[unlikely]] {
        result = STOPPED;
        break;
      }
      const std::string_view address = next_email(&out, kept);
      out.push_back(address, emitted_names_);
    }
  } else {
    for (std::uint64_t i = 0; i < n; ++i) {
      if (i % 1024 == 0 && stop_requested(settings_)) [[unlikely]] {
        result = STOPPED;
        break;
      }
      out.push_back(next_email(&out, kept));
    }
  }
  ahead_next_ = ahead_.size();
  return result;
}

void Generator::SeenInBlock::clear(std::size_t n) {
  // At most half full.
  std::size_t slots = 16;
  while (slots < 2 * n) slots *= 2;
  hashes_.assign(slots, 0);
  keys_.clear();
}

namespace {

// 0 marks an empty slot, so a value of 0 is kept as 1 (a shared value only sends a position
// to try again).
std::uint64_t seen_value(std::uint64_t value) { return value == 0 ? 1 : value; }

std::size_t seen_start(std::uint64_t value, std::size_t mask) {
  return static_cast<std::size_t>(splitmix64_mix(value)) & mask;
}

}  // namespace

bool Generator::SeenInBlock::add_new(const BlockSlot& slot, bool keys) {
  bool added = put(hashes_, slot.probes.h0);
  if (keys) {
    if (keys_.size() != hashes_.size()) keys_.assign(hashes_.size(), 0);
    added = put(keys_, slot.key) && added;
  }
  return added;
}

void Generator::SeenInBlock::fetch(const BlockSlot& slot, bool keys) const {
  __builtin_prefetch(&hashes_[seen_start(seen_value(slot.probes.h0), hashes_.size() - 1)]);
  if (keys && !keys_.empty()) {
    __builtin_prefetch(&keys_[seen_start(seen_value(slot.key), keys_.size() - 1)]);
  }
}

bool Generator::SeenInBlock::find(const std::vector<std::uint64_t>& table, std::uint64_t value) {
  if (table.empty()) return false;
  value = seen_value(value);
  const std::size_t mask = table.size() - 1;
  for (std::size_t i = seen_start(value, mask);; i = (i + 1) & mask) {
    if (table[i] == value) return true;
    if (table[i] == 0) return false;
  }
}

bool Generator::SeenInBlock::put(std::vector<std::uint64_t>& table, std::uint64_t value) {
  value = seen_value(value);
  const std::size_t mask = table.size() - 1;
  for (std::size_t i = seen_start(value, mask);; i = (i + 1) & mask) {
    if (table[i] == value) return false;
    if (table[i] == 0) {
      table[i] = value;
      return true;
    }
  }
}

bool Generator::blocks_usable(std::uint64_t n) const {
  // With names carried, those a letter model makes are numbered as they come; the addresses
  // must not depend on whether names are carried.
  if (settings_.first_letters && settings_.mix.markov_percent != 0 && !settings_.fast_mode) {
    return false;
  }
  return filter_->inserted() + n <= filter_room_;
}

void Generator::ready_blocks() {
  attempts_.ensure_built(*settings_.first_names, *settings_.first_cache, *settings_.last_names,
                         *settings_.last_cache,
                         std::max(SEQUENTIAL_NUMBER_MAX, FIRST_NUMBER_REDRAW.max),
                         std::max<std::size_t>(settings_.domains->size(), 1));
  // Made names are spelt with the lists' characters.
  const auto digit_free = [](const NameList& names) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      for (const char c : names.lower(i)) {
        if (c >= '0' && c <= '9') return false;
      }
    }
    return true;
  };
  names_digit_free_ = digit_free(*settings_.first_names) && digit_free(*settings_.last_names) &&
                      digit_free(*settings_.first_cache) && digit_free(*settings_.last_cache);
  if (settings_.first_letters) {
    fresh_first_->ready_letters(*settings_.first_names, settings_.first_cache->size());
    fresh_last_->ready_letters(*settings_.last_names, settings_.last_cache->size());
    return;
  }
  const auto ready = [&](bool first) {
    const FreshSettings fresh{
        names_.cleaner.get(),
        first ? std::span<const char32_t>(part_keys_) : std::span<const char32_t>(),
        settings_.carries_names, settings_.distinct};
    (first ? *fresh_first_ : *fresh_last_)
        .ready_words(first ? names_.first_model : names_.last_model,
                     first ? FIRST_NAME_MAX_BYTES : LAST_NAME_MAX_BYTES,
                     first ? *settings_.first_names : *settings_.last_names, fresh);
  };
  ready(true);
  ready(false);
}

bool Generator::block_taken(std::string_view address, UniquenessFilter::Probes& probes,
                            std::uint64_t& key, const AddressList& list, std::size_t kept,
                            const SeenInBlock* seen) const {
  if (excluded_ && excluded_->contains(address)) return true;
  if (keys_) {
    key = accent_fingerprint(address);
    if (keys_->contains(key) || (seen != nullptr && seen->holds_key(key))) return true;
  }
  probes = filter_->hash(address);
  if (filter_->contains(probes) || (seen != nullptr && seen->holds_hash(probes.h0))) return true;
  return kept != 0 && list.kept_contains(address, kept);
}

void Generator::block_numbered(BlockSlot& slot, std::string_view user, std::string_view domain,
                               const AddressList& list, std::size_t kept,
                               const SeenInBlock* seen) {
  // The filter has room for the block (blocks_usable): it claims a fresh number seldom, and
  // counting on ends.
  std::string& address = slot.address;
  address.assign(user);
  slot.user_length = user.size();
  slot.listed = false;
  slot.attempt = TakenAttempts::NONE;
  if (seen == nullptr) {
    // On the pool, the form that carries the position's own number, tested later with the
    // others of its stretch (block_test_numbered).
    char digits[24];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, slot.carried);
    address.append(digits, end);
    address += '@';
    address.append(domain);
    slot.probes = filter_->hash(address);
    if (keys_) slot.key = accent_fingerprint(address);
    slot.pending = true;
    return;
  }
  const std::string domain_copy(domain);
  for (std::uint64_t n = slot.carried;; ++n) {
    address.resize(slot.user_length);
    char digits[24];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
    address.append(digits, end);
    address += '@';
    address += domain_copy;
    if (!block_taken(address, slot.probes, slot.key, list, kept, seen)) {
      slot.carried = n;
      break;
    }
  }
}

void Generator::block_test_numbered(BlockSlot* slots, std::size_t n, const AddressList& list,
                                    std::size_t kept) {
  constexpr std::size_t AT_ONCE = 64;
  static_assert(AT_ONCE <= FingerprintIndex::MOST_AT_ONCE);
  UniquenessFilter::Probes probes[AT_ONCE];
  std::uint8_t free[AT_ONCE];
  std::string_view addresses[AT_ONCE];
  std::size_t at[AT_ONCE];
  bool found[AT_ONCE];
  for (std::size_t first = 0; first < n; first += AT_ONCE) {
    const std::size_t m = std::min(AT_ONCE, n - first);
    // Where no name holds a digit, a listed form ends in at most the digits of
    // SEQUENTIAL_NUMBER_MAX (no pattern's number is larger), and a numbered form whose number
    // has more cannot be one: the kept list holds listed forms only.
    bool past_lists = names_digit_free_;
    for (std::size_t i = 0; i < m; ++i) {
      BlockSlot& slot = slots[first + i];
      free[i] = slot.pending;
      if (!slot.pending) continue;
      if (slot.carried <= SEQUENTIAL_NUMBER_MAX) past_lists = false;
      probes[i] = slot.probes;
      if ((excluded_ && excluded_->contains(slot.address)) || (keys_ && keys_->contains(slot.key))) {
        free[i] = 0;
      }
    }
    filter_->drop_each_held(probes, free, 0, m);
    std::size_t searched = 0;
    for (std::size_t i = 0; i < m; ++i) {
      if (!free[i]) continue;
      addresses[searched] = slots[first + i].address;
      at[searched++] = i;
    }
    if (kept != 0 && searched != 0 && !past_lists) {
      list.kept_contains_each(addresses, searched, kept, found);
      for (std::size_t j = 0; j < searched; ++j) {
        if (found[j]) free[at[j]] = 0;
      }
    }
    for (std::size_t i = 0; i < m; ++i) {
      BlockSlot& slot = slots[first + i];
      if (!slot.pending) continue;
      slot.pending = false;
      if (free[i]) continue;
      // Taken: counted on, one number at a time (seldom).
      const std::string user = slot.address.substr(0, slot.user_length);
      const std::string domain = slot.address.substr(slot.address.rfind('@') + 1);
      ++slot.carried;
      const SeenInBlock none;
      block_numbered(slot, user, domain, list, kept, &none);
    }
  }
}

void Generator::block_position(BlockSlot& slot, Rng& rng, std::size_t attempts,
                               const AddressList& list, std::size_t kept,
                               const SeenInBlock* seen) {
  // A thread's attempts, drawn a batch ahead so that their searches of the list overlap.
  constexpr std::size_t AHEAD = 64;
  static_assert(AHEAD <= FingerprintIndex::MOST_AT_ONCE);
  thread_local std::vector<Candidate> drawn(AHEAD);
  const bool shared = seen == nullptr;
  slot.carried = slot.number;
  // As next_email: with an empty length range or no first names, every attempt would fail.
  if (settings_.min_length > settings_.max_length || settings_.first_names->empty()) {
    if (owns_user_cells_ || settings_.first_names->empty()) {
      slot.names = {};
      block_numbered(slot, "user", pick_domain_at(rng).first, list, kept, seen);
      return;
    }
    Candidate& attempt = drawn[0];
    draw_from(rng, attempt, shared, true);
    if (!attempt.composed) compose(attempt);
    slot.names = attempt.names;
    const std::string_view address = attempt.address;
    block_numbered(slot, address.substr(0, attempt.user_length),
                   address.substr(attempt.user_length + 1), list, kept, seen);
    return;
  }
  bool last_was_length_failure = false;
  Candidate* candidate = nullptr;
  std::string_view fitting[AHEAD];
  std::size_t fit_index[AHEAD];
  bool found[AHEAD];
  // Most positions not yet past the lists find a free attempt at once: a small first batch.
  for (std::size_t done = 0; done < attempts;) {
    const std::size_t batch = std::min(attempts - done, done == 0 ? std::size_t{4} : AHEAD);
    std::size_t fit_count = 0;
    UniquenessFilter::Probes probes[AHEAD];
    std::uint8_t free[AHEAD];
    for (std::size_t i = 0; i < batch; ++i) {
      Candidate& c = drawn[i];
      draw_from(rng, c, shared, false);
      free[i] = c.fits && !c.held;
      if (free[i]) probes[i] = c.probes;
    }
    // The filter's words fetched a few ahead, so that their misses overlap.
    filter_->drop_each_held(probes, free, 0, batch);
    for (std::size_t i = 0; i < batch; ++i) {
      Candidate& c = drawn[i];
      if (c.fits && !c.held && !free[i]) {
        c.held = true;
        if (shared) {
          attempts_.set_shared(c.attempt);
        } else {
          attempts_.set(c.attempt);
        }
      }
      if (free[i]) {
        fitting[fit_count] = c.address;
        fit_index[fit_count++] = i;
      }
    }
    if (kept != 0 && fit_count != 0) {
      list.kept_contains_each(fitting, fit_count, kept, found);
      for (std::size_t j = 0; j < fit_count; ++j) {
        if (!found[j]) continue;
        Candidate& c = drawn[fit_index[j]];
        c.held = true;
        if (shared) {
          attempts_.set_shared(c.attempt);
        } else {
          attempts_.set(c.attempt);
        }
      }
    }
    for (std::size_t i = 0; i < batch; ++i) {
      candidate = &drawn[i];
      if (!candidate->fits) {
        last_was_length_failure = true;
        continue;
      }
      last_was_length_failure = false;
      if (candidate->held) continue;
      if (seen != nullptr && seen->holds_hash(candidate->probes.h0)) continue;
      if (keys_) {
        slot.key = accent_fingerprint(candidate->address);
        if (keys_->contains(slot.key)) {
          // Taken for good: the keys only grow.
          if (shared) {
            attempts_.set_shared(candidate->attempt);
          } else {
            attempts_.set(candidate->attempt);
          }
          continue;
        }
        if (seen != nullptr && seen->holds_key(slot.key)) continue;
      }
      slot.address = candidate->address;
      slot.probes = candidate->probes;
      slot.names = candidate->names;
      slot.listed = true;
      slot.attempt = candidate->attempt;
      return;
    }
    done += batch;
  }
  // A `user` form is made from no name.
  if (last_was_length_failure && owns_user_cells_) {
    slot.names = {};
    block_numbered(slot, "user", pick_domain_at(rng).first, list, kept, seen);
    return;
  }
  // The duplicate fallback keeps the last attempt's user part and domain.
  slot.names = candidate->names;
  if (!candidate->composed) compose(*candidate);
  const std::string_view address = candidate->address;
  block_numbered(slot, address.substr(0, candidate->user_length),
                 address.substr(candidate->user_length + 1), list, kept, seen);
}

void Generator::block_renumber(BlockSlot& slot, const AddressList& list, std::size_t kept,
                               const SeenInBlock& seen) {
  const std::string user = slot.address.substr(0, slot.user_length);
  const std::string domain = slot.address.substr(slot.address.rfind('@') + 1);
  ++slot.carried;
  block_numbered(slot, user, domain, list, kept, &seen);
}

void Generator::take_block(const std::vector<BlockSlot>& slots, std::size_t n,
                           std::vector<UniquenessFilter::Probes>& probes) {
  probes.resize(n);
  std::uint64_t numbered = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const BlockSlot& slot = slots[i];
    probes[i] = slot.probes;
    if (slot.listed) {
      attempts_.set(slot.attempt);
    } else {
      ++numbered;
    }
    if (keys_) keys_->insert(slot.key);
  }
  // Set by atomic ORs: the words do not depend on which thread sets which bit.
  constexpr std::size_t STRETCH = 2048;
  const std::vector<std::uint8_t> take(std::min(n, STRETCH), 1);
  for_each_index((n + STRETCH - 1) / STRETCH, [&](std::size_t b) {
    const std::size_t first = b * STRETCH;
    const std::size_t last = std::min(n, first + STRETCH);
    filter_->insert_each(probes.data() + first, take.data(), 0, last - first);
  });
  filter_->count_inserted(n);
  issued_ += n;
  numbered_count_ += numbered;
  if (n != 0) emitted_names_ = slots[n - 1].names;
}

NameDisplays Generator::displays() const {
  return NameDisplays(settings_.first_names, settings_.last_names, settings_.first_cache,
                      settings_.last_cache, fresh_first_, fresh_last_);
}

}  // namespace corvane
