#pragma once
// Messages on standard error. A message that cannot be written ends the process with the
// fatal error "failed printing to stderr: ..." and status 101, as nothing else can be reported.

#include <string_view>

namespace corvane {

inline constexpr int EXIT_FATAL = 101;

// Writes `line` and a line feed to standard error, all or nothing (fatal on failure).
void eprintln(std::string_view line);
// Writes `text` as it stands to standard error (fatal on failure).
void eprint(std::string_view text);
// Writes everything to the file descriptor; returns 0 or the errno of the first failure.
int write_all(int fd, std::string_view bytes);

[[noreturn]] void fatal(std::string_view message);

}  // namespace corvane
