// Training both Markov name models and filling both name caches, as the generator does at
// start-up, for large "First Last" lists. The cost should be one linear pass over the list:
// ten times the entries, about ten times the time.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "generator/base/random.hpp"
#include "generator/base/unicode_text.hpp"
#include "generator/names/markov_name_model.hpp"
#include "generator/names/name_cache.hpp"

namespace corvane {
namespace {

struct NameLists {
  std::vector<std::string> first;
  std::vector<std::string> last;
};

std::vector<std::string> read_base_names() {
  const std::string path = std::string(CORVANE_DATA_DIR) + "/names-en.txt";
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!text::trim(line).empty()) lines.push_back(line);
  }
  if (lines.empty()) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    std::exit(1);
  }
  return lines;
}

// Lower-case letters for a number: "", "b", "c", ..., "ba", ...
std::string letter_suffix(std::size_t n) {
  std::string suffix;
  while (n > 0) {
    suffix.insert(suffix.begin(), static_cast<char>('a' + n % 26));
    n /= 26;
  }
  return suffix;
}

// Each run of 20 entries gets its own suffix, so nearly every word of the list is distinct:
// the heaviest case for the word table, heavier than a real list of a million names.
constexpr std::size_t ENTRIES_PER_SUFFIX = 20;

// `count` entries made from the base list, split as the generator splits them: the first
// and the last white-space separated token of each entry.
const NameLists& name_lists(std::size_t count) {
  static const std::vector<std::string> base = read_base_names();
  static std::map<std::size_t, NameLists> made;
  auto [it, inserted] = made.try_emplace(count);
  if (!inserted) return it->second;
  NameLists& lists = it->second;
  lists.first.reserve(count);
  lists.last.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string suffix = letter_suffix(i / ENTRIES_PER_SUFFIX);
    const auto tokens = text::split_white_space(base[i % base.size()]);
    lists.first.push_back(std::string(tokens.front()) + suffix);
    lists.last.push_back(std::string(tokens.back()) + suffix);
  }
  return lists;
}

double distinct(const std::vector<std::string>& words) {
  return static_cast<double>(std::unordered_set<std::string>(words.begin(), words.end()).size());
}

void BM_MarkovModelsAndCaches(benchmark::State& state) {
  const NameLists& lists = name_lists(static_cast<std::size_t>(state.range(0)));
  Rng rng({1, 2, 3, 4});
  std::size_t cached = 0;
  for (auto _ : state) {
    const auto first_model = MarkovNameModel::train(lists.first);
    const auto last_model = MarkovNameModel::train(lists.last);
    const auto first_cache = NameCache::build(first_model, rng);
    const auto last_cache = NameCache::build(last_model, rng);
    cached = first_cache.size() + last_cache.size();
    benchmark::DoNotOptimize(cached);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["cached_names"] = static_cast<double>(cached);
  state.counters["distinct_first"] = distinct(lists.first);
  state.counters["distinct_last"] = distinct(lists.last);
}
BENCHMARK(BM_MarkovModelsAndCaches)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

void BM_MarkovTrain(benchmark::State& state) {
  const NameLists& lists = name_lists(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto model = MarkovNameModel::train(lists.first);
    benchmark::DoNotOptimize(model);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MarkovTrain)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// Every entry ends in a full stop and the next starts with a capital, so every entry is a
// sentence and every distinct first name a start word: the largest table training builds.
void BM_MarkovTrainSentences(benchmark::State& state) {
  std::vector<std::string> names;
  for (const auto& name : name_lists(static_cast<std::size_t>(state.range(0))).first) {
    names.push_back(name + ".");
  }
  for (auto _ : state) {
    auto model = MarkovNameModel::train(names);
    benchmark::DoNotOptimize(model);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MarkovTrainSentences)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// A one-sentence list never yields a candidate, so every call makes all nine walks; each
// walk stops at its second word, so the cost does not depend on the size of the list.
void BM_MarkovGenerate(benchmark::State& state) {
  const auto model =
      MarkovNameModel::train(name_lists(static_cast<std::size_t>(state.range(0))).first);
  Rng rng({1, 2, 3, 4});
  for (auto _ : state) benchmark::DoNotOptimize(model.generate(15, rng));
}
BENCHMARK(BM_MarkovGenerate)->Arg(100'000)->Arg(1'000'000);

// Many one-word sentences: most calls end on their first walk.
void BM_MarkovGenerateSentences(benchmark::State& state) {
  std::vector<std::string> names;
  for (const auto& name : name_lists(100'000).first) names.push_back(name + ".");
  const auto model = MarkovNameModel::train(names);
  Rng rng({1, 2, 3, 4});
  for (auto _ : state) benchmark::DoNotOptimize(model.generate(15, rng));
}
BENCHMARK(BM_MarkovGenerateSentences);

}  // namespace
}  // namespace corvane
