/*
 * Turns each input line into one fake record, reading the inputs several times instead of holding
 * them in memory. PseudonymInputs supplies the repeatable reads in blocks, and run_pseudonyms
 * drives the passes over them: Passes::claims gathers first candidates bucket by bucket,
 * Passes::holders finds the texts needed to settle meetings, and write_records makes the output.
 * The passes share one map, moved, which lists the inputs that lost their first candidate. It has
 * to be complete before the first record is written, because a record depends on whether its input
 * moved.
 */
#include "library/pseudonym_run.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "generator/addresses/address_list.hpp"
#include "generator/base/keyed_prf.hpp"
#include "generator/base/parallel_for.hpp"
#include "generator/base/system_memory.hpp"
#include "generator/generation/pseudonyms.hpp"
#include "library/key_file.hpp"
#include "library/line_reader.hpp"
#include "library/memory_budget.hpp"
#include "library/run_report.hpp"
#include "library/run_steps.hpp"
#include "output/record_writer.hpp"

namespace corvane {

namespace {

// 4 MiB: the size handed to the line reader, and also the fill level at which the copy of standard
// input is written out.
constexpr std::size_t READ_BYTES = std::size_t{1} << 22;

// Writes all of `bytes` to `fd`.
std::optional<IoError> write_fully(int fd, std::string_view bytes) {
  // write may take only part of the bytes, so the loop drops what was taken and offers the rest.
  // An interrupted call wrote nothing and is repeated; another failure ends the loop with its
  // errno.
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return IoError::from_errno(errno);
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return std::nullopt;
}

// Standard input copied into an unlinked file of the temporary folder, counting its lines.
Result<int> copy_standard_input(std::uint64_t& lines) {
  // An unset and an empty TMPDIR both fall back to /tmp.
  const char* folder = std::getenv("TMPDIR");
  std::string path = std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") +
                     "/corvane-inputs-XXXXXX";
  // mkostemp replaces the X's in place, so path must be a writable string. The name is unlinked
  // straight after, so the file lives only as long as its descriptor and leaves nothing behind if
  // the process dies.
  const int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) return IoError::from_errno(errno);
  ::unlink(path.c_str());
  auto in = LineReader::open("/dev/stdin");
  if (!in.ok()) {
    ::close(fd);
    return in.error();
  }
  std::string block;
  std::optional<IoError> failed;
  lines = 0;
  // Carriage returns stay in the copy because for_each_block, which reads it later, asks for their
  // removal itself. Dropping them here too would treat standard input differently from a file.
  auto error = in.value().for_each_line(READ_BYTES, CarriageReturn::Keep, [&](std::string_view line) {
    ++lines;
    block.append(line);
    block.push_back('\n');
    if (block.size() >= READ_BYTES) {
      failed = write_fully(fd, block);
      block.clear();
    }
    // A failed write returns false to stop the reading; the cause stays in failed, which is
    // checked after the loop.
    return !failed;
  });
  // Writes the last block, which stayed below READ_BYTES and so was not flushed in the loop.
  if (!error && !failed) failed = write_fully(fd, block);
  if (error || failed) {
    ::close(fd);
    return error ? *error : *failed;
  }
  // The caller now owns the descriptor: count() keeps it in copy_fd_ and the destructor closes it.
  return fd;
}

// Runs body(begin, end) over slices of [0, n) on the pool; slice i is [i * size, ...).
template <class Body>
void for_each_slice(std::size_t n, std::size_t slices, const Body& body) {
  // Both divisions round up. For n = 10 and 4 slices, size is 3 and the slices are [0,3), [3,6),
  // [6,9) and [9,10). For n = 5 and 4 slices, size is 2 and only 3 slices run, so callers must
  // accept slices that get no call. With n = 0 the size is 0 and body is not called.
  const std::size_t size = (n + slices - 1) / std::max<std::size_t>(slices, 1);
  const std::size_t count = size == 0 ? 0 : (n + size - 1) / size;
  for_each_index(count, [&](std::size_t i) { body(i, i * size, std::min(n, (i + 1) * size)); });
}

// One slice per 2048 lines, at least one and at most four per pool thread. A full block of 262144
// lines asks for 128 slices, which 8 threads cut to 32; below 4096 lines the work stays in one
// slice.
std::size_t slices_for(std::size_t n) {
  return std::clamp<std::size_t>(n / 2048, 1, std::max<std::size_t>(pool_threads() * 4, 1));
}

}  // namespace

// The reader opened here only proves that the path opens, and is then dropped. Each pass opens the
// path again, so it must name something that can be read from the start more than once. Standard
// input is not touched until count().
Result<PseudonymInputs> PseudonymInputs::open(const std::string& path) {
  PseudonymInputs inputs;
  if (path == "-") {
    inputs.standard_input_ = true;
    return inputs;
  }
  // Refused now (missing, a folder) rather than at the first pass.
  auto reader = LineReader::open(path);
  if (!reader.ok()) return reader.error();
  inputs.path_ = path;
  return inputs;
}

// Keeps a pointer to the caller's vector, not a copy. The count is known at once, so count() makes
// no pass.
PseudonymInputs PseudonymInputs::of(const std::vector<std::string>& values) {
  PseudonymInputs inputs;
  inputs.values_ = &values;
  inputs.count_ = values.size();
  return inputs;
}

// The descriptor is taken out of other and replaced by -1, so that just one of the two objects
// closes it. A path_ that names the descriptor by number stays right, since the number moves along
// with it.
PseudonymInputs::PseudonymInputs(PseudonymInputs&& other) noexcept
    : path_(std::move(other.path_)),
      standard_input_(other.standard_input_),
      copy_fd_(std::exchange(other.copy_fd_, -1)),
      values_(other.values_),
      count_(other.count_) {}

PseudonymInputs::~PseudonymInputs() {
  if (copy_fd_ >= 0) ::close(copy_fd_);
}

// For standard input this is also what sets path_, so for_each_block cannot run before it. Later
// calls return the kept count without reading.
Result<std::uint64_t> PseudonymInputs::count() {
  if (standard_input_ && copy_fd_ < 0) {
    std::uint64_t lines = 0;
    auto copied = copy_standard_input(lines);
    if (!copied.ok()) return copied.error();
    copy_fd_ = copied.value();
    // Opening this path gives a new descriptor with its own position at the start of the copy,
    // although copy_fd_ itself stands at the end after writing. That is what lets every pass read
    // the unlinked file anew.
    path_ = "/proc/self/fd/" + std::to_string(copy_fd_);
    count_ = lines;
  }
  if (!count_) {
    std::uint64_t lines = 0;
    if (auto error = for_each_block([&lines](std::span<const std::string_view> block) {
          lines += block.size();
          return true;
        })) {
      return *error;
    }
    count_ = lines;
  }
  return *count_;
}

// An early stop by take is not reported as an error, so callers keep their own flag or failure and
// check it after the call. With no inputs, take is not called at all.
std::optional<IoError> PseudonymInputs::for_each_block(const Take& take) const {
  std::vector<std::string_view> lines;
  lines.reserve(BLOCK_LINES);
  if (values_ != nullptr) {
    for (std::size_t i = 0; i < values_->size(); i += BLOCK_LINES) {
      lines.clear();
      for (std::size_t j = i; j < std::min(values_->size(), i + BLOCK_LINES); ++j) {
        lines.push_back((*values_)[j]);
      }
      if (!take(lines)) return std::nullopt;
    }
    return std::nullopt;
  }
  auto reader = LineReader::open(*path_);
  if (!reader.ok()) return reader.error();
  // The lines are copied into one buffer: the reader's views last only for each line.
  std::string bytes;
  // Offsets are kept rather than views, because bytes may move in memory while it grows. The lines
  // "ab" and "c" give bytes "abc" and ends {2, 3}; flush turns these into the views [0,2) and
  // [2,3).
  std::vector<std::size_t> ends;
  bool going = true;
  auto flush = [&] {
    lines.clear();
    std::size_t begin = 0;
    for (const std::size_t end : ends) {
      lines.emplace_back(bytes.data() + begin, end - begin);
      begin = end;
    }
    going = take(lines);
    bytes.clear();
    ends.clear();
  };
  auto error = reader.value().for_each_line(
      READ_BYTES, CarriageReturn::DropBeforeLineFeed, [&](std::string_view line) {
        bytes.append(line);
        ends.push_back(bytes.size());
        if (ends.size() == BLOCK_LINES) flush();
        return going;
      });
  if (error) return error;
  // Hands over the last, partly filled block. Testing going keeps take from being called again
  // after it returned false, and testing ends avoids an empty block when the line count is a
  // multiple of BLOCK_LINES.
  if (going && !ends.empty()) flush();
  return std::nullopt;
}

namespace {

// What the passes share.
struct Passes {
  const PseudonymSpace& space;
  PseudonymInputs& inputs;
  const std::atomic<bool>* stop;

  // Relaxed order is enough, as the flag carries no other data. It is read once per block, so a
  // stop takes effect only when the current block is done.
  bool stopped() const { return stop != nullptr && stop->load(std::memory_order_relaxed); }

  // The first candidates that fall in bucket `bucket` of `buckets`.
  std::optional<IoError> claims(std::size_t bucket, std::size_t buckets,
                                std::vector<Claim>& out) const {
    std::vector<std::vector<Claim>> slices;
    auto error = inputs.for_each_block([&](std::span<const std::string_view> lines) {
      const std::size_t n = slices_for(lines.size());
      slices.assign(n, {});
      for_each_slice(lines.size(), n, [&](std::size_t s, std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
          const FirstCandidate first = space.first(fold_input(lines[i]));
          // The bucket depends on the fingerprint alone, so inputs whose first candidates meet
          // land in the same bucket and can be settled in one pass.
          if (bucket_of(first.fingerprint, buckets) == bucket) {
            // Each task appends only to its own slice's vector, so no lock is needed; the vectors
            // are joined in slice order once all tasks have ended.
            slices[s].push_back({first.fingerprint, first.rank});
          }
        }
      });
      for (const auto& slice : slices) out.insert(out.end(), slice.begin(), slice.end());
      return !stopped();
    });
    if (error) return error;
    if (stopped()) return IoError::stopped();
    return std::nullopt;
  }

  // FindHolders by a pass over the inputs.
  std::optional<std::error_code> holders(const std::unordered_set<std::uint64_t>& fingerprints,
                                         MovedInputs& moved,
                                         std::unordered_map<std::uint64_t, FirstHolder>& found,
                                         std::optional<IoError>& failure) const {
    // What a task noted about one line. Tasks only read moved and fingerprints; changes to moved
    // and found wait for the serial loop after them.
    struct Seen {
      bool is_moved;
      FirstCandidate first;
      std::string folded;
    };
    std::vector<std::vector<Seen>> slices;
    auto error = inputs.for_each_block([&](std::span<const std::string_view> lines) {
      const std::size_t n = slices_for(lines.size());
      slices.assign(n, {});
      for_each_slice(lines.size(), n, [&](std::size_t s, std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
          std::string folded = fold_input(lines[i]);
          const FirstCandidate first = space.first(folded);
          // Being in moved is tested first: a moved input has lost its first candidate, so it must
          // not be reported as the holder of that fingerprint.
          const auto it = moved.find(first.rank);
          if (it != moved.end()) {
            if (!it->second.known) slices[s].push_back({true, first, std::move(folded)});
          } else if (fingerprints.contains(first.fingerprint)) {
            slices[s].push_back({false, first, std::move(folded)});
          }
        }
      });
      for (auto& slice : slices) {
        for (Seen& seen : slice) {
          if (seen.is_moved) {
            MovedInput& input = moved.at(seen.first.rank);
            // An input that occurs twice in a block is noted twice, as both lines were checked
            // before either was stored. The second is skipped here.
            if (!input.known) {
              input = {std::move(seen.folded), true, seen.first.number, seen.first.fingerprint,
                       false};
            }
          } else {
            found[seen.first.fingerprint] = {seen.first.rank, std::move(seen.folded),
                                             seen.first.number};
          }
        }
      }
      return !stopped();
    });
    if (error) {
      // The return type has room only for an error code, so the full IoError travels through
      // failure, which run_pseudonyms looks at first when resolve_meetings fails.
      failure = error;
      return std::make_error_code(std::errc::io_error);
    }
    if (stopped()) {
      failure = IoError::stopped();
      return std::make_error_code(std::errc::operation_canceled);
    }
    return std::nullopt;
  }
};

// Each input's record, block by block, in the input's order.
std::optional<IoError> write_records(const PseudonymSpace& space, const MovedInputs& moved,
                                     PseudonymInputs& inputs, const NameDisplays& names,
                                     bool with_names, RecordWriter& writer,
                                     const std::atomic<bool>* stop) {
  std::optional<IoError> failed;
  auto error = inputs.for_each_block([&](std::span<const std::string_view> lines) {
    const std::size_t n = slices_for(lines.size());
    AddressList list(n, lines.size());
    list.set_carries_names(with_names);
    // Each record goes to the position of its input line, so the output keeps the input's order
    // however the slices are scheduled. The address bytes go to the slice's own arena, which no
    // other task uses.
    AddressRef* refs = list.refs().data();
    for_each_slice(lines.size(), n, [&](std::size_t s, std::size_t begin, std::size_t end) {
      ByteArena& arena = list.arena(s);
      arena.reserve((end - begin) * 40);
      std::string stage;
      for (std::size_t i = begin; i < end; ++i) {
        const std::string folded = fold_input(lines[i]);
        const FirstCandidate first = space.first(folded);
        const auto it = moved.find(first.rank);
        // Starts from the first candidate's number unless the input was moved, in which case the
        // settled number applies. Lines that fold to the same text share a rank and so get the
        // same address.
        const PseudonymAddress made =
            space.at(folded, it == moved.end() ? first.number : it->second.number);
        const std::size_t length = made.address.size();
        stage.assign(made.address);
        // Pads the address with zeros to the minimum head plus slack, so that store_staged can
        // copy in fixed-size steps without reading past the buffer. The true length is passed
        // separately.
        stage.resize(std::max(length, AddressList::HEAD_BYTES) + COPY_SLACK +
                         AddressList::STAGE_SLACK,
                     '\0');
        refs[i] = AddressList::store_staged(arena, s, stage.data(), length);
        // Receives the arena but no record reference, so it must directly follow the store of the
        // address it belongs to.
        if (with_names) AddressList::attach_names(arena, made.names);
      }
    });
    failed = writer.write({list, &names, lines});
    return !failed && !(stop != nullptr && stop->load(std::memory_order_relaxed));
  });
  if (error) return error;
  if (failed) return failed;
  // A stop set during the last block still ends here, so the caller does not reach
  // writer.finish().
  if (stop != nullptr && stop->load(std::memory_order_relaxed)) return IoError::stopped();
  return std::nullopt;
}

// Bytes a claim costs in its bucket, with room for a bucket that gets more than its share.
constexpr std::uint64_t BYTES_PER_CLAIM = sizeof(Claim) * 5 / 4;
// Held besides the claims: the lists, the pool, a block of inputs and of records.
constexpr std::uint64_t PASS_RESERVE = std::uint64_t{96} << 20;

}  // namespace

Result<PseudonymSummary> run_pseudonyms(const RunOptions& args, PseudonymInputs& inputs,
                                        std::optional<std::string_view> key, RunInputs extras,
                                        const RunReport& report) {
  map_large_blocks();
  std::optional<KeyBytes> read;
  if (!key) {
    auto from_file = read_key_file(args.key_file.value_or(""));
    if (!from_file.ok()) return from_file.error();
    read.emplace(std::move(from_file.value()));
    key = read->bytes();
  }
  if (key->size() < KeyedPrf::MIN_KEY_BYTES) {
    return IoError::invalid_argument(
        fmt::format("the key must be at least {} bytes", KeyedPrf::MIN_KEY_BYTES));
  }
  const KeyedPrf prf(*key);
  // A key from the file is only viewed by key, so key must not be used after this line. prf has to
  // be built before it.
  read.reset();
  auto excluded = std::make_shared<ExcludedSet>(args.resolved.distinct);
  Output& output = extras.output;
  if (!output.destination) {
    if (auto error = open_output(args, *excluded, output, report)) return *error;
  }
  // Set before the passes, because slices_for sizes its slices by the number of pool threads.
  if (args.threads) set_pool_threads(static_cast<std::size_t>(*args.threads));
  for (const std::string& address : args.exclude) (void)excluded->add_line(address);
  if (auto error = load_exclusions(args, *excluded, report)) return *error;
  const bool with_names = output.format->shows_names();
  // The lists' pre-generated names are not part of the space; a fixed seed keeps the
  // generator from asking the system for one.
  RunOptions built = args;
  built.seed = 0;
  auto generator = build_generator(built, excluded, with_names, std::move(extras.lists), report);
  if (!generator.ok()) return generator.error();
  const std::optional<PseudonymSpace> space =
      PseudonymSpace::make(generator.value().settings(), prf, excluded);
  if (!space) {
    return IoError::invalid_argument(
        "'--pseudonymize <FILE>' needs names to walk: give a names list with first and last "
        "names (and the word model)");
  }
  auto counted = inputs.count();
  if (!counted.ok()) return counted.error();
  PseudonymSummary summary;
  summary.inputs = counted.value();
  const MemoryBudget budget =
      MemoryBudget::choose(args.memory, false, physical_memory_bytes());
  const std::uint64_t room =
      budget.bytes > PASS_RESERVE ? (budget.bytes - PASS_RESERVE) / BYTES_PER_CLAIM : 1;
  // Rounds up: with room for 300 claims, 1000 inputs need (1000 + 299) / 300 = 4 buckets. No
  // inputs with the same room still give one.
  summary.buckets = static_cast<std::size_t>(
      std::max<std::uint64_t>(1, (summary.inputs + room - 1) / std::max<std::uint64_t>(room, 1)));
  if (!args.quiet) {
    report.line(fmt::format("Pseudonymizing {} inputs{}", with_separators(summary.inputs),
                            summary.buckets > 1
                                ? fmt::format(" in {} passes of their first candidates",
                                              summary.buckets)
                                : std::string()));
  }
  const Passes passes{*space, inputs, extras.stop};
  MovedInputs moved;
  std::vector<Claim> claims;
  for (std::size_t b = 0; b < summary.buckets; ++b) {
    claims.clear();
    // An even share plus a tenth plus 1024, to avoid regrowth: 1000 inputs in 4 buckets reserve
    // 250 * 11 / 10 + 1024 = 1299 claims. clear() keeps this memory for the next bucket.
    claims.reserve(static_cast<std::size_t>(summary.inputs / summary.buckets * 11 / 10 + 1024));
    if (auto error = passes.claims(b, summary.buckets, claims)) return *error;
    const BucketOutcome outcome = settle_bucket(claims);
    // Adding up is right because a fingerprint belongs to one bucket only, so repeats of an input
    // are not counted in two of them.
    summary.distinct += outcome.distinct;
    // Only creates the entry; its text and number are filled in by Passes::holders.
    for (const InputRank& rank : outcome.losers) moved[rank];
  }
  // With one bucket its claims stay: the holders of a fingerprint are looked up there.
  if (summary.buckets > 1) std::vector<Claim>().swap(claims);
  if (summary.distinct > space->capacity()) {
    return IoError::invalid_argument(fmt::format(
        "these names and domains can give about {} distinct addresses, fewer than the {} "
        "distinct inputs: give a larger names list with -n, or more domains",
        with_separators(space->capacity()), with_separators(summary.distinct)));
  }
  std::optional<IoError> failure;
  const FindHolders find = [&](const std::unordered_set<std::uint64_t>& fingerprints,
                               MovedInputs& known,
                               std::unordered_map<std::uint64_t, FirstHolder>& found) {
    // An empty set still calls for a pass, since holders also fills in the moved inputs whose text
    // is not yet known.
    if (summary.buckets > 1 || fingerprints.empty()) {
      return passes.holders(fingerprints, known, found, failure);
    }
    for (const std::uint64_t fingerprint : fingerprints) {
      // The binary search needs claims in fingerprint order, so they must stay as settle_bucket
      // left them.
      auto it = std::lower_bound(claims.begin(), claims.end(), fingerprint,
                                 [](const Claim& c, std::uint64_t f) { return c.fingerprint < f; });
      for (; it != claims.end() && it->fingerprint == fingerprint; ++it) {
        // Several claims can share the fingerprint; those in known have moved away, so the first
        // one that has not is the holder. A claim carries neither text nor number, so both stay
        // empty here.
        if (!known.contains(it->rank)) {
          found[fingerprint] = {it->rank, {}, 0, false};
          break;
        }
      }
    }
    return std::optional<std::error_code>();
  };
  auto resolved = resolve_meetings(*space, moved, find);
  if (!resolved.ok()) {
    // A read error or a stop during a lookup takes precedence; otherwise the failure would be
    // reported as a lack of free addresses.
    if (failure) return *failure;
    return IoError::invalid_argument(fmt::format(
        "an input found no free address within {} candidates: the {} distinct inputs nearly "
        "fill what these names and domains can give; give a larger names list with -n, or "
        "more domains",
        MAX_CANDIDATES, with_separators(summary.distinct)));
  }
  summary.later = resolved.value().later;
  RecordWriter writer(*output.format, *output.destination);
  const NameDisplays names = generator.value().displays();
  if (auto error = write_records(*space, moved, inputs, names, with_names, writer, extras.stop)) {
    return *error;
  }
  if (auto error = writer.finish()) return *error;
  if (!args.quiet) {
    report.line(fmt::format(
        "Pseudonymized {} inputs ({} distinct); {} took a later candidate, where their first "
        "met that of an input ranked before them",
        with_separators(summary.inputs), with_separators(summary.distinct),
        with_separators(summary.later)));
    if (const auto message = output.destination->committed_message()) report.line(*message);
  }
  return summary;
}

}  // namespace corvane
