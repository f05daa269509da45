#pragma once
// The pieces of an address shared by the sequential and the parallel generators: the five
// user-name patterns (their weights are in patterns.hpp) written straight into a byte buffer,
// with their names and decimal numbers.

#include <cstdint>
#include <cstring>
#include <string_view>

namespace corvane {

enum class PatternKind { FirstDotLast, FirstLast, InitialLastNumber, FirstUnderscoreLast, FirstNumber };

// The reserved example domain, used when the domains list is empty.
inline constexpr std::string_view EXAMPLE_DOMAIN = "example.com";

// Writes `value` in plain decimal at `out`; returns the number of bytes (at most 20).
inline std::size_t write_decimal(char* out, std::uint64_t value) {
  char digits[20];
  std::size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (std::size_t i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
  return n;
}

inline char* put(char* out, std::string_view bytes) {
  std::memcpy(out, bytes.data(), bytes.size());
  return out + bytes.size();
}

// Bytes that `put_padded` may read past its source and write past its end.
inline constexpr std::size_t COPY_SLACK = 32;

// As `put`, for a source that can be read COPY_SLACK bytes past its end and a destination with
// as much room to spare: a short copy is one fixed-width move instead of a library call.
inline char* put_padded(char* out, std::string_view bytes) {
  if (bytes.size() <= COPY_SLACK) [[likely]] {
    std::memcpy(out, bytes.data(), COPY_SLACK);
  } else {
    std::memcpy(out, bytes.data(), bytes.size());
  }
  return out + bytes.size();
}

// Upper bound of the bytes `write_user_part` writes.
inline std::size_t user_part_bound(std::string_view first, std::string_view initial,
                                   std::string_view last) {
  return first.size() + initial.size() + last.size() + 1 + 20;
}

// Writes the user part of `kind` at `out` with `copy` (`put` or `put_padded`) and returns its
// end. `number` 0 means no number (the caller has already replaced a 0 where the pattern needs
// one).
template <class Copy>
inline char* write_user_part_with(Copy copy, char* out, PatternKind kind, std::string_view first,
                                  std::string_view initial, std::string_view last,
                                  std::uint64_t number) {
  switch (kind) {
    case PatternKind::FirstDotLast:
      out = copy(out, first);
      *out++ = '.';
      return copy(out, last);
    case PatternKind::FirstLast:
      out = copy(out, first);
      return copy(out, last);
    case PatternKind::InitialLastNumber:
      out = copy(out, initial);
      out = copy(out, last);
      return number != 0 ? out + write_decimal(out, number) : out;
    case PatternKind::FirstUnderscoreLast:
      out = copy(out, first);
      *out++ = '_';
      return copy(out, last);
    case PatternKind::FirstNumber:
      out = copy(out, first);
      return number != 0 ? out + write_decimal(out, number) : out;
  }
  return out;
}

// The bytes `write_user_part` would write, without writing them.
inline std::size_t user_part_length(PatternKind kind, std::string_view first,
                                    std::string_view initial, std::string_view last,
                                    std::uint64_t number) {
  std::size_t digits = 0;
  for (std::uint64_t n = number; n != 0; n /= 10) ++digits;
  switch (kind) {
    case PatternKind::FirstDotLast:
    case PatternKind::FirstUnderscoreLast:
      return first.size() + 1 + last.size();
    case PatternKind::FirstLast:
      return first.size() + last.size();
    case PatternKind::InitialLastNumber:
      return initial.size() + last.size() + digits;
    case PatternKind::FirstNumber:
      return first.size() + digits;
  }
  return 0;
}

// Writes the user part of `kind` at `out` (room for user_part_bound bytes) and returns its end.
inline char* write_user_part(char* out, PatternKind kind, std::string_view first,
                             std::string_view initial, std::string_view last,
                             std::uint64_t number) {
  return write_user_part_with(put, out, kind, first, initial, last, number);
}

}  // namespace corvane
