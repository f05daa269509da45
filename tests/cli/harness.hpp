#pragma once
// Runs the corvane binary as a child process with files in a temporary folder, collecting its
// standard output, standard error and exit status.

#include <optional>
#include <string>
#include <vector>

namespace corvane::testing {

struct RunResult {
  int exit_code = -1;  // -1 when ended by a signal
  int signal = 0;
  std::string out;
  std::string err;
};

struct RunOptions {
  // Send standard output to this file instead of a pipe (e.g. /dev/full).
  std::optional<std::string> stdout_path;
  // Close the reading end of standard output after this many bytes.
  std::optional<std::size_t> close_stdout_after;
  // Run as an unprivileged user when the tests run as root, so that file permissions apply.
  bool drop_root = false;
  // Run this copy of the program instead (for the unprivileged user, who may not reach the
  // build folder).
  std::optional<std::string> binary;
};

// Runs a shell command line under a pseudo-terminal (util-linux script) and returns what the
// terminal received.
std::string run_in_terminal(const std::string& command_line);

RunResult run_corvane(const std::vector<std::string>& args, const RunOptions& options = {});

// A temporary folder removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  std::string write(const std::string& name, const std::string& bytes) const;

 private:
  std::string path_;
};

std::string read_file(const std::string& path);
std::vector<std::string> lines_of(const std::string& text);

}  // namespace corvane::testing
