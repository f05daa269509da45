// The letter-level name model: training from large lists (one pass over the letters, so ten
// times the names should cost about ten times the time) and making one name.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "generator/base/random.hpp"
#include "generator/base/unicode_text.hpp"
#include "generator/names/letter_name_model.hpp"

namespace corvane {
namespace {

// The lower-case first names of names-en.txt.
std::vector<std::string> base_first_names() {
  const std::string path = std::string(CORVANE_DATA_DIR) + "/names-en.txt";
  std::ifstream in(path);
  std::vector<std::string> names;
  for (std::string line; std::getline(in, line);) {
    const auto tokens = text::split_white_space(line);
    if (!tokens.empty()) names.push_back(text::to_lower(tokens.front()));
  }
  if (names.empty()) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    std::exit(1);
  }
  return names;
}

// `count` names: names-en's first names, each run of 20 with a suffix of its own (as the word
// model's benchmark makes them), so that the list has as many names as entries.
const std::vector<std::string>& names(std::size_t count) {
  static const std::vector<std::string> base = base_first_names();
  static std::map<std::size_t, std::vector<std::string>> made;
  auto [it, inserted] = made.try_emplace(count);
  if (!inserted) return it->second;
  for (std::size_t i = 0; i < count; ++i) {
    std::string suffix;
    for (std::size_t n = i / 20; n > 0; n /= 26) suffix.insert(suffix.begin(), char('a' + n % 26));
    it->second.push_back(base[i % base.size()] + suffix);
  }
  return it->second;
}

std::vector<std::string_view> views(const std::vector<std::string>& forms) {
  return std::vector<std::string_view>(forms.begin(), forms.end());
}

void BM_LetterTrain(benchmark::State& state) {
  const auto forms = views(names(static_cast<std::size_t>(state.range(0))));
  std::size_t contexts = 0;
  for (auto _ : state) {
    auto model = LetterNameModel::train(forms, 12);
    contexts = model.context_count();
    benchmark::DoNotOptimize(model);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["contexts"] = static_cast<double>(contexts);
}
BENCHMARK(BM_LetterTrain)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// One name from a model of names-en's 20,000 first names (or of the built-in 72).
void BM_LetterGenerate(benchmark::State& state) {
  const auto forms = views(names(static_cast<std::size_t>(state.range(0))));
  const auto model = LetterNameModel::train(forms, 12);
  Rng rng({1, 2, 3, 4});
  char out[64];
  for (auto _ : state) benchmark::DoNotOptimize(model.generate(rng, out));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LetterGenerate)->Arg(72)->Arg(20'000);

}  // namespace
}  // namespace corvane
