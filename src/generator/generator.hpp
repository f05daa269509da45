#pragma once
// The address generator: the name material (first and last names, two Markov models, two
// pools of pre-generated names), the domains, the pattern table, the length range and the
// uniqueness filter. The five lists are immutable after construction and shared by handle
// with the parallel chunk workers; everything else is used only on the thread that built it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "generator/address_list.hpp"
#include "generator/drop_report.hpp"
#include "generator/excluded_set.hpp"
#include "generator/letter_name_model.hpp"
#include "generator/markov_name_model.hpp"
#include "generator/name_cleaning.hpp"
#include "generator/name_list.hpp"
#include "generator/random.hpp"
#include "generator/source_mix.hpp"
#include "generator/taken_attempts.hpp"
#include "generator/uniqueness_filter.hpp"
#include "generator/user_part.hpp"

namespace corvane {

inline constexpr std::size_t MAX_ATTEMPTS = 100;
inline constexpr std::size_t MARKOV_ATTEMPTS = 3;
// Fresh numbers the filter may claim for one fallback address before it counts as full.
inline constexpr std::size_t FULL_FILTER_HITS = 64;
inline constexpr std::size_t FIRST_NAME_MAX_BYTES = 12;
inline constexpr std::size_t LAST_NAME_MAX_BYTES = 15;

struct SplitNames {
  std::vector<std::string> first;
  std::vector<std::string> last;
};

// First token of each entry of two or more tokens to `first` and its last token to `last`;
// a one-token entry goes to `first` unchanged. Empty results get the built-in three names.
SplitNames split_names(const std::vector<std::string>& names);

// What one part of a partitioned run draws from (see partition.hpp): first names whose user
// parts begin in the part's cells, the part's domains, and its own seed.
struct PartLists {
  SharedNames first_names;
  SharedNames first_cache;
  SharedDomains domains;
  // The first code points of the user parts the part owns, sorted.
  std::vector<char32_t> first_keys;
  // Whether `user{N}` at each of the part's domains lies in the part's cells; when not, the
  // length fallback takes the last attempt's user part and domain instead.
  bool owns_user_cells = false;
  // The part's seed; none for a run without a seed (then from the operating system).
  std::optional<std::uint64_t> seed;
};

std::vector<std::string> default_names();
std::vector<std::string> default_domains();
// Domains reserved for testing (RFC 2606): example.com, example.net, example.org, names under
// them, and names under .example, none of which can deliver mail to anyone. The other
// reserved names (.test, .invalid) are left out: mail libraries and validators refuse them.
std::vector<std::string> reserved_domains();

class Generator {
 public:
  // Splits the names, trains both models on them as written, fills both caches, and cleans
  // every name that can go into a user part (word-list and cached names here, fresh Markov
  // names when first drawn; see NameCleaner), transliterated to ASCII with
  // NameScript::Ascii. Draws from `rng`, which must outlive the generator and belong to the
  // thread that uses it.
  // With `display_names`, the lists keep every name as a record shows it too (see
  // NameCleaner::display), and the addresses carry the names they were made from.
  // With NameModel::Letters, letter models trained on the cleaned lower-case names make the
  // cached and the fresh Markov names instead (the word models are not trained).
  static Generator create(std::vector<std::string> names, std::vector<std::string> domains,
                          Rng& rng, NameScript script = NameScript::Unicode,
                          bool display_names = false, NameModel model = NameModel::Words);
  static Generator create(std::vector<std::string> names, std::vector<std::string> domains) {
    return create(std::move(names), std::move(domains), thread_rng());
  }
  // Draws from a generator of its own: with a seed, every draw of the run (the caches, the
  // chunks, the filter's keys, the top-up) follows from it, so that the same seed and
  // settings give the same addresses on any machine; without one, seeds come from the
  // operating system.
  static Generator create(std::vector<std::string> names, std::vector<std::string> domains,
                          std::optional<std::uint64_t> seed,
                          NameScript script = NameScript::Unicode, bool display_names = false,
                          NameModel model = NameModel::Words);

  // Replaces the filter. Returns false, keeping the old one, when the new bit array cannot
  // be allocated.
  [[nodiscard]] bool with_filter(std::uint64_t capacity, double fpr);
  Generator& with_fast_mode(bool fast);
  Generator& with_source_mix(SourceMix mix);
  Generator& with_length_range(std::uint64_t min_length, std::uint64_t max_length);
  // Addresses never to produce, in the chunks (which drop them) or the top-up.
  Generator& with_excluded(std::shared_ptr<const ExcludedSet> excluded);
  // Starts one part of a partitioned run: draws from the part's lists and seed from now on,
  // with a fresh filter of the same size and fallback numbers counted from 0 again (the part
  // owns its cells, so only its own addresses can collide with them). Returns false, changing
  // nothing, when the new filter cannot be allocated.
  [[nodiscard]] bool enter_part(const PartLists& lists);

  // One address the filter has not seen, or a numbered fallback after 100 failed attempts.
  std::string generate_email();
  std::vector<std::string> generate_batch(std::uint64_t n);
  // Appends `n` addresses to `out`, treating the first `kept` references of `out` (sorted by
  // address) as taken too, so that no appended address repeats one of them.
  void generate_into(AddressList& out, std::uint64_t n, std::size_t kept);
  // Before a top-up of `n` addresses: a filter that has taken nothing yet and is sized for
  // fewer is replaced by one sized for `n` at the same rate (and keys from the same seed), so
  // that a large top-up does not fill it. A filter past its capacity answers "seen" to nearly
  // every address, and each one then costs every attempt. Keeps the old size when the larger
  // one cannot be allocated.
  void expect_top_up(std::uint64_t n);
  // The filter of the addresses the top-up has made, for the parallel rounds of the top-up,
  // which insert what they keep.
  UniquenessFilter& filter() { return *filter_; }

  const SharedNames& first_names() const { return first_names_; }
  const SharedNames& last_names() const { return last_names_; }
  const SharedNames& first_cache() const { return first_cache_; }
  const SharedNames& last_cache() const { return last_cache_; }
  const SharedDomains& domains() const { return domains_; }
  const MarkovNameModel& first_model() const { return first_model_; }
  const MarkovNameModel& last_model() const { return last_model_; }
  // The letter models (null with the word models), and within a part the table the first
  // letters of fresh first names are drawn from (null outside a partitioned run).
  const std::shared_ptr<const LetterNameModel>& first_letters() const { return first_letters_; }
  const std::shared_ptr<const LetterNameModel>& last_letters() const { return last_letters_; }
  const std::shared_ptr<const LetterStart>& first_start() const { return first_start_; }
  const UniquenessFilter& filter() const { return *filter_; }
  bool fast_mode() const { return fast_mode_; }
  const SourceMix& mix() const { return mix_; }
  std::uint64_t min_length() const { return min_length_; }
  std::uint64_t max_length() const { return max_length_; }
  std::uint64_t issued() const { return issued_; }
  // Numbered fallbacks returned so far, over every part.
  std::uint64_t numbered_count() const { return numbered_count_; }
  const std::optional<std::uint64_t>& seed() const { return seed_; }
  // What the chunks' random streams derive from: the seed, or a number drawn from the
  // operating system once per generator.
  std::uint64_t stream_seed() const { return stream_seed_; }
  // Whether the addresses this generator makes carry their names (see NameIds).
  bool carries_names() const { return carries_names_; }
  // The names of the address the last generate_email (or generate_into) made.
  NameIds emitted_names() const { return emitted_names_; }
  // The display form of a first (or last) name by its number: the word list's entries are
  // numbered from 0, then the cache's, then the fresh Markov names'. Empty for NO_NAME.
  // Reads only tables that stay put while addresses that refer to them exist (until the next
  // enter_part).
  std::string_view display_name(bool first, std::uint32_t id) const;
  // Null when nothing is excluded.
  const ExcludedSet* excluded() const { return excluded_.get(); }
  // The first and last names of the names list that cleaned to nothing, of all of them.
  const DropReport& dropped_names() const { return dropped_names_; }

 private:
  Generator() = default;

  struct Pick {
    std::string_view text;
    std::string_view lower;
    std::string_view initial;
    // Position among the word list's entries, then the cache's; NONE for a fresh name.
    std::uint64_t position = TakenAttempts::NONE;
    // Its number for display_name.
    std::uint32_t id = NameIds::NO_NAME;
  };
  // What a word that a model yields becomes as a name: its text after accept_markov_name,
  // lower-case form and initial, and the position of a word-list entry with the same text (so
  // that taken_ can answer for it too), if any.
  struct FreshForm {
    std::string text;
    std::string lower;
    std::string initial;
    std::uint64_t position = TakenAttempts::NONE;
    std::string display;  // kept only when the generator carries names
  };
  // The fresh-name step of pick_name (up to MARKOV_ATTEMPTS calls of the model, each name
  // tested by accept_markov_name) settled by one draw: the chance of each accepted word,
  // summed, for the words in `forms`. Built at the first fresh name.
  struct FreshForms {
    bool built = false;
    std::vector<double> cumulative;
    std::vector<FreshForm> forms;
    // With the letter models: the word list's positions by lower-case form (empty for long
    // lists, where the taken-attempt bits are never used).
    std::unordered_map<std::string_view, std::uint64_t> positions;
    // With the letter models and records: the names made so far, by name, each with its number
    // after the word list's, the cache's and the forms' (see display_name), and how it shows.
    std::unordered_map<std::string, std::uint32_t> made_ids;
    std::vector<std::string> made_displays;
    std::size_t cache_size = 0;
  };
  // `first`: for first names, which within a part must begin in one of the part's cells.
  void build_fresh_forms(FreshForms& fresh, const MarkovNameModel& model, std::size_t max_bytes,
                         const NameList& words, bool first);

  // The draws of one attempt take `rng`, a copy of *rng_ that draw keeps in registers. A name
  // from a letter model is written to `made`, which the pick's views then refer to.
  Pick pick_name(Rng& rng, const NameList& words, const NameList& cache,
                 const MarkovNameModel& model, std::size_t max_bytes, FreshForms& fresh, bool first,
                 std::string& made);
  Pick letter_name(Rng& rng, const NameList& words, FreshForms& fresh, bool first,
                   std::string& made);
  std::string_view pick_domain() { return pick_domain_at(*rng_).first; }
  // The domain and its position (0 for the example domain of an empty list).
  std::pair<std::string_view, std::uint64_t> pick_domain_at(Rng& rng) const;
  // One drawn attempt: the address, where its user part ends, whether that fits the length
  // range, and (if it fits) its filter hashes, whether it was found taken when drawn (by the
  // filter or the kept list), and `issued` at that time.
  struct Candidate {
    std::string address;
    std::size_t user_length = 0;
    bool fits = false;
    bool held = false;
    UniquenessFilter::Probes probes{};
    std::uint64_t issued_at_draw = 0;
    std::uint64_t attempt = TakenAttempts::NONE;  // its bit in taken_
    NameIds names;
    // The parts, for an attempt known taken whose address is written only if needed (its
    // names then come from the lists, whose bytes stay put).
    bool composed = false;
    PatternKind kind = PatternKind::FirstDotLast;
    std::uint64_t number = 0;
    std::string_view first_lower;
    std::string_view first_initial;
    std::string_view last_lower;
    std::string_view domain;
    // Names made by a letter model for this attempt (the views above may refer to them).
    std::string first_made;
    std::string last_made;
  };
  static void compose(Candidate& candidate);
  void draw(Candidate& candidate);
  // The next attempt. Against a kept list (a top-up), attempts are drawn a batch ahead and
  // looked up in the list together; the draws do not depend on how earlier attempts fared.
  Candidate& next_candidate(const AddressList* kept_list, std::size_t kept);
  // The address in `buffer_`, valid until the next call.
  std::string_view next_email(const AddressList* kept_list, std::size_t kept);
  std::string_view numbered(std::string_view user, std::string_view domain,
                            const AddressList* kept_list, std::size_t kept);

  std::optional<UniquenessFilter> filter_;
  std::uint64_t filter_capacity_ = 1000000;
  double filter_fpr_ = 0.01;
  // Where the filter's keys came from (the run's or the part's seed; nothing: the system).
  std::optional<std::uint64_t> filter_seed_;
  // Within a part: the keys it owns (empty outside a partitioned run).
  std::vector<char32_t> part_keys_;
  bool owns_user_cells_ = true;
  std::uint64_t min_length_ = 5;
  std::uint64_t max_length_ = 30;
  MarkovNameModel first_model_;
  MarkovNameModel last_model_;
  std::shared_ptr<const LetterNameModel> first_letters_;
  std::shared_ptr<const LetterNameModel> last_letters_;
  std::shared_ptr<const LetterStart> first_start_;
  SharedNames first_names_;
  SharedNames last_names_;
  SharedNames first_cache_;
  SharedNames last_cache_;
  SharedDomains domains_;
  Rng* rng_ = nullptr;
  std::unique_ptr<Rng> own_rng_;  // behind rng_ when the generator draws from its own
  std::optional<std::uint64_t> seed_;
  std::uint64_t stream_seed_ = 0;
  std::shared_ptr<const ExcludedSet> excluded_;
  std::uint64_t issued_ = 0;
  std::uint64_t numbered_count_ = 0;
  bool fast_mode_ = false;
  SourceMix mix_{40, 60, 0};

  // Built at the first attempt after the settings last changed (see forget_attempts).
  TakenAttempts taken_;
  bool taken_built_ = false;
  // The bits' name numbers, by position among the word list's entries and then the cache's.
  std::vector<std::uint32_t> first_ids_;
  std::vector<std::uint32_t> last_ids_;
  void forget_attempts() { taken_built_ = false; }
  void build_taken_attempts();

  std::string buffer_;
  Candidate single_;
  std::vector<Candidate> ahead_;
  std::size_t ahead_next_ = 0;

  // Once the filter answers yes to nearly everything (far more addresses than the capacity it
  // was sized for), the numbered fallbacks of a top-up are tested against a record of what
  // this generator appended to the list instead: the first filter hash of each, in an
  // open-addressing table. A shared hash only moves a number on; nothing is ever missed.
  bool recording_for(const AddressList* list, std::size_t kept) const {
    return list != nullptr && list == record_list_ && kept == record_kept_;
  }
  void start_record(const AddressList& list, std::size_t kept);
  void record(std::uint64_t hash);
  bool recorded(std::uint64_t hash) const;
  std::vector<std::uint64_t> record_;
  std::size_t record_count_ = 0;
  const AddressList* record_list_ = nullptr;
  std::size_t record_kept_ = 0;
  FreshForms fresh_first_;
  FreshForms fresh_last_;
  std::unique_ptr<NameCleaner> cleaner_;
  DropReport dropped_names_;
  bool carries_names_ = false;
  NameIds emitted_names_;
};

}  // namespace corvane
