#include "generator/base/parallel_for.hpp"

#include <memory>

#if !defined(CORVANE_THREAD_SANITIZER)
#include <tbb/global_control.h>
#include <tbb/info.h>
#endif

namespace corvane {

namespace {

std::size_t chosen_threads = 0;  // 0: the default

#if !defined(CORVANE_THREAD_SANITIZER)
// oneTBB keeps at most one worker fewer than the processors unless a global control allows
// more, and an arena's size sets how many take part in its loops: both are needed.
std::unique_ptr<tbb::global_control> parallelism;
std::unique_ptr<tbb::task_arena> arena;
#endif

}  // namespace

std::size_t pool_threads() {
  if (chosen_threads != 0) return chosen_threads;
#if defined(CORVANE_THREAD_SANITIZER)
  return std::max(1u, std::thread::hardware_concurrency());
#else
  return static_cast<std::size_t>(std::max(1, tbb::info::default_concurrency()));
#endif
}

void set_pool_threads(std::size_t threads) {
  chosen_threads = std::max<std::size_t>(threads, 1);
#if !defined(CORVANE_THREAD_SANITIZER)
  arena.reset();
  parallelism = std::make_unique<tbb::global_control>(
      tbb::global_control::max_allowed_parallelism, chosen_threads);
  arena = std::make_unique<tbb::task_arena>(static_cast<int>(chosen_threads));
#endif
}

#if !defined(CORVANE_THREAD_SANITIZER)
tbb::task_arena* pool_arena() { return arena.get(); }
#endif

}  // namespace corvane
