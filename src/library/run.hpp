#pragma once
// A run from its checked options to its output, for every face: open the target, load the
// exclusions and the lists, build the generator, plan the parts, make and write them.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "library/run_options.hpp"
#include "library/run_report.hpp"
#include "library/run_steps.hpp"
#include "output/io_error.hpp"

namespace corvane {

// What a caller hands over besides the options.
struct RunInputs {
  // Lists already in memory, in place of the options' files.
  GivenLists lists;
  // Where the records go; none: the options' file, table or standard output.
  Output output;
  // Set from another thread to end the run early; it then ends with code Stopped.
  const std::atomic<bool>* stop = nullptr;
};

struct RunSummary {
  std::uint64_t addresses = 0;
  std::chrono::nanoseconds generation{0};  // from the first part's start to the commit
};

// Makes the run the options ask for (check them first: check_options).
Result<RunSummary> run_records(const RunOptions& options, RunInputs inputs,
                               const RunReport& report);

// Large blocks mapped on their own, so that they go back to the system when freed and a run in
// parts (or run after run in one process) holds no more than its budget. The setting is the
// process's; every run makes it first (once).
void map_large_blocks();

}  // namespace corvane
