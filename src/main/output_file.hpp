#pragma once
// The output file of a run, whole or absent: a regular file is written under no name the
// target's readers can see and put in place only after its last byte, so a failed or
// interrupted run leaves the target as it was. The addresses themselves go out through the
// block writer.

#include <memory>
#include <optional>
#include <string>

#include "generator/addresses/address_list.hpp"
#include "main/block_writer.hpp"
#include "main/io_error.hpp"
#include "main/record_format.hpp"

namespace corvane {

// The output file of a run, made before any address exists so that a path that cannot be
// written ends the run at once. For a regular file (existing or not) the new content goes to
// an unnamed file in the target's folder (O_TMPFILE; where the file system lacks it, a hidden
// ".NAME.XXXXXX" beside the target) that replaces the target only when complete. Anything
// else that exists under the path (a device, a FIFO, a terminal) is opened and written
// directly, as such targets cannot be replaced. An OutputFile that is dropped without having
// been put in place removes its new file and leaves the target untouched; so does an
// interrupted run (see interrupt.hpp).
class OutputFile {
 public:
  static Result<OutputFile> create(const std::string& path);

  OutputFile(OutputFile&&) noexcept;
  OutputFile& operator=(OutputFile&&) = delete;
  ~OutputFile();

  // Writes every address, then puts the file in place and closes it. Call once.
  std::optional<IoError> write(const AddressList& addresses, const SideWork& side_work = {});
  // For output made in parts: writes every address after those written before, and leaves the
  // file where no one sees it until `finish` puts it in place.
  std::optional<IoError> append(const AddressList& addresses, const SideWork& side_work = {});
  std::optional<IoError> finish() { return put_in_place(); }

  // Whether the new content goes to a file of its own (false: written to the path directly).
  bool replaces_target() const;
  // Writes every address from now on as a record of `records`, finished before the file is
  // put in place; `records` must outlive the writes.
  void write_records(RecordFormat* records);

  struct State;

 private:
  explicit OutputFile(std::unique_ptr<State> state);
  std::optional<IoError> put_in_place();
  std::unique_ptr<State> state_;
};

// OutputFile::create, then write.
std::optional<IoError> write_to_file(const std::string& path, const AddressList& addresses,
                                     const SideWork& side_work = {});

}  // namespace corvane
