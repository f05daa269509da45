#include "main/run.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "generator/addresses/excluded_set.hpp"
#include "generator/addresses/uniqueness_filter.hpp"
#include "generator/base/parallel_for.hpp"
#include "generator/base/random.hpp"
#include "generator/base/system_memory.hpp"
#include "generator/generation/generator.hpp"
#include "generator/generation/parallel.hpp"
#include "generator/names/source_mix.hpp"
#include "generator/planning/address_estimate.hpp"
#include "generator/planning/partition.hpp"
#include "main/cli.hpp"
#include "main/console.hpp"
#include "main/exclude_file.hpp"
#include "main/lists.hpp"
#include "main/memory_budget.hpp"
#include "main/postgres_table.hpp"
#include "main/progress_display.hpp"
#include "main/run_stats.hpp"
#include "output/destination.hpp"
#include "output/format.hpp"
#include "output/output_file.hpp"
#include "output/record_writer.hpp"
#include "output/standard_output.hpp"

namespace corvane {

RunFailure::RunFailure(const IoError& error)
    : exit_code(1), text("Error: " + error.diagnostic() + "\n") {}

RunFailure RunFailure::usage(std::string text) { return RunFailure(EXIT_USAGE, std::move(text)); }

namespace {

// Longest local part that mail systems must accept (RFC 5321).
constexpr std::uint64_t MAX_DELIVERABLE_LOCAL_PART = 64;

// Help and version go to standard output and end the run well; a usage error ends it with 2.
std::optional<RunFailure> answer(const ParseOutcome& parsed) {
  if (parsed.kind == ParseOutcome::Kind::UsageError) return RunFailure::usage(parsed.text);
  // Nothing else can be reported if this write fails; the exit status still tells.
  (void)write_all(STDOUT_FILENO, parsed.text);
  return std::nullopt;
}

// Where the records go and how they are written, picked once: the output file, standard
// output or the PostgreSQL table (as CSV rows for its COPY).
struct Output {
  std::unique_ptr<Destination> destination;
  std::unique_ptr<Format> format;
};

// Made before any other work, so that a path that cannot be written, or a table that cannot
// take the records, ends the run at once. The addresses the table already holds are added to
// `excluded`; every error the table can meet comes here too.
std::optional<IoError> open_output(const Args& args, ExcludedSet& excluded, Output& output) {
  if (args.postgres) {
    if (!args.quiet) eprintln(fmt::format("Reading the addresses of table {}...", args.table));
    auto opened = PostgresTable::open(*args.postgres, args.table, excluded);
    if (!opened.ok()) return opened.error();
    auto table = std::make_unique<PostgresTable>(std::move(opened.value()));
    if (!args.quiet) {
      eprintln(table->created()
                   ? fmt::format("Created table {}", args.table)
                   : fmt::format("Table {} holds {} rows", args.table, table->rows_before()));
    }
    output.destination = std::move(table);
    // The table's COPY reads CSV, header line and all.
    output.format = find_format("csv")->make({.table = args.table});
    return std::nullopt;
  }
  if (args.output) {
    auto created = OutputFile::create(*args.output);
    if (!created.ok()) return created.error();
    output.destination = std::make_unique<OutputFile>(std::move(created.value()));
  } else {
    output.destination = std::make_unique<StandardOutput>(StandardOutput::stdout_stream());
  }
  output.format =
      find_format(args.format)->make({.table = args.table, .sql_dialect = args.sql_dialect});
  return std::nullopt;
}

// The addresses never to make from the exclude files, read before any other work, so that a
// run that cannot honour them does not start.
std::optional<IoError> load_exclusions(const Args& args, ExcludedSet& excluded) {
  for (const std::string& path : args.exclude) {
    if (!args.quiet) eprintln(fmt::format("Loading excluded addresses from {}...", path));
    auto counts = load_exclude_file(path, excluded);
    if (!counts.ok()) return counts.error();
  }
  excluded.finish();
  if (!args.exclude.empty() && !args.quiet) {
    eprintln(fmt::format("Excluding {} addresses", excluded.size()));
  }
  return std::nullopt;
}

template <class Load>
std::vector<std::string> load_or_default(const std::optional<std::string>& path,
                                         std::string_view what, bool quiet, Load load,
                                         std::vector<std::string> (*fallback)()) {
  if (!path) return fallback();
  if (!quiet) eprintln(fmt::format("Loading {} from {}...", what, *path));
  Result<LoadedList> loaded = load(*path);
  if (loaded.ok()) {
    if (auto warning = drop_warning(loaded.value().dropped, "lines", *path); warning && !quiet) {
      eprintln(*warning);
    }
    return std::move(loaded.value().entries);
  }
  eprintln(fmt::format("Warning: Could not load {}: {}. Using defaults.", what,
                       loaded.error().display()));
  return fallback();
}

// The lists loaded (or the built-in ones), the generator made from them with the run's
// settings.
Result<Generator> build_generator(const Args& args, std::shared_ptr<const ExcludedSet> excluded,
                                  bool records) {
  const HostForm host_form = args.ascii ? HostForm::Ascii : HostForm::Unicode;
  std::vector<std::string> names =
      load_or_default(args.names, "names", args.quiet, load_names, default_names);
  std::vector<std::string> domains = load_or_default(
      args.domains, "domains", args.quiet,
      [host_form](const std::string& path) { return load_domains(path, host_form); },
      args.reserved_domains ? reserved_domains : default_domains);
  if (!args.quiet) {
    eprintln(fmt::format("Loaded {} names and {} domains", names.size(), domains.size()));
  }
  Generator generator = Generator::create(std::move(names), std::move(domains), args.seed,
                                          args.ascii ? NameScript::Ascii : NameScript::Unicode,
                                          records, args.name_model);
  if (args.names && !args.quiet) {
    if (auto warning = drop_warning(generator.dropped_names(), "names", *args.names)) {
      eprintln(*warning);
    }
  }
  if (!generator.with_filter(args.capacity, args.fpr)) {
    const FilterSize size = filter_size(args.capacity, args.fpr);
    return IoError::out_of_memory(fmt::format(
        "cannot allocate the Bloom filter for capacity {} at rate {}: {} bytes of bit array",
        args.capacity, args.fpr, filter_bytes(size.bit_count)));
  }
  generator.with_fast_mode(args.fast)
      .with_source_mix(resolve_source_mix(args.fast, args.wordlist_percent, args.cache_percent,
                                          args.markov_percent))
      .with_length_range(args.min_length, args.max_length)
      .with_excluded(std::move(excluded));
  return generator;
}

// 1234567 -> "1,234,567".
std::string with_separators(std::uint64_t value) {
  const std::string digits = std::to_string(value);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

// Rounded to thousands from ten thousand up, as it is an estimate.
std::uint64_t rounded(std::uint64_t value) {
  if (value < 10000) return value;
  return value / 1000 * 1000 + (value % 1000 >= 500 ? 1000 : 0);
}

// Says when the lists cannot serve the request: addresses beyond what they can form are
// numbered fallbacks, which a user would rather hear of before than find afterwards.
void warn_about_shortfall(const Generator& generator, std::uint64_t count) {
  if (count == 0) return;
  const AddressEstimate estimate = estimate_distinct_addresses(generator);
  if (estimate.user_parts == 0) {
    eprintln(fmt::format(
        "Warning: no user name these names can form is {} to {} bytes long; every address will "
        "be a numbered fallback (userN)",
        generator.min_length(), generator.max_length()));
    return;
  }
  if (estimate.addresses >= count) return;
  const std::uint64_t can_form = rounded(estimate.addresses);
  eprintln(fmt::format(
      "Warning: these names and domains can form about {} distinct addresses; about {} will be "
      "numbered fallbacks (give a larger names list with -n)",
      with_separators(can_form), with_separators(rounded(count - estimate.addresses))));
}

// What the user hears before generation starts (nothing with --quiet).
void report_settings(const Args& args, const Generator& generator) {
  if (args.quiet) return;
  for (const auto& line : source_mix_report(args.fast, args.wordlist_percent, args.cache_percent,
                                            args.markov_percent, generator.mix())) {
    eprintln(line);
  }
  eprintln(fmt::format("Parallel generation enabled ({} threads)", worker_threads()));
  warn_about_shortfall(generator, args.count);
}

// The parts [first, last) this process makes. A run that one part can hold whole is a plan of
// one part, made from the generator's own lists.
struct RunPlan {
  std::optional<PartitionPlan> plan;
  std::size_t first = 0;
  std::size_t last = 1;
  std::uint64_t whole_count = 0;

  bool whole() const { return !plan; }
  std::uint64_t count(std::size_t p) const { return plan ? plan->part(p).count : whole_count; }
  std::uint64_t total() const {
    std::uint64_t sum = 0;
    for (std::size_t p = first; p < last; ++p) sum += count(p);
    return sum;
  }
};

// Parts are needed when the count is more than one part may hold within the memory budget, or
// for shards. Fails when a part cannot be made within the budget, or on this machine.
Result<RunPlan, RunFailure> plan_run(const Args& args, const Generator& generator, bool records) {
  const std::uint64_t physical = physical_memory_bytes();
  const MemoryBudget budget = MemoryBudget::choose(args.memory, args.seed || args.shard, physical);
  const std::uint64_t filter = filter_bytes(filter_size(args.capacity, args.fpr).bit_count);
  const std::uint64_t each = bytes_per_address(args.fpr, records);
  const std::uint64_t limit = part_limit(budget, filter, each);
  const bool sharded = args.shard && args.shard->count > 1;
  RunPlan run_plan;
  run_plan.whole_count = args.count;
  if (sharded || args.count > limit) {
    std::optional<PlanError> error;
    run_plan.plan =
        PartitionPlan::make(generator, {args.count, limit, sharded ? args.shard->count : 1}, error);
    if (error && error->kind == PlanError::Kind::TooFewParts) {
      return RunFailure::usage(fmt::format(
          "error: invalid value '{}/{}' for '--shard <SHARD>': the names and domains lists can "
          "be split into at most {} shards\n\nFor more information, try '--help'.\n",
          args.shard->index, args.shard->count, error->max_parts));
    }
    if (error) {
      return RunFailure(IoError::out_of_memory(fmt::format(
          "{} addresses cannot be made within a memory budget of {}: their largest "
          "indivisible cell (one first letter at one domain) needs about {} addresses at once, "
          "and the budget holds {}; give a larger --memory, or more domains",
          args.count, format_bytes(budget.bytes), error->largest_cell, limit)));
    }
    std::tie(run_plan.first, run_plan.last) =
        sharded ? run_plan.plan->shard_range(args.shard->index, args.shard->count)
                : std::pair<std::size_t, std::size_t>{0, run_plan.plan->part_count()};
  }
  const std::uint64_t held = run_plan.plan ? run_plan.plan->largest_part() : args.count;
  if (const auto needed = beyond_machine(budget, held, each, filter, physical)) {
    const double gib = 1024.0 * 1024.0 * 1024.0;
    return RunFailure(IoError::out_of_memory(
        run_plan.plan
            ? fmt::format("a part of {} addresses needs about {:.1f} GiB, more than this machine "
                          "has ({:.1f} GiB): give a smaller --memory",
                          held, *needed / gib, static_cast<double>(physical) / gib)
            : fmt::format("{} addresses need about {:.1f} GiB, more than this machine has "
                          "({:.1f} GiB): give a smaller --memory",
                          held, *needed / gib, static_cast<double>(physical) / gib)));
  }
  if (run_plan.plan && !args.quiet) {
    eprintln(fmt::format("Generating in {} parts of at most {} addresses{}",
                         run_plan.last - run_plan.first, run_plan.plan->largest_part(),
                         sharded ? fmt::format(" (shard {} of {}, parts {} to {} of {})",
                                               args.shard->index, args.shard->count, run_plan.first,
                                               run_plan.last - 1, run_plan.plan->part_count())
                                 : std::string()));
  }
  return run_plan;
}

}  // namespace

// The top-up of a sorted, freed-of-repeats list to `count` addresses, as side work that the
// writer runs in slices between its writes (none when nothing is missing).
SideWork top_up_to(Generator& generator, AddressList& addresses, std::uint64_t count) {
  // The sorted part; parallel rounds of the top-up may have appended after it.
  const std::size_t kept = addresses.indexed_prefix();
  std::uint64_t missing = count - addresses.size();
  addresses.prepare_appends(static_cast<std::size_t>(missing));
  if (missing == 0) return {};
  return [&generator, &addresses, kept, missing]() mutable {
    const std::uint64_t n = std::min<std::uint64_t>(missing, TOP_UP_SLICE);
    generator.generate_into(addresses, n, kept);
    missing -= n;
    return missing != 0;
  };
}

namespace {

// Makes one part's `count` addresses and writes them after those written before. The sorted
// part is written while the top-up makes its shortfall, in slices between the writes; the
// top-up's addresses follow it, as they would after the whole generation. A whole run with a
// progress bar is the exception: the bar follows the generation itself, and the addresses
// are written once all of them exist.
std::optional<IoError> write_part(Generator& generator, std::uint64_t count, RecordWriter& writer,
                                  const Destination& destination, ProgressDisplay* display,
                                  bool whole) {
  if (display != nullptr && whole) {
    AddressList addresses = generate_parallel_with_progress(
        generator, count, [display](std::uint64_t position) { display->set_position(position); });
    const NameDisplays names = generator.displays();
    // The records may go to the terminal the bar is drawn on: the bar ends first.
    if (destination.shares_console()) display->finish_with_message(FINISH_MESSAGE);
    return writer.write({addresses, &names});
  }
  AddressList addresses = generate_sorted(generator, count);
  const NameDisplays names = generator.displays();
  const SideWork top_up = top_up_to(generator, addresses, count);
  return writer.write({addresses, &names}, top_up);
}

// Makes the plan's parts one after another, each generated, sorted, topped up and written
// before the next one starts, so that only one part is held at a time; then makes the output
// whole.
std::optional<IoError> make_parts(const Args& args, Generator& generator, const RunPlan& run_plan,
                                  Output& output) {
  std::optional<ProgressDisplay> display;
  if (!args.quiet) {
    display = ProgressDisplay::create(run_plan.total());
    display->set_style();
    if (args.output) {
      eprintln(fmt::format("Generating {} emails to {}...", run_plan.total(), *args.output));
    }
    display->enable_steady_tick(PROGRESS_REDRAW_INTERVAL);
  }
  RecordWriter writer(*output.format, *output.destination);
  std::uint64_t written = 0;
  for (std::size_t p = run_plan.first; p < run_plan.last; ++p) {
    const std::uint64_t count = run_plan.count(p);
    if (count == 0) continue;
    if (run_plan.plan && !generator.enter_part(run_plan.plan->lists_for(p, args.seed))) {
      return IoError::out_of_memory(fmt::format(
          "cannot allocate the Bloom filter for capacity {} at rate {}", args.capacity, args.fpr));
    }
    // An unfinished display is erased when released, before the error line is printed.
    if (auto error = write_part(generator, count, writer, *output.destination,
                                display ? &*display : nullptr, run_plan.whole())) {
      return error;
    }
    written += count;
    if (display && run_plan.plan) display->set_position(written);
  }
  if (auto error = writer.finish()) return error;
  // A whole run to standard output has finished its bar before writing (see write_part).
  if (display && !display->is_finished()) display->finish_with_message(FINISH_MESSAGE);
  return std::nullopt;
}

}  // namespace

std::optional<RunFailure> run(int argc, const char* const* argv) {
  const ParseOutcome parsed = parse_arguments(std::vector<std::string>(argv + 1, argv + argc));
  if (parsed.kind != ParseOutcome::Kind::Run) return answer(parsed);
  const Args& args = parsed.args;
  if (!args.seed) {
    if (const std::error_code error = check_os_random()) {
      return RunFailure(
          1, "Error: cannot seed the random number generator: " + error.message() + "\n");
    }
  }
  auto excluded = std::make_shared<ExcludedSet>();
  Output output;
  if (auto error = open_output(args, *excluded, output)) return *error;
  if (args.threads) set_pool_threads(static_cast<std::size_t>(*args.threads));
  if (auto error = load_exclusions(args, *excluded)) return *error;
  if (args.max_length > MAX_DELIVERABLE_LOCAL_PART && !args.quiet) {
    eprintln(
        fmt::format("Warning: --max-length {} allows local parts over {} bytes, which mail "
                    "systems need not accept (RFC 5321)",
                    args.max_length, MAX_DELIVERABLE_LOCAL_PART));
  }
  const bool records = output.format->shows_names();
  auto generator = build_generator(args, std::move(excluded), records);
  if (!generator.ok()) return generator.error();
  report_settings(args, generator.value());
  auto run_plan = plan_run(args, generator.value(), records);
  if (!run_plan.ok()) return run_plan.error();
  const auto start = std::chrono::steady_clock::now();
  if (auto error = make_parts(args, generator.value(), run_plan.value(), output)) return *error;
  if (args.stats) {
    print_stats({run_plan.value().total(),
                 std::chrono::duration_cast<std::chrono::nanoseconds>(
                     std::chrono::steady_clock::now() - start),
                 args.capacity, args.fpr});
  }
  return std::nullopt;
}

}  // namespace corvane
