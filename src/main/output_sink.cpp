#include "main/output_sink.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "generator/parallel_for.hpp"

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
  BlockWriter(const AddressList& list, std::size_t first, std::size_t last, std::size_t helpers)
      : list_(list),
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
        if (auto error = write_fully(fd, slot.text.data(), slot.text.size())) return error;
        lock.lock();
        slot.ready = false;
        ++written_;
        lock.unlock();
        work_.notify_all();
        lock.lock();
      } else if (side_left) {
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

}  // namespace

std::optional<IoError> write_addresses(int fd, const AddressList& addresses, bool line_by_line,
                                       const SideWork& side_work) {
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

std::optional<IoError> write_to_stdout(const AddressList& addresses, const SideWork& side_work) {
  const bool terminal = ::isatty(STDOUT_FILENO) != 0;
  // Into a pipe, a larger pipe buffer halves the hand-overs to the reader. Best effort.
  struct stat st{};
  if (!terminal && ::fstat(STDOUT_FILENO, &st) == 0 && S_ISFIFO(st.st_mode)) {
    (void)::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 1 << 20);
  }
  return write_addresses(STDOUT_FILENO, addresses, terminal, side_work);
}

std::optional<IoError> write_to_file(const std::string& path, const AddressList& addresses,
                                     const SideWork& side_work) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return IoError::from_errno(errno);
  auto error = write_addresses(fd, addresses, false, side_work);
  // A failed close can be the first report of a failed write (network file systems).
  if (::close(fd) != 0 && !error && errno != EINTR) error = IoError::from_errno(errno);
  return error;
}

}  // namespace corvane
