#include "generator/generation/appended_record.hpp"

#include <utility>

namespace corvane {

namespace {

// 0 marks a free slot.
std::uint64_t record_key(std::uint64_t hash) { return hash == 0 ? 1 : hash; }

}  // namespace

void AppendedRecord::start(const AddressList& list, std::size_t kept,
                           const UniquenessFilter& filter) {
  slots_.assign(64, 0);
  count_ = 0;
  list_ = &list;
  kept_ = kept;
  for (std::size_t i = kept; i < list.size(); ++i) add(filter.hash(list[i]).h0);
}

void AppendedRecord::add(std::uint64_t hash) {
  if (2 * (count_ + 1) > slots_.size()) {
    std::vector<std::uint64_t> old =
        std::exchange(slots_, std::vector<std::uint64_t>(2 * slots_.size(), 0));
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
  slots_.clear();
  count_ = 0;
}

}  // namespace corvane
