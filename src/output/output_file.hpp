#pragma once
// The output file of a run, whole or absent: a regular file is written under no name the
// target's readers can see and put in place only after its last byte, so a failed or
// interrupted run leaves the target as it was.

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "output/destination.hpp"
#include "output/io_error.hpp"

namespace corvane {

// The output file of a run, made before any address exists so that a path that cannot be
// written ends the run at once. For a regular file (existing or not) the new content goes to
// an unnamed file in the target's folder (O_TMPFILE; where the file system lacks it, a hidden
// ".NAME.XXXXXX" beside the target) that replaces the target only when complete. Anything
// else that exists under the path (a device, a FIFO, a terminal) is opened and written
// directly, as such targets cannot be replaced. An OutputFile that is dropped without having
// been put in place removes its new file and leaves the target untouched; so does an
// interrupted run (see interrupt.hpp).
class OutputFile final : public Destination {
 public:
  // The system calls that make the new file and put it in place, as the calls themselves
  // (errno set on failure). A test gives others, to act as a file system without unnamed files
  // or one whose close or rename fails.
  struct Calls {
    int (*open)(const char* path, int flags, mode_t mode);
    int (*close)(int fd);
    int (*rename)(const char* from, const char* to);
  };
  static const Calls SYSTEM_CALLS;

  static Result<OutputFile> create(const std::string& path, const Calls& calls = SYSTEM_CALLS);

  OutputFile(OutputFile&&) noexcept;
  OutputFile& operator=(OutputFile&&) = delete;
  ~OutputFile();

  // Writes after the bytes before; no one sees them until `commit`.
  std::optional<IoError> put(std::string_view bytes) override;
  // Puts the file in place and closes it. Call once.
  std::optional<IoError> commit() override;

  // Whether the new content goes to a file of its own (false: written to the path directly).
  bool replaces_target() const;
  struct State;

 private:
  explicit OutputFile(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace corvane
