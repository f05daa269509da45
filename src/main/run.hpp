#pragma once
// One run from the command line to the output: parse, load the lists, build the generator,
// generate every address, write them, print the statistics. Returns the first input/output
// error, or nothing on success.

#include <optional>

#include "main/io_error.hpp"

namespace corvane {

std::optional<IoError> run(int argc, const char* const* argv);

}  // namespace corvane
