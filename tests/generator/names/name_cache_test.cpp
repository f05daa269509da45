#include "generator/names/name_cache.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace corvane {
namespace {

TEST(NameCache, AcceptMarkovName) {
  struct Case {
    std::string_view candidate;
    std::size_t max_bytes;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"anna", 15, "Anna"},
      {"Anna", 15, "Anna"},
      {"aNNA", 15, "ANNA"},  // only the first character changes
      {" anna\t", 15, "Anna"},
      {"\u00A0anna\u3000", 15, "Anna"},  // trimmed by the White_Space property
      {"ab", 15, "Ab"},
      {" a ", 15, std::nullopt},  // the length is taken after trimming
      {"a", 15, std::nullopt},
      {"", 15, std::nullopt},
      {"abcdefghijklmno", 15, "Abcdefghijklmno"},
      {"abcdefghijklmnop", 15, std::nullopt},
      {"abcdefghijkl", 12, "Abcdefghijkl"},
      {"abcdefghijklm", 12, std::nullopt},
      {"łłłłłłł", 15, "Łłłłłłł"},      // 14 bytes
      {"łłłłłłłł", 15, std::nullopt},  // 8 characters, 16 bytes
      {"élodie", 15, "Élodie"},
      {"ßen", 15, "SSen"},
      {"\u0149abcdefghijklm", 15, "\u02BCNabcdefghijklm"},  // 15 bytes in, 16 out
      {"µª", 15, "\u039Cª"},
      {"ευδοκία", 15, "Ευδοκία"},
      {"anna bob", 15, std::nullopt},
      {"o'neil", 15, std::nullopt},
      {"mary-jane", 15, std::nullopt},
      {"anna2", 15, std::nullopt},
      {"anna.", 15, std::nullopt},
      {"anna_", 15, std::nullopt},
      {"anna²", 15, std::nullopt},
      {"anna\u00A0bob", 15, std::nullopt},
      {"an\xffna", 15, std::nullopt},
      {std::string_view("an\0na", 5), 15, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(accept_markov_name(c.candidate, c.max_bytes), c.expected)
        << '"' << c.candidate << "\" limit " << c.max_bytes;
  }
}

// Models that yield the same candidate on every call, or never one: the cache is either 500
// copies of one name or empty.
TEST(NameCache, FillsFromCertainModels) {
  struct Case {
    std::vector<std::string> names;
    std::optional<std::string> cached;
  };
  const Case cases[] = {
      {{"anna"}, "Anna"},
      {{"\u0149abcdefghijklm"}, "\u02BCNabcdefghijklm"},
      {{"łłłłłłł"}, "Łłłłłłł"},
      {{"łłłłłłłł"}, std::nullopt},
      {{"Anna", "Bob", "Carl"}, std::nullopt},
      {{"o'neil"}, std::nullopt},
      {{"mary-jane"}, std::nullopt},
      {{"anna2"}, std::nullopt},
      {{"Anna.", "Bob."}, std::nullopt},
      {{"a"}, std::nullopt},
      {{""}, std::nullopt},
  };
  Rng rng({1, 2, 3, 4});
  for (const auto& c : cases) {
    const auto cache = NameCache::build(MarkovNameModel::train(c.names), rng);
    if (!c.cached) {
      EXPECT_TRUE(cache.empty()) << testing::PrintToString(c.names);
      continue;
    }
    EXPECT_EQ(cache.names(), std::vector<std::string>(NameCache::ATTEMPTS, *c.cached))
        << testing::PrintToString(c.names);
  }
  EXPECT_TRUE(NameCache::build(MarkovNameModel(), rng).empty());
}

TEST(NameCache, CountsAttemptsNotNamesKept) {
  Rng rng({1, 2, 3, 4});
  // A call yields Anna except with probability 1/512, and a failed call is not retried.
  const auto cache = NameCache::build(MarkovNameModel::train({"Anna", "Bob", "Anna"}), rng);
  EXPECT_GE(cache.size(), 490u);
  EXPECT_LE(cache.size(), NameCache::ATTEMPTS);
  for (const auto& name : cache.names()) EXPECT_EQ(name, "Anna");

  // Half the calls yield "Bob." (rejected), half "Anna": about 250 names, never 500.
  const auto half = NameCache::build(MarkovNameModel::train({"Bob.", "Anna"}), rng);
  EXPECT_GT(half.size(), 150u);
  EXPECT_LT(half.size(), 350u);
  for (const auto& name : half.names()) EXPECT_EQ(name, "Anna");
}

}  // namespace
}  // namespace corvane
