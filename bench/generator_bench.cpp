// Micro-benchmarks of the hot paths: the chunk worker, one sequential attempt, the filter, the
// sort of the joined list, the writer, whole parallel generations and the top-up.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "generator/addresses/uniqueness_filter.hpp"
#include "generator/generation/chunks.hpp"
#include "generator/generation/first_pass.hpp"
#include "generator/generation/generator.hpp"
#include "generator/generation/top_up.hpp"
#include "output/record_writer.hpp"
#include "output/standard_output.hpp"
#include "output/text_format.hpp"

namespace corvane {
namespace {

std::vector<std::string> load(const std::string& name) {
  std::ifstream in(std::string(CORVANE_DATA_DIR) + "/" + name);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

Generator& english_generator() {
  static Generator g = [] {
    Generator gen = Generator::create(load("names-en.txt"), load("domains.txt"));
    gen.with_source_mix({35, 35, 30});
    return gen;
  }();
  return g;
}

void BM_GenerateChunkPerAddress(benchmark::State& state) {
  const auto n = static_cast<std::uint64_t>(state.range(0));
  const ChunkView view = ChunkView::of(english_generator(), ChunkPlan::make(n, 1));
  Rng rng = Rng::from_os();
  for (auto _ : state) {
    AddressList list(1, static_cast<std::size_t>(n));
    benchmark::DoNotOptimize(generate_chunk(view, 0, list, rng));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_GenerateChunkPerAddress)->Arg(100000)->Arg(500000)->Unit(benchmark::kMillisecond);

void BM_GenerateEmail(benchmark::State& state) {
  // The default filter (1.2 MB, in cache), filled at most to its capacity of a million: almost
  // every call is one attempt. Left to pick its own count, the benchmark would overfill it and
  // measure the retries of a saturated filter instead. A much larger filter would measure the
  // page faults of its first touches.
  Generator g = Generator::create(load("names-en.txt"), load("domains.txt"));
  g.with_source_mix({35, 35, 30});
  for (auto _ : state) benchmark::DoNotOptimize(g.generate_email());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GenerateEmail)->Iterations(1000000);

void BM_FilterContainsInsert(benchmark::State& state) {
  auto filter = UniquenessFilter::create(1000000, 0.01);
  std::vector<std::string> addresses;
  for (int i = 0; i < 4096; ++i)
    addresses.push_back("jennifer.walker" + std::to_string(i) + "@gmail.com");
  std::size_t i = 0;
  for (auto _ : state) {
    const std::string& a = addresses[i++ & 4095];
    if (!filter->contains(a)) filter->insert(a);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FilterContainsInsert);

AddressList joined_chunks(std::uint64_t n) {
  const ChunkView view = ChunkView::of(english_generator(), ChunkPlan::make(n, 1));
  AddressList list(1, static_cast<std::size_t>(n));
  Rng rng = Rng::from_os();
  list.refs().resize(generate_chunk(view, 0, list, rng));
  return list;
}

void BM_SortAndRemoveRepeats(benchmark::State& state) {
  AddressList list = joined_chunks(static_cast<std::uint64_t>(state.range(0)));
  const AddressRefs original = list.refs();
  for (auto _ : state) {
    state.PauseTiming();
    list.refs() = original;
    state.ResumeTiming();
    list.sort_unique(false);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SortAndRemoveRepeats)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);

void BM_WriteSortedList(benchmark::State& state) {
  AddressList list = joined_chunks(static_cast<std::uint64_t>(state.range(0)));
  list.sort_by_address();
  const int fd = ::open("/dev/null", O_WRONLY);
  StandardOutput null_device(fd);
  const auto text = make_text_format({});
  for (auto _ : state) {
    RecordWriter writer(*text, null_device);
    benchmark::DoNotOptimize(writer.write({list}));
  }
  ::close(fd);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WriteSortedList)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_GenerateParallel(benchmark::State& state) {
  const auto count = static_cast<std::uint64_t>(state.range(0));
  for (auto _ : state) {
    Generator& generator = english_generator();
    FirstPass first;
    MadeList made = generate_first_pass(generator, count, first);
    TopUp top_up(generator, made.value(), count, first);
    benchmark::DoNotOptimize(top_up.run());
    benchmark::DoNotOptimize(made.value().size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_GenerateParallel)
    ->Arg(1000000)
    ->Arg(10000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The top-up's attempt loop against the sorted, indexed addresses of a 10M first pass, a step
// of TOP_UP_STEP addresses at a time as a quiet run makes them: attempts, filter tests, exact
// searches.
void BM_TopUpStep(benchmark::State& state) {
  Generator gen = Generator::create(load("names-en.txt"), load("domains.txt"));
  gen.with_source_mix({35, 35, 30});
  if (gen.with_filter(10000000, 0.01)) {
    state.SkipWithError("no memory for the filter");
    return;
  }
  FirstPass first;
  MadeList first_pass = generate_first_pass(gen, static_cast<std::uint64_t>(state.range(0)), first);
  AddressList& list = first_pass.value();
  list.prepare_appends(TOP_UP_STEP);
  const std::size_t made = list.size();
  const std::size_t kept = list.indexed_prefix();
  for (auto _ : state) {
    benchmark::DoNotOptimize(gen.generate_into(list, TOP_UP_STEP, kept));
    state.PauseTiming();
    list.refs().resize(made);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * TOP_UP_STEP);
}
BENCHMARK(BM_TopUpStep)->Arg(10000000)->Unit(benchmark::kMillisecond)->Iterations(300);

}  // namespace
}  // namespace corvane
