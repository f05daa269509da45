#pragma once
// Names and domains lists: UTF-8 text, one entry per line (line feed, or carriage return and
// line feed), each entry trimmed of white space, blank lines skipped. A read error or a line
// that is not valid UTF-8 ends the list quietly with what was read before it; only a file
// that cannot be opened (missing, unreadable, a directory) is an error.

#include <string>
#include <vector>

#include "main/io_error.hpp"

namespace corvane {

Result<std::vector<std::string>> load_names(const std::string& path);
// As load_names, keeping only lines that contain a full stop.
Result<std::vector<std::string>> load_domains(const std::string& path);

}  // namespace corvane
