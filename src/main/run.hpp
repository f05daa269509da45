#pragma once
// One run from the command line to the output: parse, load the lists, build the generator,
// generate every address, write them, print the statistics.

#include <optional>
#include <string>

#include "output/io_error.hpp"

namespace corvane {

// Why a run ended without its output: the exit status and what standard error shows.
struct RunFailure {
  RunFailure(int status, std::string message) : exit_code(status), text(std::move(message)) {}
  // "Error: " and the error's diagnostic; status 1.
  RunFailure(const IoError& error);  // NOLINT(google-explicit-constructor)
  // A usage error, its text as the command line prints it; status 2.
  static RunFailure usage(std::string text);

  int exit_code;
  std::string text;  // ends with a line feed
};

// Nothing on success (help and version are a success, printed on standard output).
std::optional<RunFailure> run(int argc, const char* const* argv);

}  // namespace corvane
