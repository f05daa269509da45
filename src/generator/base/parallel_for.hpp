#pragma once
// The data-parallel pool's two operations the generator uses: run a body for every index
// (results placed by index, so timing never changes the outcome) and sort a range. oneTBB
// does the work. Under ThreadSanitizer the same bodies run on plain threads instead: oneTBB's
// scheduler library is not instrumented, so the sanitizer cannot see its hand-overs and would
// report every task as a race.

#include <algorithm>
#include <cstddef>
#include <thread>
#include <vector>

#if !defined(CORVANE_THREAD_SANITIZER)
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>
#include <tbb/task_arena.h>
#endif

namespace corvane {

// Worker threads of the pool: one per logical processor unless limited (CPU affinity), or
// the number set_pool_threads chose.
std::size_t pool_threads();
// Sizes the pool for the rest of the process: `threads` workers (at least 1), more than
// the machine's processors if asked.
void set_pool_threads(std::size_t threads);

#if !defined(CORVANE_THREAD_SANITIZER)
// The arena of a pool sized by set_pool_threads; none for the default pool.
tbb::task_arena* pool_arena();

// Runs `work` in the pool.
template <class Work>
void in_pool(const Work& work) {
  if (tbb::task_arena* arena = pool_arena()) {
    arena->execute(work);
  } else {
    work();
  }
}
#endif

// Calls body(i) for every i in [0, n), each index once, on the pool. A single index runs on
// the calling thread.
template <class Body>
void for_each_index(std::size_t n, const Body& body) {
  if (n == 1) {
    body(std::size_t{0});
    return;
  }
#if defined(CORVANE_THREAD_SANITIZER)
  const std::size_t threads = std::min(n, pool_threads());
  std::vector<std::thread> workers;
  for (std::size_t t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (std::size_t i = t; i < n; i += threads) body(i);
    });
  }
  for (auto& w : workers) w.join();
#else
  in_pool([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 1),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                        for (std::size_t i = range.begin(); i != range.end(); ++i) body(i);
                      });
  });
#endif
}

template <class It, class Less>
void sort_range(It begin, It end, const Less& less) {
#if defined(CORVANE_THREAD_SANITIZER)
  std::sort(begin, end, less);
#else
  in_pool([&] { tbb::parallel_sort(begin, end, less); });
#endif
}

}  // namespace corvane
