// corvane._corvane: the Python binding over the public face (include/corvane/corvane.hpp).
//
// Each run is one corvane::generate call on a thread of its own. Its blocks are copied out of
// the call and handed to the Python side through a queue of a few blocks, so a caller that
// stops pulling holds the run where it stands and memory stays bounded. The Python side waits
// with the GIL released and looks for signals (Ctrl-C) between short waits; stopping sets the
// run's stop flag, which ends it even in the middle of making a part, and makes the block
// function return false. Errors become Python exceptions here and nowhere else.

#include <errno.h>
#include <fcntl.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "corvane/corvane.hpp"

namespace py = pybind11;

namespace {

// Blocks waiting for the Python side: enough to keep the generator busy while Python turns
// one into objects, few enough that an unread run holds little.
constexpr std::size_t QUEUE_BLOCKS = 4;
// How long the Python side waits before looking for signals again.
constexpr auto SIGNAL_CHECK_INTERVAL = std::chrono::milliseconds(50);
// How long a run stopped by Ctrl-C may take to end before it is left to end in the background
// (the generator sees the stop flag within a fraction of a second, but a sort under way ends
// first).
constexpr auto STOP_GRACE = std::chrono::milliseconds(1000);
// First and last names repeat across records: up to this many distinct ones are shared as
// one Python string each.
constexpr std::size_t NAME_CACHE_LIMIT = 1 << 16;

// A block copied out of the call: its fields back to back, and where each one ends.
struct OwnedBlock {
  std::string bytes;
  std::vector<std::size_t> ends;  // 3 per record: email, first name, last name
  std::size_t size = 0;

  std::string_view field(std::size_t k) const {
    const std::size_t begin = k == 0 ? 0 : ends[k - 1];
    return {bytes.data() + begin, ends[k] - begin};
  }
};

OwnedBlock copy_of(const corvane::Block& block) {
  OwnedBlock owned;
  owned.size = block.size();
  owned.ends.reserve(3 * owned.size);
  for (std::size_t i = 0; i < owned.size; ++i) {
    for (const std::string_view f : {block.email(i), block.first_name(i), block.last_name(i)}) {
      owned.bytes.append(f);
      owned.ends.push_back(owned.bytes.size());
    }
  }
  return owned;
}

// What the run's thread and the Python side share.
struct RunState {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<OwnedBlock> queue;
  bool stop = false;              // the Python side wants no more blocks
  std::atomic<bool> halt{false};  // the same, for the generator (Options::stop)
  bool finished = false;          // generate has returned
  std::optional<corvane::Error> error;
};

// Runs that were stopped while a part was being made: they end at its first block, on their
// own. They are joined before the next run starts (if done) and at the interpreter's exit.
// Every run's state is listed too, so that the exit can stop runs whose Python side was never
// closed (a generator left unfinished).
struct Abandoned {
  std::mutex mutex;
  std::vector<std::pair<std::shared_ptr<RunState>, std::thread>> runs;
  std::vector<std::weak_ptr<RunState>> all;
};

Abandoned& abandoned() {
  static auto* runs = new Abandoned;  // never destroyed: exit joins them first
  return *runs;
}

bool finished(RunState& state) {
  const std::lock_guard lock(state.mutex);
  return state.finished;
}

void join_finished_abandoned() {
  Abandoned& a = abandoned();
  const std::lock_guard lock(a.mutex);
  std::erase_if(a.runs, [](auto& run) {
    if (!finished(*run.first)) return false;
    run.second.join();
    return true;
  });
}

// Runs going now (abandoned ones included): the pool's size may change only when there are
// none, since resizing it replaces the pool a running call works in.
std::mutex runs_mutex;
std::size_t live_runs = 0;
std::optional<std::uint64_t> pool_threads;  // the last size asked for

// The Python exception for a library error. A list that cannot be read is an OSError with the
// errno of opening it, so that a missing file is a FileNotFoundError.
[[noreturn]] void raise(const corvane::Error& error, const corvane::Options& options) {
  using Kind = corvane::Error::Kind;
  switch (error.kind()) {
    case Kind::InvalidArgument:
      throw py::value_error(error.message());
    case Kind::OutOfMemory:
      PyErr_SetString(PyExc_MemoryError, error.message().c_str());
      throw py::error_already_set();
    case Kind::NotFound: {
      int code = EIO;
      std::optional<std::string> path;
      for (const auto* file : {options.names.empty() ? &options.names_file : nullptr,
                               options.domains.empty() ? &options.domains_file : nullptr}) {
        if (file == nullptr || !*file) continue;
        const int fd = ::open((*file)->c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
          code = errno;
          path = **file;
          break;
        }
        struct stat info {};
        const bool folder = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
        ::close(fd);
        if (folder) {
          code = EISDIR;
          path = **file;
          break;
        }
      }
      // OSError(errno, message, filename) is the subclass for that errno.
      py::object exception =
          path ? py::reinterpret_borrow<py::object>(PyExc_OSError)(code, error.message(), *path)
               : py::reinterpret_borrow<py::object>(PyExc_OSError)(code, error.message());
      PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.ptr())), exception.ptr());
      throw py::error_already_set();
    }
    case Kind::Stopped:
    case Kind::Io:
    case Kind::Database:
    case Kind::Other:
      break;
  }
  throw std::runtime_error(error.message());
}

py::str decoded(std::string_view text) {
  PyObject* s = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict");
  if (s == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(s);
}

// One generate call, read block by block. Made and used with the GIL held.
class Run {
 public:
  Run(std::uint64_t count, corvane::Options options)
      : options_(std::move(options)), state_(std::make_shared<RunState>()) {
    join_finished_abandoned();
    {
      const std::lock_guard lock(runs_mutex);
      if (options_.threads && options_.threads == pool_threads) options_.threads.reset();
      if (options_.threads) {
        if (live_runs > 0) {
          throw std::runtime_error(
              "the number of threads cannot change while another corvane run is going "
              "(an unfinished iter_records, or one just stopped)");
        }
        pool_threads = options_.threads;
      }
      ++live_runs;
    }
    {
      Abandoned& a = abandoned();
      const std::lock_guard lock(a.mutex);
      std::erase_if(a.all, [](const auto& state) { return state.expired(); });
      a.all.push_back(state_);
    }
    try {
      // The generator looks at the run's stop flag; the thread gets its own copy of the options.
      options_.stop = &state_->halt;
      thread_ = std::thread(produce, count, options_, state_);
    } catch (...) {
      const std::lock_guard lock(runs_mutex);
      --live_runs;
      throw;
    }
  }
  ~Run() { stop(Wait::None); }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // Up to `limit` addresses (all that remain with none); an empty list at the end.
  py::list emails(std::optional<std::uint64_t> limit) {
    py::list out;
    read(limit, [&out](const OwnedBlock& block, std::size_t i) {
      if (PyList_Append(out.ptr(), decoded(block.field(3 * i)).ptr()) != 0) {
        throw py::error_already_set();
      }
    });
    return out;
  }

  // Up to `limit` records as three lists: emails, first names and last names.
  py::tuple columns(std::optional<std::uint64_t> limit) {
    py::list emails;
    py::list firsts;
    py::list lasts;
    read(limit, [&](const OwnedBlock& block, std::size_t i) {
      if (PyList_Append(emails.ptr(), decoded(block.field(3 * i)).ptr()) != 0 ||
          PyList_Append(firsts.ptr(), name(block.field(3 * i + 1)).ptr()) != 0 ||
          PyList_Append(lasts.ptr(), name(block.field(3 * i + 2)).ptr()) != 0) {
        throw py::error_already_set();
      }
    });
    return py::make_tuple(emails, firsts, lasts);
  }

  // Up to `limit` records as (email, first_name, last_name) tuples.
  py::list rows(std::optional<std::uint64_t> limit) {
    py::list out;
    read(limit, [&](const OwnedBlock& block, std::size_t i) {
      py::tuple row = py::make_tuple(decoded(block.field(3 * i)), name(block.field(3 * i + 1)),
                                     name(block.field(3 * i + 2)));
      if (PyList_Append(out.ptr(), row.ptr()) != 0) throw py::error_already_set();
    });
    return out;
  }

  // Stops the run (what it had not handed over is dropped) and waits for it to end, looking
  // for signals: Ctrl-C leaves it to end in the background and raises. Safe to call again.
  void close() { stop(Wait::Whole); }

 private:
  enum class Wait {
    Whole,  // until the run has ended
    Grace,  // STOP_GRACE at most
    None,
  };

  void stop(Wait wait) {
    if (!thread_.joinable()) return;
    {
      const std::lock_guard lock(state_->mutex);
      state_->stop = true;
      state_->queue.clear();
    }
    state_->halt = true;
    state_->changed.notify_all();
    current_.reset();
    names_.clear();
    bool ended = finished(*state_);
    while (!ended && wait != Wait::None) {
      {
        const py::gil_scoped_release release;
        std::unique_lock lock(state_->mutex);
        ended =
            state_->changed.wait_for(lock, wait == Wait::Grace ? STOP_GRACE : SIGNAL_CHECK_INTERVAL,
                                     [this] { return state_->finished; });
      }
      if (wait == Wait::Grace) break;
      if (!ended && PyErr_CheckSignals() != 0) {
        leave();
        throw py::error_already_set();
      }
    }
    if (ended) {
      const py::gil_scoped_release release;
      thread_.join();
    } else {
      leave();
    }
  }

  // Leaves the run to end in the background: it has seen the stop flag, or will, and ends
  // without handing out a block more.
  void leave() {
    Abandoned& a = abandoned();
    const std::lock_guard lock(a.mutex);
    a.runs.emplace_back(state_, std::move(thread_));
  }

  static void produce(std::uint64_t count, const corvane::Options& options,
                      const std::shared_ptr<RunState>& state) {
    std::optional<corvane::Error> error;
    try {
      error = corvane::generate(count, options, [&state](const corvane::Block& block) {
        OwnedBlock owned = copy_of(block);
        std::unique_lock lock(state->mutex);
        state->changed.wait(lock,
                            [&state] { return state->stop || state->queue.size() < QUEUE_BLOCKS; });
        if (state->stop) return false;
        state->queue.push_back(std::move(owned));
        lock.unlock();
        state->changed.notify_all();
        return true;
      });
    } catch (const std::bad_alloc&) {
      error = corvane::Error(corvane::Error::Kind::OutOfMemory,
                             "out of memory: cannot hold a block of records");
    } catch (const std::exception& e) {
      error = corvane::Error(corvane::Error::Kind::Other, e.what());
    }
    {
      const std::lock_guard lock(state->mutex);
      state->finished = true;
      state->error = std::move(error);
    }
    state->changed.notify_all();
    // Last, so that a joined run is never counted.
    const std::lock_guard lock(runs_mutex);
    --live_runs;
  }

  // The next block, or none at the end; raises the run's error, or the signal handler's.
  bool next_block() {
    for (;;) {
      bool got = false;
      bool end = false;
      {
        const py::gil_scoped_release release;
        std::unique_lock lock(state_->mutex);
        state_->changed.wait_for(lock, SIGNAL_CHECK_INTERVAL,
                                 [this] { return !state_->queue.empty() || state_->finished; });
        if (!state_->queue.empty()) {
          current_ = std::move(state_->queue.front());
          state_->queue.pop_front();
          got = true;
        } else if (state_->finished) {
          end = true;
        }
      }
      if (got) state_->changed.notify_all();
      // Ctrl-C: the run stops, and the KeyboardInterrupt goes to the caller.
      if (PyErr_CheckSignals() != 0) {
        stop(Wait::Grace);
        throw py::error_already_set();
      }
      if (got) return true;
      if (end) {
        std::optional<corvane::Error> error;
        {
          const std::lock_guard lock(state_->mutex);
          error = state_->error;
        }
        close();
        if (error && error->kind() != corvane::Error::Kind::Stopped) raise(*error, options_);
        return false;
      }
    }
  }

  // Calls take(block, i) for up to `limit` records from the current and following blocks.
  template <class Take>
  void read(std::optional<std::uint64_t> limit, const Take& take) {
    std::uint64_t left = limit.value_or(UINT64_MAX);
    while (left > 0) {
      if (!current_ || at_ == current_->size) {
        current_.reset();
        at_ = 0;
        if (!thread_.joinable() || !next_block()) return;
      }
      while (left > 0 && at_ < current_->size) {
        take(*current_, at_++);
        --left;
      }
    }
  }

  py::object name(std::string_view text) {
    if (auto it = names_.find(text); it != names_.end()) return it->second.second;
    py::str s = decoded(text);
    if (names_.size() < NAME_CACHE_LIMIT) {
      // The key views the string the entry itself holds.
      auto owned = std::make_unique<std::string>(text);
      const std::string_view key = *owned;
      names_.emplace(key, std::make_pair(std::move(owned), s));
    }
    return s;
  }

  corvane::Options options_;
  std::shared_ptr<RunState> state_;
  std::thread thread_;
  std::optional<OwnedBlock> current_;
  std::size_t at_ = 0;
  std::unordered_map<std::string_view, std::pair<std::unique_ptr<std::string>, py::object>> names_;
};

// At the interpreter's exit: stops every run and waits for each to end, so that none is still
// at work while the process takes down what they use.
void stop_all() {
  std::vector<std::pair<std::shared_ptr<RunState>, std::thread>> runs;
  std::vector<std::shared_ptr<RunState>> states;
  {
    Abandoned& a = abandoned();
    const std::lock_guard lock(a.mutex);
    runs.swap(a.runs);
    for (const auto& weak : a.all) {
      if (auto state = weak.lock()) states.push_back(std::move(state));
    }
  }
  const py::gil_scoped_release release;
  for (const auto& state : states) {
    {
      const std::lock_guard lock(state->mutex);
      state->stop = true;
      state->queue.clear();
    }
    state->halt = true;
    state->changed.notify_all();
  }
  for (auto& run : runs) run.second.join();
  for (const auto& state : states) {
    std::unique_lock lock(state->mutex);
    state->changed.wait(lock, [&state] { return state->finished; });
  }
}

}  // namespace

PYBIND11_MODULE(_corvane, m) {
  m.doc() = "corvane's compiled core; use the corvane package instead.";
  m.attr("__version__") = corvane::version();

  py::class_<Run>(m, "Run")
      .def(py::init([](std::uint64_t count, bool records, std::optional<std::uint64_t> seed,
                       std::vector<std::string> names, std::optional<std::string> names_file,
                       std::vector<std::string> domains, std::optional<std::string> domains_file,
                       bool reserved_domains, bool ascii, std::uint64_t min_length,
                       std::uint64_t max_length, std::vector<std::string> exclude,
                       std::string name_model, std::string distinct,
                       std::optional<std::uint64_t> threads, std::optional<std::uint64_t> memory,
                       std::uint64_t shard_index, std::uint64_t shard_count) {
             corvane::Options options;
             options.records = records;
             options.seed = seed;
             options.names = std::move(names);
             options.names_file = std::move(names_file);
             options.domains = std::move(domains);
             options.domains_file = std::move(domains_file);
             options.reserved_domains = reserved_domains;
             options.ascii = ascii;
             options.min_length = min_length;
             options.max_length = max_length;
             options.exclude = std::move(exclude);
             options.name_model = std::move(name_model);
             options.distinct = std::move(distinct);
             options.threads = threads;
             options.memory = memory;
             options.shard_index = shard_index;
             options.shard_count = shard_count;
             return std::make_unique<Run>(count, std::move(options));
           }),
           py::arg("count"), py::kw_only(), py::arg("records"), py::arg("seed"), py::arg("names"),
           py::arg("names_file"), py::arg("domains"), py::arg("domains_file"),
           py::arg("reserved_domains"), py::arg("ascii"), py::arg("min_length"),
           py::arg("max_length"), py::arg("exclude"), py::arg("name_model"), py::arg("distinct"),
           py::arg("threads"), py::arg("memory"), py::arg("shard_index"), py::arg("shard_count"))
      .def("emails", &Run::emails, py::arg("limit") = py::none(),
           "Up to `limit` addresses (all that remain with None); [] at the end.")
      .def("columns", &Run::columns, py::arg("limit") = py::none(),
           "Up to `limit` records as (emails, first_names, last_names) lists.")
      .def("rows", &Run::rows, py::arg("limit") = py::none(),
           "Up to `limit` records as (email, first_name, last_name) tuples.")
      .def("close", &Run::close, "Stops the run; safe to call again.");

  m.def("stop_all", &stop_all,
        "Stops every run and waits for each to end (at the interpreter's exit).");
}
