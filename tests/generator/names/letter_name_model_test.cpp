#include "generator/names/letter_name_model.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "generator/base/unicode_text.hpp"
#include "generator/generation/generator.hpp"
#include "generator/generation/run_to_count.hpp"
#include "generator/generation/address_estimate.hpp"
#include "generator/planning/partition.hpp"

namespace corvane {
namespace {

using Strings = std::vector<std::string>;

std::vector<char32_t> code_points(std::string_view s) {
  std::vector<char32_t> out;
  for (std::size_t pos = 0; pos < s.size();) out.push_back(text::decode_next(s, pos));
  return out;
}

LetterNameModel train(const Strings& forms, std::size_t cap) {
  const std::vector<std::string_view> views(forms.begin(), forms.end());
  return LetterNameModel::train(views, cap);
}

std::string user_of(const std::string& address) { return address.substr(0, address.rfind('@')); }

TEST(LetterNameModel, NamesAreMadeOfTheListsLettersWithinItsLengths) {
  struct Case {
    const char* what;
    Strings forms;
    std::size_t cap;
    std::size_t min_bytes;
    std::size_t max_bytes;
  };
  const Case cases[] = {
      {"ascii", {"anna", "berit", "carola", "dag", "eskil", "fredrika"}, 12, 3, 8},
      // One-letter names do not make names shorter than 2 bytes; longer ones are capped.
      {"capped", {"a", "bartholomewtheodor", "christabella"}, 12, 2, 12},
      // Letters with marks (i + U+0307 stays one letter), Greek and Cyrillic.
      {"unicode", {"i\u0307lkay", "βλάχος", "козлова", "zoë", "ευδοκία"}, 15, 4, 14},
      {"hyphens and digits", {"anne-marie", "jean-luc", "o'neil", "mo2"}, 15, 3, 10},
  };
  for (const Case& c : cases) {
    const LetterNameModel model = train(c.forms, c.cap);
    EXPECT_EQ(model.min_bytes(), c.min_bytes) << c.what;
    EXPECT_EQ(model.max_bytes(), c.max_bytes) << c.what;
    std::set<char32_t> alphabet;
    for (const auto& form : c.forms) {
      for (const char32_t cp : code_points(form)) alphabet.insert(cp);
    }
    Rng rng = Rng::for_stream(1, 0);
    std::size_t made = 0;
    for (int i = 0; i < 2000; ++i) {
      const std::string name = model.generate(rng);
      if (name.empty()) continue;
      ++made;
      EXPECT_GE(name.size(), c.min_bytes) << c.what << ": " << name;
      EXPECT_LE(name.size(), c.max_bytes) << c.what << ": " << name;
      EXPECT_TRUE(text::is_valid_utf8(name)) << c.what;
      const auto cps = code_points(name);
      for (const char32_t cp : cps) EXPECT_TRUE(alphabet.count(cp)) << c.what << ": " << name;
      // Starts and ends with a letter or digit; a mark only after the letter it followed.
      EXPECT_TRUE(text::is_alphanumeric(cps.front())) << c.what << ": " << name;
      EXPECT_TRUE(text::is_alphanumeric(cps.back()) || cps.back() == U'\u0307')
          << c.what << ": " << name;
      const auto mark = std::find(cps.begin(), cps.end(), U'\u0307');
      if (mark != cps.end()) {
        EXPECT_EQ(*(mark - 1), U'i') << c.what << ": " << name;
      }
    }
    EXPECT_GT(made, 1000u) << c.what;
  }
}

TEST(LetterNameModel, SameStreamSameNamesAndNewNamesFromAShortList) {
  const LetterNameModel model =
      train({"james", "mary", "john", "patricia", "robert", "jennifer", "michael", "linda"}, 12);
  auto draw = [&](std::uint64_t seed) {
    Rng rng = Rng::for_stream(seed, 3);
    Strings names;
    for (int i = 0; i < 200; ++i) names.push_back(model.generate(rng));
    return names;
  };
  EXPECT_EQ(draw(7), draw(7));
  EXPECT_NE(draw(7), draw(8));
  const Strings names = draw(7);
  const std::set<std::string> distinct(names.begin(), names.end());
  EXPECT_GT(distinct.size(), 100u);
}

TEST(LetterNameModel, EmptyModelMakesNothing) {
  const LetterNameModel model = train({}, 12);
  Rng rng = Rng::for_stream(1, 0);
  EXPECT_TRUE(model.empty());
  EXPECT_EQ(model.generate(rng), "");
  EXPECT_TRUE(model.name_counts().empty());
}

TEST(LetterNameModel, StartTableKeepsToItsKeys) {
  const LetterNameModel model = train({"anna", "bertil", "cecilia", "david", "emil", "ester"}, 12);
  const std::vector<char32_t> keys = {U'b', U'e'};
  const auto start = model.start_within(keys);
  Rng rng = Rng::for_stream(2, 0);
  char buffer[64];
  int made = 0;
  for (int i = 0; i < 500; ++i) {
    const std::size_t n = model.generate(rng, buffer, start.get());
    if (n == 0) continue;  // every walk of the wrong length
    ++made;
    EXPECT_TRUE(buffer[0] == 'b' || buffer[0] == 'e') << std::string(buffer, n);
  }
  EXPECT_GT(made, 400);
  // No letter the model knows starts with these: nothing is made.
  const auto none = model.start_within({U'q', U'z'});
  EXPECT_EQ(model.generate(rng, buffer, none.get()), 0u);
}

TEST(LetterNameModel, ScoresAreChancesAndTheModelBeatsLetterFrequencies) {
  const LetterNameModel model = train({"anna", "hanna", "johanna", "annika", "hans"}, 12);
  const auto seen = model.score("hanna");
  const auto seen0 = model.score("hanna", true);
  EXPECT_EQ(seen.symbols, 6u);
  EXPECT_GT(seen.log_prob, seen0.log_prob);
  EXPECT_LT(seen.log_prob, 0.0);
  // A letter never learnt still has a chance.
  EXPECT_TRUE(std::isfinite(model.score("xanna").log_prob));
}

std::vector<std::string> load_names(const std::string& name) {
  std::ifstream in(std::string(CORVANE_DATA_DIR) + "/" + name);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.front() != '#') lines.push_back(line);
  }
  return lines;
}

// Shares of a set of names: by length in letters, short ones and ones without a vowel.
struct Shape {
  std::map<std::size_t, double> lengths;
  double short_names = 0;  // one or two letters
  double no_vowel = 0;
  std::size_t count = 0;
  void add(std::string_view name) {
    const std::size_t letters = code_points(name).size();
    lengths[letters] += 1;
    short_names += letters <= 2 ? 1 : 0;
    no_vowel += name.find_first_of("aeiouy") == std::string_view::npos ? 1 : 0;
    ++count;
  }
  double distance(const Shape& other) const {
    std::set<std::size_t> keys;
    for (const auto& [k, v] : lengths) keys.insert(k);
    for (const auto& [k, v] : other.lengths) keys.insert(k);
    double d = 0;
    for (const std::size_t k : keys) {
      const auto a = lengths.count(k) ? lengths.at(k) / static_cast<double>(count) : 0.0;
      const auto b =
          other.lengths.count(k) ? other.lengths.at(k) / static_cast<double>(other.count) : 0.0;
      d += std::fabs(a - b);
    }
    return d / 2;
  }
};

TEST(LetterNameModel, MadeNamesAreShapedLikeTheListsNames) {
  // Without the shape a model of names-en makes names too short (a third of the lengths
  // apart) and some without a vowel (`ch`, `wn`) or unlike any name.
  const Generator g =
      Generator::create(load_names("names-en.txt"), {"example.com"}, std::optional<std::uint64_t>(1),
                        NameScript::Unicode, false, NameModel::Letters);
  const struct {
    const char* kind;
    const LetterNameModel& model;
    const NameList& list;
  } kinds[] = {{"first", *g.settings().first_letters, *g.settings().first_names},
               {"last", *g.settings().last_letters, *g.settings().last_names}};
  for (const auto& [kind, model, list] : kinds) {
    Shape listed;
    std::set<std::string> seen;
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (seen.insert(std::string(list.lower(i))).second) listed.add(list.lower(i));
    }
    Shape made;
    Rng rng = Rng::for_stream(3, 0);
    for (int i = 0; i < 50000; ++i) {
      const std::string name = model.generate(rng);
      ASSERT_FALSE(name.empty());
      made.add(name);
    }
    EXPECT_LT(made.distance(listed), 0.05) << kind;
    EXPECT_LE(made.short_names / static_cast<double>(made.count),
              1.5 * listed.short_names / static_cast<double>(listed.count) + 0.001)
        << kind;
    EXPECT_LT(made.no_vowel / static_cast<double>(made.count), 0.005) << kind;
  }
}

// A run from the built-in lists with fresh names from the letter models.
Generator letter_generator(std::uint64_t seed) {
  Generator g =
      Generator::create(default_names(), default_domains(), std::optional<std::uint64_t>(seed),
                        NameScript::Unicode, false, NameModel::Letters);
  g.with_source_mix(SourceMix{25, 25, 50});
  return g;
}

TEST(LetterNames, BuiltInListsMakeNewNamesWithoutFallbacks) {
  Generator g = letter_generator(4);
  // The pool holds names the models made, the lists are unchanged.
  EXPECT_EQ(g.settings().first_names->size(), 72u);
  EXPECT_GT(g.settings().first_cache->size(), 400u);
  EXPECT_GT(g.settings().last_cache->size(), 400u);
  // Well past the 1.2 million addresses the word lists can form.
  const AddressEstimate estimate = estimate_distinct_addresses(g.settings());
  EXPECT_GT(estimate.addresses, 100000000u);

  const std::uint64_t count = 200000;
  AddressList list = run_to_count(g, count);
  ASSERT_EQ(list.size(), count);
  std::set<std::string> seen;
  std::set<std::string> firsts;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string address(list[i]);
    EXPECT_TRUE(seen.insert(address).second) << address;
    const std::string user = user_of(address);
    EXPECT_GE(user.size(), 5u) << address;
    EXPECT_LE(user.size(), 30u) << address;
    const auto dot = user.find('.');
    if (dot != std::string::npos) firsts.insert(user.substr(0, dot));
  }
  // Fewer than one in a thousand is a numbered fallback (none, in practice).
  EXPECT_LT(g.numbered_count(), count / 1000);
  EXPECT_GT(firsts.size(), 2000u);
  // Three built-in last names are too few to learn spelling from: the model learns from the
  // first names too, rather than making the three (or bits of them) over and over.
  Rng rng = Rng::for_stream(4, 1);
  std::map<std::string, int> lasts;
  constexpr int MADE = 20000;
  for (int i = 0; i < MADE; ++i) ++lasts[g.settings().last_letters->generate(rng)];
  int most = 0;
  for (const auto& [name, n] : lasts) most = std::max(most, n);
  EXPECT_LT(most, MADE / 50) << "a last name made this often makes repeats";
  EXPECT_GT(lasts.size(), 5000u);
}

TEST(LetterNames, SeededRunsRepeatAndTheTopUpMakesNamesToo) {
  auto run = [](std::uint64_t seed) {
    Generator g = letter_generator(seed);
    Strings out;
    // The sequential path alone, then a whole parallel run.
    for (const auto& a : g.generate_batch(3000)) out.push_back(a);
    AddressList list = run_to_count(g, 50000);
    for (std::size_t i = 0; i < list.size(); ++i) out.emplace_back(list[i]);
    return out;
  };
  const Strings a = run(9);
  EXPECT_EQ(a, run(9));
  EXPECT_NE(a, run(10));
  // The sequential path makes names of its own: some first names are in neither list.
  Generator g = letter_generator(9);
  std::set<std::string> known;
  for (const SharedNames* list : {&g.settings().first_names, &g.settings().first_cache}) {
    for (std::size_t i = 0; i < (*list)->size(); ++i) known.emplace((*list)->lower(i));
  }
  std::size_t new_names = 0;
  for (std::size_t i = 0; i < 3000; ++i) {
    const std::string user = user_of(a[i]);
    const auto dot = user.find('.');
    if (dot != std::string::npos && !known.count(user.substr(0, dot))) ++new_names;
  }
  EXPECT_GT(new_names, 100u);
}

TEST(LetterNames, PartsKeepFreshFirstNamesInTheirCells) {
  Generator g = letter_generator(12);
  auto made = PartitionPlan::make(g.settings(), {60000, 60000, 5});
  ASSERT_TRUE(made.ok());
  const PartitionPlan& plan = made.value();
  ASSERT_GE(plan.part_count(), 5u);
  std::set<std::string> seen;
  for (std::size_t p = 0; p < plan.part_count(); ++p) {
    const PartLists lists = plan.lists_for(p, 12);
    ASSERT_FALSE(g.enter_part(lists));
    AddressList list = run_to_count(g, plan.part(p).count);
    ASSERT_EQ(list.size(), plan.part(p).count);
    for (std::size_t i = 0; i < list.size(); ++i) {
      const std::string address(list[i]);
      const char32_t key = code_points(address).front();
      EXPECT_TRUE(std::binary_search(lists.first_keys.begin(), lists.first_keys.end(), key))
          << address << " in part " << p;
      EXPECT_TRUE(seen.insert(address).second) << address;
    }
  }
}

}  // namespace
}  // namespace corvane
