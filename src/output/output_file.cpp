#include "output/output_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "output/interrupt.hpp"
#include "output/standard_output.hpp"

namespace corvane {

const OutputFile::Calls OutputFile::SYSTEM_CALLS{
    [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }, ::close,
    ::rename};

struct OutputFile::State {
  enum class Mode { Direct, Unnamed, Hidden };
  Calls calls = SYSTEM_CALLS;
  Mode mode = Mode::Direct;
  int fd = -1;
  std::string target;  // where the file ends up (a symbolic link resolved)
  std::string folder;  // the target's folder
  std::string base;    // the target's own name
  std::string hidden;  // Mode::Hidden: the hidden file's path until it is put in place
  bool in_place = false;
  // Removes the hidden file if the run is interrupted; declared last, so it goes first.
  std::optional<InterruptHook> hook;

  ~State() {
    if (fd >= 0) ::close(fd);
    if (mode == Mode::Hidden && !in_place && !hidden.empty()) ::unlink(hidden.c_str());
  }
};

namespace {

using State = OutputFile::State;

// A name beside the target that nothing else uses: ".NAME.XXXXXX", six characters drawn from
// the clock, the process and a counter. Only the collision loop in the callers makes it unique.
std::string hidden_name(const State& state) {
  static std::atomic<std::uint64_t> counter{0};
  constexpr std::string_view LETTERS =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::uint64_t x =
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
      (static_cast<std::uint64_t>(::getpid()) << 32) ^
      (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
  std::string suffix;
  for (int i = 0; i < 6; ++i) {
    x ^= x >> 29;
    x *= 0xBF58476D1CE4E5B9ull;
    suffix.push_back(LETTERS[x % LETTERS.size()]);
  }
  return state.folder + "/." + state.base + "." + suffix;
}

// Splits "dir/name" into folder and name ("." for a bare name).
void split_path(const std::string& path, State& state) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    state.folder = ".";
    state.base = path;
  } else {
    state.folder = slash == 0 ? "/" : path.substr(0, slash);
    state.base = path.substr(slash + 1);
  }
}

// Creates the new file in the target's folder; the error is the one a plain create in that
// folder would have met (missing folder, no permission, ...).
std::optional<IoError> create_new_file(State& state, const struct stat* existing) {
  const int fd = state.calls.open(state.folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd >= 0) {
    state.mode = State::Mode::Unnamed;
    state.fd = fd;
  } else if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
    // No unnamed files on this file system (or kernel): a hidden name, removed again on
    // failure and on interruption; only a SIGKILL can leave it behind.
    state.mode = State::Mode::Hidden;
    state.hook.emplace([s = &state] {
      if (!s->in_place && !s->hidden.empty()) ::unlink(s->hidden.c_str());
    });
    for (;;) {
      std::string name = hidden_name(state);
      {
        const auto hold = hold_interrupts();
        state.fd = state.calls.open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (state.fd >= 0) state.hidden = std::move(name);
      }
      if (state.fd >= 0) break;
      if (errno != EEXIST) return IoError::from_errno(errno);
    }
  } else {
    return IoError::from_errno(errno);
  }
  // A replaced file keeps its permissions.
  if (existing != nullptr) (void)::fchmod(state.fd, existing->st_mode & 07777);
  return std::nullopt;
}

}  // namespace

Result<OutputFile> OutputFile::create(const std::string& path, const Calls& calls) {
  auto state = std::make_unique<State>();
  state->calls = calls;
  state->target = path;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return IoError::from_errno(EISDIR);
    if (!S_ISREG(st.st_mode)) {
      state->fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
      if (state->fd < 0) return IoError::from_errno(errno);
      return OutputFile(std::move(state));
    }
    // A file the user may not write stays refused, as a plain create would refuse it, though
    // replacing it needs only the folder's permission.
    const int probe = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (probe < 0) return IoError::from_errno(errno);
    ::close(probe);
    // Through a symbolic link, the file it names is the one replaced.
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) != nullptr) state->target = resolved;
    split_path(state->target, *state);
    if (auto error = create_new_file(*state, &st)) return *error;
    return OutputFile(std::move(state));
  }
  if (errno != ENOENT) return IoError::from_errno(errno);
  // A dangling link: where it leads cannot be known without following it by hand; it is
  // created there directly, as any tool that writes through the link would.
  struct stat link {};
  if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    state->fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (state->fd < 0) return IoError::from_errno(errno);
    return OutputFile(std::move(state));
  }
  split_path(path, *state);
  // "folder/" names a folder, which a file cannot become.
  if (state->base.empty()) return IoError::from_errno(EISDIR);
  if (auto error = create_new_file(*state, nullptr)) return *error;
  return OutputFile(std::move(state));
}

OutputFile::OutputFile(std::unique_ptr<State> state) : state_(std::move(state)) {}
OutputFile::OutputFile(OutputFile&&) noexcept = default;
OutputFile::~OutputFile() = default;

bool OutputFile::replaces_target() const { return state_->mode != State::Mode::Direct; }

std::optional<IoError> OutputFile::put(std::string_view bytes) {
  return write_fully(state_->fd, bytes);
}

std::optional<IoError> OutputFile::commit() {
  State& s = *state_;
  auto close_fd = [&s]() -> std::optional<IoError> {
    const int fd = std::exchange(s.fd, -1);
    // A failed close can be the first report of a failed write (network file systems).
    if (s.calls.close(fd) != 0 && errno != EINTR) return IoError::from_errno(errno);
    return std::nullopt;
  };
  switch (s.mode) {
    case State::Mode::Direct:
      return close_fd();
    case State::Mode::Hidden: {
      if (auto error = close_fd()) return error;
      const auto hold = hold_interrupts();
      if (s.calls.rename(s.hidden.c_str(), s.target.c_str()) != 0) {
        return IoError::from_errno(errno);
      }
      s.in_place = true;
      return std::nullopt;
    }
    case State::Mode::Unnamed:
      break;
  }
  // The unnamed file gets its name through /proc (a link by descriptor alone needs a
  // privilege). Linking fails where a file already stands, so a target that exists is
  // replaced through a hidden name and a rename, which is atomic.
  const std::string self = fmt::format("/proc/self/fd/{}", s.fd);
  auto link_as = [&](const std::string& name) {
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    const int err = errno;
    if (err != ENOENT) return err;
    // No /proc here: the descriptor itself, which works with the privilege.
    if (::linkat(s.fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
    return errno == ENOENT ? err : errno;
  };
  {
    const auto hold = hold_interrupts();
    int err = link_as(s.target);
    while (err == EEXIST) {
      const std::string hidden = hidden_name(s);
      err = link_as(hidden);
      if (err == 0) {
        if (s.calls.rename(hidden.c_str(), s.target.c_str()) != 0) {
          err = errno;
          ::unlink(hidden.c_str());
        }
        break;
      }
    }
    if (err != 0) return IoError::from_errno(err);
    s.in_place = true;
  }
  // The content is in place and complete; closing can no longer lose it.
  (void)close_fd();
  return std::nullopt;
}

}  // namespace corvane
