#include "main/output_sink.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "generator/parallel_for.hpp"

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
  // The text of consecutive blocks of addresses is gathered in parallel (sorted references
  // read the arenas in random order, which is what costs), then written in order, so the bytes
  // and the first error are those of a single sequential writer.
  const std::size_t workers = std::max<std::size_t>(1, pool_threads());
  const std::size_t per_block = OUTPUT_BUFFER_BYTES / 32;  // about 8 MiB of typical addresses
  std::vector<std::string> blocks(workers);
  for (auto& block : blocks) block.reserve(OUTPUT_BUFFER_BYTES);
  for (std::size_t first = 0; first < refs.size(); first += per_block * workers) {
    for_each_index(workers, [&](std::size_t w) {
      std::string& block = blocks[w];
      block.clear();
      const std::size_t begin = std::min(refs.size(), first + w * per_block);
      const std::size_t end = std::min(refs.size(), begin + per_block);
      constexpr std::size_t AHEAD = 16;
      for (std::size_t i = begin; i < end; ++i) {
        if (i + AHEAD < end) __builtin_prefetch(addresses.tail_data(refs[i + AHEAD]));
        const AddressRef& ref = refs[i];
        const std::size_t at = block.size();
        block.resize(at + AddressList::HEAD_BYTES + addresses.tail(ref).size() + 1);
        char* out = addresses.copy_to(ref, block.data() + at);
        *out++ = '\n';
        block.resize(static_cast<std::size_t>(out - block.data()));
      }
    });
    for (const auto& block : blocks) {
      if (block.empty()) continue;
      if (auto error = write_fully(fd, block.data(), block.size())) return error;
    }
  }
  return std::nullopt;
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
