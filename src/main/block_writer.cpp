#include "main/block_writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "generator/base/parallel_for.hpp"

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

}  // namespace corvane
