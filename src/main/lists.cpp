#include "main/lists.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "generator/system_memory.hpp"
#include "generator/unicode_text.hpp"

namespace corvane {

namespace {

constexpr std::size_t READ_BUFFER = 8 * 1024;

class FileCloser {
 public:
  explicit FileCloser(int fd) : fd_(fd) {}
  ~FileCloser() { ::close(fd_); }
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;

 private:
  int fd_;
};

Result<std::vector<std::string>> load_list(const std::string& path, bool need_full_stop) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return IoError::from_errno(errno);
  FileCloser closer(fd);
  // Opening a directory succeeds on Linux; reading it would not, so refuse it here.
  struct stat st{};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) return IoError::from_errno(EISDIR);

  std::vector<std::string> entries;
  // Returns false when the line ends the list (not valid UTF-8).
  auto take_line = [&](std::string_view line) {
    if (!text::is_valid_utf8(line)) return false;
    const std::string_view entry = text::trim(line);
    if (entry.empty()) return true;
    if (need_full_stop && entry.find('.') == std::string_view::npos) return true;
    // Long lists grow on large pages, which fault far less often.
    if (entries.size() == entries.capacity()) {
      reserve_on_huge_pages(entries, std::max<std::size_t>(2 * entries.capacity(), 64));
    }
    entries.emplace_back(entry);
    return true;
  };

  std::string pending;
  char buffer[READ_BUFFER];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return entries;  // a read error ends the list with what was read
    }
    if (got == 0) break;
    std::string_view chunk(buffer, static_cast<std::size_t>(got));
    for (std::size_t nl; (nl = chunk.find('\n')) != std::string_view::npos;) {
      std::string_view line = chunk.substr(0, nl);
      if (!pending.empty()) {
        pending.append(line);
        line = pending;
      }
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (!take_line(line)) return entries;
      pending.clear();
      chunk.remove_prefix(nl + 1);
    }
    pending.append(chunk);
  }
  if (!pending.empty()) (void)take_line(pending);
  return entries;
}

}  // namespace

Result<std::vector<std::string>> load_names(const std::string& path) {
  return load_list(path, false);
}

Result<std::vector<std::string>> load_domains(const std::string& path) {
  return load_list(path, true);
}

}  // namespace corvane
