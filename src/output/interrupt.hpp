#pragma once
// SIGINT and SIGTERM end a run promptly in any phase: the entry point blocks both before any
// thread exists, and one watcher thread waits for them. On arrival the watcher runs the
// registered cleanups (erase an unfinished progress line, remove an unfinished output file)
// and ends the process with 130 or 143 without printing anything more. Nothing in the
// generator polls for it: the process simply ends where it stands.

#include <cstdint>
#include <functional>
#include <mutex>

namespace corvane {

// 128 plus the signal's number, as a shell reports a process that a signal ended.
inline constexpr int EXIT_INTERRUPTED = 130;  // SIGINT
inline constexpr int EXIT_TERMINATED = 143;   // SIGTERM

// Blocks SIGINT and SIGTERM in the calling thread (and so in every thread started after it)
// and starts the watcher. Call first thing in main.
void start_interrupt_watch();

// A cleanup that runs if the run is interrupted while the hook exists. Cleanups run on the
// watcher thread, one at a time, while every InterruptHold is excluded; keep them short and
// free of anything that waits for the run's own threads.
class InterruptHook {
 public:
  explicit InterruptHook(std::function<void()> cleanup);
  ~InterruptHook();
  InterruptHook(const InterruptHook&) = delete;
  InterruptHook& operator=(const InterruptHook&) = delete;

 private:
  std::uint64_t id_;
};

// While held, an interruption waits: a step that must not be cut in two (putting the output
// file in place) runs under it, so the cleanups see it either not begun or done.
[[nodiscard]] std::unique_lock<std::mutex> hold_interrupts();

}  // namespace corvane
