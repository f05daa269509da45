#pragma once
// Standard output (or another open descriptor) as a destination: flushed at every record when
// it is a terminal, in large blocks otherwise. Nothing can be taken back from it, so a failed
// run leaves whatever was already written.

#include "output/destination.hpp"

namespace corvane {

class StandardOutput final : public Destination {
 public:
  // The descriptor stays open; it is the caller's.
  explicit StandardOutput(int fd);
  static StandardOutput stdout_stream();

  std::optional<IoError> put(std::string_view bytes) override;
  std::optional<IoError> commit() override { return std::nullopt; }
  bool line_by_line() const override { return terminal_; }
  bool shares_console() const override { return true; }

 private:
  int fd_;
  bool terminal_;
};

// Writes all of `bytes` to `fd`, again after a partial write or a signal; a write that makes
// no progress is an error, not a loop.
[[nodiscard]] std::optional<IoError> write_fully(int fd, std::string_view bytes);

}  // namespace corvane
