// The process entry: runs one run on this thread and turns its outcome into the exit code.

#include <csignal>
#include <exception>
#include <new>
#include <stdexcept>

#include "main/console.hpp"
#include "main/run.hpp"
#include "output/interrupt.hpp"
#include "output/io_error.hpp"

int main(int argc, char** argv) {
  // Before any other thread exists, so that every thread leaves SIGINT and SIGTERM to the
  // watcher.
  corvane::start_interrupt_watch();
  // A closed pipe must surface as a write error (BrokenPipe), not as a silent kill.
  std::signal(SIGPIPE, SIG_IGN);
  // Likewise a file-size limit (ulimit -f): the write fails with EFBIG and the run reports it
  // and keeps the target as it was, where the default action would kill it without a word.
  std::signal(SIGXFSZ, SIG_IGN);
  std::optional<corvane::RunFailure> failure;
  try {
    failure = corvane::run(argc, argv);
  } catch (const std::bad_alloc&) {
    failure = corvane::IoError::out_of_memory(
        "out of memory: the run needs more memory than the system can give");
  } catch (const std::length_error&) {
    failure = corvane::IoError::out_of_memory(
        "out of memory: the run needs a larger block of memory than the system can give");
  }
  if (!failure) return 0;
  // Nothing more can be reported if even this line cannot be written.
  (void)corvane::write_all(2, failure->text);
  return failure->exit_code;
}
