#include "main/exclude_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string_view>

namespace corvane {

namespace {

// Large reads: an exclude file can hold many millions of lines.
constexpr std::size_t READ_BUFFER = 1 << 20;

}  // namespace

Result<ExcludeFileCounts> load_exclude_file(const std::string& path, ExcludedSet& set) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return IoError::from_errno(errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st{};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) return IoError::from_errno(EISDIR);
  // About one address per 16 bytes of a regular file: seldom more, so seldom a regrowth.
  if (S_ISREG(st.st_mode)) set.reserve(static_cast<std::size_t>(st.st_size) / 16);

  ExcludeFileCounts counts;
  auto take = [&](std::string_view line) {
    ++counts.lines;
    if (set.add_line(line)) ++counts.addresses;
  };
  const auto buffer = std::make_unique<char[]>(READ_BUFFER);
  std::string pending;
  for (;;) {
    const ssize_t got = ::read(fd, buffer.get(), READ_BUFFER);
    if (got < 0) {
      if (errno == EINTR) continue;
      return IoError::from_errno(errno);
    }
    if (got == 0) break;
    std::string_view chunk(buffer.get(), static_cast<std::size_t>(got));
    for (std::size_t nl; (nl = chunk.find('\n')) != std::string_view::npos;) {
      if (pending.empty()) {
        take(chunk.substr(0, nl));
      } else {
        pending.append(chunk.substr(0, nl));
        take(pending);
        pending.clear();
      }
      chunk.remove_prefix(nl + 1);
    }
    pending.append(chunk);
  }
  if (!pending.empty()) take(pending);
  return counts;
}

}  // namespace corvane
