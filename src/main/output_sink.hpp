#pragma once
// Where the finished addresses go: one per line, each followed by a line feed, to standard
// output or to a file created (or truncated) only now, once the addresses to write are made
// (all of them, or the sorted part while side work makes the rest).

#include <functional>
#include <optional>
#include <string>

#include "generator/address_list.hpp"
#include "main/io_error.hpp"

namespace corvane {

// Work the writer runs on the calling thread while the text of the addresses already in the
// list is gathered and written: each call does a slice and returns whether more is left. It
// may append to the list (see AddressList::prepare_appends); what it appends is written after
// everything that was there before.
using SideWork = std::function<bool()>;

// Standard output: flushed at every line when it is a terminal, in large blocks otherwise.
std::optional<IoError> write_to_stdout(const AddressList& addresses, const SideWork& side_work = {});
// Writes to a file descriptor in large blocks (or line by line); the first error ends it.
std::optional<IoError> write_addresses(int fd, const AddressList& addresses, bool line_by_line,
                                       const SideWork& side_work = {});
// Creates or truncates the file, writes every address, flushes and closes it.
std::optional<IoError> write_to_file(const std::string& path, const AddressList& addresses,
                                     const SideWork& side_work = {});

}  // namespace corvane
