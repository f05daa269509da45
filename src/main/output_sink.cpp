#include "main/output_sink.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace corvane {

namespace {

// A write that makes no progress would loop forever; it is an error instead.
std::optional<IoError> write_fully(int fd, const char* data, std::size_t size) {
  while (size != 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return IoError::from_errno(errno);
    }
    if (n == 0) return IoError::write_zero();
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

}  // namespace

std::optional<IoError> write_addresses(int fd, const AddressList& addresses, bool line_by_line) {
  const auto& refs = addresses.refs();
  if (line_by_line) {
    std::string line;
    for (const AddressRef& ref : refs) {
      line = addresses.text(ref);
      line.push_back('\n');
      if (auto error = write_fully(fd, line.data(), line.size())) return error;
    }
    return std::nullopt;
  }
  const std::size_t capacity = OUTPUT_BUFFER_BYTES;
  std::unique_ptr<char[]> buffer(new char[capacity]);
  std::size_t used = 0;
  // Sorted references visit the arenas in random order: fetch a few addresses ahead.
  constexpr std::size_t AHEAD = 16;
  for (std::size_t i = 0; i < refs.size(); ++i) {
    if (i + AHEAD < refs.size()) __builtin_prefetch(addresses.tail_data(refs[i + AHEAD]));
    const AddressRef& ref = refs[i];
    const std::size_t length = AddressList::HEAD_BYTES + addresses.tail(ref).size();
    if (capacity - used < length + 1) {
      if (auto error = write_fully(fd, buffer.get(), used)) return error;
      used = 0;
      if (length + 1 > capacity) {
        std::string line = addresses.text(ref);
        line.push_back('\n');
        if (auto error = write_fully(fd, line.data(), line.size())) return error;
        continue;
      }
    }
    char* end = addresses.copy_to(ref, buffer.get() + used);
    *end++ = '\n';
    used = static_cast<std::size_t>(end - buffer.get());
  }
  return write_fully(fd, buffer.get(), used);
}

std::optional<IoError> write_to_stdout(const AddressList& addresses) {
  const bool terminal = ::isatty(STDOUT_FILENO) != 0;
  // Into a pipe, a larger pipe buffer halves the hand-overs to the reader. Best effort.
  struct stat st{};
  if (!terminal && ::fstat(STDOUT_FILENO, &st) == 0 && S_ISFIFO(st.st_mode)) {
    (void)::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 1 << 20);
  }
  return write_addresses(STDOUT_FILENO, addresses, terminal);
}

std::optional<IoError> write_to_file(const std::string& path, const AddressList& addresses) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return IoError::from_errno(errno);
  auto error = write_addresses(fd, addresses, false);
  // A failed close can be the first report of a failed write (network file systems).
  if (::close(fd) != 0 && !error && errno != EINTR) error = IoError::from_errno(errno);
  return error;
}

}  // namespace corvane
