#pragma once
// An error as a value: what went wrong as a code that callers act on, the operating system's
// code (0 for errors that are not the system's), the kind of error as the diagnostic names it
// and its message. `diagnostic` is the form the process entry prints after "Error: ";
// `display` the form used inside warnings and by the library.

#include <cstdint>
#include <string>

#include "generator/base/result.hpp"

namespace corvane {

// What callers tell errors apart by; the text is never parsed for it.
enum class ErrorCode : std::uint8_t {
  InvalidArgument,  // an option out of range, or options that cannot go together
  NotFound,         // a file that does not exist
  OutOfMemory,      // the run cannot be made within the memory budget or the machine
  Stopped,          // the caller or a signal asked the run to stop
  Io,               // reading or writing failed
  Database,         // the database refused a statement or the connection
};

struct IoError {
  int os_code = 0;
  std::string kind;     // NotFound, PermissionDenied, ..., Uncategorized
  std::string message;  // the system's message text, or our own
  ErrorCode code = ErrorCode::Io;

  static IoError from_errno(int err);
  static IoError write_zero();
  static IoError out_of_memory(std::string what);
  // Options that cannot make a run; `message` in the command line's words, without its
  // "error: " and its hint.
  static IoError invalid_argument(std::string message);
  // A run that its caller stopped (the generator's STOPPED): kind "Stopped".
  static IoError stopped();

  // Os { code: 2, kind: NotFound, message: "No such file or directory" }
  std::string diagnostic() const;
  // No such file or directory (os error 2)
  std::string display() const;
};

// The name of the error kind for an errno value.
std::string error_kind_name(int err);

// Results of input and output fail with an IoError unless they say otherwise.
template <class T, class E = IoError>
class Result;

}  // namespace corvane
