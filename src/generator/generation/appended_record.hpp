#pragma once
// What a top-up appended to a list, for when the uniqueness filter can no longer tell: once it
// answers yes to nearly everything (far more addresses than the capacity it was sized for), the
// numbered fallbacks are tested against this record instead. It holds the first filter hash of
// each address appended after the list's first `kept`, in an open-addressing table; a shared
// hash only moves a number on, so nothing is ever missed.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "generator/addresses/address_list.hpp"
#include "generator/addresses/uniqueness_filter.hpp"

namespace corvane {

class AppendedRecord {
 public:
  // Whether the record is of the appends to `list` after its first `kept`.
  bool follows(const AddressList* list, std::size_t kept) const {
    return list != nullptr && list == list_ && kept == kept_;
  }
  // Starts a record of `list` with what it already holds after its first `kept`.
  void start(const AddressList& list, std::size_t kept, const UniquenessFilter& filter);
  void add(std::uint64_t hash);
  bool contains(std::uint64_t hash) const;
  // Of nothing: its hashes are of a filter that is gone, or of a list that is.
  void clear();

 private:
  std::vector<std::uint64_t> slots_;
  std::size_t count_ = 0;
  const AddressList* list_ = nullptr;
  std::size_t kept_ = 0;
};

}  // namespace corvane
