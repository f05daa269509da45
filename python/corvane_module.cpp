// corvane._corvane: the Python binding over the public face (include/corvane/corvane.hpp).
//
// A run is one corvane::generate call on a thread of its own. Each block it makes is handed
// to the Python side as it stands: the run's thread waits in its block function until Python
// has turned the block's records into objects, so nothing is copied on the way and a caller
// that stops pulling holds the run where it stands. The Python side holds the GIL only while
// it makes a block's objects, and waits for the next block without it, looking for signals
// (Ctrl-C) between short waits. Errors become Python exceptions here and nowhere else.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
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

// How long the Python side waits before looking for signals again.
constexpr auto SIGNAL_CHECK_INTERVAL = std::chrono::milliseconds(50);
// How long a run stopped by Ctrl-C may take to end before Python goes on without it; it ends
// on its own soon after (the stop flag is seen within a fraction of a second, but a sort under
// way ends first), and the interpreter's exit waits for it.
constexpr auto STOP_GRACE = std::chrono::milliseconds(1000);
// First and last names repeat across records: up to this many distinct ones are shared as
// one Python string each.
constexpr std::size_t NAME_CACHE_LIMIT = 1 << 16;

// What the run's thread and the Python side share: the block the run waits on, until Python
// is done with it.
struct Handoff {
  std::mutex mutex;
  std::condition_variable changed;
  const corvane::Block* block = nullptr;
  bool stop = false;              // the Python side wants no more blocks
  std::atomic<bool> halt{false};  // the same, for the generator (Options::stop)
  bool finished = false;          // generate has returned
  std::optional<corvane::Error> error;
};

// Runs that Python stopped waiting for; the interpreter's exit waits for them.
std::mutex ending_mutex;
std::vector<std::shared_ptr<Handoff>> ending;

// The Python exception for a library error: a list that cannot be read is an OSError of its
// errno (FileNotFoundError for a missing file), with the file's name.
[[noreturn]] void raise(const corvane::Error& error) {
  using Kind = corvane::Error::Kind;
  switch (error.kind()) {
    case Kind::InvalidArgument:
      throw py::value_error(error.message());
    case Kind::OutOfMemory:
      PyErr_SetString(PyExc_MemoryError, error.message().c_str());
      throw py::error_already_set();
    case Kind::NotFound:
    case Kind::Io: {
      if (error.system_code() == 0) break;
      // OSError(errno, message, filename) is the subclass for that errno.
      const py::object os_error = py::reinterpret_borrow<py::object>(PyExc_OSError);
      const py::object exception =
          error.path().empty() ? os_error(error.system_code(), error.message())
                               : os_error(error.system_code(), error.message(), error.path());
      PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.ptr())), exception.ptr());
      throw py::error_already_set();
    }
    case Kind::Stopped:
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

void append(const py::list& list, const py::handle& item) {
  if (PyList_Append(list.ptr(), item.ptr()) != 0) throw py::error_already_set();
}

class Run {
 public:
  Run(std::uint64_t count, corvane::Options options) : handoff_(std::make_shared<Handoff>()) {
    options.stop = &handoff_->halt;
    thread_ = std::thread(produce, count, std::move(options), handoff_);
  }
  ~Run() { stop(Wait::None); }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  py::list emails(std::optional<std::uint64_t> limit) {
    py::list out;
    read(limit, [&out](const corvane::Block& block, std::size_t i) {
      append(out, decoded(block.email(i)));
    });
    return out;
  }

  py::tuple columns(std::optional<std::uint64_t> limit) {
    py::list emails;
    py::list firsts;
    py::list lasts;
    read(limit, [&](const corvane::Block& block, std::size_t i) {
      append(emails, decoded(block.email(i)));
      append(firsts, name(block.first_name(i)));
      append(lasts, name(block.last_name(i)));
    });
    return py::make_tuple(emails, firsts, lasts);
  }

  py::list rows(std::optional<std::uint64_t> limit) {
    py::list out;
    read(limit, [&](const corvane::Block& block, std::size_t i) {
      append(out, py::make_tuple(decoded(block.email(i)), name(block.first_name(i)),
                                 name(block.last_name(i))));
    });
    return out;
  }

  void close() { stop(Wait::Whole); }

 private:
  enum class Wait {
    Whole,  // until the run has ended
    Grace,  // STOP_GRACE at most
    None,
  };

  static void produce(std::uint64_t count, const corvane::Options& options,
                      const std::shared_ptr<Handoff>& handoff) {
    std::optional<corvane::Error> error;
    try {
      error = corvane::generate(count, options, [&handoff](const corvane::Block& block) {
        std::unique_lock lock(handoff->mutex);
        if (handoff->stop) return false;
        handoff->block = &block;
        handoff->changed.notify_all();
        handoff->changed.wait(lock, [&] { return handoff->block == nullptr || handoff->stop; });
        handoff->block = nullptr;
        return !handoff->stop;
      });
    } catch (const std::bad_alloc&) {
      error = corvane::Error(corvane::Error::Kind::OutOfMemory,
                             "out of memory: cannot hold a block of records");
    }
    const std::lock_guard lock(handoff->mutex);
    handoff->finished = true;
    handoff->error = std::move(error);
    handoff->changed.notify_all();
  }

  // Sets the stop, lets go of the block, and waits as `wait` says.
  void stop(Wait wait) {
    if (!thread_.joinable()) return;
    {
      const std::lock_guard lock(handoff_->mutex);
      handoff_->stop = true;
      handoff_->block = nullptr;
    }
    handoff_->halt = true;
    handoff_->changed.notify_all();
    block_ = nullptr;
    names_.clear();
    bool ended = false;
    while (wait != Wait::None) {
      {
        const py::gil_scoped_release release;
        std::unique_lock lock(handoff_->mutex);
        ended = handoff_->changed.wait_for(lock,
                                           wait == Wait::Grace ? STOP_GRACE : SIGNAL_CHECK_INTERVAL,
                                           [this] { return handoff_->finished; });
      }
      if (ended || wait == Wait::Grace) break;
      if (PyErr_CheckSignals() != 0) {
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

  // The run ends without Python: its thread goes on alone until it sees the stop.
  void leave() {
    thread_.detach();
    const std::lock_guard lock(ending_mutex);
    ending.push_back(handoff_);
  }

  // Waits for the next block (without the GIL); false at the run's end.
  bool next_block() {
    for (;;) {
      bool end = false;
      {
        const py::gil_scoped_release release;
        std::unique_lock lock(handoff_->mutex);
        handoff_->changed.wait_for(lock, SIGNAL_CHECK_INTERVAL, [this] {
          return handoff_->block != nullptr || handoff_->finished;
        });
        block_ = handoff_->block;
        end = block_ == nullptr && handoff_->finished;
      }
      if (PyErr_CheckSignals() != 0) {
        stop(Wait::Grace);
        throw py::error_already_set();
      }
      if (block_ != nullptr) return true;
      if (end) {
        std::optional<corvane::Error> error;
        {
          const std::lock_guard lock(handoff_->mutex);
          error = handoff_->error;
        }
        close();
        if (error && error->kind() != corvane::Error::Kind::Stopped) raise(*error);
        return false;
      }
    }
  }

  // Python is done with the block: the run goes on.
  void release_block() {
    {
      const std::lock_guard lock(handoff_->mutex);
      handoff_->block = nullptr;
    }
    handoff_->changed.notify_all();
    block_ = nullptr;
    at_ = 0;
  }

  template <class Take>
  void read(std::optional<std::uint64_t> limit, const Take& take) {
    std::uint64_t left = limit.value_or(UINT64_MAX);
    while (left > 0) {
      if (block_ == nullptr && (!thread_.joinable() || !next_block())) return;
      while (left > 0 && at_ < block_->size()) {
        take(*block_, at_++);
        --left;
      }
      if (at_ == block_->size()) release_block();
    }
  }

  py::object name(std::string_view text) {
    if (auto it = names_.find(text); it != names_.end()) return it->second.second;
    py::str s = decoded(text);
    if (names_.size() < NAME_CACHE_LIMIT) {
      auto owned = std::make_unique<std::string>(text);
      const std::string_view key = *owned;
      names_.emplace(key, std::make_pair(std::move(owned), s));
    }
    return s;
  }

  std::shared_ptr<Handoff> handoff_;
  std::thread thread_;
  const corvane::Block* block_ = nullptr;  // the block Python is reading, held by the run
  std::size_t at_ = 0;
  std::unordered_map<std::string_view, std::pair<std::unique_ptr<std::string>, py::object>> names_;
};

// At the interpreter's exit: the runs Python stopped waiting for have ended.
void wait_for_ending_runs() {
  std::vector<std::shared_ptr<Handoff>> runs;
  {
    const std::lock_guard lock(ending_mutex);
    runs.swap(ending);
  }
  const py::gil_scoped_release release;
  for (const auto& handoff : runs) {
    std::unique_lock lock(handoff->mutex);
    handoff->changed.wait(lock, [&handoff] { return handoff->finished; });
  }
}

const char* type_name(corvane::OptionType type) {
  switch (type) {
    case corvane::OptionType::Flag:
      return "flag";
    case corvane::OptionType::Count:
      return "count";
    case corvane::OptionType::OptionalCount:
      return "optional count";
    case corvane::OptionType::Percent:
      return "percent";
    case corvane::OptionType::Rate:
      return "rate";
    case corvane::OptionType::Text:
      return "text";
    case corvane::OptionType::OptionalText:
      return "optional text";
  }
  return "text";
}

py::dict option_types() {
  py::dict types;
  for (const corvane::OptionName& option : corvane::option_names()) {
    types[py::str(option.name)] = py::make_tuple(type_name(option.type), option.display);
  }
  return types;
}

// The options the Python side checked, by name, as the library's Options.
corvane::Options options_of(const py::dict& settings) {
  corvane::Options options;
  for (const auto& [key, item] : settings) {
    const auto name = key.cast<std::string>();
    corvane::OptionValue value;
    if (item.is_none()) {
      value = std::monostate{};
    } else if (py::isinstance<py::bool_>(item)) {
      value = item.cast<bool>();
    } else if (py::isinstance<py::int_>(item)) {
      value = item.cast<std::uint64_t>();
    } else if (py::isinstance<py::float_>(item)) {
      value = item.cast<double>();
    } else {
      value = item.cast<std::string>();
    }
    if (auto error = corvane::set_option(options, name, value)) raise(*error);
  }
  return options;
}

// Keyed pseudonyms of `values`, as three lists: made without the GIL, then turned into
// Python strings with it.
py::tuple pseudonymize(const std::vector<std::string>& values, const py::bytes& key,
                       corvane::Options options) {
  const std::string key_bytes = key;
  std::vector<std::string> emails;
  std::vector<std::string> firsts;
  std::vector<std::string> lasts;
  emails.reserve(values.size());
  firsts.reserve(values.size());
  lasts.reserve(values.size());
  std::optional<corvane::Error> error;
  {
    const py::gil_scoped_release release;
    error = corvane::pseudonymize(values, key_bytes, options, [&](const corvane::Block& block) {
      for (std::size_t i = 0; i < block.size(); ++i) {
        emails.emplace_back(block.email(i));
        firsts.emplace_back(block.first_name(i));
        lasts.emplace_back(block.last_name(i));
      }
      return true;
    });
  }
  if (error) raise(*error);
  py::list e;
  py::list f;
  py::list l;
  for (std::size_t i = 0; i < emails.size(); ++i) {
    append(e, decoded(emails[i]));
    append(f, decoded(firsts[i]));
    append(l, decoded(lasts[i]));
  }
  return py::make_tuple(e, f, l);
}

}  // namespace

PYBIND11_MODULE(_corvane, m) {
  m.doc() = "corvane's compiled core; use the corvane package instead.";
  m.attr("__version__") = corvane::version();

  py::class_<Run>(m, "Run")
      .def(py::init([](std::uint64_t count, bool records, std::vector<std::string> names,
                       std::vector<std::string> domains, std::vector<std::string> exclude,
                       std::uint64_t shard_index, std::uint64_t shard_count,
                       const py::dict& settings) {
             corvane::Options options = options_of(settings);
             options.records = records;
             options.names = std::move(names);
             options.domains = std::move(domains);
             options.exclude = std::move(exclude);
             options.shard_index = shard_index;
             options.shard_count = shard_count;
             // Bad options raise here, before any thread starts.
             if (auto error = corvane::check(count, options)) raise(*error);
             return std::make_unique<Run>(count, std::move(options));
           }),
           py::arg("count"), py::kw_only(), py::arg("records"), py::arg("names"),
           py::arg("domains"), py::arg("exclude"), py::arg("shard_index"), py::arg("shard_count"),
           py::arg("options"))
      .def("emails", &Run::emails, py::arg("limit") = py::none(),
           "Up to `limit` addresses (all that remain with None); [] at the end.")
      .def("columns", &Run::columns, py::arg("limit") = py::none(),
           "Up to `limit` records as (emails, first_names, last_names) lists.")
      .def("rows", &Run::rows, py::arg("limit") = py::none(),
           "Up to `limit` records as (email, first_name, last_name) tuples.")
      .def("close", &Run::close, "Stops the run; safe to call again.");

  m.def("options", &option_types,
        "The options taken by name: {name: (type, the command line's name for it)}.");

  m.def(
      "write",
      [](const std::string& path, std::uint64_t count, std::vector<std::string> names,
         std::vector<std::string> domains, std::vector<std::string> exclude,
         std::uint64_t shard_index, std::uint64_t shard_count, const py::dict& settings) {
        corvane::Options options = options_of(settings);
        options.names = std::move(names);
        options.domains = std::move(domains);
        options.exclude = std::move(exclude);
        options.shard_index = shard_index;
        options.shard_count = shard_count;
        std::optional<corvane::Error> error;
        {
          const py::gil_scoped_release release;
          error = corvane::write(path, count, options);
        }
        if (error) raise(*error);
      },
      py::arg("path"), py::arg("count"), py::kw_only(), py::arg("names"), py::arg("domains"),
      py::arg("exclude"), py::arg("shard_index"), py::arg("shard_count"), py::arg("options"),
      "Writes the records of the options to `path`, whole or not at all.");

  m.def(
      "pseudonymize",
      [](const std::vector<std::string>& values, const py::bytes& key,
         std::vector<std::string> names, std::vector<std::string> domains,
         std::vector<std::string> exclude, const py::dict& settings) {
        corvane::Options options = options_of(settings);
        options.names = std::move(names);
        options.domains = std::move(domains);
        options.exclude = std::move(exclude);
        return pseudonymize(values, key, std::move(options));
      },
      py::arg("values"), py::arg("key"), py::kw_only(), py::arg("names"), py::arg("domains"),
      py::arg("exclude"), py::arg("options"),
      "Keyed pseudonyms of `values` as (emails, first_names, last_names) lists.");

  m.def("stop_all", &wait_for_ending_runs,
        "Waits for the runs stopped by Ctrl-C to end (at the interpreter's exit).");
}
