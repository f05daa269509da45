#pragma once
// Reads a text file line by line, in large blocks: the names and domains lists and the exclude
// files. Each line is handed over without its line feed; a last line without one is handed
// over too, but a file's end right after a line feed (or an empty file) gives no further line.
// Bytes pass as they are (NUL bytes, invalid UTF-8, lines of any length): what a line may hold
// is the caller's rule.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "output/io_error.hpp"

namespace corvane {

// What happens to a carriage return just before a line feed. A last line without a line feed
// keeps its carriage return either way.
enum class CarriageReturn { Keep, DropBeforeLineFeed };

class LineReader {
 public:
  // Opens `path` for reading. A directory is refused (EISDIR): opening one succeeds on Linux,
  // reading it would not.
  static Result<LineReader> open(const std::string& path);

  LineReader(LineReader&& other) noexcept;
  LineReader& operator=(LineReader&&) = delete;
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  ~LineReader();

  // The size of a regular file; nothing for anything else (a pipe, a device).
  std::optional<std::uint64_t> regular_file_size() const;

  // Hands every line, in order, to `take` (a bool(std::string_view) that returns whether to go
  // on), reading `buffer_bytes` at a time. Returns the first read error, with the lines before
  // it handed over and the partial line at the error not.
  template <class Take>
  std::optional<IoError> for_each_line(std::size_t buffer_bytes, CarriageReturn carriage_return,
                                       Take&& take);

 private:
  LineReader(int fd, const struct stat& st) : fd_(fd), stat_(st) {}
  // Reads up to `size` bytes into `data`; 0 at the end of the file.
  Result<std::size_t> read(char* data, std::size_t size);

  int fd_;
  struct stat stat_;
};

template <class Take>
std::optional<IoError> LineReader::for_each_line(std::size_t buffer_bytes,
                                                 CarriageReturn carriage_return, Take&& take) {
  const auto buffer = std::make_unique<char[]>(buffer_bytes);
  std::string pending;  // the start of a line that runs past the block
  for (;;) {
    auto got = read(buffer.get(), buffer_bytes);
    if (!got.ok()) return got.error();
    if (got.value() == 0) break;
    std::string_view chunk(buffer.get(), got.value());
    for (std::size_t nl; (nl = chunk.find('\n')) != std::string_view::npos;) {
      std::string_view line = chunk.substr(0, nl);
      if (!pending.empty()) {
        pending.append(line);
        line = pending;
      }
      if (carriage_return == CarriageReturn::DropBeforeLineFeed && !line.empty() &&
          line.back() == '\r') {
        line.remove_suffix(1);
      }
      if (!take(line)) return std::nullopt;
      pending.clear();
      chunk.remove_prefix(nl + 1);
    }
    pending.append(chunk);
  }
  if (!pending.empty()) (void)take(std::string_view(pending));
  return std::nullopt;
}

}  // namespace corvane
