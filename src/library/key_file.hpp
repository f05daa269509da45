#pragma once
// The key of --pseudonymize: a file's whole bytes, at least KeyedPrf::MIN_KEY_BYTES of them.
// The key is never part of a message: a refusal names the path and the size alone.

#include <string>

#include "output/io_error.hpp"

namespace corvane {

// Holds a key's bytes and wipes them when it goes.
class KeyBytes {
 public:
  explicit KeyBytes(std::string bytes) : bytes_(std::move(bytes)) {}
  KeyBytes(KeyBytes&& other) noexcept : bytes_(std::move(other.bytes_)) { other.wipe(); }
  KeyBytes& operator=(KeyBytes&&) = delete;
  KeyBytes(const KeyBytes&) = delete;
  KeyBytes& operator=(const KeyBytes&) = delete;
  ~KeyBytes() { wipe(); }

  const std::string& bytes() const { return bytes_; }

 private:
  void wipe();
  std::string bytes_;
};

// The longest key file read: a key is a few dozen bytes, and a path such as /dev/zero must
// not be read for ever.
inline constexpr std::size_t MAX_KEY_FILE_BYTES = std::size_t{1} << 20;

// The file's bytes; an error of code InvalidArgument, in the command line's words, when it
// cannot be read, is shorter than the shortest key or longer than MAX_KEY_FILE_BYTES.
Result<KeyBytes> read_key_file(const std::string& path);

}  // namespace corvane
