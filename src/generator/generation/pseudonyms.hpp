#pragma once
// Keyed pseudonyms: each input (an identifier, folded: white space off both ends, then
// NFKC_Casefold) has an endless series of candidate addresses, candidate j from the keyed
// function at (j, the folded input), each a pattern picked by the table's weights and a place in
// that pattern's walk through the word lists; candidates outside the length range, or excluded,
// are passed over. An input's fake is its first candidate unless another input's lower keyed
// value takes that address first (a meeting), and then the next, and so on: with the inputs
// ranked by their keyed values, each takes the first of its candidates that no input ranked
// before it took. That is the one matching where no two inputs would rather swap, so it
// depends on the set of inputs alone: not on their order, on threads, or on parts.
//
// Meetings are found by a 64-bit fingerprint of each address's key under the run's rule of
// distinctness (equal addresses have equal fingerprints, so two inputs never share an
// address; two addresses that share a fingerprint by chance only make one of them move on).

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "generator/addresses/excluded_set.hpp"
#include "generator/addresses/user_part.hpp"
#include "generator/base/keyed_prf.hpp"
#include "generator/base/result.hpp"
#include "generator/generation/pattern_walks.hpp"
#include "generator/generation/settings.hpp"
#include "generator/names/name_list.hpp"

namespace corvane {

// An input's keyed value: the first 16 bytes of its candidate 0, as a 128-bit number. Inputs
// are told apart by it (two folded inputs share it with odds of about n^2 / 2^129).
struct InputRank {
  std::uint64_t high = 0;
  std::uint64_t low = 0;

  friend bool operator==(const InputRank&, const InputRank&) = default;
  friend bool operator<(const InputRank& a, const InputRank& b) {
    return a.high != b.high ? a.high < b.high : a.low < b.low;
  }
};

struct InputRankHash {
  std::size_t operator()(const InputRank& rank) const { return rank.high ^ (rank.low * 31); }
};

// The folded form of an input: surrounding White_Space off, then NFKC_Casefold.
std::string fold_input(std::string_view input);

// Where an input's first candidate lies.
struct FirstCandidate {
  InputRank rank;
  std::uint64_t number = 0;       // the candidate's number (0 unless earlier ones were passed over)
  std::uint64_t fingerprint = 0;  // of the address's key
};

// A candidate's address and the names a record shows beside it.
struct PseudonymAddress {
  std::string address;
  NameIds names;
  std::uint64_t fingerprint = 0;
};

class PseudonymSpace {
 public:
  // Over the settings' word lists and domains (the pre-generated names are left out: the
  // space is the lists'), with walks keyed by `prf`; none with the letter models, or where
  // the lists are empty or a walk too large. Candidates at addresses of `excluded` are passed
  // over.
  static std::optional<PseudonymSpace> make(const Settings& settings, const KeyedPrf& prf,
                                            std::shared_ptr<const ExcludedSet> excluded);

  // How many distinct addresses the space can give (an estimate a little high for large
  // lists: see address_estimate.hpp).
  std::uint64_t capacity() const { return capacity_; }

  // The folded input's rank and first candidate.
  FirstCandidate first(std::string_view folded) const;
  // The first candidate numbered `from` or later (no more than `limit` of them are tried;
  // none when all were passed over).
  std::optional<std::uint64_t> next(std::string_view folded, std::uint64_t from,
                                    std::uint64_t limit, std::uint64_t& fingerprint) const;
  // Candidate `number` of the folded input, which must be one that is not passed over.
  PseudonymAddress at(std::string_view folded, std::uint64_t number) const;

 private:
  PseudonymSpace() = default;
  // The candidate from the keyed function's output: false where it is passed over.
  bool from_output(const KeyedPrf::Output& out, PseudonymAddress& made) const;

  const KeyedPrf* prf_ = nullptr;
  std::shared_ptr<const PatternWalks> walks_;
  Settings settings_;
  std::shared_ptr<const ExcludedSet> excluded_;
  std::uint64_t capacity_ = 0;
};

// An input's first candidate as a bucket of the run holds it.
struct Claim {
  std::uint64_t fingerprint = 0;
  InputRank rank;
};

// What a bucket's claims settle: how many distinct inputs claimed there, and the inputs that
// lost their first candidate to one ranked before them.
struct BucketOutcome {
  std::uint64_t distinct = 0;
  std::vector<InputRank> losers;
};

// Settles claims whose fingerprints share no value with any other bucket's (an input may
// claim many times: each repeat of it in the input). Sorts `claims`.
BucketOutcome settle_bucket(std::vector<Claim>& claims);

// The bucket of a fingerprint among `buckets`.
inline std::size_t bucket_of(std::uint64_t fingerprint, std::size_t buckets) {
  __extension__ typedef unsigned __int128 Wide;
  return static_cast<std::size_t>((static_cast<Wide>(fingerprint) * buckets) >> 64);
}

// An input that took a later candidate, or is about to.
struct MovedInput {
  std::string folded;  // empty until known (an input pass fills it in)
  bool known = false;
  std::uint64_t number = 0;  // the candidate it holds (settled) or last held
  std::uint64_t fingerprint = 0;
  bool settled = false;
};
using MovedInputs = std::unordered_map<InputRank, MovedInput, InputRankHash>;

// The input whose first candidate lies at a fingerprint asked for, among the inputs not moved.
struct FirstHolder {
  InputRank rank;
  std::string folded;
  std::uint64_t number = 0;
  bool known = true;  // whether `folded` and `number` are filled in
};
// Finds the holders at `fingerprints` (an input pass, or a look into the settled claims, which
// knows ranks alone), and fills in the folded text and first number of each moved input that
// is not `known` yet (with no fingerprints asked: only that).
using FindHolders = std::function<std::optional<std::error_code>(
    const std::unordered_set<std::uint64_t>& fingerprints, MovedInputs& moved,
    std::unordered_map<std::uint64_t, FirstHolder>& holders)>;

// The most candidates an input may try before the run gives up: only a space nearly full of
// inputs comes near it.
inline constexpr std::uint64_t MAX_CANDIDATES = std::uint64_t{1} << 24;

struct MeetingsOutcome {
  // Inputs that hold a later candidate than their first.
  std::uint64_t later = 0;
  // Rounds of proposals it took.
  std::uint64_t rounds = 0;
};

// Moves the losers of the buckets (in `moved`, not settled, their text known or not) on to
// their later candidates until no two inputs meet: each round, every unsettled input whose text
// is known proposes its next candidate (the others wait for the next filling of texts, which
// comes when no other is left: in what order inputs propose changes nothing), and at each address the lowest rank among those proposing, the moved
// input settled there and the first holder there keeps it; the others go on. Fails with
// std::errc::result_out_of_range where an input runs through MAX_CANDIDATES, or with what
// `find` returned.
Result<MeetingsOutcome, std::error_code> resolve_meetings(const PseudonymSpace& space,
                                                          MovedInputs& moved,
                                                          const FindHolders& find);

}  // namespace corvane
