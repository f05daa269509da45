/*
 * Asks the system how much physical memory it has and advises it to back large buffers with huge
 * pages.
 */
#include "generator/base/system_memory.hpp"

#include <sys/mman.h>
#include <unistd.h>

namespace corvane {

std::uint64_t physical_memory_bytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page_size <= 0) return 0;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

// Start rounds up and end down, so only whole pages inside count: 4 MiB starting at 3 MiB advises
// 4 to 6 MiB.
void advise_huge_pages(void* data, std::size_t bytes) {
  constexpr std::uintptr_t HUGE_PAGE = 2 * 1024 * 1024;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const auto begin = (start + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
  const auto end = (start + bytes) & ~(HUGE_PAGE - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace corvane
