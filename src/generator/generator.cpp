#include "generator/generator.hpp"

#include <algorithm>
#include <new>

#include "generator/name_cache.hpp"
#include "generator/system_memory.hpp"
#include "generator/unicode_text.hpp"

namespace corvane {

namespace {

const std::vector<std::string>& default_first_names() {
  static const std::vector<std::string> names = {"John", "Jane", "Bob"};
  return names;
}

const std::vector<std::string>& default_last_names() {
  static const std::vector<std::string> names = {"Smith", "Doe", "Johnson"};
  return names;
}

// split_names without the built-in names for an empty result.
SplitNames split_tokens(const std::vector<std::string>& names) {
  SplitNames split;
  reserve_on_huge_pages(split.first, names.size());
  reserve_on_huge_pages(split.last, names.size());
  for (const auto& entry : names) {
    const auto tokens = text::split_white_space(entry);
    if (tokens.size() >= 2) {
      split.first.emplace_back(tokens.front());
      split.last.emplace_back(tokens.back());
    } else if (tokens.size() == 1) {
      split.first.push_back(entry);
    }
  }
  return split;
}

}  // namespace

SplitNames split_names(const std::vector<std::string>& names) {
  SplitNames split = split_tokens(names);
  if (split.first.empty()) split.first = default_first_names();
  if (split.last.empty()) split.last = default_last_names();
  return split;
}

std::vector<std::string> default_names() {
  return {"James",    "Mary",     "John",      "Patricia", "Robert",  "Jennifer", "Michael",
          "Linda",    "William",  "Elizabeth", "David",    "Barbara", "Richard",  "Susan",
          "Joseph",   "Jessica",  "Thomas",    "Sarah",    "Charles", "Karen",    "Christopher",
          "Nancy",    "Daniel",   "Lisa",      "Matthew",  "Betty",   "Anthony",  "Margaret",
          "Donald",   "Sandra",   "Mark",      "Ashley",   "Paul",    "Kimberly", "Steven",
          "Emily",    "Andrew",   "Donna",     "Kenneth",  "Michelle", "Joshua",  "Dorothy",
          "Kevin",    "Carol",    "Brian",     "Amanda",   "George",  "Melissa",  "Edward",
          "Deborah",  "Ronald",   "Stephanie", "Timothy",  "Rebecca", "Jason",    "Sharon",
          "Jeffrey",  "Laura",    "Ryan",      "Cynthia",  "Jacob",   "Kathleen", "Gary",
          "Amy",      "Nicholas", "Angela",    "Eric",     "Shirley", "Jonathan", "Anna",
          "Stephen",  "Brenda"};
}

std::vector<std::string> default_domains() {
  return {"gmail.com",   "yahoo.com", "hotmail.com", "outlook.com",    "example.com",
          "test.org",    "aol.com",   "icloud.com",  "protonmail.com", "mail.com"};
}

Generator Generator::create(std::vector<std::string> names, std::vector<std::string> domains,
                            Rng& rng, NameScript script) {
  Generator g;
  SplitNames split = split_tokens(names);
  names.clear();
  names.shrink_to_fit();
  // The models learn from the names as written: their sentence splitting needs the
  // punctuation that cleaning removes.
  g.first_model_ = MarkovNameModel::train(split.first.empty() ? default_first_names() : split.first);
  g.last_model_ = MarkovNameModel::train(split.last.empty() ? default_last_names() : split.last);

  g.cleaner_ = std::make_unique<NameCleaner>(script);
  NameCleaner& cleaner = *g.cleaner_;
  // Names are cleaned once here, so that building an address stays a few byte copies. Most
  // are clean already and are moved, not copied.
  auto clean_all = [&](std::vector<std::string> raw, DropReport* report) {
    std::vector<std::string> out;
    reserve_on_huge_pages(out, raw.size());
    for (auto& name : raw) {
      if (NameCleaner::is_clean_ascii(name)) {
        out.push_back(std::move(name));
        continue;
      }
      std::string clean = cleaner.clean(name);
      if (!clean.empty()) {
        out.push_back(std::move(clean));
      } else if (report != nullptr) {
        report->drop(cleaner.drop_reason(), name);
      }
    }
    if (report != nullptr) report->total += raw.size();
    return out;
  };
  std::vector<std::string> first = clean_all(std::move(split.first), &g.dropped_names_);
  std::vector<std::string> last = clean_all(std::move(split.last), &g.dropped_names_);
  if (first.empty()) first = default_first_names();
  if (last.empty()) last = default_last_names();
  const NameCache first_cache = NameCache::build(g.first_model_, rng);
  const NameCache last_cache = NameCache::build(g.last_model_, rng);
  g.first_names_ = std::make_shared<const NameList>(first);
  g.last_names_ = std::make_shared<const NameList>(last);
  g.first_cache_ = std::make_shared<const NameList>(clean_all(first_cache.names(), nullptr));
  g.last_cache_ = std::make_shared<const NameList>(clean_all(last_cache.names(), nullptr));
  g.domains_ = std::make_shared<const std::vector<std::string>>(std::move(domains));
  g.filter_ = UniquenessFilter::create(1000000, 0.01);
  if (!g.filter_) throw std::bad_alloc();
  g.patterns_.assign(std::begin(DEFAULT_PATTERNS), std::end(DEFAULT_PATTERNS));
  g.rng_ = &rng;
  return g;
}

bool Generator::with_filter(std::uint64_t capacity, double fpr) {
  auto filter = UniquenessFilter::create(capacity, fpr);
  if (!filter) return false;
  filter_ = std::move(filter);
  // The record is by the old filter's hashes.
  record_list_ = nullptr;
  record_.clear();
  return true;
}

Generator& Generator::with_fast_mode(bool fast) {
  fast_mode_ = fast;
  return *this;
}

Generator& Generator::with_source_mix(SourceMix mix) {
  mix_ = mix;
  return *this;
}

Generator& Generator::with_length_range(std::uint64_t min_length, std::uint64_t max_length) {
  min_length_ = min_length;
  max_length_ = max_length;
  patterns_.assign(std::begin(DEFAULT_PATTERNS), std::end(DEFAULT_PATTERNS));
  number_max_ = 999;
  include_numbers_ = true;
  return *this;
}

Generator::Pick Generator::pick_name(const NameList& words, const NameList& cache,
                                     const MarkovNameModel& model, std::size_t max_bytes) {
  Rng& rng = *rng_;
  auto from = [&](const NameList& list) {
    const std::size_t i = rng.below(list.size());
    return Pick{list.text(i), list.lower(i), list.initial(i)};
  };
  switch (choose_name_source(rng, fast_mode_, mix_.wordlist_percent, mix_.cache_percent,
                             cache.empty())) {
    case NameSource::Words:
      return from(words);
    case NameSource::Cache:
      return from(cache);
    case NameSource::Fresh:
      break;
  }
  for (std::size_t attempt = 0; attempt < MARKOV_ATTEMPTS; ++attempt) {
    const auto candidate = model.generate(max_bytes, rng);
    if (!candidate) continue;
    const FreshName& fresh = fresh_name(*candidate, max_bytes);
    if (fresh.text.empty()) continue;
    return Pick{fresh.text, fresh.lower, fresh.initial};
  }
  return from(words);
}

const Generator::FreshName& Generator::fresh_name(std::string_view candidate,
                                                  std::size_t max_bytes) {
  // A model only ever yields words of its corpus, so the forms of each are worked out once.
  // The outcome does not depend on `max_bytes`: the model returns nothing longer.
  std::string key(candidate);
  if (const auto it = fresh_names_.find(key); it != fresh_names_.end()) return it->second;
  FreshName fresh;
  if (auto accepted = accept_markov_name(candidate, max_bytes)) {
    fresh.text = cleaner_->clean(*accepted);
    fresh.lower = text::to_lower(fresh.text);
    fresh.initial = text::lower_first_char(fresh.text);
  }
  return fresh_names_.emplace(std::move(key), std::move(fresh)).first->second;
}

PatternKind Generator::pick_pattern() {
  std::uint64_t total = 0;
  for (const auto& p : patterns_) total += p.weight;
  std::uint64_t x = rng_->below(total);
  for (const auto& p : patterns_) {
    if (x < p.weight) return p.kind;
    x -= p.weight;
  }
  return patterns_.empty() ? PatternKind::FirstDotLast : patterns_.back().kind;
}

std::string_view Generator::pick_domain() {
  if (domains_->empty()) return EXAMPLE_DOMAIN;
  return (*domains_)[rng_->below(domains_->size())];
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
    probes = filter_->hash(buffer_);
    if (!recording_for(kept_list, kept) && filter_->contains(probes)) {
      // A filter that claims this many fresh numbers for one address holds nearly everything:
      // counting on would never end.
      if (++filter_hits < FULL_FILTER_HITS) continue;
      // Without a list there is no record of what was returned; the form stands untested,
      // as a given-up address does.
      if (kept_list == nullptr) break;
      start_record(*kept_list, kept);
    }
    if (recording_for(kept_list, kept) && recorded(probes.h0)) continue;
    if (kept_list != nullptr && kept != 0 && kept_list->sorted_contains(buffer_, kept)) continue;
    break;
  }
  filter_->insert(probes);
  ++issued_;
  if (recording_for(kept_list, kept)) record(probes.h0);
  return buffer_;
}

void Generator::start_record(const AddressList& list, std::size_t kept) {
  record_.assign(64, 0);
  record_count_ = 0;
  record_list_ = &list;
  record_kept_ = kept;
  for (std::size_t i = kept; i < list.size(); ++i) record(filter_->hash(list[i]).h0);
}

namespace {

// 0 marks a free slot of the record.
std::uint64_t record_key(std::uint64_t hash) { return hash == 0 ? 1 : hash; }

}  // namespace

void Generator::record(std::uint64_t hash) {
  if (2 * (record_count_ + 1) > record_.size()) {
    std::vector<std::uint64_t> old =
        std::exchange(record_, std::vector<std::uint64_t>(2 * record_.size(), 0));
    record_count_ = 0;
    for (const std::uint64_t key : old) {
      if (key != 0) record(key);
    }
  }
  const std::uint64_t key = record_key(hash);
  const std::size_t mask = record_.size() - 1;
  for (std::size_t i = static_cast<std::size_t>(key) & mask;; i = (i + 1) & mask) {
    if (record_[i] == key) return;
    if (record_[i] == 0) {
      record_[i] = key;
      ++record_count_;
      return;
    }
  }
}

bool Generator::recorded(std::uint64_t hash) const {
  const std::uint64_t key = record_key(hash);
  const std::size_t mask = record_.size() - 1;
  for (std::size_t i = static_cast<std::size_t>(key) & mask;; i = (i + 1) & mask) {
    if (record_[i] == key) return true;
    if (record_[i] == 0) return false;
  }
}

void Generator::draw(Candidate& candidate) {
  const Pick first = pick_name(*first_names_, *first_cache_, first_model_, FIRST_NAME_MAX_BYTES);
  const Pick last = pick_name(*last_names_, *last_cache_, last_model_, LAST_NAME_MAX_BYTES);
  const PatternKind kind = pick_pattern();
  std::uint64_t number = include_numbers_ ? rng_->between(0, number_max_) : 0;
  if (kind == PatternKind::FirstNumber && number == 0) number = rng_->between(10, 98);
  std::string& address = candidate.address;
  address.resize(user_part_bound(first.lower, first.initial, last.lower));
  char* end = write_user_part(address.data(), kind, first.lower, first.initial, last.lower, number);
  candidate.user_length = static_cast<std::size_t>(end - address.data());
  address.resize(candidate.user_length);
  address += '@';
  address.append(pick_domain());
  candidate.fits = candidate.user_length >= min_length_ && candidate.user_length <= max_length_;
  candidate.held = false;
  if (!candidate.fits) return;
  candidate.probes = filter_->hash(candidate.address);
  candidate.held = filter_->contains(candidate.probes);
  candidate.issued_at_draw = issued_;
}

Generator::Candidate& Generator::next_candidate(const AddressList* kept_list, std::size_t kept) {
  if (kept_list == nullptr || kept == 0) {
    draw(single_);
    return single_;
  }
  if (ahead_next_ == ahead_.size()) {
    // Enough that the lookups overlap well; the few drawn past the last use are dropped.
    constexpr std::size_t AHEAD = 64;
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
    kept_list->sorted_contains_each(fitting, fit_count, kept, found);
    for (std::size_t j = 0; j < fit_count; ++j) ahead_[fit_index[j]].held = found[j];
    ahead_next_ = 0;
  }
  return ahead_[ahead_next_++];
}

std::string_view Generator::next_email(const AddressList* kept_list, std::size_t kept) {
  // With an empty length range every attempt fails on length whatever is drawn, so the
  // outcome is the length fallback at a uniformly drawn domain; skip the hopeless attempts.
  if (min_length_ > max_length_) return numbered("user", pick_domain(), kept_list, kept);

  bool last_was_length_failure = false;
  Candidate* candidate = nullptr;
  for (std::size_t failures = 0; failures < MAX_ATTEMPTS; ++failures) {
    candidate = &next_candidate(kept_list, kept);
    if (!candidate->fits) {
      last_was_length_failure = true;
      continue;
    }
    // The filter only gains addresses: an attempt was tested against it when drawn and needs
    // another test only if it has gained some since.
    const bool taken_now = candidate->held || (issued_ != candidate->issued_at_draw &&
                                               filter_->contains(candidate->probes));
    if (taken_now) {
      last_was_length_failure = false;
      continue;
    }
    filter_->insert(candidate->probes);
    ++issued_;
    if (recording_for(kept_list, kept)) record(candidate->probes.h0);
    buffer_ = candidate->address;
    return buffer_;
  }
  if (last_was_length_failure) return numbered("user", pick_domain(), kept_list, kept);
  // The duplicate fallback keeps the last attempt's user part and domain.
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

void Generator::generate_into(AddressList& out, std::uint64_t n, std::size_t kept) {
  // Attempts drawn ahead are looked up in this list as it is now, so they end with the call.
  ahead_next_ = ahead_.size();
  for (std::uint64_t i = 0; i < n; ++i) out.push_back(next_email(&out, kept));
  ahead_next_ = ahead_.size();
}

}  // namespace corvane
