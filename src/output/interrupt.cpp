#include "output/interrupt.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <system_error>
#include <thread>
#include <utility>

namespace corvane {

namespace {

// One lock for the registry and for holds: a cleanup never runs during a hold.
std::mutex& registry_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::map<std::uint64_t, std::function<void()>>& registry() {
  static std::map<std::uint64_t, std::function<void()>> hooks;
  return hooks;
}

std::uint64_t next_id = 0;  // guarded by registry_mutex()

// The signals to watch: a signal the process was started with ignored (a background job of a
// shell without job control ignores SIGINT) stays ignored, as a blocked signal would otherwise
// still reach sigwait.
sigset_t interrupt_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal_number : {SIGINT, SIGTERM}) {
    struct sigaction current {};
    if (sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    sigaddset(&set, signal_number);
  }
  return set;
}

[[noreturn]] void watch(sigset_t set) {
  int signal_number = 0;
  while (sigwait(&set, &signal_number) != 0) {
  }
  {
    // Taken and never released: the process ends under it, so no hold begins after the
    // cleanups and no hook goes away while they run.
    registry_mutex().lock();
    for (auto& [id, cleanup] : registry()) cleanup();
  }
  // Without flushing or running destructors: other threads are still at work.
  ::_exit(signal_number == SIGINT ? EXIT_INTERRUPTED : EXIT_TERMINATED);
}

}  // namespace

void start_interrupt_watch() {
  const sigset_t set = interrupt_signals();
  if (sigisemptyset(&set)) return;
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  try {
    std::thread(watch, set).detach();
  } catch (const std::system_error&) {
    // Without a watcher the signals keep their default action: the process still ends, but
    // cleans nothing up. Unblock them so that it does end.
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  }
}

InterruptHook::InterruptHook(std::function<void()> cleanup) {
  const std::lock_guard lock(registry_mutex());
  id_ = next_id++;
  registry().emplace(id_, std::move(cleanup));
}

InterruptHook::~InterruptHook() {
  const std::lock_guard lock(registry_mutex());
  registry().erase(id_);
}

std::unique_lock<std::mutex> hold_interrupts() { return std::unique_lock(registry_mutex()); }

}  // namespace corvane
