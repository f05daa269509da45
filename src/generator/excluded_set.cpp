#include "generator/excluded_set.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "generator/parallel_for.hpp"
#include "generator/unicode_text.hpp"

namespace corvane {

namespace {

__extension__ typedef unsigned __int128 u128;

// Folds a 128-bit product: the multiply mixes every input bit into the middle of the result.
std::uint64_t fold_multiply(std::uint64_t a, std::uint64_t b) {
  const u128 m = static_cast<u128>(a) * b;
  return static_cast<std::uint64_t>(m) ^ static_cast<std::uint64_t>(m >> 64);
}

constexpr std::uint64_t K0 = 0xa0761d6478bd642fULL;
constexpr std::uint64_t K1 = 0xe7037ed1a0b428dbULL;
constexpr std::uint64_t K2 = 0x8ebc6af09c88c6e3ULL;

// Lower-cases an address: ASCII in place on the stack, anything else through the full
// Unicode mapping. Returns a view into `stage` or `wide`.
std::string_view lower_case(std::string_view address, char* stage, std::size_t stage_size,
                            std::string& wide) {
  bool ascii = address.size() <= stage_size;
  for (std::size_t i = 0; ascii && i < address.size(); ++i) {
    const auto c = static_cast<unsigned char>(address[i]);
    if (c >= 0x80) {
      ascii = false;
      break;
    }
    stage[i] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
  }
  if (ascii) return {stage, address.size()};
  wide = text::to_lower(address);
  return wide;
}

constexpr std::size_t STAGE = 256;

}  // namespace

std::uint64_t address_fingerprint(std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t n = bytes.size();
  std::uint64_t h = K2 ^ n;
  for (; n >= 8; n -= 8, p += 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    h = fold_multiply(w ^ K0, h ^ K1);
  }
  std::uint64_t w = 0;
  std::memcpy(&w, p, n);
  h = fold_multiply(w ^ K0, h ^ K1 ^ n);
  return fold_multiply(h ^ K2, bytes.size() ^ K0);
}

bool ExcludedSet::add_line(std::string_view line) {
  line = text::trim(line);
  const std::size_t at = line.rfind('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == line.size()) return false;
  for (const char c : line) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f) return false;
  }
  // Unicode white space inside (say a no-break space) makes it no address either.
  if (!text::is_valid_utf8(line) || text::split_white_space(line).size() != 1) return false;
  char stage[STAGE];
  std::string wide;
  fingerprints_.push_back(address_fingerprint(lower_case(line, stage, STAGE, wide)));
  return true;
}

void ExcludedSet::finish() {
  sort_range(fingerprints_.begin(), fingerprints_.end(), std::less<>());
  fingerprints_.erase(std::unique(fingerprints_.begin(), fingerprints_.end()),
                      fingerprints_.end());
  fingerprints_.shrink_to_fit();
  // About eight fingerprints a bucket: one cache line to scan, and a directory of about one
  // byte an address.
  const int bits = std::max(0, static_cast<int>(std::bit_width(fingerprints_.size())) - 3);
  shift_ = 64 - bits;
  const std::size_t buckets = std::size_t{1} << bits;
  directory_.assign(buckets + 1, 0);
  std::size_t i = 0;
  for (std::size_t b = 0; b < buckets; ++b) {
    directory_[b] = i;
    while (i < fingerprints_.size() &&
           (shift_ == 64 ? 0 : fingerprints_[i] >> shift_) == b) {
      ++i;
    }
  }
  directory_[buckets] = fingerprints_.size();
}

bool ExcludedSet::contains_fingerprint(std::uint64_t fingerprint) const {
  if (fingerprints_.empty()) return false;
  const std::size_t bucket = shift_ == 64 ? 0 : static_cast<std::size_t>(fingerprint >> shift_);
  const auto begin = fingerprints_.begin() + static_cast<std::ptrdiff_t>(directory_[bucket]);
  const auto end = fingerprints_.begin() + static_cast<std::ptrdiff_t>(directory_[bucket + 1]);
  return std::find(begin, end, fingerprint) != end;
}

bool ExcludedSet::contains(std::string_view address) const {
  if (fingerprints_.empty()) return false;
  char stage[STAGE];
  std::string wide;
  return contains_fingerprint(address_fingerprint(lower_case(address, stage, STAGE, wide)));
}

}  // namespace corvane
