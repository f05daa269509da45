#pragma once
// The steps of a run between its options and the output, for every face: build the generator
// from the lists, plan the parts, make each part and write its records. Messages go to the
// run's report unless the options say quiet.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "generator/addresses/excluded_set.hpp"
#include "generator/generation/generator.hpp"
#include "generator/planning/partition.hpp"
#include "library/run_options.hpp"
#include "library/run_report.hpp"
#include "output/destination.hpp"
#include "output/format.hpp"
#include "output/io_error.hpp"
#include "output/record_writer.hpp"

namespace corvane {

// Where the records go and how they are written, picked once: the output file, standard
// output or the PostgreSQL table (as CSV rows for its COPY).
struct Output {
  std::unique_ptr<Destination> destination;
  std::unique_ptr<Format> format;
};

// Lists the caller has already loaded (by the lists' rules), in place of the files of the options.
struct GivenLists {
  std::optional<std::vector<std::string>> names;
  std::optional<std::vector<std::string>> domains;
};

// Made before any other work, so that a path that cannot be written, or a table that cannot
// take the records, ends the run at once. The addresses the table already holds are added to
// `excluded`; every error the table can meet comes here too.
std::optional<IoError> open_output(const RunOptions& args, ExcludedSet& excluded, Output& output,
                                   const RunReport& report);

// The addresses never to make from the exclude files, read before any other work, so that a
// run that cannot honour them does not start.
std::optional<IoError> load_exclusions(const RunOptions& args, ExcludedSet& excluded,
                                       const RunReport& report);

// The lists loaded (or the built-in ones, or those given), the generator made from them with
// the run's settings.
Result<Generator> build_generator(const RunOptions& args,
                                  std::shared_ptr<const ExcludedSet> excluded, bool records,
                                  GivenLists given, const RunReport& report);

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
Result<RunPlan> plan_run(const RunOptions& args, const Generator& generator, bool records,
                         const RunReport& report);

// Makes the plan's parts one after another, each generated, sorted, topped up and written
// before the next one starts, so that only one part is held at a time; then makes the output
// whole.
std::optional<IoError> make_parts(const RunOptions& args, Generator& generator,
                                  const RunPlan& run_plan, Output& output, const RunReport& report);

}  // namespace corvane
