#include "generator/generation/appended_record.hpp"

#include <algorithm>
#include <utility>

namespace corvane {

namespace {

// 0 marks a free slot.
std::uint64_t record_key(std::uint64_t hash) { return hash == 0 ? 1 : hash; }

// The slots for `n` keys at most three quarters full: a power of two, at least 64.
std::size_t slots_for(std::size_t n) {
  std::size_t slots = 64;
  while (4 * n > 3 * slots) slots *= 2;
  return slots;
}

}  // namespace

void AppendedRecord::start(const AddressList& list, std::size_t kept,
                           const UniquenessFilter& filter) {
  // Sized once for what the list holds and a quarter more: a record of a part's tens of
  // millions of appends is hundreds of megabytes, and doubling it on the way would hold the
  // old table and the new one at once. A fresh vector, so an earlier record's pages go.
  const std::size_t appended = list.size() > kept ? list.size() - kept : 0;
  slots_ = std::vector<std::uint64_t>(slots_for(appended + appended / 4));
  count_ = 0;
  list_ = &list;
  kept_ = kept;
  for (std::size_t i = kept; i < list.size(); ++i) add(filter.hash(list[i]).h0);
}

void AppendedRecord::add(std::uint64_t hash) {
  if (4 * (count_ + 1) > 3 * slots_.size()) {
    const std::size_t grown = std::max<std::size_t>(64, 2 * slots_.size());
    std::vector<std::uint64_t> old = std::exchange(slots_, std::vector<std::uint64_t>(grown, 0));
    count_ = 0;
    for (const std::uint64_t key : old) {
      if (key != 0) add(key);
    }
  }
  const std::uint64_t key = record_key(hash);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = static_cast<std::size_t>(key) & mask;; i = (i + 1) & mask) {
    if (slots_[i] == key) return;
    if (slots_[i] == 0) {
      slots_[i] = key;
      ++count_;
      return;
    }
  }
}

bool AppendedRecord::contains(std::uint64_t hash) const {
  const std::uint64_t key = record_key(hash);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = static_cast<std::size_t>(key) & mask;; i = (i + 1) & mask) {
    if (slots_[i] == key) return true;
    if (slots_[i] == 0) return false;
  }
}

void AppendedRecord::clear() {
  list_ = nullptr;
  // Freed, not only emptied: a record can be hundreds of megabytes, and a run in parts would
  // otherwise hold it through every later part, beyond its budget.
  slots_ = {};
  count_ = 0;
}

}  // namespace corvane
