/*
 * Owns a file descriptor from open to destruction and reads raw blocks from it. The status is
 * taken once, at opening, so the size reported later is the size at that moment.
 */
#include "library/line_reader.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace corvane {

Result<LineReader> LineReader::open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return IoError::from_errno(errno);
  struct stat st {};
  // Without the file's status, it is read as what it is: no size is known.
  if (::fstat(fd, &st) != 0) st = {};
  // Built before the directory check, so that its destructor closes the descriptor on refusal.
  LineReader reader(fd, st);
  if (S_ISDIR(st.st_mode)) return IoError::from_errno(EISDIR);
  return reader;
}

LineReader::LineReader(LineReader&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), stat_(other.stat_) {}

LineReader::~LineReader() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::uint64_t> LineReader::regular_file_size() const {
  if (!S_ISREG(stat_.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(stat_.st_size);
}

Result<std::size_t> LineReader::read(char* data, std::size_t size) {
  for (;;) {
    const ssize_t got = ::read(fd_, data, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return IoError::from_errno(errno);
  }
}

}  // namespace corvane
