/*
 * Starts the program under test in a forked child, connects its standard streams to pipes or
 * files, and turns what it wrote and how it ended into a RunResult. A foreground run blocks until
 * the child is done, while a BackgroundRun returns at once, so a test can poll it, send signals
 * and then collect the result with finish(). Both reach the program through the same exec step.
 * TempDir supplies the folder for inputs and outputs, and small helpers load and split text for
 * the assertions.
 */
#include "cli/harness.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace corvane::testing {

namespace {

// In a forked child: becomes `binary` with `args`, or exits with 127.
[[noreturn]] void exec_program(std::string binary, const std::vector<std::string>& args) {
  // execv takes pointers to mutable characters, so the const arguments are copied first; copies
  // must not change once argv points into it.
  std::vector<std::string> copies(args);
  std::vector<char*> argv;
  argv.push_back(binary.data());
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  execv(binary.c_str(), argv.data());
  // Reached only when execv fails. _exit skips the exit handlers and unflushed stdio buffers
  // inherited from the test process, which would otherwise take effect twice.
  _exit(127);
}

}  // namespace

RunResult run_corvane(const std::vector<std::string>& args, const RunOptions& options) {
  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    if (options.stdout_path) {
      const int fd = open(options.stdout_path->c_str(), O_WRONLY);
      if (fd < 0) _exit(127);
      dup2(fd, STDOUT_FILENO);
    } else {
      dup2(out_pipe[1], STDOUT_FILENO);
    }
    dup2(err_pipe[1], STDERR_FILENO);
    // If the child kept a read end, closing the parent's for close_stdout_after would not break
    // the pipe.
    close(out_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[0]);
    close(err_pipe[1]);
    const int null_in = open("/dev/null", O_RDONLY);
    dup2(null_in, STDIN_FILENO);
    // Resource limits and ignored signals survive execv, so both are set here, in the child, and
    // the test process keeps its own.
    if (options.file_size_limit) {
      // As a shell's `ulimit -f` leaves it: the program itself must keep SIGXFSZ from
      // killing it.
      signal(SIGXFSZ, SIG_DFL);
      const rlimit limit{*options.file_size_limit, *options.file_size_limit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(125);
    }
    if (options.drop_root && geteuid() == 0) {
      // The group goes first: after setuid gives up root, setgid would be refused.
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(126);
    }
    exec_program(options.binary ? *options.binary : std::string(CORVANE_BINARY), args);
  }
  // While the parent holds a write end, read never reports end of file and the loop below never
  // ends.
  close(out_pipe[1]);
  close(err_pipe[1]);
  RunResult result;
  int out_fd = out_pipe[0];
  int err_fd = err_pipe[0];
  char buf[65536];
  // Both pipes are drained together, since a child blocked on one full pipe would never finish the
  // other. A descriptor of -1 marks a closed stream.
  while (out_fd >= 0 || err_fd >= 0) {
    pollfd fds[2];
    nfds_t n = 0;
    if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
    if (poll(fds, n, -1) < 0) continue;
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      const ssize_t got = read(fds[i].fd, buf, sizeof buf);
      // The index does not tell the stream: once standard output is closed, standard error moves
      // to fds[0].
      const bool is_out = fds[i].fd == out_fd;
      if (got <= 0) {
        close(fds[i].fd);
        (is_out ? out_fd : err_fd) = -1;
        continue;
      }
      (is_out ? result.out : result.err).append(buf, static_cast<std::size_t>(got));
      // Checked after the append, so more may be kept than asked: with a limit of 10, a first read
      // of 4096 bytes keeps all 4096 and then closes.
      if (is_out && options.close_stdout_after && result.out.size() >= *options.close_stdout_after) {
        close(out_fd);
        out_fd = -1;
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

std::string run_in_terminal(const std::string& command_line) {
  const std::string command = "script -qfec '" + command_line + "' /dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("popen");
  std::string out;
  char buf[65536];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  pclose(pipe);
  return out;
}

BackgroundRun::BackgroundRun(const std::vector<std::string>& args, const std::string& err_path)
    : err_path_(err_path) {
  // Opened before the fork, so failure throws in the test itself and err() has a file to read from
  // the start. O_CLOEXEC drops this descriptor at exec; the dup2 copy stays open.
  const int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (err_fd < 0) throw std::runtime_error("open " + err_path);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    const int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, STDIN_FILENO);
    dup2(null_fd, STDOUT_FILENO);
    dup2(err_fd, STDERR_FILENO);
    exec_program(CORVANE_BINARY, args);
  }
  close(err_fd);
}

BackgroundRun::~BackgroundRun() {
  // finish() has already reaped the child, and its pid may by now belong to another process.
  if (finished_) return;
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
}

std::string BackgroundRun::err() const { return read_file(err_path_); }

// Only valid before finish(), for the same reason.
void BackgroundRun::send(int signal_number) const { kill(pid_, signal_number); }

void BackgroundRun::pause_briefly() { std::this_thread::sleep_for(std::chrono::milliseconds(10)); }

RunResult BackgroundRun::finish() {
  RunResult result;
  int status = 0;
  waitpid(pid_, &status, 0);
  finished_ = true;
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  result.err = err();
  return result;
}

// Matches link targets as text, so folder must be the absolute, resolved path without a trailing
// slash. For "/tmp/t", the target "/tmp/t/#42 (deleted)" leaves "#42 (deleted)", which counts. If
// the descriptor folder cannot be opened, the result is empty.
std::optional<std::size_t> BackgroundRun::unnamed_output_size(const std::string& folder) const {
  const std::string fds = "/proc/" + std::to_string(pid_) + "/fd";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(fds, ec)) {
    const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
    if (ec || target.rfind(folder + "/", 0) != 0) continue;
    // An unnamed file shows as "folder/#inode (deleted)", a hidden one as "folder/.name...".
    const std::string name = target.substr(folder.size() + 1);
    if (name.empty() || (name[0] != '#' && name[0] != '.')) continue;
    struct stat st{};
    // Goes through the /proc entry, which reaches the open file even when no path leads to it.
    if (stat(entry.path().c_str(), &st) == 0) return static_cast<std::size_t>(st.st_size);
  }
  return std::nullopt;
}

std::vector<std::string> folder_entries(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "corvane-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // A test may have removed the owner's permissions on the folder. The error code keeps the
  // destructor from throwing.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::write(const std::string& name, const std::string& bytes) const {
  const std::string path = file(name);
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// A file that cannot be opened reads as "", just like an empty one.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string data(const std::string& name) { return std::string(CORVANE_DATA_DIR) + "/" + name; }

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// A final newline adds no empty line, but inner ones count: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(text.substr(start, nl - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

}  // namespace corvane::testing
