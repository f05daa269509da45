#pragma once
// What the machine can hold: used to refuse, with a clear error, work whose memory could
// never be had, instead of letting the kernel's out-of-memory handler end the process. And how
// large buffers ask for their pages.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <utility>

namespace corvane {

// Physical memory of the machine in bytes (0 if it cannot be told).
std::uint64_t physical_memory_bytes();

// Asks the kernel for 2 MiB pages over the buffer (best effort): large buffers then cost far
// fewer page faults and TLB misses. Where memory is virtualised, each fault of a fresh page
// can cost microseconds, so this matters even for buffers written once, in order.
void advise_huge_pages(void* data, std::size_t bytes);

// Makes room for `n` elements in `v` on a buffer advised as above before anything is moved
// into it. For vectors and strings that grow large.
template <class Container>
void reserve_on_huge_pages(Container& v, std::size_t n) {
  if (n <= v.capacity()) return;
  Container bigger;
  bigger.reserve(n);
  advise_huge_pages(bigger.data(), n * sizeof(typename Container::value_type));
  std::move(v.begin(), v.end(), std::back_inserter(bigger));
  v.swap(bigger);
}

}  // namespace corvane
