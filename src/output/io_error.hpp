#pragma once
// An input/output error as a value: the operating system's code (0 for errors that are not
// the system's), the kind of error and its message. `diagnostic` is the form the process
// entry prints after "Error: "; `display` the form used inside warnings.

#include <string>

namespace corvane {

struct IoError {
  int os_code = 0;
  std::string kind;     // NotFound, PermissionDenied, ..., Uncategorized
  std::string message;  // the system's message text, or our own

  static IoError from_errno(int err);
  static IoError write_zero();
  static IoError out_of_memory(std::string what);

  // Os { code: 2, kind: NotFound, message: "No such file or directory" }
  std::string diagnostic() const;
  // No such file or directory (os error 2)
  std::string display() const;
};

// The name of the error kind for an errno value.
std::string error_kind_name(int err);

}  // namespace corvane

#include <utility>
#include <variant>

namespace corvane {

// A value or the error that prevented it.
template <class T, class E = IoError>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(E error) : v_(std::move(error)) {}  // NOLINT(google-explicit-constructor)
  bool ok() const { return v_.index() == 0; }
  T& value() { return std::get<0>(v_); }
  const E& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, E> v_;
};

}  // namespace corvane
