#pragma once
// Writes a run's records, in one format, to one destination: the format's header before the
// first record, the records of each part after those before, the footer after the last, then
// the destination's commit. It knows neither which format nor which destination it serves.
// Large blocks are made by helper threads and handed to the destination in list order (one
// record at a time where the destination wants it line by line); whatever the threads and the
// timing, the bytes and the first error are those of a single sequential writer, and the side
// work the caller hands over runs to its end unless the writing fails. A format with an encoder
// of its own (see Format::encoder) has its records go through it to the destination.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "output/destination.hpp"
#include "output/format.hpp"
#include "output/io_error.hpp"

namespace corvane {

// Work the writer runs on the calling thread while the records already in the list are made
// and written: each call does a step and returns whether more is left. It may append to the
// list (see AddressList::prepare_appends); what it appends is written after everything that
// was there before.
using SideWork = std::function<bool()>;
// Where the side work runs: on the writing thread, in the gaps between its writes, or on a
// thread of its own while the writing thread writes (side work whose steps are long, such as
// parallel rounds on the pool, would hold the writes up for each step).
enum class SideWorkOn { WritingThread, OwnThread };

class RecordWriter {
 public:
  // Both must outlive the writer.
  RecordWriter(const Format& format, Destination& destination);

  // Writes every record of `records` after those written before; runs `side_work` (if any)
  // step by step meanwhile, and to its end unless the writing fails: the first error ends it
  // (side work on its own thread ends its step and is waited for).
  std::optional<IoError> write(const Records& records, const SideWork& side_work = {},
                               SideWorkOn side_work_on = SideWorkOn::WritingThread);
  // The header if nothing was written yet, the footer, then the destination's commit.
  std::optional<IoError> finish();

  std::uint64_t rows() const { return rows_; }

 private:
  std::optional<IoError> write_header();

  const Format& format_;
  std::unique_ptr<Destination> encoder_;
  Destination& destination_;  // the encoder, if any
  bool header_written_ = false;
  std::uint64_t rows_ = 0;
};

}  // namespace corvane
