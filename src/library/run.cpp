#include "library/run.hpp"

#include <fmt/format.h>
#include <malloc.h>

#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>

#include "generator/addresses/excluded_set.hpp"
#include "generator/base/parallel_for.hpp"
#include "generator/base/random.hpp"
#include "generator/generation/address_estimate.hpp"
#include "generator/generation/chunks.hpp"
#include "generator/generation/generator.hpp"
#include "generator/names/name_material.hpp"
#include "generator/names/source_mix.hpp"
#include "library/exclude_file.hpp"
#include "output/format.hpp"
#include "output/output_file.hpp"
#include "output/postgres_table.hpp"
#include "output/standard_output.hpp"

namespace corvane {

namespace {

// Longest local part that mail systems must accept (RFC 5321).
constexpr std::uint64_t MAX_DELIVERABLE_LOCAL_PART = 64;

// Rounded to thousands from ten thousand up, as it is an estimate.
std::uint64_t rounded(std::uint64_t value) {
  if (value < 10000) return value;
  return value / 1000 * 1000 + (value % 1000 >= 500 ? 1000 : 0);
}

// Says when the lists cannot serve the request: addresses beyond what they can form are
// numbered fallbacks, which a user would rather hear of before than find afterwards.
void warn_about_shortfall(const Generator& generator, std::uint64_t count,
                          const RunReport& report) {
  if (count == 0) return;
  const AddressEstimate estimate = estimate_distinct_addresses(generator.settings());
  if (estimate.user_parts == 0) {
    report.line(fmt::format(
        "Warning: no user name these names can form is {} to {} bytes long; every address will "
        "be a numbered fallback (userN)",
        generator.settings().min_length, generator.settings().max_length));
    return;
  }
  if (estimate.addresses >= count) return;
  const std::uint64_t can_form = rounded(estimate.addresses);
  // The other way out: letter models spell new names like the list's.
  std::string letters;
  if (!generator.settings().first_letters) {
    Settings with_letters = generator.settings();
    auto [first_letters, last_letters] =
        train_letter_models(*with_letters.first_names, *with_letters.last_names);
    with_letters.first_letters = std::move(first_letters);
    with_letters.last_letters = std::move(last_letters);
    if (with_letters.mix.markov_percent == 0)
      with_letters.mix = resolve_source_mix(false, {}, {}, {});
    const std::uint64_t by_letters = estimate_distinct_addresses(with_letters).addresses;
    // Past this the count of names a letter model can spell means no more than "plenty".
    constexpr std::uint64_t PLENTY = 1'000'000'000'000'000;
    if (by_letters >= PLENTY) {
      letters = fmt::format(", or --name-model letters, whose new names can form more than {}",
                            with_separators(PLENTY));
    } else if (by_letters > estimate.addresses) {
      letters = fmt::format(", or --name-model letters, whose new names can form about {}",
                            with_separators(rounded(by_letters)));
    }
  }
  report.line(fmt::format(
      "Warning: these names and domains can form about {} distinct addresses; about {} will be "
      "numbered fallbacks (give a larger names list with -n{})",
      with_separators(can_form), with_separators(rounded(count - estimate.addresses)), letters));
}

// What the user hears before generation starts (nothing with --quiet).
void report_settings(const RunOptions& args, const Generator& generator, const RunReport& report) {
  if (args.quiet) return;
  for (const auto& line : source_mix_report(args.fast, args.wordlist_percent, args.cache_percent,
                                            args.markov_percent, generator.settings().mix)) {
    report.line(line);
  }
  report.line(fmt::format("Parallel generation enabled ({} threads)", worker_threads()));
  warn_about_shortfall(generator, args.count, report);
}

}  // namespace

// glibc raises its threshold for mapping a block of its own to the size of each large block
// freed (up to 32 MiB); blocks below it then come from the heap, which keeps what a part freed,
// so a run in parts, or a library caller's run after run, would hold more than its budget.
// Fixed at 1 MiB, larger blocks are mapped and go back to the system when freed.
void map_large_blocks() {
  static std::once_flag once;
  std::call_once(once, [] { mallopt(M_MMAP_THRESHOLD, 1 << 20); });
}

Result<RunSummary> run_records(const RunOptions& args, RunInputs inputs, const RunReport& report) {
  map_large_blocks();
  if (!args.seed) {
    if (const std::error_code error = check_os_random()) {
      return IoError{0, "Other", "cannot seed the random number generator: " + error.message()};
    }
  }
  auto excluded = std::make_shared<ExcludedSet>(args.resolved.distinct);
  Output& output = inputs.output;
  if (!output.destination) {
    if (auto error = open_output(args, *excluded, output, report)) return *error;
  }
  if (args.threads) set_pool_threads(static_cast<std::size_t>(*args.threads));
  for (const std::string& address : args.exclude) (void)excluded->add_line(address);
  if (auto error = load_exclusions(args, *excluded, report)) return *error;
  if (args.max_length > MAX_DELIVERABLE_LOCAL_PART && !args.quiet) {
    report.line(
        fmt::format("Warning: --max-length {} allows local parts over {} bytes, which mail "
                    "systems need not accept (RFC 5321)",
                    args.max_length, MAX_DELIVERABLE_LOCAL_PART));
  }
  const bool records = output.format->shows_names();
  auto generator =
      build_generator(args, std::move(excluded), records, std::move(inputs.lists), report);
  if (!generator.ok()) return generator.error();
  report_settings(args, generator.value(), report);
  auto run_plan = plan_run(args, generator.value(), records, report);
  if (!run_plan.ok()) return run_plan.error();
  generator.value().with_stop(inputs.stop);
  const auto start = std::chrono::steady_clock::now();
  if (auto error = make_parts(args, generator.value(), run_plan.value(), output, report)) {
    return *error;
  }
  return RunSummary{run_plan.value().total(), std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                  std::chrono::steady_clock::now() - start)};
}

}  // namespace corvane
