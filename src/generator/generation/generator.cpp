#include "generator/generation/generator.hpp"

#include <algorithm>
#include <charconv>
#include <new>
#include <span>
#include <utility>

#include "generator/addresses/patterns.hpp"
#include "generator/base/parallel_for.hpp"
#include "generator/generation/generator_draws.hpp"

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

NameDisplays Generator::displays() const {
  return NameDisplays(settings_.first_names, settings_.last_names, settings_.first_cache,
                      settings_.last_cache, fresh_first_, fresh_last_);
}

}  // namespace corvane
