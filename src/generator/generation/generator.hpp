#pragma once
// The address generator's attempt loop: draw an attempt (two names, a pattern, a number, a
// domain), test it against the uniqueness filter, the excluded set and a kept list, and fall
// back to a numbered form when attempts keep failing. It holds the run's settings and, by
// shared handle, the lists the parallel chunk workers read too (the names of NameMaterial and
// the domains). Within a partitioned run, enter_part swaps in a part's first names and domains;
// everything else is used only on the thread that built it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "generator/addresses/address_list.hpp"
#include "generator/addresses/excluded_set.hpp"
#include "generator/addresses/key_set.hpp"
#include "generator/addresses/uniqueness_filter.hpp"
#include "generator/addresses/user_part.hpp"
#include "generator/base/drop_report.hpp"
#include "generator/base/random.hpp"
#include "generator/generation/appended_record.hpp"
#include "generator/generation/settings.hpp"
#include "generator/generation/taken_attempts.hpp"
#include "generator/names/built_in_lists.hpp"
#include "generator/names/fresh_names.hpp"
#include "generator/names/letter_name_model.hpp"
#include "generator/names/name_displays.hpp"
#include "generator/names/name_list.hpp"
#include "generator/names/name_material.hpp"
#include "generator/names/source_mix.hpp"

namespace corvane {

inline constexpr std::size_t MAX_ATTEMPTS = 100;
// After this many addresses in a row were numbered fallbacks, the lists are taken to be spent:
// an address gets FEW_ATTEMPTS until an attempt succeeds again.
inline constexpr std::size_t SPENT_STREAK = 64;
inline constexpr std::size_t FEW_ATTEMPTS = 8;
// Fresh numbers the filter may claim for one fallback address before it counts as full.
inline constexpr std::size_t FULL_FILTER_HITS = 64;

class Generator {
 public:
  // The name material built from `names` (see NameMaterial::build; fresh Markov names are
  // cleaned when first drawn) and the domains. Draws from `rng`, which must outlive the
  // generator and belong to the thread that uses it. With `display_names`, the addresses
  // carry the names they were made from (see NameIds). With NameModel::Letters, letter
  // models make the pooled and the fresh Markov names instead of the word models.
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

  // Replaces the filter. A filter of the size asked for that cannot be allocated is the one
  // failure the generator reports, here and in enter_part, as std::errc::not_enough_memory
  // (the old filter is kept). Memory that runs out anywhere else (the default filter of
  // `create`, a top-up's larger filter, the arenas) is std::bad_alloc, as in any container.
  [[nodiscard]] std::error_code with_filter(std::uint64_t capacity, double fpr);
  Generator& with_fast_mode(bool fast);
  Generator& with_source_mix(SourceMix mix);
  Generator& with_length_range(std::uint64_t min_length, std::uint64_t max_length);
  // Addresses never to produce, in the chunks (which drop them) or the top-up.
  Generator& with_excluded(std::shared_ptr<const ExcludedSet> excluded);
  // When two addresses are the same. With DistinctRule::Accents the generator keeps the accent
  // keys of what it (or the parallel passes, through keys()) kept, from now on and within each
  // part, and takes no address whose key is among them. Call it after the lists are in place.
  Generator& with_distinct(DistinctRule rule);
  // A flag the caller may set, from any thread, to end generation early: the call under way
  // returns STOPPED soon after (see settings.hpp).
  Generator& with_stop(const std::atomic<bool>* stop);
  // Starts one part of a partitioned run: draws from the part's lists and seed from now on,
  // with a fresh filter of the same size and fallback numbers counted from 0 again (the part
  // owns its cells, so only its own addresses can collide with them). When the new filter
  // cannot be allocated (std::errc::not_enough_memory) the old one is gone too: the run ends.
  [[nodiscard]] std::error_code enter_part(const PartLists& lists);

  // One address the filter has not seen, or a numbered fallback after 100 failed attempts.
  std::string generate_email();
  std::vector<std::string> generate_batch(std::uint64_t n);
  // Appends `n` addresses to `out`, treating the first `kept` references of `out` (sorted by
  // address) as taken too, so that no appended address repeats one of them. STOPPED (having
  // appended fewer) once the stop flag is seen.
  [[nodiscard]] std::error_code generate_into(AddressList& out, std::uint64_t n, std::size_t kept);
  // Before a top-up of `n` addresses: a filter that has taken nothing yet and is sized for
  // fewer is replaced by one sized for `n` at the same rate (and keys from the same seed), so
  // that a large top-up does not fill it. A filter past its capacity answers "seen" to nearly
  // every address, and each one then costs every attempt. Keeps the old size when the larger
  // one cannot be allocated.
  void expect_top_up(std::uint64_t n);
  // The filter of the addresses the top-up has made, for the parallel rounds of the top-up,
  // which insert what they keep.
  UniquenessFilter& filter() { return *filter_; }

  // The attempt loop on all cores, a block of positions at a time (see TopUp): each position
  // makes its attempts from a stream of its own against what the generator held when the
  // block began, and its numbered form carries the number its position gives; the block is
  // then settled in position order (an address two positions made goes to the first, the
  // other tries again) and taken at once.
  struct BlockSlot {
    // The position's address: an attempt that was free (listed) or a numbered form.
    std::string address;
    UniquenessFilter::Probes probes{};
    // Its accent fingerprint, where the generator keeps keys.
    std::uint64_t key = 0;
    NameIds names;
    bool listed = false;
    std::uint64_t attempt = TakenAttempts::NONE;
    // The number the position gives its numbered form; the one the form carries (counted on
    // where that was taken).
    std::uint64_t number = 0;
    std::uint64_t carried = 0;
    // The user part and domain a numbered form was made of, for counting on.
    std::size_t user_length = 0;
    // A numbered form made on the pool and not yet tested.
    bool pending = false;
    std::optional<Rng> rng;
  };
  // The addresses of the block's positions settled so far, by first filter hash and accent
  // fingerprint: a shared hash only sends a position to try again, so nothing is missed.
  class SeenInBlock {
   public:
    void clear(std::size_t n);
    // Adds the slot's hash (and key); false when either was here already.
    bool add_new(const BlockSlot& slot, bool keys);
    // Fetches where add_new will look.
    void fetch(const BlockSlot& slot, bool keys) const;
    bool holds_hash(std::uint64_t h0) const { return find(hashes_, h0); }
    bool holds_key(std::uint64_t key) const { return find(keys_, key); }

   private:
    static bool find(const std::vector<std::uint64_t>& table, std::uint64_t value);
    // false when the value was here already.
    static bool put(std::vector<std::uint64_t>& table, std::uint64_t value);
    std::vector<std::uint64_t> hashes_;
    std::vector<std::uint64_t> keys_;
  };
  // Whether `n` more positions can be made in blocks: the draws must change nothing shared
  // (names a letter model makes are numbered as they come where names are carried, and the
  // addresses must not depend on that), and the filter must have room for them (a full one
  // needs the attempt loop's record of what it returned).
  bool blocks_usable(std::uint64_t n) const;
  // Builds what the positions' draws read and would otherwise build at their first use.
  void ready_blocks();
  // Makes `slot`'s position, from `rng`, with at most `attempts` attempts, against the filter,
  // the excluded set, the keys, the first `kept` of `list` and, where given, `seen`. Threads
  // may make positions at once where `seen` is null.
  void block_position(BlockSlot& slot, Rng& rng, std::size_t attempts, const AddressList& list,
                      std::size_t kept, const SeenInBlock* seen);
  // Tests the numbered forms block_position left untested among `n` slots from `slots` (a
  // stretch of a block), together, and counts on where one is taken. Threads may test
  // stretches of their own at once.
  void block_test_numbered(BlockSlot* slots, std::size_t n, const AddressList& list,
                           std::size_t kept);
  // A numbered `slot` whose form `seen` holds: counts on from the number it carries.
  void block_renumber(BlockSlot& slot, const AddressList& list, std::size_t kept,
                      const SeenInBlock& seen);
  // Takes the first `n` settled slots as made (appended to the list by the caller): the
  // filter (on the pool), the keys, the attempts' bits and the counts.
  void take_block(const std::vector<BlockSlot>& slots, std::size_t n,
                  std::vector<UniquenessFilter::Probes>& probes);
  // Whether the generator keeps accent keys.
  bool keeps_keys_now() const { return keys_ != nullptr; }

  // The lists and settings addresses are made from now (a part's, within a partitioned run).
  const Settings& settings() const { return settings_; }
  const UniquenessFilter& filter() const { return *filter_; }
  std::uint64_t issued() const { return issued_; }
  // Numbered fallbacks returned so far, over every part.
  std::uint64_t numbered_count() const { return numbered_count_; }
  // The names of the address the last generate_email (or generate_into) made.
  NameIds emitted_names() const { return emitted_names_; }
  // How the names of the addresses made since the last enter_part show in records (the
  // tables by shared handle: valid for as long as those addresses are kept).
  NameDisplays displays() const;
  // Null when nothing is excluded.
  const ExcludedSet* excluded() const { return excluded_.get(); }
  // The accent keys kept; null unless the rule is DistinctRule::Accents and the lists can make
  // addresses that are not plain ASCII.
  KeySet* keys() { return keys_.get(); }
  bool keeps_keys() const { return keys_ != nullptr; }
  // The first and last names of the names list that cleaned to nothing, of all of them.
  const DropReport& dropped_names() const { return names_.dropped; }

 private:
  Generator() = default;

  // The draws of one attempt take `rng`, a copy of *rng_ that draw keeps in registers. A name
  // from a letter model is written to `made`, which the pick's views then refer to.
  NamePick pick_name(Rng& rng, bool first, std::string& made);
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
    std::uint64_t attempt = TakenAttempts::NONE;  // its bit in attempts_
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
  // draw, from `rng`; `shared`: on one of several threads making block positions at once.
  // `test_filter` false: the caller tests the probes against the filter.
  void draw_from(Rng& rng, Candidate& candidate, bool shared, bool test_filter);
  // Sets `candidate`'s attempt taken in the attempts' bits (`shared`: of several threads).
  void mark_taken(Candidate& candidate, bool shared);
  // block_position where no attempt can fit (an empty length range, or no first names).
  void block_position_without_names(BlockSlot& slot, Rng& rng, Candidate& attempt,
                                    const AddressList& list, std::size_t kept,
                                    const SeenInBlock* seen);
  // Draws `batch` attempts into `drawn` and marks those the filter or the first `kept` of
  // `list` hold.
  void draw_block_batch(Rng& rng, Candidate* drawn, std::size_t batch, bool shared,
                        const AddressList& list, std::size_t kept);
  // The first of `batch` drawn attempts that is free (of the keys and `seen` too) into `slot`;
  // false when none is, with the last attempt in `candidate` and whether it failed the length.
  bool take_free_attempt(BlockSlot& slot, Candidate* drawn, std::size_t batch,
                         const SeenInBlock* seen, bool& last_was_length_failure,
                         Candidate*& candidate);
  // Whether a numbered form `address` is taken, against what block_position tests.
  bool block_taken(std::string_view address, UniquenessFilter::Probes& probes, std::uint64_t& key,
                   const AddressList& list, std::size_t kept, const SeenInBlock* seen) const;
  // The numbered form of `user` at `domain` carrying slot.carried or the first number after it
  // that is free.
  void block_numbered(BlockSlot& slot, std::string_view user, std::string_view domain,
                      const AddressList& list, std::size_t kept, const SeenInBlock* seen);
  // The next attempt. Against a kept list (a top-up), attempts are drawn a batch ahead and
  // looked up in the list together; the draws do not depend on how earlier attempts fared.
  Candidate& next_candidate(const AddressList* kept_list, std::size_t kept);
  // The address in `buffer_`, valid until the next call.
  std::string_view next_email(const AddressList* kept_list, std::size_t kept);
  std::string_view numbered(std::string_view user, std::string_view domain,
                            const AddressList* kept_list, std::size_t kept);
  // The lists or the settings have changed: what was learnt of attempts is for the old ones.
  void forget_attempts() { attempts_.forget(); }

  Settings settings_;
  // The models and the cleaner (its lists are in settings_).
  NameMaterial names_;
  std::optional<UniquenessFilter> filter_;
  std::uint64_t filter_capacity_ = 1000000;
  // What the filter now was sized for (a top-up's may be larger than filter_capacity_).
  std::uint64_t filter_room_ = 1000000;
  double filter_fpr_ = 0.01;
  // Where the filter's keys came from (the run's or the part's seed; nothing: the system).
  std::optional<std::uint64_t> filter_seed_;
  // Within a part: the keys it owns (empty outside a partitioned run).
  std::vector<char32_t> part_keys_;
  bool owns_user_cells_ = true;
  std::shared_ptr<const ExcludedSet> excluded_;
  std::unique_ptr<KeySet> keys_;

  Rng* rng_ = nullptr;
  std::unique_ptr<Rng> own_rng_;  // behind rng_ when the generator draws from its own

  std::uint64_t issued_ = 0;
  std::uint64_t numbered_count_ = 0;
  // Addresses in a row that the attempt loop gave up on (see SPENT_STREAK).
  std::size_t spent_streak_ = 0;
  NameIds emitted_names_;
  // Shared with the NameDisplays of the addresses made from them; enter_part starts new ones.
  std::shared_ptr<FreshNames> fresh_first_ = std::make_shared<FreshNames>();
  std::shared_ptr<FreshNames> fresh_last_ = std::make_shared<FreshNames>();
  AttemptIds attempts_;
  // Whether no name of the lists holds a digit (found by ready_blocks).
  bool names_digit_free_ = false;
  AppendedRecord appended_;
  std::string buffer_;
  Candidate single_;
  std::vector<Candidate> ahead_;
  std::size_t ahead_next_ = 0;
};

}  // namespace corvane
