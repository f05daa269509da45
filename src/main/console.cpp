/*
 * Sends messages to standard error through one write loop that resumes after partial writes; a
 * message that fails ends the process.
 */
#include "main/console.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "output/io_error.hpp"

namespace corvane {

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A zero return sets no errno and could repeat forever, so it is reported as EIO.
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

void fatal(std::string_view message) {
  std::string line(message);
  line.push_back('\n');
  (void)write_all(STDERR_FILENO, line);
  // _Exit skips atexit handlers and static destructors, so no other code runs after the failure.
  std::_Exit(EXIT_FATAL);
}

void eprint(std::string_view text) {
  if (const int err = write_all(STDERR_FILENO, text)) {
    fatal("failed printing to stderr: " + IoError::from_errno(err).display());
  }
}

void eprintln(std::string_view line) {
  std::string text;
  text.reserve(line.size() + 1);
  text.append(line);
  text.push_back('\n');
  eprint(text);
}

}  // namespace corvane
