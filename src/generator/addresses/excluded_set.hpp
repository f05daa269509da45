#pragma once
// Addresses a run must never produce (those already loaded elsewhere), held compactly: one
// 64-bit fingerprint of each address's caseless form (NFKC_Casefold), sorted, with a directory by
// the top bits so that a lookup reads one short stretch. With DistinctRule::Accents the
// fingerprints are of the addresses' accent keys (see accent_key.hpp) instead. A fingerprint that
// an address outside the set shares by chance only makes that address count as excluded too; no
// address of the set is ever missed, so the guarantee holds exactly and the run's count is made up
// as usual.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "generator/base/accent_key.hpp"

namespace corvane {

// A fixed, unkeyed 64-bit hash (the same on every machine and in every run, so that a seeded
// run's exclusions repeat too).
std::uint64_t address_fingerprint(std::string_view bytes);

class ExcludedSet {
 public:
  explicit ExcludedSet(DistinctRule rule = DistinctRule::Case) : rule_(rule) {}
  DistinctRule rule() const { return rule_; }
  // Takes one line of an exclude file: white space around it is ignored, and a line that is
  // not an address (no "@" with text on both sides, or white space or control characters
  // inside) is ignored too. Returns whether it was taken.
  bool add_line(std::string_view line);
  // Room for this many more addresses, so that a large file does not grow the set by copies.
  void reserve(std::size_t addresses);
  // Sorts, drops repeats and builds the directory; call after the last add_line, before the
  // first contains.
  void finish();

  // Whether the address, compared in its caseless form (or by its accent key), is in the set.
  bool contains(std::string_view address) const;
  // The same for the fingerprint of an address's accent key, with DistinctRule::Accents.
  bool contains_fingerprint(std::uint64_t fingerprint) const;

  bool empty() const { return fingerprints_.empty(); }
  // Distinct fingerprints held.
  std::size_t size() const { return fingerprints_.size(); }
  std::size_t memory_bytes() const {
    return fingerprints_.capacity() * sizeof(std::uint64_t) +
           directory_.capacity() * sizeof(std::uint64_t);
  }

 private:
  // The fingerprint the set holds for an address in its caseless form.
  std::uint64_t fingerprint_of(std::string_view caseless) const;

  DistinctRule rule_ = DistinctRule::Case;
  std::vector<std::uint64_t> fingerprints_;
  std::vector<std::uint64_t> directory_;  // first fingerprint of each top-bits bucket, and the end
  int shift_ = 64;
};

}  // namespace corvane
