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
  // A limit on the size of files the run writes (as `ulimit -f`, in bytes), with SIGXFSZ at
  // its default action, as a shell leaves it.
  std::optional<std::size_t> file_size_limit;
};

// A run in the background: standard output to /dev/null, standard error to a file that can
// be read while it runs, and signals sent at chosen moments.
class BackgroundRun {
 public:
  BackgroundRun(const std::vector<std::string>& args, const std::string& err_path);
  ~BackgroundRun();  // ends the run with SIGKILL if it still runs
  BackgroundRun(const BackgroundRun&) = delete;
  BackgroundRun& operator=(const BackgroundRun&) = delete;

  int pid() const { return pid_; }
  std::string err() const;
  void send(int signal_number) const;
  // Polls `done` every 10 ms; false if it did not come true within `limit_seconds` (a bound
  // against a hanging test, not a measure of speed).
  template <class Done>
  bool wait_for(Done done, int limit_seconds = 300) const {
    for (int i = 0; i < limit_seconds * 100; ++i) {
      if (done()) return true;
      pause_briefly();
    }
    return false;
  }
  // Waits for the end of the run.
  RunResult finish();
  // The size of the file the run has open under `folder` without a name (or with a hidden
  // one), if any: shows that it has begun writing its output.
  std::optional<std::size_t> unnamed_output_size(const std::string& folder) const;

 private:
  static void pause_briefly();
  int pid_ = -1;
  std::string err_path_;
  bool finished_ = false;
};

// The names of the entries of a folder, sorted.
std::vector<std::string> folder_entries(const std::string& path);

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
// A file of the project's data folder.
std::string data(const std::string& name);
// ASCII letters lower-cased, as a case-insensitive unique column compares them.
std::string lower(std::string s);

}  // namespace corvane::testing
