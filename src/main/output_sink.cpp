#include "main/output_sink.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "generator/parallel_for.hpp"
#include "main/interrupt.hpp"

namespace corvane {

namespace {

// The text of this many addresses is gathered at a time (about 750 KiB of typical addresses).
constexpr std::size_t BLOCK_ADDRESSES = 32768;

// A write that makes no progress would loop forever; it is an error instead.
std::optional<IoError> write_fully(int fd, const char* data, std::size_t size) {
  while (size != 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return IoError::from_errno(errno);
    }
    if (n == 0) return IoError::write_zero();
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

// Writes references [first, last) in blocks of BLOCK_ADDRESSES, in order, on the calling thread.
// The text of the blocks is gathered by helper threads and, when it has nothing else to do, by
// the calling thread too; sorted references read the arenas in random order, which is what
// costs. A ring of slots bounds how far the gathering runs ahead of the writes. The bytes and
// the first error are those of a single sequential writer.
class BlockWriter {
 public:
  BlockWriter(const AddressList& list, std::size_t first, std::size_t last, std::size_t helpers,
              const RecordFormat* records = nullptr, std::uint64_t first_row = 0)
      : records_(records),
        first_row_(first_row),
        list_(list),
        refs_(list.refs().data() + first),
        count_(last - first),
        blocks_((count_ + BLOCK_ADDRESSES - 1) / BLOCK_ADDRESSES),
        slots_(std::min(blocks_, 2 * (helpers + 1))) {
    for (auto& slot : slots_) slot.text.reserve(BLOCK_ADDRESSES * 32);
    helpers = std::min(helpers, blocks_ > 1 ? blocks_ - 1 : 0);
    try {
      for (std::size_t i = 0; i < helpers; ++i) helpers_.emplace_back([this] { help(); });
    } catch (const std::system_error&) {
      // Fewer helpers, or none: the calling thread gathers what they do not.
    }
  }

  ~BlockWriter() {
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    work_.notify_all();
    for (auto& helper : helpers_) helper.join();
  }

  BlockWriter(const BlockWriter&) = delete;
  BlockWriter& operator=(const BlockWriter&) = delete;

  // Writes every block to `fd`; runs `side_work` (if any) in slices while waiting, and to its
  // end in any case.
  std::optional<IoError> run(int fd, const SideWork& side_work) {
    bool side_left = static_cast<bool>(side_work);
    std::unique_lock lock(mutex_);
    while (written_ < blocks_) {
      if (failure_) std::rethrow_exception(failure_);
      Slot& slot = slots_[written_ % slots_.size()];
      if (slot.ready) {
        lock.unlock();
        if (auto error = records_ != nullptr && records_->sink
                             ? records_->sink(slot.text)
                             : write_fully(fd, slot.text.data(), slot.text.size())) {
          return error;
        }
        lock.lock();
        slot.ready = false;
        ++written_;
        lock.unlock();
        work_.notify_all();
        lock.lock();
      } else if (side_left && !(helpers_.empty() && can_claim())) {
        // With helpers gathering, this thread serves the side work; alone, it gathers first,
        // so that what is ready reaches the file while the side work goes on.
        lock.unlock();
        side_left = side_work();
        lock.lock();
      } else if (can_claim()) {
        gather_claimed(lock);
      } else {
        ready_.wait(lock);
      }
    }
    lock.unlock();
    while (side_left) side_left = side_work();
    return std::nullopt;
  }

 private:
  struct Slot {
    std::string text;
    bool ready = false;
  };

  bool can_claim() const { return claimed_ < blocks_ && claimed_ < written_ + slots_.size(); }

  // Claims the next block and gathers it; the lock is held on entry and on return.
  void gather_claimed(std::unique_lock<std::mutex>& lock) {
    const std::size_t block = claimed_++;
    Slot& slot = slots_[block % slots_.size()];
    lock.unlock();
    gather(block, slot.text);
    lock.lock();
    slot.ready = true;
    ready_.notify_one();
  }

  void help() {
    std::unique_lock lock(mutex_);
    for (;;) {
      work_.wait(lock, [this] { return stop_ || claimed_ >= blocks_ || can_claim(); });
      if (stop_ || claimed_ >= blocks_) return;
      try {
        gather_claimed(lock);
      } catch (...) {
        // Only memory can run out here; the writing thread reports it.
        if (!lock.owns_lock()) lock.lock();
        failure_ = std::current_exception();
        stop_ = true;
        ready_.notify_one();
        return;
      }
    }
  }

  void gather(std::size_t block, std::string& text) const {
    const std::size_t begin = block * BLOCK_ADDRESSES;
    const std::size_t end = std::min(count_, begin + BLOCK_ADDRESSES);
    text.clear();
    constexpr std::size_t AHEAD = 16;
    if (records_ != nullptr) {
      for (std::size_t i = begin; i < end; ++i) {
        if (i + AHEAD < end) __builtin_prefetch(list_.tail_data(refs_[i + AHEAD]));
        records_->append(text, list_, refs_[i], first_row_ + i);
      }
      return;
    }
    for (std::size_t i = begin; i < end; ++i) {
      if (i + AHEAD < end) __builtin_prefetch(list_.tail_data(refs_[i + AHEAD]));
      const AddressRef& ref = refs_[i];
      const std::size_t at = text.size();
      text.resize(at + AddressList::HEAD_BYTES + list_.tail(ref).size() + 1);
      char* out = list_.copy_to(ref, text.data() + at);
      *out++ = '\n';
      text.resize(static_cast<std::size_t>(out - text.data()));
    }
  }

  const RecordFormat* records_;
  const std::uint64_t first_row_;
  const AddressList& list_;
  const AddressRef* refs_;
  const std::size_t count_;
  const std::size_t blocks_;
  std::vector<Slot> slots_;
  std::vector<std::thread> helpers_;
  std::mutex mutex_;
  std::condition_variable work_;   // a slot was freed, or stop
  std::condition_variable ready_;  // a block was gathered
  std::size_t claimed_ = 0;
  std::size_t written_ = 0;
  bool stop_ = false;
  std::exception_ptr failure_;
};

std::optional<IoError> write_lines(int fd, const AddressList& addresses) {
  std::string line;
  for (const AddressRef& ref : addresses.refs()) {
    line = addresses.text(ref);
    line.push_back('\n');
    if (auto error = write_fully(fd, line.data(), line.size())) return error;
  }
  return std::nullopt;
}

// To the records' own sink, if they have one.
std::optional<IoError> write_out(int fd, const RecordFormat& records, std::string_view bytes) {
  if (records.sink) return records.sink(bytes);
  return write_fully(fd, bytes.data(), bytes.size());
}

std::optional<IoError> write_record_lines(int fd, const AddressList& addresses,
                                          RecordFormat& records) {
  std::string line;
  for (const AddressRef& ref : addresses.refs()) {
    line.clear();
    records.append(line, addresses, ref, records.rows);
    if (auto error = write_out(fd, records, line)) return error;
    ++records.rows;
  }
  return std::nullopt;
}

std::optional<IoError> write_header(int fd, RecordFormat& records) {
  if (records.header_written) return std::nullopt;
  if (auto error = write_out(fd, records, records.header())) return error;
  records.header_written = true;
  return std::nullopt;
}

// write_addresses for records: the same blocks and side work, each address as a record.
std::optional<IoError> write_records(int fd, const AddressList& addresses, bool line_by_line,
                                     const SideWork& side_work, RecordFormat& records) {
  if (auto error = write_header(fd, records)) return error;
  if (line_by_line) {
    if (side_work) {
      while (side_work()) {
      }
    }
    return write_record_lines(fd, addresses, records);
  }
  const std::size_t ready = addresses.size();
  const std::size_t helpers = pool_threads() - 1;
  {
    BlockWriter writer(addresses, 0, ready, helpers, &records, records.rows);
    if (auto error = writer.run(fd, side_work)) return error;
  }
  records.rows += ready;
  if (addresses.size() == ready) return std::nullopt;
  BlockWriter writer(addresses, ready, addresses.size(), helpers, &records, records.rows);
  if (auto error = writer.run(fd, {})) return error;
  records.rows += addresses.size() - ready;
  return std::nullopt;
}

}  // namespace

std::optional<IoError> write_addresses(int fd, const AddressList& addresses, bool line_by_line,
                                       const SideWork& side_work, RecordFormat* records) {
  if (records != nullptr) return write_records(fd, addresses, line_by_line, side_work, *records);
  if (line_by_line) {
    if (side_work) {
      while (side_work()) {
      }
    }
    return write_lines(fd, addresses);
  }
  // What is in the list now is written while the side work runs; what it appends, afterwards.
  const std::size_t ready = addresses.size();
  const std::size_t helpers = pool_threads() - 1;
  {
    BlockWriter writer(addresses, 0, ready, helpers);
    if (auto error = writer.run(fd, side_work)) return error;
  }
  if (addresses.size() == ready) return std::nullopt;
  BlockWriter writer(addresses, ready, addresses.size(), helpers);
  return writer.run(fd, {});
}

std::optional<IoError> finish_records(int fd, RecordFormat& records) {
  if (auto error = write_header(fd, records)) return error;
  return write_out(fd, records, records.footer(records.rows));
}

std::optional<IoError> write_to_stdout(const AddressList& addresses, const SideWork& side_work,
                                       RecordFormat* records) {
  if (records != nullptr && records->sink) {
    return write_addresses(STDOUT_FILENO, addresses, false, side_work, records);
  }
  const bool terminal = ::isatty(STDOUT_FILENO) != 0;
  // Into a pipe, a larger pipe buffer halves the hand-overs to the reader. Best effort.
  struct stat st {};
  if (!terminal && ::fstat(STDOUT_FILENO, &st) == 0 && S_ISFIFO(st.st_mode)) {
    (void)::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 1 << 20);
  }
  return write_addresses(STDOUT_FILENO, addresses, terminal, side_work, records);
}

struct OutputFile::State {
  enum class Mode { Direct, Unnamed, Hidden };
  Mode mode = Mode::Direct;
  int fd = -1;
  std::string target;  // where the file ends up (a symbolic link resolved)
  std::string folder;  // the target's folder
  std::string base;    // the target's own name
  std::string hidden;  // Mode::Hidden: the hidden file's path until it is put in place
  bool in_place = false;
  RecordFormat* records = nullptr;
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
  const int fd = ::open(state.folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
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
        state.fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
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

Result<OutputFile> OutputFile::create(const std::string& path) {
  auto state = std::make_unique<State>();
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

void OutputFile::write_records(RecordFormat* records) { state_->records = records; }

std::optional<IoError> OutputFile::write(const AddressList& addresses, const SideWork& side_work) {
  if (auto error = append(addresses, side_work)) return error;
  return put_in_place();
}

std::optional<IoError> OutputFile::append(const AddressList& addresses,
                                          const SideWork& side_work) {
  return write_addresses(state_->fd, addresses, false, side_work, state_->records);
}

std::optional<IoError> OutputFile::put_in_place() {
  State& s = *state_;
  if (s.records != nullptr) {
    if (auto error = finish_records(s.fd, *s.records)) return error;
  }
  auto close_fd = [&s]() -> std::optional<IoError> {
    const int fd = std::exchange(s.fd, -1);
    // A failed close can be the first report of a failed write (network file systems).
    if (::close(fd) != 0 && errno != EINTR) return IoError::from_errno(errno);
    return std::nullopt;
  };
  switch (s.mode) {
    case State::Mode::Direct:
      return close_fd();
    case State::Mode::Hidden: {
      if (auto error = close_fd()) return error;
      const auto hold = hold_interrupts();
      if (::rename(s.hidden.c_str(), s.target.c_str()) != 0) return IoError::from_errno(errno);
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
        if (::rename(hidden.c_str(), s.target.c_str()) != 0) {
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

std::optional<IoError> write_to_file(const std::string& path, const AddressList& addresses,
                                     const SideWork& side_work) {
  auto file = OutputFile::create(path);
  if (!file.ok()) return file.error();
  return file.value().write(addresses, side_work);
}

}  // namespace corvane
