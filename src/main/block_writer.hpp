#pragma once
// Writes the finished addresses to a file descriptor: one per line, each followed by a line
// feed, or each as a record of a RecordFormat. Large blocks are gathered by helper threads and
// written in list order; a terminal gets them line by line. Whatever the threads and the
// timing, the bytes and the first error are those of a single sequential writer, and the side
// work the caller hands over always runs to its end.

#include <functional>
#include <optional>

#include "generator/addresses/address_list.hpp"
#include "main/io_error.hpp"
#include "main/record_format.hpp"

namespace corvane {

// Work the writer runs on the calling thread while the text of the addresses already in the
// list is gathered and written: each call does a slice and returns whether more is left. It
// may append to the list (see AddressList::prepare_appends); what it appends is written after
// everything that was there before.
using SideWork = std::function<bool()>;

// Standard output: flushed at every line when it is a terminal, in large blocks otherwise.
// With `records`, each address goes out as a record of that format (the header first, if the
// target has had none yet), and the format counts the rows.
std::optional<IoError> write_to_stdout(const AddressList& addresses, const SideWork& side_work = {},
                                       RecordFormat* records = nullptr);
// Writes to a file descriptor in large blocks (or line by line); the first error ends it.
std::optional<IoError> write_addresses(int fd, const AddressList& addresses, bool line_by_line,
                                       const SideWork& side_work = {},
                                       RecordFormat* records = nullptr);
// What ends the records of a target (the last SQL statement's end), and their header when no
// address was written at all.
std::optional<IoError> finish_records(int fd, RecordFormat& records);

}  // namespace corvane
