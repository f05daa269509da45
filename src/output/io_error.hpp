#pragma once
// An input/output error as a value: the operating system's code (0 for errors that are not
// the system's), the kind of error and its message. `diagnostic` is the form the process
// entry prints after "Error: "; `display` the form used inside warnings.

#include <string>

#include "generator/base/result.hpp"

namespace corvane {

struct IoError {
  int os_code = 0;
  std::string kind;     // NotFound, PermissionDenied, ..., Uncategorized
  std::string message;  // the system's message text, or our own

  static IoError from_errno(int err);
  static IoError write_zero();
  static IoError out_of_memory(std::string what);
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
