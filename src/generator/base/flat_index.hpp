#pragma once
// A map from 64-bit keys to 32-bit numbers for the counting a model's training does: open
// addressing with linear probing, at most half full, so that a lookup is a probe or two.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "generator/base/random.hpp"

namespace corvane {

class FlatIndex {
 public:
  static constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();

  explicit FlatIndex(std::size_t expected = 16) { rehash(expected); }

  // The value of `key`, inserting `value_if_new` when absent; `added` tells which.
  std::uint32_t get_or_add(std::uint64_t key, std::uint32_t value_if_new, bool& added) {
    if (2 * (count_ + 1) > slots_.size()) rehash(count_ + 1);
    Slot* slot = probe(key);
    added = slot->value == NONE;
    if (added) {
      *slot = {key, value_if_new};
      ++count_;
    }
    return slot->value;
  }
  // The value of `key`, or NONE.
  std::uint32_t get(std::uint64_t key) const { return probe(key)->value; }

 private:
  struct Slot {
    std::uint64_t key = 0;
    std::uint32_t value = NONE;
  };
  static std::size_t hash(std::uint64_t key) {
    return static_cast<std::size_t>(splitmix64_mix(key));
  }
  Slot* probe(std::uint64_t key) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash(key) & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (slot.value == NONE || slot.key == key) return const_cast<Slot*>(&slot);
    }
  }
  void rehash(std::size_t entries) {
    std::size_t capacity = 16;
    while (capacity < 2 * entries) capacity *= 2;
    if (capacity <= slots_.size()) return;
    std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(capacity));
    for (const Slot& slot : old) {
      if (slot.value != NONE) *probe(slot.key) = slot;
    }
  }
  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};

}  // namespace corvane
