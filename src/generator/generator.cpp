#include "generator/generator.hpp"

#include <algorithm>
#include <cmath>
#include <new>
#include <unordered_set>

#include "generator/name_cache.hpp"
#include "generator/partition.hpp"
#include "generator/patterns.hpp"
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

// Each different name once: the model learns how names are spelt, not how often each is
// given (the word list's share already gives the common ones their weight), and a list where
// a few names make up most entries would otherwise mostly be copied.
std::shared_ptr<const LetterNameModel> train_letters(const NameList& names, std::size_t cap) {
  std::vector<std::string_view> forms;
  reserve_on_huge_pages(forms, names.size());
  std::unordered_set<std::string_view> seen;
  seen.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (seen.insert(names.lower(i)).second) forms.push_back(names.lower(i));
  }
  return std::make_shared<const LetterNameModel>(LetterNameModel::train(forms, cap));
}

// The pool of Markov names, made by a letter model: as many attempts as the word model's.
std::vector<std::string> letter_cache(const LetterNameModel& model, Rng& rng) {
  std::vector<std::string> names;
  for (std::size_t attempt = 0; attempt < NameCache::ATTEMPTS; ++attempt) {
    std::string name = model.generate(rng);
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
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

std::vector<std::string> reserved_domains() {
  return {"example.com",      "example.net",      "example.org",       "mail.example.com",
          "mail.example.net", "mail.example.org", "users.example.com", "staff.example.org",
          "corp.example",     "mail.example"};
}

std::vector<std::string> default_domains() {
  return {"gmail.com",   "yahoo.com", "hotmail.com", "outlook.com",    "example.com",
          "test.org",    "aol.com",   "icloud.com",  "protonmail.com", "mail.com"};
}

Generator Generator::create(std::vector<std::string> names, std::vector<std::string> domains,
                            Rng& rng, NameScript script, bool display_names,
                            NameModel model) {
  Generator g;
  g.carries_names_ = display_names;
  SplitNames split = split_tokens(names);
  names.clear();
  names.shrink_to_fit();
  // The models learn from the names as written: their sentence splitting needs the
  // punctuation that cleaning removes.
  if (model == NameModel::Words) {
    g.first_model_ =
        MarkovNameModel::train(split.first.empty() ? default_first_names() : split.first);
    g.last_model_ = MarkovNameModel::train(split.last.empty() ? default_last_names() : split.last);
  }

  g.cleaner_ = std::make_unique<NameCleaner>(script);
  NameCleaner& cleaner = *g.cleaner_;
  // Names are cleaned once here, so that building an address stays a few byte copies. Most
  // are clean already and are moved, not copied.
  // With display names, each kept name's display form goes to `displays`.
  auto clean_all = [&](std::vector<std::string> raw, DropReport* report,
                       std::vector<std::string>& displays) {
    std::vector<std::string> out;
    reserve_on_huge_pages(out, raw.size());
    for (auto& name : raw) {
      if (NameCleaner::is_clean_ascii(name)) {
        if (display_names) displays.push_back(name);
        out.push_back(std::move(name));
        continue;
      }
      std::string clean = cleaner.clean(name);
      if (!clean.empty()) {
        if (display_names) displays.push_back(cleaner.display(name));
        out.push_back(std::move(clean));
      } else if (report != nullptr) {
        report->drop(cleaner.drop_reason(), name);
      }
    }
    if (report != nullptr) report->total += raw.size();
    return out;
  };
  std::vector<std::string> first_displays;
  std::vector<std::string> last_displays;
  std::vector<std::string> first =
      clean_all(std::move(split.first), &g.dropped_names_, first_displays);
  std::vector<std::string> last =
      clean_all(std::move(split.last), &g.dropped_names_, last_displays);
  if (first.empty()) first = first_displays = default_first_names();
  if (last.empty()) last = last_displays = default_last_names();
  auto list_of = [display_names](const std::vector<std::string>& kept,
                                 const std::vector<std::string>& displays) {
    return display_names ? std::make_shared<const NameList>(kept, displays)
                         : std::make_shared<const NameList>(kept);
  };
  g.first_names_ = list_of(first, first_displays);
  g.last_names_ = list_of(last, last_displays);
  if (model == NameModel::Letters) {
    // Letters learn from the forms that go into addresses, so what they make is clean already;
    // a record shows such a name capitalised, as list names usually are.
    g.first_letters_ = train_letters(*g.first_names_, FIRST_NAME_MAX_BYTES);
    g.last_letters_ = train_letters(*g.last_names_, LAST_NAME_MAX_BYTES);
    auto capitalised = [](const std::vector<std::string>& made) {
      std::vector<std::string> out;
      out.reserve(made.size());
      for (const std::string& name : made) out.push_back(text::upper_first_char(name));
      return out;
    };
    const std::vector<std::string> first_made = letter_cache(*g.first_letters_, rng);
    const std::vector<std::string> last_made = letter_cache(*g.last_letters_, rng);
    g.first_cache_ = list_of(first_made, capitalised(first_made));
    g.last_cache_ = list_of(last_made, capitalised(last_made));
  } else {
    const NameCache first_cache = NameCache::build(g.first_model_, rng);
    const NameCache last_cache = NameCache::build(g.last_model_, rng);
    std::vector<std::string> first_cache_displays;
    std::vector<std::string> last_cache_displays;
    std::vector<std::string> first_cached =
        clean_all(first_cache.names(), nullptr, first_cache_displays);
    std::vector<std::string> last_cached =
        clean_all(last_cache.names(), nullptr, last_cache_displays);
    g.first_cache_ = list_of(first_cached, first_cache_displays);
    g.last_cache_ = list_of(last_cached, last_cache_displays);
  }
  g.domains_ = std::make_shared<const std::vector<std::string>>(std::move(domains));
  g.filter_ = UniquenessFilter::create(1000000, 0.01);
  if (!g.filter_) throw std::bad_alloc();
  g.rng_ = &rng;
  g.stream_seed_ = os_random_u64();
  return g;
}

Generator Generator::create(std::vector<std::string> names, std::vector<std::string> domains,
                            std::optional<std::uint64_t> seed, NameScript script,
                            bool display_names, NameModel model) {
  auto rng = std::make_unique<Rng>(seed ? Rng::for_stream(*seed, GENERATOR_STREAM)
                                        : Rng::from_os());
  Generator g =
      create(std::move(names), std::move(domains), *rng, script, display_names, model);
  g.own_rng_ = std::move(rng);
  g.seed_ = seed;
  if (seed) {
    g.stream_seed_ = *seed;
    // The default filter's keys came from the operating system; the run's filter may not.
    g.filter_ = UniquenessFilter::create(1000000, 0.01, seed);
    if (!g.filter_) throw std::bad_alloc();
    g.filter_seed_ = seed;
  }
  return g;
}

bool Generator::with_filter(std::uint64_t capacity, double fpr) {
  auto filter = UniquenessFilter::create(capacity, fpr, seed_);
  if (!filter) return false;
  filter_ = std::move(filter);
  filter_seed_ = seed_;
  // What is known taken was learnt from the old filter.
  forget_attempts();
  filter_capacity_ = capacity;
  filter_fpr_ = fpr;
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
  forget_attempts();
  return *this;
}

Generator& Generator::with_excluded(std::shared_ptr<const ExcludedSet> excluded) {
  excluded_ = excluded && !excluded->empty() ? std::move(excluded) : nullptr;
  forget_attempts();
  return *this;
}

bool Generator::enter_part(const PartLists& lists) {
  // The old filter goes first: two at once could be more than the budget allows.
  filter_.reset();
  filter_ = UniquenessFilter::create(filter_capacity_, filter_fpr_, lists.seed);
  if (!filter_) return false;
  filter_seed_ = lists.seed;
  first_names_ = lists.first_names;
  first_cache_ = lists.first_cache;
  domains_ = lists.domains;
  part_keys_ = lists.first_keys;
  owns_user_cells_ = lists.owns_user_cells;
  own_rng_ = std::make_unique<Rng>(lists.seed ? Rng::for_stream(*lists.seed, GENERATOR_STREAM)
                                              : Rng::from_os());
  rng_ = own_rng_.get();
  stream_seed_ = lists.seed ? *lists.seed : os_random_u64();
  issued_ = 0;
  record_list_ = nullptr;
  record_.clear();
  record_count_ = 0;
  ahead_.clear();
  ahead_next_ = 0;
  // The part's lists differ: what was learnt of attempts and fresh names is for the old ones.
  forget_attempts();
  fresh_first_ = FreshForms();
  fresh_last_ = FreshForms();
  first_start_ = first_letters_ ? first_letters_->start_within(part_keys_) : nullptr;
  return true;
}

void Generator::build_fresh_forms(FreshForms& fresh, const MarkovNameModel& model,
                                  std::size_t max_bytes, const NameList& words, bool first) {
  fresh.built = true;
  const std::vector<double> chances = model.choice_chances(max_bytes);
  // Beyond this many entries taken_ is never usable, and the table would only cost.
  constexpr std::size_t POSITIONS_UP_TO = 1 << 16;
  std::unordered_map<std::string_view, std::uint64_t> positions;
  if (words.size() <= POSITIONS_UP_TO) {
    for (std::size_t i = words.size(); i-- > 0;) positions[words.text(i)] = i;
  }
  std::vector<double> accepted;
  double accepted_total = 0.0;
  for (std::size_t c = 0; c < chances.size(); ++c) {
    if (chances[c] <= 0.0) continue;
    const auto accepted_text = accept_markov_name(model.choice_text(c), max_bytes);
    if (!accepted_text) continue;
    // The model learnt from the names as written; what goes into an address is cleaned.
    FreshForm form;
    form.text = cleaner_->clean(*accepted_text);
    if (form.text.empty()) continue;
    form.lower = address_form(form.text);
    form.initial = address_initial(form.lower);
    if (form.lower.empty()) continue;
    if (first && !part_keys_.empty()) {
      // Within a part, a fresh first name must begin in one of the part's cells; one that does
      // not counts as refused.
      const auto key = name_key(form.lower, form.initial);
      if (!key || !std::binary_search(part_keys_.begin(), part_keys_.end(), *key)) continue;
    }
    const auto position = positions.find(form.text);
    if (position != positions.end()) form.position = position->second;
    if (carries_names_) form.display = cleaner_->display(*accepted_text);
    fresh.forms.push_back(std::move(form));
    accepted.push_back(chances[c]);
    accepted_total += chances[c];
  }
  // A name is tried up to MARKOV_ATTEMPTS times; each try fails with the chance that the
  // model yields nothing or a word the test refuses.
  const double fails = std::max(0.0, 1.0 - accepted_total);
  double tries = 0.0;
  for (std::size_t k = 0; k < MARKOV_ATTEMPTS; ++k) tries += std::pow(fails, static_cast<double>(k));
  double running = 0.0;
  for (const double chance : accepted) {
    running += chance * tries;
    fresh.cumulative.push_back(running);
  }
}

Generator::Pick Generator::letter_name(Rng& rng, const NameList& words, FreshForms& fresh,
                                       bool first, std::string& made) {
  const LetterNameModel& model = first ? *first_letters_ : *last_letters_;
  if (!fresh.built) {
    fresh.built = true;
    constexpr std::size_t POSITIONS_UP_TO = 1 << 16;
    if (words.size() <= POSITIONS_UP_TO) {
      for (std::size_t i = words.size(); i-- > 0;) fresh.positions[words.lower(i)] = i;
    }
  }
  made.resize(model.max_bytes());
  made.resize(model.generate(rng, made.data(), first ? first_start_.get() : nullptr));
  if (made.empty()) {
    const std::size_t i = rng.below(words.size());
    return Pick{words.text(i), words.lower(i), words.initial(i), i, static_cast<std::uint32_t>(i)};
  }
  // A made name that is a list entry is that entry.
  if (const auto it = fresh.positions.find(made); it != fresh.positions.end()) {
    const std::size_t i = it->second;
    return Pick{words.text(i), words.lower(i), words.initial(i), i, static_cast<std::uint32_t>(i)};
  }
  std::size_t initial_end = 0;
  text::decode_next(made, initial_end);
  const std::string_view name = made;
  Pick pick{name, name, name.substr(0, initial_end), TakenAttempts::NONE};
  if (carries_names_) {
    // A record shows a made name capitalised; each distinct one is kept once for that.
    const auto [it, added] = fresh.made_ids.try_emplace(
        made, static_cast<std::uint32_t>(fresh.made_displays.size()));
    if (added) fresh.made_displays.push_back(text::upper_first_char(made));
    pick.id = static_cast<std::uint32_t>(words.size() + fresh.cache_size + fresh.forms.size() +
                                         it->second);
  }
  return pick;
}

inline Generator::Pick Generator::pick_name(Rng& rng, const NameList& words, const NameList& cache,
                                            const MarkovNameModel& model, std::size_t max_bytes,
                                            FreshForms& fresh, bool first, std::string& made) {
  auto from = [&](const NameList& list, std::uint64_t first_position) {
    const std::size_t i = rng.below(list.size());
    return Pick{list.text(i), list.lower(i), list.initial(i), first_position + i,
                static_cast<std::uint32_t>(first_position + i)};
  };
  switch (choose_name_source(rng, fast_mode_, mix_.wordlist_percent, mix_.cache_percent,
                             cache.empty())) {
    case NameSource::Words:
      return from(words, 0);
    case NameSource::Cache:
      return from(cache, words.size());
    case NameSource::Fresh:
      break;
  }
  if (first_letters_) {
    fresh.cache_size = cache.size();
    return letter_name(rng, words, fresh, first, made);
  }
  if (!fresh.built) build_fresh_forms(fresh, model, max_bytes, words, first);
  if (!fresh.cumulative.empty()) {
    // 53 random bits give a uniform double in [0, 1).
    const double u = static_cast<double>(rng.next() >> 11) * 0x1.0p-53;
    const auto it = std::upper_bound(fresh.cumulative.begin(), fresh.cumulative.end(), u);
    if (it != fresh.cumulative.end()) {
      const auto k = static_cast<std::size_t>(it - fresh.cumulative.begin());
      const FreshForm& form = fresh.forms[k];
      return Pick{form.text, form.lower, form.initial, form.position,
                  static_cast<std::uint32_t>(words.size() + cache.size() + k)};
    }
  }
  return from(words, 0);
}

inline std::pair<std::string_view, std::uint64_t> Generator::pick_domain_at(Rng& rng) const {
  if (domains_->empty()) return {EXAMPLE_DOMAIN, 0};
  const std::uint64_t i = rng.below(domains_->size());
  return {(*domains_)[i], i};
}

namespace {

// One number per distinct name as addresses see it (its lower-case form and initial), over the
// word list's entries and then the cache's: a cache of Markov names repeats the list's names
// many times over, and the taken-attempt bits need only as many names as differ. Empty when
// the lists are too long for the bits to be worth having.
std::vector<std::uint32_t> distinct_names(const NameList& words, const NameList& cache,
                                          std::uint64_t& count) {
  constexpr std::size_t UP_TO = std::size_t{1} << 16;
  count = 0;
  if (words.size() + cache.size() > UP_TO) return {};
  std::vector<std::uint32_t> ids;
  ids.reserve(words.size() + cache.size());
  std::unordered_map<std::string, std::uint32_t> seen;
  for (const NameList* list : {&words, &cache}) {
    for (std::size_t i = 0; i < list->size(); ++i) {
      std::string key(list->lower(i));
      key += '\0';
      key += list->initial(i);
      const auto [it, added] = seen.emplace(std::move(key), static_cast<std::uint32_t>(count));
      if (added) ++count;
      ids.push_back(it->second);
    }
  }
  return ids;
}

}  // namespace

void Generator::build_taken_attempts() {
  std::uint64_t firsts = 0;
  std::uint64_t lasts = 0;
  first_ids_ = distinct_names(*first_names_, *first_cache_, firsts);
  last_ids_ = distinct_names(*last_names_, *last_cache_, lasts);
  taken_ = TakenAttempts(firsts, lasts, std::max(SEQUENTIAL_NUMBER_MAX, FIRST_NUMBER_REDRAW.max),
                         std::max<std::size_t>(domains_->size(), 1));
  taken_built_ = true;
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
  ++numbered_count_;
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
  // Drawn from a local copy, so that the generator's state stays in registers for the draws
  // of the attempt, and written back before anything else can draw.
  Rng rng = *rng_;
  const Pick first = pick_name(rng, *first_names_, *first_cache_, first_model_,
                               FIRST_NAME_MAX_BYTES, fresh_first_, true, candidate.first_made);
  const Pick last = pick_name(rng, *last_names_, *last_cache_, last_model_, LAST_NAME_MAX_BYTES,
                              fresh_last_, false, candidate.last_made);
  const Pattern& pattern = pattern_for_roll(rng.below(PATTERN_WEIGHTS));
  const PatternKind kind = pattern.kind;
  std::uint64_t number = rng.between(0, SEQUENTIAL_NUMBER_MAX);
  if (pattern.needs_number && number == 0) {
    number = rng.between(FIRST_NUMBER_REDRAW.min, FIRST_NUMBER_REDRAW.max);
  }
  const auto [domain, domain_position] = pick_domain_at(rng);
  *rng_ = rng;
  candidate.kind = kind;
  candidate.number = number;
  candidate.first_lower = first.lower;
  candidate.first_initial = first.initial;
  candidate.last_lower = last.lower;
  candidate.domain = domain;
  candidate.names = {first.id, last.id};
  candidate.composed = false;
  candidate.user_length = user_part_length(kind, first.lower, first.initial, last.lower, number);
  candidate.fits = candidate.user_length >= min_length_ && candidate.user_length <= max_length_;
  candidate.held = false;
  candidate.attempt = TakenAttempts::NONE;
  if (!taken_built_) build_taken_attempts();
  if (candidate.fits && taken_.usable() && first.position != TakenAttempts::NONE &&
      last.position != TakenAttempts::NONE) {
    candidate.attempt =
        taken_.index(kind, first_ids_[first.position], last_ids_[last.position],
                     pattern.numbered ? number : 0, domain_position);
    if (taken_.test(candidate.attempt)) {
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
  candidate.held = filter_->contains(candidate.probes) ||
                   (excluded_ && excluded_->contains(candidate.address));
  if (candidate.held) taken_.set(candidate.attempt);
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
    for (std::size_t j = 0; j < fit_count; ++j) {
      Candidate& candidate = ahead_[fit_index[j]];
      candidate.held = found[j];
      if (found[j]) taken_.set(candidate.attempt);
    }
    ahead_next_ = 0;
  }
  return ahead_[ahead_next_++];
}

std::string_view Generator::next_email(const AddressList* kept_list, std::size_t kept) {
  // With an empty length range every attempt fails on length whatever is drawn, so the
  // outcome is the length fallback at a uniformly drawn domain; skip the hopeless attempts.
  // (A part without first names owns only `user` cells: its every address is that fallback.)
  if (min_length_ > max_length_ || first_names_->empty()) {
    if (owns_user_cells_ || first_names_->empty()) {
      emitted_names_ = {};
      return numbered("user", pick_domain(), kept_list, kept);
    }
    // A part that does not own the `user` cells extends an attempt of its own instead.
    Candidate& attempt = next_candidate(nullptr, 0);
    emitted_names_ = attempt.names;
    if (!attempt.composed) compose(attempt);
    const std::string_view address = attempt.address;
    return numbered(address.substr(0, attempt.user_length),
                    address.substr(attempt.user_length + 1), kept_list, kept);
  }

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
      taken_.set(candidate->attempt);
      last_was_length_failure = false;
      continue;
    }
    taken_.set(candidate->attempt);
    filter_->insert(candidate->probes);
    ++issued_;
    if (recording_for(kept_list, kept)) record(candidate->probes.h0);
    emitted_names_ = candidate->names;
    buffer_ = candidate->address;
    return buffer_;
  }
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
  if (!filter_) filter_ = UniquenessFilter::create(filter_capacity_, filter_fpr_, filter_seed_);
  if (!filter_) throw std::bad_alloc();
  // Nothing was inserted, so nothing learnt from the old filter can be wrong; the record of
  // returned addresses is by its hashes, though.
  record_list_ = nullptr;
  record_.clear();
}

void Generator::generate_into(AddressList& out, std::uint64_t n, std::size_t kept) {
  // Attempts drawn ahead are looked up in this list as it is now, so they end with the call.
  ahead_next_ = ahead_.size();
  if (out.carries_names()) {
    for (std::uint64_t i = 0; i < n; ++i) {
      const std::string_view address = next_email(&out, kept);
      out.push_back(address, emitted_names_);
    }
  } else {
    for (std::uint64_t i = 0; i < n; ++i) out.push_back(next_email(&out, kept));
  }
  ahead_next_ = ahead_.size();
}

std::string_view Generator::display_name(bool first, std::uint32_t id) const {
  if (id == NameIds::NO_NAME) return {};
  const NameList& words = first ? *first_names_ : *last_names_;
  const NameList& cache = first ? *first_cache_ : *last_cache_;
  if (id < words.size()) return words.display(id);
  std::size_t k = id - words.size();
  if (k < cache.size()) return cache.display(k);
  k -= cache.size();
  const FreshForms& fresh = first ? fresh_first_ : fresh_last_;
  if (k < fresh.forms.size()) return fresh.forms[k].display;
  k -= fresh.forms.size();
  return k < fresh.made_displays.size() ? std::string_view(fresh.made_displays[k])
                                        : std::string_view();
}

}  // namespace corvane
