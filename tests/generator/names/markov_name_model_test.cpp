#include "generator/names/markov_name_model.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "generator/base/unicode_text.hpp"

namespace corvane {
namespace {

using namespace std::string_view_literals;

std::vector<std::string> sentences_of(std::string_view corpus) {
  std::vector<std::string> out;
  for (const auto s : split_sentences(corpus)) out.emplace_back(s);
  return out;
}

struct SplitCase {
  std::string_view corpus;
  std::vector<std::string> sentences;
};

void expect_splits(const std::vector<SplitCase>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(sentences_of(c.corpus), c.sentences) << "corpus: \"" << c.corpus << '"';
  }
}

TEST(MarkovSentences, PlainListsAndSentenceMarks) {
  expect_splits({
      {"", {}},
      {"\n\n \t", {}},
      {"Anna\nBob\nCarl", {"Anna\nBob\nCarl"}},
      {"  Anna\nBob  \n", {"Anna\nBob"}},
      {"Anna.\nBob.", {"Anna.", "Bob."}},
      {"Anna.\nBob", {"Anna.", "Bob"}},
      {"Anna.\n\nBob", {"Anna.", "Bob"}},
      {"Anna!\nBob", {"Anna!", "Bob"}},
      {"Anna?\nBob", {"Anna?", "Bob"}},
      {"Anna .\nBob", {"Anna .", "Bob"}},  // the word is the full stop alone
      {" .\n", {"."}},
  });
}

TEST(MarkovSentences, NextCharacterMustBeCapitalAfterBlankTabOrLineFeed) {
  expect_splits({
      {"Anna.\nbob", {"Anna.\nbob"}},
      {"Anna!\nbob", {"Anna!\nbob"}},
      {"Anna?\nbob", {"Anna?\nbob"}},
      {"Anna.Bob", {"Anna.Bob"}},
      {"Anna.\tBob", {"Anna.", "Bob"}},
      {"Anna. \n\t Bob", {"Anna.", "Bob"}},
      // A carriage return neither separates nor is skipped before the capital.
      {"Anna.\r\nBob", {"Anna.\r\nBob"}},
      {"Anna. \r\nBob", {"Anna. \r\nBob"}},
      {"Anna.\u00A0Bob", {"Anna.\u00A0Bob"}},
      {"Anna.\n2Bob", {"Anna.\n2Bob"}},
  });
}

TEST(MarkovSentences, ClosingCharactersBelongToTheNextSentence) {
  expect_splits({
      {"Anna.\")\nBob", {"Anna.", "\")\nBob"}},
      {"Anna.']\nBob", {"Anna.", "']\nBob"}},
      {"Anna.)Bob", {"Anna.)Bob"}},
      // Ending on closing characters stops the scan; a gap after them still gets the test.
      {"Anna.)", {"Anna.)"}},
      {"Anna.) ", {"Anna.", ")"}},
      {"J.) ", {"J.)"}},
  });
}

TEST(MarkovSentences, AbbreviationsAndInitials) {
  expect_splits({
      {"Jr.\nBob", {"Jr.\nBob"}},
      {"St.\nBob", {"St.\nBob"}},
      {"DR.\nBob", {"DR.\nBob"}},
      {"Mass.\nBob", {"Mass.\nBob"}},
      {"Sept.\nBob", {"Sept.\nBob"}},
      {"Messrs.\nBob", {"Messrs.\nBob"}},
      {"U.S.\nBob", {"U.S.\nBob"}},
      {"Anna J.\nBob", {"Anna J.\nBob"}},
      {"(Dr.\nBob", {"(Dr.\nBob"}},
      {"Messrsx.\nBob", {"Messrsx.", "Bob"}},
      {"Jones.\nBob", {"Jones.", "Bob"}},
      // Lower-case abbreviations are compared exactly and only for lower-case words.
      {"etc.\nBob", {"etc.\nBob"}},
      {"v.\nBob", {"v.\nBob"}},
      {"vs.\nBob", {"vs.\nBob"}},
      {"viz.\nBob", {"viz.\nBob"}},
      {"al.\nBob", {"al.\nBob"}},
      {"pct.\nBob", {"pct.\nBob"}},
      {"Etc.\nBob", {"Etc.", "Bob"}},
      {"eTC.\nBob", {"eTC.", "Bob"}},
      {"vS.\nBob", {"vS.", "Bob"}},
      {"Vs.\nBob", {"Vs.", "Bob"}},
      {"VIZ.\nBob", {"VIZ.", "Bob"}},
      {"dr.\nBob", {"dr.", "Bob"}},
      {"e.g.\nBob", {"e.g.", "Bob"}},
      {"etc!\nBob", {"etc!", "Bob"}},
      {"J!\nBob", {"J!", "Bob"}},
      {"Jr?\nBob", {"Jr?", "Bob"}},
  });
}

TEST(MarkovSentences, WordIsLongestRunOfAlphanumericsAndFullStops) {
  expect_splits({
      {"x-etc.\nBob", {"x-etc.\nBob"}},
      {"x'Jr.\nBob", {"x'Jr.\nBob"}},
      {"xetc.\nBob", {"xetc.", "Bob"}},
      {"2etc.\nBob", {"2etc.", "Bob"}},
      {"..etc.\nBob", {"..etc.", "Bob"}},
      {"Anna.Jr.\nBob", {"Anna.Jr.", "Bob"}},
      {"xMessrs.\nBob", {"xMessrs.", "Bob"}},
      {"x.Sept.\nBob", {"x.Sept.", "Bob"}},
      {"xx.etc.\nBob", {"xx.etc.", "Bob"}},
      {"Abcdefghijklmnopqrstuvwxyz.\nBob", {"Abcdefghijklmnopqrstuvwxyz.", "Bob"}},
      {"Bartholomew.\nBob", {"Bartholomew.", "Bob"}},
  });
}

TEST(MarkovSentences, NonAsciiText) {
  expect_splits({
      {"Łucja.\nŻaneta", {"Łucja.", "Żaneta"}},
      {"Łucja.\nżaneta", {"Łucja.\nżaneta"}},
      {"Σοφία.\nΕλένη.", {"Σοφία.", "Ελένη."}},
      {"Anna.\nÉva", {"Anna.", "Éva"}},
      // A capital of two bytes makes a three-byte word: not an initial.
      {"Ł.\nBob", {"Ł.", "Bob"}},
      // Title case is not upper case.
      {"Anna.\n\u01C5emal", {"Anna.\n\u01C5emal"}},
      // The Kelvin sign lower-cases to "k": "Ky." is an abbreviation.
      {"\u212Ay.\nBob", {"\u212Ay.\nBob"}},
      {"Jürgen!\nÖzil?\nÅsa", {"Jürgen!", "Özil?", "Åsa"}},
      {"Anna.\u3000Bob", {"Anna.\u3000Bob"}},
  });
}

TEST(MarkovSentences, IllFormedBytes) {
  expect_splits({
      {"\xff.\nBob", {"\xff.", "Bob"}},
      {"\xc3.\nBob", {"\xc3.", "Bob"}},
      {"An\0na.\nBob"sv, {std::string("An\0na."sv), "Bob"}},
      {"\0Jr.\nBob"sv, {std::string("\0Jr.\nBob"sv)}},
      {"Anna.\n\xc3\x89va", {"Anna.", "\xc3\x89va"}},
  });
}

// Sentences are trimmed, non-empty views into the corpus, in order and without overlap,
// whatever bytes the corpus holds; training and generation never fail on them.
TEST(MarkovSentences, ArbitraryBytesNeverBreakTheScan) {
  const std::string_view alphabet =
      "aZ.!?\"')] \t\n\r\0\x80\xbf\xc3\xa9\xe2\x82\xac\xf0\x9f\xff\xc5\x81_"sv;
  Rng rng({1, 2, 3, 4});
  for (int round = 0; round < 3000; ++round) {
    std::string corpus;
    const auto length = rng.below(48);
    for (std::uint64_t i = 0; i < length; ++i)
      corpus.push_back(alphabet[rng.below(alphabet.size())]);
    const auto sentences = split_sentences(corpus);
    const char* cursor = corpus.data();
    for (const auto s : sentences) {
      ASSERT_FALSE(s.empty());
      ASSERT_EQ(text::trim(s), s);
      ASSERT_GE(s.data(), cursor);
      ASSERT_LE(s.data() + s.size(), corpus.data() + corpus.size());
      cursor = s.data() + s.size();
    }
    const auto model = MarkovNameModel::train({corpus, corpus.substr(0, corpus.size() / 2)});
    for (int i = 0; i < 5; ++i) {
      if (const auto name = model.generate(15, rng)) {
        ASSERT_GE(name->size(), 2u);
        ASSERT_LE(name->size(), 15u);
      }
    }
  }
}

TEST(MarkovNameModel, CountsSentencesOfTheJoinedNames) {
  struct Case {
    std::vector<std::string> names;
    std::size_t sentences;
  };
  const Case cases[] = {
      {{}, 0},
      {{"", " ", "\t"}, 0},
      {{"Anna", "Bob", "Carl"}, 1},
      {{"Anna.", "Bob."}, 2},
      {{"Anna.", "bob."}, 1},
      {{"Anna Smith.", "", "Bob Jones!", "Carl"}, 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MarkovNameModel::train(c.names).sentence_count(), c.sentences)
        << testing::PrintToString(c.names);
  }
  EXPECT_EQ(MarkovNameModel().sentence_count(), 0u);
}

// Models whose every call has one certain outcome.
TEST(MarkovNameModel, CertainOutcomes) {
  struct Case {
    std::vector<std::string> names;
    std::size_t max_bytes;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {{"Anna"}, 15, "Anna"},
      {{"Al"}, 15, "Al"},
      {{"A"}, 15, std::nullopt},
      {{"Bartholomewsmith"}, 15, std::nullopt},  // 16 bytes
      {{"Bartholomewsmith"}, 16, "Bartholomewsmith"},
      {{"Maximilianusz"}, 12, std::nullopt},  // 13 bytes: every attempt ends on it
      {{"Maximilianusz"}, 13, "Maximilianusz"},
      {{"łłłłłłł"}, 15, "łłłłłłł"},      // 14 bytes
      {{"łłłłłłłł"}, 15, std::nullopt},  // 16 bytes
      {{"Anna", "Bob", "Carl"}, 15, std::nullopt},
      {{"Anna", "Bob", "Carl"}, 1000, std::nullopt},
      {{"Anna."}, 15, "Anna."},    // the word as it stands, full stop and all
      {{"  anna  "}, 15, "anna"},  // words are cut at white space, case untouched
      {{"o'neil"}, 15, "o'neil"},
      {{"Anna Smith"}, 15, std::nullopt},
      {{""}, 15, std::nullopt},
      // The end marker's text is the end marker: Anna is always followed by END.
      {{"Anna ___END__ Bob"}, 15, "Anna"},
      {{"___END__"}, 15, std::nullopt},
      // Nor does the begin marker ever come back as a name.
      {{"___BEGIN__"}, 15, std::nullopt},
      {{"___BEGIN__ ___END__"}, 15, std::nullopt},
  };
  Rng rng({1, 2, 3, 4});
  for (const auto& c : cases) {
    const auto model = MarkovNameModel::train(c.names);
    for (int i = 0; i < 50; ++i) {
      const auto got = model.generate(c.max_bytes, rng);
      ASSERT_EQ(got.has_value(), c.expected.has_value())
          << testing::PrintToString(c.names) << " limit " << c.max_bytes;
      if (got) {
        ASSERT_EQ(*got, *c.expected);
      }
    }
  }
  EXPECT_FALSE(MarkovNameModel().generate(15, rng).has_value());
}

TEST(MarkovNameModel, CandidateViewOutlivesTheNamesList) {
  std::optional<std::string_view> name;
  MarkovNameModel model;
  {
    std::vector<std::string> names = {"Annabelle"};
    model = MarkovNameModel::train(names);
  }
  Rng rng({1, 2, 3, 4});
  name = model.generate(15, rng);
  ASSERT_TRUE(name.has_value());
  EXPECT_EQ(*name, "Annabelle");
}

// The frequencies below follow from the walk rules; the bounds are six standard deviations
// wide, and the generator is seeded, so the tests are exact repeats run after run.
std::map<std::string, int> tally(const MarkovNameModel& model, std::size_t max_bytes, int calls) {
  Rng rng({1, 2, 3, 4});
  std::map<std::string, int> counts;
  for (int i = 0; i < calls; ++i) {
    const auto got = model.generate(max_bytes, rng);
    ++counts[got ? std::string(*got) : std::string("<nothing>")];
  }
  return counts;
}

TEST(MarkovNameModel, AnnaBobAnnaYieldsAnnaUnlessNineWalksFail) {
  // Each walk outputs Anna alone with probability 1/2, so nothing comes back with
  // probability (1/2)^9 = 1/512.
  const auto counts = tally(MarkovNameModel::train({"Anna", "Bob", "Anna"}), 15, 100000);
  ASSERT_EQ(counts.size(), 2u);
  EXPECT_NEAR(counts.at("<nothing>"), 195, 85);
  EXPECT_EQ(counts.at("Anna") + counts.at("<nothing>"), 100000);
}

TEST(MarkovNameModel, SecondPickEndsWithProbabilityOfEndAmongFollowers) {
  // Zoe is followed by "Max." twice and by END once: a walk outputs Zoe alone with
  // probability 1/3, so nothing comes back with probability (2/3)^9.
  const auto counts = tally(MarkovNameModel::train({"Zoe Max.", "Zoe Max.", "Zoe"}), 15, 40000);
  ASSERT_EQ(counts.size(), 2u);
  EXPECT_NEAR(counts.at("<nothing>"), 40000.0 * 512 / 19683, 190);
}

TEST(MarkovNameModel, StartWordsArePickedByTheirCounts) {
  const auto counts = tally(MarkovNameModel::train({"Anna.", "Bob.", "Bob.", "Carl."}), 15, 40000);
  ASSERT_EQ(counts.size(), 3u);
  EXPECT_NEAR(counts.at("Anna."), 10000, 520);
  EXPECT_NEAR(counts.at("Bob."), 20000, 600);
  EXPECT_NEAR(counts.at("Carl."), 10000, 520);
}

TEST(MarkovNameModel, SingleWordOfWrongLengthEndsItsAttempt) {
  // Every walk outputs one word, so each attempt is its first walk: "Annabelle." (too long
  // for 5 bytes) makes the attempt fail, and all three fail with probability 1/8.
  const auto counts = tally(MarkovNameModel::train({"Bo.", "Annabelle."}), 5, 40000);
  ASSERT_EQ(counts.size(), 2u);
  EXPECT_NEAR(counts.at("<nothing>"), 5000, 400);
  EXPECT_EQ(counts.at("Bo."), 40000 - counts.at("<nothing>"));
}

TEST(MarkovNameModel, WordReadingLikeBeginIsTheBeginMarker) {
  // BEGIN is followed by the marker word and by Anna; the marker word as a state has the
  // followers of BEGIN, which never include END. So a walk outputs Anna alone with
  // probability 1/2, as in Anna, Bob, Anna.
  const auto counts = tally(MarkovNameModel::train({"___BEGIN__ Anna"}), 15, 100000);
  ASSERT_EQ(counts.size(), 2u);
  EXPECT_NEAR(counts.at("<nothing>"), 195, 85);
  EXPECT_GT(counts.at("Anna"), 99000);
}

// The chances that stand in for the walks give what the walks give, case by case above.
TEST(MarkovNameModel, ChoiceChancesMatchTheWalks) {
  struct Case {
    std::vector<std::string> names;
    std::size_t max_bytes;
    std::map<std::string, double> chances;  // of each word; the rest is nothing
  };
  const Case cases[] = {
      {{"Anna", "Bob", "Anna"}, 15, {{"Anna", 1 - 1.0 / 512}}},
      {{"Zoe Max.", "Zoe Max.", "Zoe"}, 15, {{"Zoe", 1 - 512.0 / 19683}}},
      {{"Anna.", "Bob.", "Bob.", "Carl."}, 15, {{"Anna.", 0.25}, {"Bob.", 0.5}, {"Carl.", 0.25}}},
      {{"Bo.", "Annabelle."}, 5, {{"Bo.", 1 - 1.0 / 8}}},
      {{"Bo.", "Annabelle."}, 2, {}},
  };
  for (const auto& c : cases) {
    const MarkovNameModel model = MarkovNameModel::train(c.names);
    const std::vector<double> chances = model.choice_chances(c.max_bytes);
    std::map<std::string, double> by_word;
    for (std::size_t i = 0; i < chances.size(); ++i) {
      if (chances[i] > 0) by_word[std::string(model.choice_text(i))] += chances[i];
    }
    ASSERT_EQ(by_word.size(), c.chances.size()) << c.names.front();
    for (const auto& [word, chance] : c.chances) {
      EXPECT_NEAR(by_word[word], chance, 1e-12) << c.names.front() << " " << word;
    }
  }
}

std::string letters(int i) {
  std::string s = "Q";
  for (int k = 0; k < 3; ++k, i /= 26) s.push_back(static_cast<char>('a' + i % 26));
  return s;
}

TEST(MarkovNameModel, ManyStartWords) {
  // A thousand one-word sentences: each call returns one of them, each about equally often.
  std::vector<std::string> names;
  for (int i = 0; i < 1000; ++i) names.push_back(letters(i) + ".");
  const auto sentences = tally(MarkovNameModel::train(names), 15, 20000);
  EXPECT_EQ(sentences.size(), 1000u);
  EXPECT_EQ(sentences.count("<nothing>"), 0u);

  // One sentence in which every name follows the BEGIN marker word and precedes the END
  // marker word: every name is a start word whose only follower is END.
  std::string sentence;
  for (int i = 0; i < 300; ++i) sentence += "___BEGIN__ " + letters(i) + " ___END__ ";
  const auto markers = tally(MarkovNameModel::train({sentence}), 15, 20000);
  EXPECT_EQ(markers.size(), 300u);
  EXPECT_EQ(markers.count("<nothing>"), 0u);
  for (const auto& [name, count] : markers) EXPECT_NEAR(count, 20000 / 300, 45) << name;
}

}  // namespace
}  // namespace corvane
