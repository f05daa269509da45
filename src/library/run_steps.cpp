#include "library/run_steps.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <tuple>
#include <utility>

#include "generator/addresses/uniqueness_filter.hpp"
#include "generator/base/system_memory.hpp"
#include "generator/generation/first_pass.hpp"
#include "generator/generation/top_up.hpp"
#include "generator/names/source_mix.hpp"
#include "library/exclude_file.hpp"
#include "library/lists.hpp"
#include "library/memory_budget.hpp"
#include "output/output_file.hpp"
#include "output/postgres_table.hpp"
#include "output/standard_output.hpp"

namespace corvane {

namespace {

template <class Load>
std::vector<std::string> load_or_default(const std::optional<std::string>& path,
                                         std::string_view what, bool quiet, Load load,
                                         std::vector<std::string> (*fallback)(),
                                         const RunReport& report) {
  if (!path) return fallback();
  if (!quiet) report.line(fmt::format("Loading {} from {}...", what, *path));
  Result<LoadedList> loaded = load(*path);
  if (loaded.ok()) {
    if (auto warning = drop_warning(loaded.value().dropped, "lines", *path); warning && !quiet) {
      report.line(*warning);
    }
    return std::move(loaded.value().entries);
  }
  report.line(fmt::format("Warning: Could not load {}: {}. Using defaults.", what,
                          loaded.error().display()));
  return fallback();
}

}  // namespace

std::optional<IoError> open_output(const RunOptions& args, ExcludedSet& excluded, Output& output,
                                   const RunReport& report) {
  if (args.postgres) {
    auto opened = PostgresTable::open(*args.postgres, args.table, excluded, [&args, &report] {
      if (!args.quiet) report.line(fmt::format("Reading the addresses of table {}...", args.table));
    });
    if (!opened.ok()) return opened.error();
    auto table = std::make_unique<PostgresTable>(std::move(opened.value()));
    if (!args.quiet) {
      report.line(table->created()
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
      find_format(args.format)
          ->make({.table = args.table,
                  .sql_dialect = args.resolved.sql_dialect,
                  .compression = args.resolved.compression.value_or(parquet::Codec::Snappy),
                  .with_original = args.with_original});
  return std::nullopt;
}

std::optional<IoError> load_exclusions(const RunOptions& args, ExcludedSet& excluded,
                                       const RunReport& report) {
  for (const std::string& path : args.exclude_files) {
    if (!args.quiet) report.line(fmt::format("Loading excluded addresses from {}...", path));
    auto counts = load_exclude_file(path, excluded);
    if (!counts.ok()) return counts.error();
  }
  excluded.finish();
  if (!args.exclude_files.empty() && !args.quiet) {
    report.line(fmt::format("Excluding {} addresses", excluded.size()));
  }
  return std::nullopt;
}

// The lists loaded (or the built-in ones), the generator made from them with the run's
// settings.
Result<Generator> build_generator(const RunOptions& args,
                                  std::shared_ptr<const ExcludedSet> excluded, bool records,
                                  GivenLists given, const RunReport& report) {
  const HostForm host_form = args.ascii ? HostForm::Ascii : HostForm::Unicode;
  std::vector<std::string> names = given.names
                                       ? std::move(*given.names)
                                       : load_or_default(args.names_file, "names", args.quiet,
                                                         load_names, default_names, report);
  std::vector<std::string> domains =
      given.domains
          ? std::move(*given.domains)
          : load_or_default(
                args.domains_file, "domains", args.quiet,
                [host_form](const std::string& path) { return load_domains(path, host_form); },
                args.reserved_domains ? reserved_domains : default_domains, report);
  if (!args.quiet) {
    report.line(fmt::format("Loaded {} names and {} domains", names.size(), domains.size()));
  }
  Generator generator = Generator::create(std::move(names), std::move(domains), args.seed,
                                          args.ascii ? NameScript::Ascii : NameScript::Unicode,
                                          records, args.resolved.name_model);
  if (args.names_file && !args.quiet) {
    if (auto warning = drop_warning(generator.dropped_names(), "names", *args.names_file)) {
      report.line(*warning);
    }
  }
  if (generator.with_filter(args.capacity, args.fpr)) {
    const FilterSize size = filter_size(args.capacity, args.fpr);
    return IoError::out_of_memory(fmt::format(
        "cannot allocate the Bloom filter for capacity {} at rate {}: {} bytes of bit array",
        args.capacity, args.fpr, filter_bytes(size.bit_count)));
  }
  generator.with_fast_mode(args.fast)
      .with_source_mix(resolve_source_mix(args.fast, args.wordlist_percent, args.cache_percent,
                                          args.markov_percent))
      .with_length_range(args.min_length, args.max_length)
      .with_excluded(std::move(excluded))
      .with_distinct(args.resolved.distinct);
  return generator;
}

Result<RunPlan> plan_run(const RunOptions& args, const Generator& generator, bool records,
                         const RunReport& report) {
  const std::uint64_t physical = physical_memory_bytes();
  const MemoryBudget budget =
      MemoryBudget::choose(args.memory, args.seed || args.shard(), physical);
  const std::uint64_t filter = filter_bytes(filter_size(args.capacity, args.fpr).bit_count);
  // With the letter models, the fresh share of names is made in the chunks and kept beside
  // each address.
  const Settings& settings = generator.settings();
  const std::uint64_t made_percent = settings.first_letters ? settings.mix.markov_percent : 0;
  const std::uint64_t each = bytes_per_address(
      args.fpr, records, generator.keeps_keys() ? DistinctRule::Accents : DistinctRule::Case,
      made_percent);
  const std::uint64_t limit = part_limit(budget, filter, each);
  const bool sharded = args.shard() && args.shard()->count > 1;
  // A whole run with a progress bar holds a fingerprint index beside its addresses (see
  // write_part); where the budget cannot hold that too, the run is made in parts.
  const bool fingerprinted = !args.quiet && !sharded && args.count > SORTING_LIMIT;
  const std::uint64_t whole_each = fingerprinted ? each + BYTES_PER_FINGERPRINT : each;
  RunPlan run_plan;
  run_plan.whole_count = args.count;
  const std::uint64_t whole_limit = part_limit(budget, filter, whole_each);
  if (sharded || args.count > whole_limit) {
    // Parts of at most `limit`, but at least two for a run held whole but for its index.
    const std::uint64_t plan_limit = sharded || args.count > limit ? limit : whole_limit;
    auto made = PartitionPlan::make(generator.settings(),
                                    {args.count, plan_limit, sharded ? args.shard()->count : 1});
    if (!made.ok()) {
      const PlanError& error = made.error();
      if (error.kind == PlanError::Kind::TooFewParts) {
        return IoError::invalid_argument(fmt::format(
            "invalid value '{}/{}' for '--shard <SHARD>': the names and domains lists can be "
            "split into at most {} shards",
            args.shard()->index, args.shard()->count, error.max_parts));
      }
      return IoError::out_of_memory(fmt::format(
          "{} addresses cannot be made within a memory budget of {}: their largest "
          "indivisible cell (one first letter at one domain) needs about {} addresses at once, "
          "and the budget holds {}; give a larger --memory, or more domains",
          args.count, format_bytes(budget.bytes), error.largest_cell, plan_limit));
    }
    run_plan.plan = std::move(made.value());
    std::tie(run_plan.first, run_plan.last) =
        sharded ? run_plan.plan->shard_range(args.shard()->index, args.shard()->count)
                : std::pair<std::size_t, std::size_t>{0, run_plan.plan->part_count()};
  }
  const std::uint64_t held = run_plan.plan ? run_plan.plan->largest_part() : args.count;
  if (const auto needed =
          beyond_machine(budget, held, run_plan.plan ? each : whole_each, filter, physical)) {
    const double gib = 1024.0 * 1024.0 * 1024.0;
    return IoError::out_of_memory(
        run_plan.plan
            ? fmt::format("a part of {} addresses needs about {:.1f} GiB, more than this machine "
                          "has ({:.1f} GiB): give a smaller --memory",
                          held, *needed / gib, static_cast<double>(physical) / gib)
            : fmt::format("{} addresses need about {:.1f} GiB, more than this machine has "
                          "({:.1f} GiB): give a smaller --memory",
                          held, *needed / gib, static_cast<double>(physical) / gib));
  }
  if (run_plan.plan && !args.quiet) {
    report.line(
        fmt::format("Generating in {} parts of at most {} addresses{}",
                    run_plan.last - run_plan.first, run_plan.plan->largest_part(),
                    sharded ? fmt::format(" (shard {} of {}, parts {} to {} of {})",
                                          args.shard()->index, args.shard()->count, run_plan.first,
                                          run_plan.last - 1, run_plan.plan->part_count())
                            : std::string()));
  }
  return run_plan;
}

namespace {

// Writes a first pass's records while the top-up makes the rest on a thread of its own (both
// only append); a stop of either comes back as IoError::stopped().
std::optional<IoError> write_topping_up(Generator& generator, std::uint64_t count,
                                        RecordWriter& writer, MadeList& made,
                                        const FirstPass& first,
                                        const PositionSink& set_position = {}) {
  if (!made.ok()) return IoError::stopped();
  AddressList& addresses = made.value();
  const NameDisplays names = generator.displays();
  if (addresses.size() == count) return writer.write({addresses, &names});
  TopUp top_up(generator, addresses, count, first, set_position);
  if (auto error = writer.write(
          {addresses, &names}, [&top_up] { return top_up.step(); }, SideWorkOn::OwnThread)) {
    return error;
  }
  if (top_up.error()) return IoError::stopped();
  return std::nullopt;
}

// Makes one part's `count` addresses and writes them after those written before. The sorted
// part is written while the top-up (its parallel rounds, then the attempt loop) makes the
// shortfall on a thread of its own; the top-up's addresses follow it, as they would after the
// whole generation. A whole run with a progress bar is the exception: the bar follows the
// generation itself. Above the sorting limit its addresses keep the chunks' order, which is
// written the same way while the bar follows the top-up; on the terminal the bar is drawn on,
// or below the limit, the addresses are written once all of them exist.
std::optional<IoError> write_part(Generator& generator, std::uint64_t count, RecordWriter& writer,
                                  const Destination& destination, Progress* display, bool whole,
                                  std::uint64_t written) {
  if (display != nullptr && whole && count > SORTING_LIMIT && !destination.shares_console()) {
    const PositionSink set_position = [display](std::uint64_t position) {
      display->set_position(position);
    };
    FirstPass first;
    MadeList made = generate_first_pass_in_chunk_order(generator, count, first, set_position);
    return write_topping_up(generator, count, writer, made, first, set_position);
  }
  if (display != nullptr && whole) {
    MadeList made = generate_parallel_with_progress(
        generator, count, [display](std::uint64_t position) { display->set_position(position); });
    if (!made.ok()) return IoError::stopped();
    const NameDisplays names = generator.displays();
    // The records may go to the terminal the bar is drawn on: the bar ends first.
    if (destination.shares_console()) display->finish();
    return writer.write({made.value(), &names});
  }
  // A part's bar moves by what the part has made, after the parts written before it.
  PositionSink set_position;
  if (display != nullptr) {
    set_position = [display, written](std::uint64_t position) {
      display->set_position(written + position);
    };
  }
  FirstPass first;
  MadeList made = generate_first_pass(generator, count, first);
  if (made.ok() && set_position) set_position(made.value().size());
  return write_topping_up(generator, count, writer, made, first, set_position);
}

}  // namespace

std::optional<IoError> make_parts(const RunOptions& args, Generator& generator,
                                  const RunPlan& run_plan, Output& output,
                                  const RunReport& report) {
  std::unique_ptr<Progress> display;
  if (!args.quiet && report.progress) display = report.progress(run_plan.total());
  if (display) {
    if (args.output) {
      report.line(fmt::format("Generating {} emails to {}...", run_plan.total(), *args.output));
    }
    display->start();
  }
  RecordWriter writer(*output.format, *output.destination);
  std::uint64_t written = 0;
  for (std::size_t p = run_plan.first; p < run_plan.last; ++p) {
    const std::uint64_t count = run_plan.count(p);
    if (count == 0) continue;
    if (run_plan.plan && generator.enter_part(run_plan.plan->lists_for(p, args.seed))) {
      return IoError::out_of_memory(fmt::format(
          "cannot allocate the Bloom filter for capacity {} at rate {}", args.capacity, args.fpr));
    }
    // An unfinished display is erased when released, before the error line is printed.
    if (auto error = write_part(generator, count, writer, *output.destination, display.get(),
                                run_plan.whole(), written)) {
      return error;
    }
    written += count;
    if (display && run_plan.plan) display->set_position(written);
  }
  if (auto error = writer.finish()) return error;
  // A whole run to standard output has finished its bar before writing (see write_part).
  if (display && !display->is_finished()) display->finish();
  if (const auto message = output.destination->committed_message(); message && !args.quiet) {
    report.line(*message);
  }
  return std::nullopt;
}

}  // namespace corvane
