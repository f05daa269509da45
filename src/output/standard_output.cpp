/*
 * Bytes go straight to a file descriptor: put() hands its block to write_fully(), which gives back
 * nothing on success or the error that stopped it.
 */
#include "output/standard_output.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace corvane {

std::optional<IoError> write_fully(int fd, std::string_view bytes) {
  const char* data = bytes.data();
  std::size_t size = bytes.size();
  // Empty input makes no system call and succeeds whatever the descriptor.
  while (size != 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      // The interrupted call wrote nothing, so the same range is offered again.
      if (errno == EINTR) continue;
      return IoError::from_errno(errno);
    }
    if (n == 0) return IoError::write_zero();
    // If 4 of 10 bytes were taken, the next call offers the last 6.
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

StandardOutput::StandardOutput(int fd) : fd_(fd), terminal_(::isatty(fd) != 0) {
  // Into a pipe, a larger pipe buffer halves the hand-overs to the reader. Best effort.
  struct stat st {};
  if (!terminal_ && ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) {
    (void)::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
  }
}

StandardOutput StandardOutput::stdout_stream() { return StandardOutput(STDOUT_FILENO); }

std::optional<IoError> StandardOutput::put(std::string_view bytes) {
  return write_fully(fd_, bytes);
}

}  // namespace corvane
