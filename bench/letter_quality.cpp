// How good the letter-level name model's names are, and how a run from the built-in lists
// fares with it. Run by bench/letter-quality.
//
//   corvane_letter_quality split NAMES_FILE [SEED]
//     Splits the list 80/20 by line (every fifth line is held out), trains the letter models
//     on the 80 % as a run would (cleaned, lower-case first and last names) and reports: the
//     share of 10,000 made names that are not in the training part, the average
//     log-probability per symbol (letters and the end) the model and a model of letter
//     frequencies alone (order 0) give the held-out names, and 30 made names of each kind.
//   corvane_letter_quality shape NAMES_FILE [SEED]
//     Trains the letter models on the whole list as a run would and compares 200,000 made
//     names of each kind with the list's different names: the share of one or two letters,
//     the share without any of a, e, i, o, u, y, and the total variation distance between
//     their lengths in letters (code points).
//   corvane_letter_quality fallbacks COUNT [SEED [CAPACITY]]
//     Makes COUNT addresses from the built-in lists with the letter models and a Markov share
//     of 50 % (as `--name-model letters --markov-percent 50 --seed SEED --capacity CAPACITY`
//     does, default capacity 1,000,000, in one top-up
//     call instead of the writer's slices) and reports the numbered fallbacks and repeats.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "generator/base/unicode_text.hpp"
#include "generator/generation/generator.hpp"
#include "generator/generation/first_pass.hpp"
#include "generator/generation/top_up.hpp"

namespace corvane {
namespace {

std::vector<std::string> read_lines(const std::string& path) {
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    std::exit(1);
  }
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    const std::string_view trimmed = text::trim(line);
    if (!trimmed.empty() && trimmed.front() != '#') lines.emplace_back(trimmed);
  }
  return lines;
}

std::unordered_set<std::string> lower_forms(const NameList& list) {
  std::unordered_set<std::string> out;
  for (std::size_t i = 0; i < list.size(); ++i) out.emplace(list.lower(i));
  return out;
}

void report_kind(const char* kind, const LetterNameModel& model, const NameList& training,
                 const NameList& held_out, Rng& rng) {
  const std::unordered_set<std::string> known = lower_forms(training);
  constexpr int MADE = 10000;
  int made = 0;
  int novel = 0;
  std::set<std::string> distinct;
  std::vector<std::string> sample;
  for (int i = 0; i < MADE; ++i) {
    const std::string name = model.generate(rng);
    if (name.empty()) continue;
    ++made;
    novel += known.count(name) == 0 ? 1 : 0;
    distinct.insert(name);
    if (sample.size() < 30) sample.push_back(name);
  }
  double model_sum = 0;
  double order0_sum = 0;
  std::size_t symbols = 0;
  for (std::size_t i = 0; i < held_out.size(); ++i) {
    const auto score = model.score(held_out.lower(i));
    model_sum += score.log_prob;
    order0_sum += model.score(held_out.lower(i), true).log_prob;
    symbols += score.symbols;
  }
  const double n = static_cast<double>(symbols);
  std::printf(
      "%s names: %zu training, %zu held out; model: %zu contexts, %zu letters, %zu to %zu bytes\n",
      kind, training.size(), held_out.size(), model.context_count(), model.letters().size(),
      model.min_bytes(), model.max_bytes());
  std::printf("  made %d of %d tries, %zu distinct; not in the training part: %.1f %%\n", made,
              MADE, distinct.size(), 100.0 * novel / std::max(made, 1));
  std::printf(
      "  held-out log-probability per symbol: order 3 %.3f nats (%.3f bits), order 0 %.3f nats "
      "(%.3f bits)\n",
      model_sum / n, model_sum / n / std::log(2.0), order0_sum / n, order0_sum / n / std::log(2.0));
  std::printf("  sample:");
  for (const auto& name : sample) std::printf(" %s", name.c_str());
  std::printf("\n");
}

int split(const std::string& path, std::uint64_t seed) {
  const std::vector<std::string> lines = read_lines(path);
  std::vector<std::string> training;
  std::vector<std::string> held_out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    (i % 5 == 4 ? held_out : training).push_back(lines[i]);
  }
  const Generator trained = Generator::create(training, {"example.com"}, seed, NameScript::Unicode,
                                              false, NameModel::Letters);
  // The held-out names cleaned and lower-cased as a run would.
  const Generator held = Generator::create(held_out, {"example.com"}, seed);
  Rng rng = Rng::for_stream(seed, 1000);
  std::printf("%s: %zu lines, %zu for training, %zu held out\n", path.c_str(), lines.size(),
              training.size(), held_out.size());
  report_kind("first", *trained.settings().first_letters, *trained.settings().first_names,
              *held.settings().first_names, rng);
  report_kind("last", *trained.settings().last_letters, *trained.settings().last_names,
              *held.settings().last_names, rng);
  return 0;
}

struct Shape {
  std::size_t names = 0;
  std::size_t short_names = 0;  // one or two letters
  std::size_t no_vowel = 0;
  std::vector<std::size_t> lengths;  // names by length in code points
  void add(std::string_view name) {
    std::size_t letters = 0;
    for (std::size_t pos = 0; pos < name.size(); ++letters) text::decode_next(name, pos);
    ++names;
    short_names += letters <= 2 ? 1 : 0;
    no_vowel += name.find_first_of("aeiouy") == std::string_view::npos ? 1 : 0;
    if (lengths.size() <= letters) lengths.resize(letters + 1, 0);
    ++lengths[letters];
  }
  double share(std::size_t n) const {
    return 100.0 * static_cast<double>(n) / static_cast<double>(names);
  }
};

double total_variation(const Shape& a, const Shape& b) {
  double sum = 0;
  for (std::size_t i = 0; i < std::max(a.lengths.size(), b.lengths.size()); ++i) {
    const double pa =
        i < a.lengths.size() ? static_cast<double>(a.lengths[i]) / static_cast<double>(a.names) : 0;
    const double pb =
        i < b.lengths.size() ? static_cast<double>(b.lengths[i]) / static_cast<double>(b.names) : 0;
    sum += std::fabs(pa - pb);
  }
  return sum / 2;
}

void report_shape(const char* kind, const LetterNameModel& model, const NameList& list, Rng& rng) {
  Shape listed;
  for (const std::string& name : lower_forms(list)) listed.add(name);
  Shape made;
  std::vector<std::string> sample;
  constexpr int MADE = 200000;
  int failed = 0;
  for (int i = 0; i < MADE; ++i) {
    const std::string name = model.generate(rng);
    if (name.empty()) {
      ++failed;
      continue;
    }
    made.add(name);
    if (sample.size() < 30) sample.push_back(name);
  }
  std::printf("%s names: %zu different in the list, %zu made (%d walks gave none)\n", kind,
              listed.names, made.names, failed);
  std::printf("  one or two letters: made %.2f %%, list %.2f %% (%.2f times)\n",
              made.share(made.short_names), listed.share(listed.short_names),
              made.share(made.short_names) / std::max(listed.share(listed.short_names), 1e-9));
  std::printf("  without a, e, i, o, u, y: made %.2f %%, list %.2f %%\n", made.share(made.no_vowel),
              listed.share(listed.no_vowel));
  std::printf("  lengths: total variation distance %.4f\n", total_variation(made, listed));
  std::printf("  sample:");
  for (const auto& name : sample) std::printf(" %s", name.c_str());
  std::printf("\n");
}

int shape(const std::string& path, std::uint64_t seed) {
  const Generator g = Generator::create(read_lines(path), {"example.com"}, seed,
                                        NameScript::Unicode, false, NameModel::Letters);
  Rng rng = Rng::for_stream(seed, 2000);
  std::printf("%s, the whole list\n", path.c_str());
  report_shape("first", *g.settings().first_letters, *g.settings().first_names, rng);
  report_shape("last", *g.settings().last_letters, *g.settings().last_names, rng);
  return 0;
}

int fallbacks(std::uint64_t count, std::uint64_t seed, std::uint64_t capacity) {
  Generator g = Generator::create(default_names(), default_domains(), seed, NameScript::Unicode,
                                  false, NameModel::Letters);
  g.with_source_mix(SourceMix{25, 25, 50});
  if (g.with_filter(capacity, 0.01)) return 1;
  FirstPass first;
  MadeList made = generate_first_pass(g, count, first);
  AddressList& list = made.value();
  TopUp top_up(g, list, count, first);
  if (top_up.run()) return 1;
  // What the attempt loop made is what the generator issued.
  const std::size_t from_chunks = list.size() - g.issued();
  std::printf("chunks and top-up rounds kept %zu of %llu; the attempt loop made the rest\n",
              from_chunks, static_cast<unsigned long long>(count));
  // Addresses are lower case, so repeats ignoring case are plain repeats.
  std::unordered_set<std::string> seen;
  seen.reserve(static_cast<std::size_t>(count));
  std::uint64_t repeats = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (!seen.emplace(list[i]).second) ++repeats;
  }
  std::printf(
      "%zu addresses from the built-in lists, letters, Markov 50 %%, seed %llu: %llu "
      "numbered fallbacks (%.4f %%), %llu repeats\n",
      list.size(), static_cast<unsigned long long>(seed),
      static_cast<unsigned long long>(g.numbered_count()),
      100.0 * static_cast<double>(g.numbered_count()) / static_cast<double>(count),
      static_cast<unsigned long long>(repeats));
  return repeats == 0 ? 0 : 1;
}

}  // namespace
}  // namespace corvane

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const std::uint64_t seed = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1;
  if (mode == "split" && argc > 2) return corvane::split(argv[2], seed);
  if (mode == "shape" && argc > 2) return corvane::shape(argv[2], seed);
  if (mode == "fallbacks" && argc > 2) {
    const std::uint64_t capacity = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 1000000;
    return corvane::fallbacks(std::strtoull(argv[2], nullptr, 10), seed, capacity);
  }
  std::fprintf(stderr,
               "usage: %s split NAMES_FILE [SEED] | shape NAMES_FILE [SEED] | fallbacks COUNT "
               "[SEED [CAPACITY]]\n",
               argv[0]);
  return 2;
}
