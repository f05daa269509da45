#include "generator/addresses/excluded_set.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "generator/addresses/key_set.hpp"
#include "generator/base/unicode_text.hpp"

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

// The caseless form of an address: ASCII lower-cased in place on the stack, anything else
// through NFKC_Casefold, the form user parts are made in. Returns a view into `stage` or
// `wide`.
std::string_view lower_case(std::string_view address, char* stage, std::size_t stage_size,
                            std::string& wide) {
  bool ascii = address.size() <= stage_size;
  for (std::size_t i = 0; ascii && i < address.size(); ++i) {
    const auto c = static_cast<unsigned char>(address[i]);
    if (c >= 0x80) {
      ascii = false;
      break;
    }
    stage[i] = text::ascii_lower(static_cast<char>(c));
  }
  if (ascii) return {stage, address.size()};
  wide = text::fold_case(address);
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
  // Most lines are plain ASCII: trimmed, checked and lower-cased in one pass on the stack.
  auto ascii_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!line.empty() && ascii_space(line.front())) line.remove_prefix(1);
  while (!line.empty() && ascii_space(line.back())) line.remove_suffix(1);
  char stage[STAGE];
  bool ascii = line.size() <= STAGE;
  for (std::size_t i = 0; ascii && i < line.size(); ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    if (c >= 0x80) {
      ascii = false;
    } else if (c <= 0x20 || c == 0x7f) {
      return false;  // white space or a control character inside
    } else {
      stage[i] = text::ascii_lower(static_cast<char>(c));
    }
  }
  std::string wide;
  std::string_view address(stage, line.size());
  if (!ascii) {
    line = text::trim(line);
    // Unicode white space inside (say a no-break space) makes it no address either.
    if (!text::is_valid_utf8(line) || text::split_white_space(line).size() != 1) return false;
    for (const char c : line) {
      const auto u = static_cast<unsigned char>(c);
      if (u < 0x20 || u == 0x7f) return false;
    }
    address = lower_case(line, stage, STAGE, wide);
  }
  const std::size_t at = address.rfind('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == address.size()) return false;
  fingerprints_.push_back(fingerprint_of(address));
  return true;
}

std::uint64_t ExcludedSet::fingerprint_of(std::string_view caseless) const {
  return rule_ == DistinctRule::Accents ? accent_fingerprint(caseless)
                                        : address_fingerprint(caseless);
}

void ExcludedSet::reserve(std::size_t addresses) {
  fingerprints_.reserve(fingerprints_.size() + addresses);
}

void ExcludedSet::finish() {
  // About eight fingerprints a bucket: one cache line to scan, and a directory of about one
  // byte an address.
  const std::size_t n = fingerprints_.size();
  const int bits = std::max(0, static_cast<int>(std::bit_width(n)) - 3);
  shift_ = 64 - bits;
  const std::size_t buckets = std::size_t{1} << bits;
  auto bucket_of = [this](std::uint64_t f) {
    return shift_ == 64 ? std::size_t{0} : static_cast<std::size_t>(f >> shift_);
  };
  // The fingerprints are uniform, so a counting sort by bucket leaves a few to order in each:
  // linear, where a comparison sort of ten million took most of the loading time.
  directory_.assign(buckets + 1, 0);
  for (const std::uint64_t f : fingerprints_) ++directory_[bucket_of(f) + 1];
  for (std::size_t b = 0; b < buckets; ++b) directory_[b + 1] += directory_[b];
  std::vector<std::uint64_t> sorted(n);
  {
    std::vector<std::uint64_t> next(directory_.begin(), directory_.end() - 1);
    for (const std::uint64_t f : fingerprints_) sorted[next[bucket_of(f)]++] = f;
  }
  fingerprints_ = std::vector<std::uint64_t>();
  // Order each bucket and drop repeats, moving the buckets down over the gaps.
  std::size_t out = 0;
  for (std::size_t b = 0; b < buckets; ++b) {
    const auto first = sorted.begin() + static_cast<std::ptrdiff_t>(directory_[b]);
    const auto last = sorted.begin() + static_cast<std::ptrdiff_t>(directory_[b + 1]);
    std::sort(first, last);
    directory_[b] = out;
    for (auto it = first; it != last; ++it) {
      if (out == directory_[b] || sorted[out - 1] != *it) sorted[out++] = *it;
    }
  }
  directory_[buckets] = out;
  sorted.resize(out);
  fingerprints_ = std::move(sorted);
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
  return contains_fingerprint(fingerprint_of(lower_case(address, stage, STAGE, wide)));
}

}  // namespace corvane
