/*
 * Reads a whole key file into a KeyBytes, or refuses it with a message in the command line's
 * words. The bytes gather in a plain string first, so both the read-error path and the normal end
 * move them into a KeyBytes, whose destructor wipes them, and zero the stack block. The size
 * limits are checked after that move.
 */
#include "library/key_file.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <fmt/format.h>

#include "generator/base/keyed_prf.hpp"
#include "library/option_check.hpp"

namespace corvane {

void KeyBytes::wipe() {
  // Must come before clear(), which sets the size to 0.
  if (!bytes_.empty()) sodium_memzero(bytes_.data(), bytes_.size());
  bytes_.clear();
}

Result<KeyBytes> read_key_file(const std::string& path) {
  auto refuse = [&path](const std::string& reason) {
    return IoError::invalid_argument(invalid_value_message("--key-file <PATH>", path, reason));
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return refuse("cannot read the key: " + IoError::from_errno(errno).display());
  std::string bytes;
  bytes.reserve(4096);
  char block[4096];
  for (;;) {
    const ssize_t got = ::read(fd, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // Saved first, since close() may overwrite errno.
      const int err = errno;
      ::close(fd);
      sodium_memzero(block, sizeof block);
      KeyBytes wiped(std::move(bytes));
      return refuse("cannot read the key: " + IoError::from_errno(err).display());
    }
    if (got == 0) break;
    bytes.append(block, static_cast<std::size_t>(got));
    // Stops at the first block past the limit: 256 full blocks make exactly 1048576 bytes and
    // pass, a 257th ends the loop.
    if (bytes.size() > MAX_KEY_FILE_BYTES) break;
  }
  ::close(fd);
  sodium_memzero(block, sizeof block);
  KeyBytes read(std::move(bytes));
  if (read.bytes().size() > MAX_KEY_FILE_BYTES) {
    return refuse(fmt::format("a key file holds at most {} bytes", MAX_KEY_FILE_BYTES));
  }
  if (read.bytes().size() < KeyedPrf::MIN_KEY_BYTES) {
    return refuse(fmt::format("the key must be at least {} bytes, and the file holds {}",
                              KeyedPrf::MIN_KEY_BYTES, read.bytes().size()));
  }
  return read;
}

}  // namespace corvane
