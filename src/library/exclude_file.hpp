#pragma once
// Exclude files: addresses already used elsewhere, one per line, that a run must not produce.
// Unlike the names and domains lists, a file that cannot be read is an error: going on
// without it would break the guarantee the user asked for.

#include <optional>
#include <string>

#include "generator/addresses/excluded_set.hpp"
#include "output/io_error.hpp"

namespace corvane {

struct ExcludeFileCounts {
  std::size_t lines = 0;
  std::size_t addresses = 0;  // lines taken as addresses
};

// Adds the file's addresses to `set`; lines that are not addresses are skipped.
Result<ExcludeFileCounts> load_exclude_file(const std::string& path, ExcludedSet& set);

}  // namespace corvane
