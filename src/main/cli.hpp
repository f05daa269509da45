#pragma once
// The command line: the option table, strict value parsing, help, version and usage errors.
// `parse_arguments` is pure (no printing, no exit) so that it can be tested directly; the run
// prints what the outcome asks for and returns its exit status to the entry point.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "library/run_options.hpp"

namespace corvane {

inline constexpr int EXIT_USAGE = 2;

// What the command line's text asks for: the run's plain options record.
using Args = RunOptions;

struct ParseOutcome {
  enum class Kind { Run, Help, Version, UsageError };
  Kind kind = Kind::Run;
  Args args;         // meaningful for Run
  std::string text;  // help screen or version line (standard output), or the usage error
                     // message (standard error), each ending with a line feed

  int exit_code() const;  // 0 for Run, Help and Version; 2 for a usage error
};

// `argv` holds the arguments after the program's own path.
ParseOutcome parse_arguments(const std::vector<std::string>& argv);

}  // namespace corvane
