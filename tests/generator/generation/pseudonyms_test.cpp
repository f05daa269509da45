#include "generator/generation/pseudonyms.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "generator/generation/generator.hpp"
#include "generator/generation/test_lists.hpp"

namespace corvane {
namespace {

using namespace test_lists;

constexpr std::string_view KEY = "0123456789abcdef-a-test-key";

// A space of the given lists (a fixed seed, so the cache drawn for the generator is the same).
struct Space {
  Generator generator;
  KeyedPrf prf;
  std::optional<PseudonymSpace> space;

  Space(Strings names, Strings domains, std::string_view key = KEY,
        DistinctRule rule = DistinctRule::Case)
      : generator(Generator::create(std::move(names), std::move(domains), std::uint64_t{1})),
        prf(key) {
    generator.with_distinct(rule);
    space = PseudonymSpace::make(generator.settings(), prf, nullptr);
  }
};

// Every input's fake address as the run makes it: buckets settled, then the meetings resolved
// with the holders looked up among `inputs`.
std::map<std::string, std::string> map_all(const PseudonymSpace& space, const Strings& inputs,
                                           std::uint64_t* later = nullptr) {
  std::vector<Claim> claims;
  for (const std::string& input : inputs) {
    const FirstCandidate first = space.first(fold_input(input));
    claims.push_back({first.fingerprint, first.rank});
  }
  MovedInputs moved;
  for (const InputRank& rank : settle_bucket(claims).losers) moved[rank];
  const FindHolders find = [&](const std::unordered_set<std::uint64_t>& fingerprints,
                               MovedInputs& known,
                               std::unordered_map<std::uint64_t, FirstHolder>& holders) {
    for (const std::string& input : inputs) {
      const std::string folded = fold_input(input);
      const FirstCandidate first = space.first(folded);
      if (const auto it = known.find(first.rank); it != known.end()) {
        if (!it->second.known) it->second = {folded, true, first.number, first.fingerprint, false};
      } else if (fingerprints.contains(first.fingerprint)) {
        holders[first.fingerprint] = {first.rank, folded, first.number};
      }
    }
    return std::optional<std::error_code>();
  };
  auto resolved = resolve_meetings(space, moved, find);
  EXPECT_TRUE(resolved.ok());
  if (later != nullptr) *later = resolved.value().later;
  std::map<std::string, std::string> out;
  for (const std::string& input : inputs) {
    const std::string folded = fold_input(input);
    const FirstCandidate first = space.first(folded);
    const auto it = moved.find(first.rank);
    out[input] = space.at(folded, it == moved.end() ? first.number : it->second.number).address;
  }
  return out;
}

// The same by the rule's own words: in order of rank, each input takes the first of its
// candidates no input before it took.
std::map<std::string, std::string> map_by_rank(const PseudonymSpace& space, const Strings& inputs) {
  std::map<InputRank, std::string> by_rank;
  for (const std::string& input : inputs) by_rank[space.first(fold_input(input)).rank] = input;
  std::set<std::uint64_t> taken;
  std::map<std::string, std::string> folded_fake;
  for (const auto& [rank, input] : by_rank) {
    const std::string folded = fold_input(input);
    std::uint64_t fingerprint = 0;
    std::uint64_t number = space.first(folded).number;
    fingerprint = space.first(folded).fingerprint;
    while (taken.contains(fingerprint)) {
      number = *space.next(folded, number + 1, MAX_CANDIDATES, fingerprint);
    }
    taken.insert(fingerprint);
    folded_fake[folded] = space.at(folded, number).address;
  }
  std::map<std::string, std::string> out;
  for (const std::string& input : inputs) out[input] = folded_fake[fold_input(input)];
  return out;
}

Strings numbered_inputs(std::size_t n, std::string_view stem = "user") {
  Strings inputs;
  for (std::size_t i = 0; i < n; ++i) inputs.push_back(std::string(stem) + std::to_string(i) + "@corp.example");
  return inputs;
}

// A space of a few thousand addresses, where meetings are many.
Space small_space() { return Space({"ann", "bob", "cy", "dee", "eve", "flo", "gus"}, {"a.test", "b.test"}); }

TEST(KeyedPrf, IsKeyedAndSeparatesNumberFromText) {
  const KeyedPrf a(KEY);
  const KeyedPrf b("another key of enough bytes");
  EXPECT_EQ(a(0, "x"), KeyedPrf(KEY)(0, "x"));
  EXPECT_NE(a(0, "x"), b(0, "x"));
  EXPECT_NE(a(0, "x"), a(1, "x"));
  EXPECT_NE(a(0, ""), a(0, std::string_view("\0", 1)));
}

TEST(Pseudonyms, FoldingMakesCaseAndCompatibilityFormsOneInput) {
  EXPECT_EQ(fold_input("  John@Example.COM\t"), "john@example.com");
  EXPECT_EQ(fold_input("ＪＯＨＮ"), "john");
  EXPECT_EQ(fold_input("Straße"), fold_input("STRASSE"));
  EXPECT_NE(fold_input("josé"), fold_input("jose"));
}

TEST(Pseudonyms, CandidatesAreValidAndFollowTheKey) {
  Space s(load_data("names-en.txt"), {});
  Space other(load_data("names-en.txt"), {}, "another key of enough bytes");
  ASSERT_TRUE(s.space && other.space);
  EXPECT_GT(s.space->capacity(), 1000000u);
  std::size_t differ = 0;
  for (const std::string& input : numbered_inputs(500)) {
    const FirstCandidate first = s.space->first(fold_input(input));
    const std::string address = s.space->at(fold_input(input), first.number).address;
    const std::string user = user_of(address);
    EXPECT_GE(user.size(), 5u);
    EXPECT_LE(user.size(), 30u);
    EXPECT_EQ(address, s.space->at(fold_input(input), first.number).address);
    const FirstCandidate theirs = other.space->first(fold_input(input));
    differ += address != other.space->at(fold_input(input), theirs.number).address;
  }
  EXPECT_GT(differ, 490u);
}

TEST(Pseudonyms, NoSpaceWithTheLetterModels) {
  Generator letters = Generator::create({"Ann Lee", "Bob Ray"}, {"a.test"}, std::uint64_t{1},
                                        NameScript::Unicode, false, NameModel::Letters);
  const KeyedPrf prf(KEY);
  EXPECT_FALSE(PseudonymSpace::make(letters.settings(), prf, nullptr));
}

TEST(Pseudonyms, SettleBucketKeepsTheLowestRankAndCountsRepeatsOnce) {
  std::vector<Claim> claims = {
      {7, {2, 0}}, {7, {1, 5}}, {7, {1, 5}}, {9, {3, 3}}, {7, {4, 0}}, {9, {3, 3}}};
  const BucketOutcome outcome = settle_bucket(claims);
  EXPECT_EQ(outcome.distinct, 4u);
  const std::vector<InputRank> losers = {{2, 0}, {4, 0}};
  EXPECT_EQ(outcome.losers, losers);
  EXPECT_EQ(bucket_of(0, 4), 0u);
  EXPECT_EQ(bucket_of(UINT64_MAX, 4), 3u);
}

TEST(Pseudonyms, MeetingsResolveAsTheRankOrderSays) {
  Space s = small_space();
  ASSERT_TRUE(s.space);
  const Strings inputs = numbered_inputs(s.space->capacity() / 3);
  std::uint64_t later = 0;
  const auto mapped = map_all(*s.space, inputs, &later);
  EXPECT_EQ(mapped, map_by_rank(*s.space, inputs));
  EXPECT_GT(later, 0u);
  std::set<std::string> fakes;
  for (const auto& [input, fake] : mapped) fakes.insert(fake);
  EXPECT_EQ(fakes.size(), inputs.size());
}

TEST(Pseudonyms, OrderDoesNotMatterAndAddedInputsMoveOnlyWhereTheyMeet) {
  Space s = small_space();
  const Strings a = numbered_inputs(s.space->capacity() / 5);
  Strings shuffled = a;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
  const auto mapped = map_all(*s.space, a);
  EXPECT_EQ(mapped, map_all(*s.space, shuffled));
  Strings ab = a;
  for (const std::string& b : numbered_inputs(s.space->capacity() / 5, "other")) ab.push_back(b);
  std::uint64_t later_a = 0;
  std::uint64_t later_ab = 0;
  (void)map_all(*s.space, a, &later_a);
  const auto grown = map_all(*s.space, ab, &later_ab);
  std::size_t changed = 0;
  for (const auto& [input, fake] : mapped) changed += grown.at(input) != fake;
  // An input of A changes only where a B input ranked before it met it.
  EXPECT_LE(changed, later_ab);
  EXPECT_GT(changed, 0u);
}

TEST(Pseudonyms, InputsAlikeByCaseShareAFakeAndAccentsMeetUnderAccents) {
  Space s = small_space();
  const auto mapped = map_all(*s.space, {"Ann@X.test", " ann@x.test", "ANN@X.TEST"});
  EXPECT_EQ(mapped.at("Ann@X.test"), mapped.at(" ann@x.test"));
  EXPECT_EQ(mapped.at("Ann@X.test"), mapped.at("ANN@X.TEST"));
  // Names that differ only by accents make addresses one key apart.
  Space accents({"zoe", "zoë", "ana", "anä"}, {"a.test"}, KEY, DistinctRule::Accents);
  ASSERT_TRUE(accents.space);
  const Strings inputs = numbered_inputs(accents.space->capacity() / 4);
  const auto fakes = map_all(*accents.space, inputs);
  std::set<std::string> keys;
  for (const auto& [input, fake] : fakes) keys.insert(accent_key(fake));
  EXPECT_EQ(keys.size(), inputs.size());
}

}  // namespace
}  // namespace corvane
