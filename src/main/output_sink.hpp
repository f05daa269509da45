#pragma once
// Where the finished addresses go: one per line, each followed by a line feed, to standard
// output or to a file created (or truncated) only now, after generation.

#include <optional>
#include <string>

#include "generator/address_list.hpp"
#include "main/io_error.hpp"

namespace corvane {

inline constexpr std::size_t OUTPUT_BUFFER_BYTES = 8 * 1024 * 1024;

// Standard output: flushed at every line when it is a terminal, in large blocks otherwise.
std::optional<IoError> write_to_stdout(const AddressList& addresses);
// Writes to a file descriptor in large blocks (or line by line); the first error ends it.
std::optional<IoError> write_addresses(int fd, const AddressList& addresses, bool line_by_line);
// Creates or truncates the file, writes every address, flushes and closes it.
std::optional<IoError> write_to_file(const std::string& path, const AddressList& addresses);

}  // namespace corvane
