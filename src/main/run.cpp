#include "main/run.hpp"

#include <fmt/format.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <utility>
#include <string>
#include <vector>

#include "generator/address_estimate.hpp"
#include "generator/generator.hpp"
#include "generator/excluded_set.hpp"
#include "generator/parallel.hpp"
#include "generator/parallel_for.hpp"
#include "generator/partition.hpp"
#include "generator/system_memory.hpp"
#include "generator/uniqueness_filter.hpp"
#include "main/cli.hpp"
#include "main/console.hpp"
#include "main/exclude_file.hpp"
#include "main/lists.hpp"
#include "main/output_file.hpp"
#include "main/postgres_table.hpp"
#include "main/progress_display.hpp"
#include "main/record_format.hpp"
#include "main/run_stats.hpp"
#include "generator/source_mix.hpp"

namespace corvane {

namespace {

// Longest local part that mail systems must accept (RFC 5321).
constexpr std::uint64_t MAX_DELIVERABLE_LOCAL_PART = 64;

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

constexpr std::uint64_t MIB = std::uint64_t{1} << 20;
constexpr double GIB = 1024.0 * 1024.0 * 1024.0;

// What one address costs while its part is held: its 24-byte reference, the bytes of it past
// the sixteenth, and headroom for the top-up's appends. Measured at 31 to 33 bytes with
// data/names-en.txt; the rest is margin for longer names.
constexpr std::uint64_t BYTES_PER_HELD_ADDRESS = 36;
// Records keep the numbers of the address's two names beside it.
constexpr std::uint64_t BYTES_PER_HELD_NAMES = 8;
// Held besides a part's addresses: the writer's blocks, the part's name lists, the pool.
constexpr std::uint64_t WORKING_RESERVE = 8 * MIB;
// The budget of a seeded run or a shard when --memory is not given: the same on every machine,
// so that its parts (and so its addresses) are too.
constexpr std::uint64_t FIXED_BUDGET = std::uint64_t{4} << 30;

// The budget and whether it follows from the arguments alone.
struct MemoryBudget {
  std::uint64_t bytes = UINT64_MAX;
  bool fixed = true;
};

MemoryBudget memory_budget(const Args& args) {
  if (args.memory) return {*args.memory, true};
  if (args.seed || args.shard) return {FIXED_BUDGET, true};
  // A safe share of the machine: the rest is for the system and everything else running.
  const std::uint64_t physical = physical_memory_bytes();
  if (physical == 0) return {UINT64_MAX, false};
  return {physical / 2, false};
}

// What one address of a part costs: held, and in the filter of a top-up that might make it.
std::uint64_t bytes_per_address(double fpr) {
  return BYTES_PER_HELD_ADDRESS + filter_bytes_per_address(fpr);
}

// The most addresses one part may hold within the budget, with a filter of `filter` bytes.
std::uint64_t part_limit(const MemoryBudget& budget, std::uint64_t filter, std::uint64_t each) {
  const std::uint64_t fixed = WORKING_RESERVE + filter;
  if (budget.bytes <= fixed) return 0;
  return (budget.bytes - fixed) / each;
}

// Ends the process with a usage error, as a bad option would.
[[noreturn]] void shard_usage_error(const ShardSpec& shard, std::uint64_t max_parts) {
  (void)write_all(2, fmt::format("error: invalid value '{}/{}' for '--shard <SHARD>': the names "
                                 "and domains lists can be split into at most {} shards\n\n"
                                 "For more information, try '--help'.\n",
                                 shard.index, shard.count, max_parts));
  std::exit(EXIT_USAGE);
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

// Makes parts [first, last) of the plan one after another, each generated, sorted, topped up
// and written before the next one starts, so that only one part is held at a time. Every
// part is made as a whole run is on the quiet path; its addresses follow the previous part's.
std::optional<IoError> run_parts(Generator& generator, const PartitionPlan& plan,
                                 std::size_t first, std::size_t last, const Args& args,
                                 std::optional<OutputFile>& output, RecordFormat* records,
                                 std::uint64_t& written) {
  std::uint64_t total = 0;
  for (std::size_t p = first; p < last; ++p) total += plan.part(p).count;
  std::optional<ProgressDisplay> display;
  if (!args.quiet) {
    display = ProgressDisplay::create(total);
    display->set_style();
    if (args.output) eprintln(fmt::format("Generating {} emails to {}...", total, *args.output));
    display->enable_steady_tick(std::chrono::milliseconds(100));
  }
  for (std::size_t p = first; p < last; ++p) {
    const std::uint64_t count = plan.part(p).count;
    if (count == 0) continue;
    if (!generator.enter_part(plan.lists_for(p, args.seed))) {
      return IoError::out_of_memory(fmt::format(
          "cannot allocate the Bloom filter for capacity {} at rate {}", args.capacity, args.fpr));
    }
    AddressList addresses = generate_sorted(generator, count);
    const SideWork top_up = top_up_to(generator, addresses, count);
    if (auto error = output ? output->append(addresses, top_up)
                            : write_to_stdout(addresses, top_up, records)) {
      return error;
    }
    written += addresses.size();
    if (display) display->set_position(written);
  }
  if (output) {
    if (auto error = output->finish()) return error;
  }
  if (display) display->finish_with_message(FINISH_MESSAGE);
  return std::nullopt;
}

std::optional<IoError> run(int argc, const char* const* argv) {
  const Args args = parse_command_line(argc, argv);
  // Made before anything else, so that a path that cannot be written ends the run at once.
  std::optional<OutputFile> output;
  if (args.output) {
    auto created = OutputFile::create(*args.output);
    if (!created.ok()) return created.error();
    output.emplace(std::move(created.value()));
  }
  if (args.threads) set_pool_threads(static_cast<std::size_t>(*args.threads));

  // Read before any other work: a run that cannot honour an exclude file must not start.
  auto excluded = std::make_shared<ExcludedSet>();
  for (const std::string& path : args.exclude) {
    if (!args.quiet) eprintln(fmt::format("Loading excluded addresses from {}...", path));
    auto counts = load_exclude_file(path, *excluded);
    if (!counts.ok()) return counts.error();
  }
  // The table's own addresses are excluded too; every error it can meet comes before any work.
  std::optional<PostgresTable> table;
  if (args.postgres) {
    if (!args.quiet) eprintln(fmt::format("Reading the addresses of table {}...", args.table));
    auto opened = PostgresTable::open(*args.postgres, args.table, *excluded);
    if (!opened.ok()) return opened.error();
    table.emplace(std::move(opened.value()));
    if (!args.quiet) {
      eprintln(table->created()
                   ? fmt::format("Created table {}", args.table)
                   : fmt::format("Table {} holds {} rows", args.table, table->rows_before()));
    }
  }
  excluded->finish();
  if (!args.exclude.empty() && !args.quiet) {
    eprintln(fmt::format("Excluding {} addresses", excluded->size()));
  }
  if (args.max_length > MAX_DELIVERABLE_LOCAL_PART && !args.quiet) {
    eprintln(fmt::format(
        "Warning: --max-length {} allows local parts over {} bytes, which mail systems need not "
        "accept (RFC 5321)",
        args.max_length, MAX_DELIVERABLE_LOCAL_PART));
  }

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

  const SourceMix mix =
      resolve_source_mix(args.fast, args.wordlist_percent, args.cache_percent, args.markov_percent);
  Generator generator = Generator::create(std::move(names), std::move(domains), args.seed,
                                          args.ascii ? NameScript::Ascii : NameScript::Unicode,
                                          args.format != OutputFormat::Text || table,
                                          args.name_model);
  // Records go out in the chosen format; plain text keeps the address writer of its own. A
  // table takes CSV rows through COPY.
  std::optional<RecordFormat> record_format;
  if (table) {
    record_format.emplace(OutputFormat::Csv, args.table, generator);
    record_format->header_written = true;
    record_format->sink = [&table](std::string_view rows) { return table->put(rows); };
    if (auto error = table->begin_copy()) return error;
  } else if (args.format != OutputFormat::Text) {
    record_format.emplace(args.format, args.table, generator);
  }
  RecordFormat* records = record_format ? &*record_format : nullptr;
  if (output) output->write_records(records);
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
      .with_source_mix(mix)
      .with_length_range(args.min_length, args.max_length)
      .with_excluded(std::move(excluded));

  if (!args.quiet) {
    for (const auto& line : source_mix_report(args.fast, args.wordlist_percent, args.cache_percent,
                                              args.markov_percent, mix)) {
      eprintln(line);
    }
    eprintln(fmt::format("Parallel generation enabled ({} threads)", worker_threads()));
    warn_about_shortfall(generator, args.count);
  }

  // Parts are needed when the count is more than one part may hold within the memory budget,
  // or for shards.
  const MemoryBudget budget = memory_budget(args);
  const std::uint64_t filter = filter_bytes(filter_size(args.capacity, args.fpr).bit_count);
  const std::uint64_t held_bytes =
      bytes_per_address(args.fpr) + (records ? BYTES_PER_HELD_NAMES : 0);
  const std::uint64_t limit = part_limit(budget, filter, held_bytes);
  const bool sharded = args.shard && args.shard->count > 1;
  std::optional<PartitionPlan> plan;
  if (sharded || args.count > limit) {
    std::optional<PlanError> error;
    plan = PartitionPlan::make(generator, {args.count, limit, sharded ? args.shard->count : 1},
                               error);
    if (error && error->kind == PlanError::Kind::TooFewParts) {
      shard_usage_error(*args.shard, error->max_parts);
    }
    if (error) {
      return IoError::out_of_memory(fmt::format(
          "{} addresses cannot be made within a memory budget of {:.2f} GiB: their largest "
          "indivisible cell (one first letter at one domain) needs about {} addresses at once, "
          "and the budget holds {}; give a larger --memory, or more domains",
          args.count, static_cast<double>(budget.bytes) / GIB, error->largest_cell, limit));
    }
    // A budget that follows from the arguments may still be more than this machine has.
    const std::uint64_t physical = physical_memory_bytes();
    const std::uint64_t needed = plan->largest_part() * held_bytes + filter;
    if (budget.fixed && physical != 0 && needed > physical / 10 * 9) {
      return IoError::out_of_memory(fmt::format(
          "a part of {} addresses needs about {:.1f} GiB, more than this machine has ({:.1f} "
          "GiB): give a smaller --memory",
          plan->largest_part(), static_cast<double>(needed) / GIB,
          static_cast<double>(physical) / GIB));
    }
  } else if (budget.fixed) {
    const std::uint64_t physical = physical_memory_bytes();
    const std::uint64_t needed = args.count * held_bytes + filter;
    if (physical != 0 && args.count > physical / held_bytes) {
      return IoError::out_of_memory(fmt::format(
          "{} addresses need about {:.1f} GiB, more than this machine has ({:.1f} GiB): give a "
          "smaller --memory",
          args.count, static_cast<double>(needed) / GIB, static_cast<double>(physical) / GIB));
    }
  }

  const auto start = std::chrono::steady_clock::now();
  std::uint64_t emails_generated = args.count;
  if (plan) {
    const auto [first, last] =
        sharded ? plan->shard_range(args.shard->index, args.shard->count)
                : std::pair<std::size_t, std::size_t>{0, plan->part_count()};
    if (!args.quiet) {
      eprintln(fmt::format("Generating in {} parts of at most {} addresses{}", last - first,
                           plan->largest_part(),
                           sharded ? fmt::format(" (shard {} of {}, parts {} to {} of {})",
                                                 args.shard->index, args.shard->count, first,
                                                 last - 1, plan->part_count())
                                   : std::string()));
    }
    emails_generated = 0;
    if (auto error =
            run_parts(generator, *plan, first, last, args, output, records, emails_generated)) {
      return error;
    }
  } else if (args.quiet) {
    // The sorted part is written while the top-up makes the shortfall, in slices between the
    // writes; the top-up's addresses follow it, as they would after the whole generation.
    AddressList addresses = generate_sorted(generator, args.count);
    const SideWork top_up = top_up_to(generator, addresses, args.count);
    if (output) {
      if (auto error = output->write(addresses, top_up)) return error;
    } else {
      if (auto error = write_to_stdout(addresses, top_up, records)) return error;
      emails_generated = addresses.size();
    }
  } else {
    ProgressDisplay display = ProgressDisplay::create(args.count);
    display.set_style();
    if (args.output) {
      eprintln(fmt::format("Generating {} emails to {}...", args.count, *args.output));
    }
    display.enable_steady_tick(std::chrono::milliseconds(100));
    AddressList addresses = generate_parallel_with_progress(
        generator, args.count,
        [display](std::uint64_t position) mutable { display.set_position(position); });
    if (output) {
      // An unfinished display is erased when released, before the error line is printed.
      if (auto error = output->write(addresses)) return error;
      display.finish_with_message(FINISH_MESSAGE);
    } else {
      display.finish_with_message(FINISH_MESSAGE);
      emails_generated = addresses.size();
      if (auto error = write_to_stdout(addresses, {}, records)) return error;
    }
  }
  if (records && !output) {
    if (auto error = finish_records(STDOUT_FILENO, *records)) return error;
  }
  if (table) {
    if (auto error = table->commit()) return error;
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;

  if (args.stats) {
    print_stats({emails_generated, std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed),
                 args.capacity, args.fpr});
  }
  return std::nullopt;
}

}  // namespace corvane
