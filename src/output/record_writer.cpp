#include "output/record_writer.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <stdexcept>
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

// What a thread other than the writing one reports when memory ran out on it (containers
// throw std::bad_alloc, or std::length_error for a size beyond any), as the process entry
// words it: no exception leaves the thread it was thrown on.
enum class MemoryFailure { None, OutOfMemory, TooLarge };

std::optional<IoError> error_of(MemoryFailure failure) {
  switch (failure) {
    case MemoryFailure::None:
      break;
    case MemoryFailure::OutOfMemory:
      return IoError::out_of_memory(
          "out of memory: the run needs more memory than the system can give");
    case MemoryFailure::TooLarge:
      return IoError::out_of_memory(
          "out of memory: the run needs a larger block of memory than the system can give");
  }
  return std::nullopt;
}

// Runs `work`; what memory failure it ended with, if any.
template <class Work>
MemoryFailure catching_memory_failure(const Work& work) {
  try {
    work();
  } catch (const std::bad_alloc&) {
    return MemoryFailure::OutOfMemory;
  } catch (const std::length_error&) {
    return MemoryFailure::TooLarge;
  }
  return MemoryFailure::None;
}

// Writes references [first, last) in blocks of BLOCK_ADDRESSES, in order, on the calling thread.
// The records of the blocks are made by helper threads and, when it has nothing else to do, by
// the calling thread too; sorted references read the arenas in random order, which is what
// costs. A ring of slots bounds how far the gathering runs ahead of the writes. The bytes and
// the first error are those of a single sequential writer.
class BlockWriter {
 public:
  BlockWriter(const Format& format, const Records& records, std::size_t first, std::size_t last,
              std::uint64_t first_row, std::size_t helpers)
      : format_(format),
        records_(records),
        first_(first),
        first_row_(first_row),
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

  // Writes every block to `destination`; runs `side_work` (if any) step by step while waiting,
  // or on a thread of its own, and to its end unless the writing fails (on its own thread it
  // then ends at its step and is waited for).
  std::optional<IoError> run(Destination& destination, const SideWork& side_work,
                             SideWorkOn side_work_on) {
    if (side_work && side_work_on == SideWorkOn::OwnThread) {
      MemoryFailure side_failure = MemoryFailure::None;
      // Set when the writing fails: the side work's result would not be written.
      std::atomic<bool> cancelled{false};
      std::thread side;
      try {
        side = std::thread([&side_work, &side_failure, &cancelled] {
          side_failure = catching_memory_failure([&] {
            while (!cancelled.load(std::memory_order_relaxed) && side_work()) {
            }
          });
        });
      } catch (const std::system_error&) {
        // No thread to be had: the side work goes between the writes.
        return write_blocks(destination, side_work);
      }
      std::optional<IoError> error;
      // The side thread is joined before anything leaves this call.
      const MemoryFailure failure =
          catching_memory_failure([&] { error = write_blocks(destination, {}); });
      if (error || failure != MemoryFailure::None) {
        cancelled.store(true, std::memory_order_relaxed);
      }
      side.join();
      if (failure != MemoryFailure::None) return error_of(failure);
      if (side_failure != MemoryFailure::None) return error_of(side_failure);
      return error;
    }
    return write_blocks(destination, side_work);
  }

 private:
  std::optional<IoError> write_blocks(Destination& destination, const SideWork& side_work) {
    bool side_left = static_cast<bool>(side_work);
    std::unique_lock lock(mutex_);
    while (written_ < blocks_) {
      if (failure_ != MemoryFailure::None) return error_of(failure_);
      Slot& slot = slots_[written_ % slots_.size()];
      if (slot.ready) {
        lock.unlock();
        if (auto error = destination.put(slot.text)) {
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
      // Only memory can run out here; the writing thread reports it.
      const MemoryFailure failure = catching_memory_failure([&] { gather_claimed(lock); });
      if (failure != MemoryFailure::None) {
        if (!lock.owns_lock()) lock.lock();
        failure_ = failure;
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
    format_.append(text, records_, first_ + begin, first_ + end, first_row_ + begin);
  }

  const Format& format_;
  const Records& records_;
  const std::size_t first_;
  const std::uint64_t first_row_;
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
  MemoryFailure failure_ = MemoryFailure::None;
};

// One record at a time, each handed over as soon as it is made.
std::optional<IoError> write_each(const Format& format, const Records& records,
                                  std::uint64_t first_row, Destination& destination) {
  std::string line;
  const std::size_t size = records.list.size();
  for (std::size_t i = 0; i < size; ++i) {
    line.clear();
    format.append(line, records, i, i + 1, first_row + i);
    if (auto error = destination.put(line)) return error;
  }
  return std::nullopt;
}

}  // namespace

RecordWriter::RecordWriter(const Format& format, Destination& destination)
    : format_(format),
      encoder_(format.encoder(destination)),
      destination_(encoder_ ? *encoder_ : destination) {}

std::optional<IoError> RecordWriter::write_header() {
  if (header_written_) return std::nullopt;
  header_written_ = true;
  const std::string header = format_.header();
  if (header.empty()) return std::nullopt;
  return destination_.put(header);
}

std::optional<IoError> RecordWriter::write(const Records& records, const SideWork& side_work,
                                           SideWorkOn side_work_on) {
  if (auto error = write_header()) return error;
  if (destination_.line_by_line()) {
    if (side_work) {
      while (side_work()) {
      }
    }
    if (auto error = write_each(format_, records, rows_, destination_)) return error;
    rows_ += records.list.size();
    return std::nullopt;
  }
  // What is in the list now is written while the side work runs; what it appends, afterwards.
  const std::size_t ready = records.list.size();
  const std::size_t helpers = pool_threads() - 1;
  {
    BlockWriter writer(format_, records, 0, ready, rows_, helpers);
    if (auto error = writer.run(destination_, side_work, side_work_on)) return error;
  }
  rows_ += ready;
  const std::size_t size = records.list.size();
  if (size == ready) return std::nullopt;
  BlockWriter writer(format_, records, ready, size, rows_, helpers);
  if (auto error = writer.run(destination_, {}, SideWorkOn::WritingThread)) return error;
  rows_ += size - ready;
  return std::nullopt;
}

std::optional<IoError> RecordWriter::finish() {
  if (auto error = write_header()) return error;
  const std::string footer = format_.footer(rows_);
  if (!footer.empty()) {
    if (auto error = destination_.put(footer)) return error;
  }
  return destination_.commit();
}

}  // namespace corvane
