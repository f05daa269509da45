// corvane's Node.js addon: the binding over the public face (include/corvane/corvane.hpp).
//
// A run is one corvane::generate call on a thread of its own. Each block it hands over is
// turned there into what JavaScript makes its objects from fastest: the addresses as one
// string, one a line (split on the main thread by the engine itself), and the first and last
// names as indexes into a table of names that the JavaScript side keeps, so that a name is one
// string however many records carry it. A few such blocks wait at most; past that the run's
// thread waits in its block function, so a caller that stops pulling holds the run where it
// stands. The main thread only takes a waiting block and makes its objects, and is told
// through a thread-safe function when one is there. Errors become JavaScript errors here, with
// the kind of the core's error, and index.js gives them their codes.

#include <napi.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "corvane/corvane.hpp"

namespace {

// Blocks made ready for JavaScript ahead of it.
constexpr std::size_t QUEUE_DEPTH = 4;
// Distinct first and last names kept in a run's table; names past that come with their block.
constexpr std::uint32_t NAME_TABLE_LIMIT = 1u << 16;
// A name index with this bit is one of the block's own names.
constexpr std::uint32_t BLOCK_NAME = 1u << 31;

// A block as the main thread takes it.
struct Ready {
  std::size_t size = 0;
  std::string emails;  // one a line, without a last newline
  bool ascii = true;
  std::vector<std::uint32_t> first_names;  // indexes, empty without names
  std::vector<std::uint32_t> last_names;
  std::vector<std::string> new_names;    // added to the table, in index order
  std::vector<std::string> block_names;  // for this block only (the table is full)
};

bool is_ascii(const char* bytes, std::size_t size) {
  std::uint64_t high = 0;
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes + i, 8);
    high |= word;
  }
  for (; i < size; ++i) high |= static_cast<unsigned char>(bytes[i]);
  return (high & 0x8080808080808080ull) == 0;
}

// The names the run has handed to JavaScript, by the index JavaScript finds them at.
class NameTable {
 public:
  std::uint32_t index(std::string_view name, Ready& ready) {
    if (auto it = index_.find(name); it != index_.end()) return it->second;
    if (index_.size() >= NAME_TABLE_LIMIT) {
      ready.block_names.emplace_back(name);
      return BLOCK_NAME | static_cast<std::uint32_t>(ready.block_names.size() - 1);
    }
    const auto at = static_cast<std::uint32_t>(index_.size());
    const std::string& kept = names_.emplace_back(name);
    index_.emplace(kept, at);
    ready.new_names.emplace_back(name);
    return at;
  }

 private:
  std::deque<std::string> names_;  // stable, for the views the map holds
  std::unordered_map<std::string_view, std::uint32_t> index_;
};

Ready make_ready(const corvane::Block& block, bool names, NameTable& table) {
  Ready ready;
  const std::size_t n = block.size();
  ready.size = n;
  const corvane::Column& emails = block.emails();
  if (n > 0) {
    const char* bytes = emails.bytes + emails.offsets[0];
    const std::size_t size = emails.offsets[n] - emails.offsets[0];
    ready.ascii = is_ascii(bytes, size);
    ready.emails.resize(size + n - 1);
    char* out = ready.emails.data();
    for (std::size_t i = 0; i < n; ++i) {
      const std::string_view email = emails[i];
      std::memcpy(out, email.data(), email.size());
      out += email.size();
      if (i + 1 < n) *out++ = '\n';
    }
  }
  if (names) {
    ready.first_names.resize(n);
    ready.last_names.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      ready.first_names[i] = table.index(block.first_name(i), ready);
      ready.last_names[i] = table.index(block.last_name(i), ready);
    }
  }
  return ready;
}

const char* kind_name(corvane::Error::Kind kind) {
  using Kind = corvane::Error::Kind;
  switch (kind) {
    case Kind::InvalidArgument:
      return "InvalidArgument";
    case Kind::NotFound:
      return "NotFound";
    case Kind::OutOfMemory:
      return "OutOfMemory";
    case Kind::Stopped:
      return "Stopped";
    case Kind::Io:
      return "Io";
    case Kind::Database:
      return "Database";
    case Kind::Other:
      break;
  }
  return "Other";
}

// The core's error as a JavaScript Error carrying its kind, system error number and file.
Napi::Error error_to_js(Napi::Env env, const corvane::Error& error) {
  Napi::Error js = Napi::Error::New(env, error.message());
  Napi::Object object = js.Value();
  object.Set("corvaneKind", kind_name(error.kind()));
  if (error.system_code() != 0) object.Set("systemCode", error.system_code());
  if (!error.path().empty()) object.Set("path", error.path());
  return js;
}

corvane::Error out_of_memory() {
  return corvane::Error(corvane::Error::Kind::OutOfMemory,
                        "out of memory: cannot hold a block of records");
}

// --- Options: index.js hands a checked object, integers as BigInts. ---

std::uint64_t to_u64(const Napi::Value& value, const char* key) {
  bool lossless = false;
  const std::uint64_t n = value.As<Napi::BigInt>().Uint64Value(&lossless);
  if (!lossless) throw Napi::RangeError::New(value.Env(), std::string(key) + " is out of range");
  return n;
}

std::vector<std::string> to_lines(const Napi::Value& value) {
  const auto array = value.As<Napi::Array>();
  std::vector<std::string> lines;
  lines.reserve(array.Length());
  for (std::uint32_t i = 0; i < array.Length(); ++i) {
    lines.push_back(array.Get(i).As<Napi::String>().Utf8Value());
  }
  return lines;
}

corvane::Options to_options(const Napi::Object& object) {
  corvane::Options options;
  auto has = [&object](const char* key) {
    return object.Has(key) && !object.Get(key).IsUndefined();
  };
  auto get = [&object](const char* key) { return object.Get(key); };
  auto string = [&](const char* key, std::string& to) {
    if (has(key)) to = get(key).As<Napi::String>().Utf8Value();
  };
  auto boolean = [&](const char* key, bool& to) {
    if (has(key)) to = get(key).As<Napi::Boolean>().Value();
  };
  auto u64 = [&](const char* key, std::uint64_t& to) {
    if (has(key)) to = to_u64(get(key), key);
  };
  auto optional_u64 = [&](const char* key, std::optional<std::uint64_t>& to) {
    if (has(key)) to = to_u64(get(key), key);
  };
  auto percent = [&](const char* key, std::optional<std::uint8_t>& to) {
    if (has(key)) to = static_cast<std::uint8_t>(get(key).As<Napi::Number>().Uint32Value());
  };
  optional_u64("seed", options.seed);
  if (has("names")) options.names = to_lines(get("names"));
  if (has("domains")) options.domains = to_lines(get("domains"));
  if (has("namesFile")) options.names_file = get("namesFile").As<Napi::String>().Utf8Value();
  if (has("domainsFile")) options.domains_file = get("domainsFile").As<Napi::String>().Utf8Value();
  boolean("reservedDomains", options.reserved_domains);
  boolean("ascii", options.ascii);
  u64("minLength", options.min_length);
  u64("maxLength", options.max_length);
  if (has("exclude")) options.exclude = to_lines(get("exclude"));
  string("nameModel", options.name_model);
  boolean("fast", options.fast);
  percent("wordlistPercent", options.wordlist_percent);
  percent("cachePercent", options.cache_percent);
  percent("markovPercent", options.markov_percent);
  u64("capacity", options.capacity);
  if (has("fpr")) options.fpr = get("fpr").As<Napi::Number>().DoubleValue();
  optional_u64("threads", options.threads);
  optional_u64("memory", options.memory);
  u64("shardIndex", options.shard_index);
  u64("shardCount", options.shard_count);
  string("format", options.format);
  string("table", options.table);
  string("sqlDialect", options.sql_dialect);
  string("distinct", options.distinct);
  return options;
}

// --- A run and the main thread's side of it. ---

class Run;
struct Worker;
void call_js(Napi::Env env, Napi::Function /*unused*/, Worker* worker, std::nullptr_t* /*data*/);
using Notify = Napi::TypedThreadSafeFunction<Worker, std::nullptr_t, call_js>;

// What the run's thread and the main thread share. It goes when both the Run object that
// JavaScript holds and the thread-safe function are done with it: the function is finalized
// once the run's thread has released it and every call it queued has been made, so no queued
// call can find the worker gone.
struct Worker {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Ready> queue;
  bool stop = false;              // the main thread wants no more blocks
  std::atomic<bool> halt{false};  // the same, for the generator (Options::stop)
  bool finished = false;          // generate has returned
  bool waiting = false;           // the main thread wants to be told of the next change
  std::optional<corvane::Error> error;

  // Main thread only.
  Run* owner = nullptr;
  std::thread thread;
  bool joined = false;
  bool referenced = false;  // whether the thread-safe function keeps the event loop going
  bool released = false;    // the thread-safe function has been finalized
  napi_env env = nullptr;
  Notify notify;
  Napi::FunctionReference waiter;

  // The event loop goes on for this run only while the main thread waits for it.
  void keep_loop(bool keep) {
    if (keep == referenced) return;
    referenced = keep;
    if (keep) {
      notify.Ref(env);
    } else {
      notify.Unref(env);
    }
  }

  // Sets the stop and lets the waiting blocks go.
  void request_stop() {
    {
      const std::lock_guard lock(mutex);
      stop = true;
      queue.clear();
    }
    halt = true;
    changed.notify_all();
  }

  // The thread has ended or ends within a fraction of a second (the stop is seen at once,
  // but a sort under way ends first).
  void join() {
    if (joined) return;
    thread.join();
    joined = true;
    napi_remove_env_cleanup_hook(env, at_exit, this);
  }

  // The thread-safe function is finalized: the worker goes now if the Run has gone.
  static void finalize(Napi::Env /*env*/, void* /*data*/, Worker* worker) {
    worker->released = true;
    if (worker->owner != nullptr) return;
    worker->join();
    delete worker;
  }

  // At the environment's end (the process exiting): the run stops and its thread ends before
  // the thread-safe function goes away (hooks run last added first, so this one before its).
  static void at_exit(void* data) {
    auto* worker = static_cast<Worker*>(data);
    worker->request_stop();
    if (!worker->joined) {
      worker->thread.join();
      worker->joined = true;
    }
  }
};

void produce(std::uint64_t count, corvane::Options options, bool names, Worker* worker,
             Notify notify) {
  NameTable table;
  std::optional<corvane::Error> error;
  options.stop = &worker->halt;
  try {
    error = corvane::generate(count, options, [&](const corvane::Block& block) {
      Ready ready = make_ready(block, names, table);
      std::unique_lock lock(worker->mutex);
      worker->changed.wait(lock, [&] { return worker->queue.size() < QUEUE_DEPTH || worker->stop; });
      if (worker->stop) return false;
      worker->queue.push_back(std::move(ready));
      const bool tell = std::exchange(worker->waiting, false);
      lock.unlock();
      worker->changed.notify_all();
      if (tell) notify.NonBlockingCall();
      return true;
    });
  } catch (const std::bad_alloc&) {
    error = out_of_memory();
  }
  {
    const std::lock_guard lock(worker->mutex);
    worker->finished = true;
    worker->error = std::move(error);
    worker->waiting = false;
  }
  worker->changed.notify_all();
  // Always told, so that the main thread joins the thread and lets a dropped run go.
  notify.NonBlockingCall();
  notify.Release();
}

class Run : public Napi::ObjectWrap<Run> {
 public:
  static Napi::Function define(Napi::Env env) {
    return DefineClass(env, "Run",
                       {InstanceMethod<&Run::take>("take"),
                        InstanceMethod<&Run::take_waiting>("takeWaiting"),
                        InstanceMethod<&Run::wait>("wait"), InstanceMethod<&Run::stop>("stop")});
  }

  // new Run(count: bigint, options: object, names: boolean): checked here, before any thread.
  explicit Run(const Napi::CallbackInfo& info) : Napi::ObjectWrap<Run>(info) {
    const Napi::Env env = info.Env();
    const std::uint64_t count = to_u64(info[0], "count");
    corvane::Options options = to_options(info[1].As<Napi::Object>());
    const bool names = info[2].As<Napi::Boolean>().Value();
    options.records = names;
    if (auto error = corvane::check(count, options)) throw error_to_js(env, *error);
    auto worker = std::make_unique<Worker>();
    worker->owner = this;
    worker->env = env;
    worker->notify = Notify::New(env, "corvane", 0, 1, worker.get(), &Worker::finalize);
    worker->notify.Unref(env);
    worker->thread =
        std::thread(produce, count, std::move(options), names, worker.get(), worker->notify);
    napi_add_env_cleanup_hook(env, Worker::at_exit, worker.get());
    worker_ = worker.release();
  }

  ~Run() override {
    worker_->owner = nullptr;
    worker_->waiter.Reset();
    worker_->request_stop();
    bool finished = false;
    {
      const std::lock_guard lock(worker_->mutex);
      finished = worker_->finished;
    }
    if (finished) worker_->join();
    // Otherwise the worker goes when the thread-safe function is finalized.
    if (worker_->released) delete worker_;
  }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // The next block if one is waiting: [emails, size, firstNames, lastNames, newNames,
  // blockNames] (the name fields undefined without names); undefined if none is there yet;
  // null at the end; throws the run's error.
  Napi::Value take(const Napi::CallbackInfo& info) { return take_one(info.Env(), false); }

  // The same, but waits for the next block on this thread (for callers that cannot wait).
  Napi::Value take_waiting(const Napi::CallbackInfo& info) { return take_one(info.Env(), true); }

  // wait(callback): false, and the callback is called once something has changed; true if a
  // block or the end is already there.
  Napi::Value wait(const Napi::CallbackInfo& info) {
    const Napi::Env env = info.Env();
    {
      const std::lock_guard lock(worker_->mutex);
      if (!worker_->queue.empty() || worker_->finished || worker_->stop) {
        return Napi::Boolean::New(env, true);
      }
      worker_->waiting = true;
    }
    worker_->waiter = Napi::Persistent(info[0].As<Napi::Function>());
    worker_->keep_loop(true);
    return Napi::Boolean::New(env, false);
  }

  Napi::Value stop(const Napi::CallbackInfo& info) {
    worker_->request_stop();
    return info.Env().Undefined();
  }

 private:
  Napi::Value take_one(Napi::Env env, bool wait_for_it) {
    std::optional<Ready> ready;
    {
      std::unique_lock lock(worker_->mutex);
      if (wait_for_it) {
        worker_->changed.wait(lock, [this] {
          return !worker_->queue.empty() || worker_->finished || worker_->stop;
        });
      }
      if (!worker_->queue.empty()) {
        ready = std::move(worker_->queue.front());
        worker_->queue.pop_front();
      } else if (!worker_->finished && !worker_->stop) {
        return env.Undefined();
      }
    }
    if (!ready) {
      if (!worker_->finished) return env.Null();  // stopped by this side
      worker_->join();
      if (worker_->error && worker_->error->kind() != corvane::Error::Kind::Stopped) {
        throw error_to_js(env, *worker_->error);
      }
      return env.Null();
    }
    worker_->changed.notify_all();
    return block_to_js(env, *ready);
  }

  static Napi::Value block_to_js(Napi::Env env, const Ready& ready) {
    Napi::Array out = Napi::Array::New(env, 6);
    napi_value emails = nullptr;
    const napi_status status =
        ready.ascii ? napi_create_string_latin1(env, ready.emails.data(), ready.emails.size(), &emails)
                    : napi_create_string_utf8(env, ready.emails.data(), ready.emails.size(), &emails);
    NAPI_THROW_IF_FAILED(env, status, Napi::Value());
    out.Set(0u, Napi::Value(env, emails));
    out.Set(1u, Napi::Number::New(env, static_cast<double>(ready.size)));
    if (!ready.first_names.empty() || ready.size == 0) {
      out.Set(2u, indexes(env, ready.first_names));
      out.Set(3u, indexes(env, ready.last_names));
      out.Set(4u, strings(env, ready.new_names));
      out.Set(5u, strings(env, ready.block_names));
    }
    return out;
  }

  static Napi::Value indexes(Napi::Env env, const std::vector<std::uint32_t>& values) {
    auto array = Napi::Uint32Array::New(env, values.size());
    if (!values.empty()) std::memcpy(array.Data(), values.data(), values.size() * sizeof(values[0]));
    return array;
  }

  static Napi::Value strings(Napi::Env env, const std::vector<std::string>& values) {
    Napi::Array array = Napi::Array::New(env, values.size());
    for (std::uint32_t i = 0; i < values.size(); ++i) {
      array.Set(i, Napi::String::New(env, values[i]));
    }
    return array;
  }

  Worker* worker_ = nullptr;
};

void call_js(Napi::Env env, Napi::Function /*unused*/, Worker* worker, std::nullptr_t* /*data*/) {
  if (env == nullptr) return;  // the environment is ending; its cleanup hook has joined the thread
  bool finished = false;
  {
    const std::lock_guard lock(worker->mutex);
    finished = worker->finished;
  }
  if (worker->owner == nullptr) {
    if (finished) worker->join();
    return;
  }
  if (finished) worker->join();
  worker->keep_loop(false);
  if (worker->waiter.IsEmpty()) return;
  const Napi::Function waiter = worker->waiter.Value();
  worker->waiter.Reset();
  waiter.Call({});
}

// --- write(path, count, options) on a thread of libuv's pool. ---

class WriteWork : public Napi::AsyncWorker {
 public:
  WriteWork(Napi::Env env, std::string path, std::uint64_t count, corvane::Options options,
            std::shared_ptr<std::atomic<bool>> halt)
      : Napi::AsyncWorker(env, "corvane.write"),
        deferred_(Napi::Promise::Deferred::New(env)),
        path_(std::move(path)),
        count_(count),
        options_(std::move(options)),
        halt_(std::move(halt)) {
    options_.stop = halt_.get();
  }

  Napi::Promise promise() const { return deferred_.Promise(); }

  void Execute() override {
    try {
      error_ = corvane::write(path_, count_, options_);
    } catch (const std::bad_alloc&) {
      error_ = out_of_memory();
    }
  }

  void OnOK() override {
    const Napi::Env env = Env();
    const Napi::HandleScope scope(env);
    if (error_) {
      deferred_.Reject(error_to_js(env, *error_).Value());
    } else {
      deferred_.Resolve(env.Undefined());
    }
  }

 private:
  Napi::Promise::Deferred deferred_;
  std::string path_;
  std::uint64_t count_;
  corvane::Options options_;
  std::shared_ptr<std::atomic<bool>> halt_;
  std::optional<corvane::Error> error_;
};

// write(path: string, count: bigint, options: object) -> [promise, stop()]: checked here.
Napi::Value write(const Napi::CallbackInfo& info) {
  const Napi::Env env = info.Env();
  std::string path = info[0].As<Napi::String>().Utf8Value();
  const std::uint64_t count = to_u64(info[1], "count");
  corvane::Options options = to_options(info[2].As<Napi::Object>());
  if (auto error = corvane::check(count, options)) throw error_to_js(env, *error);
  auto halt = std::make_shared<std::atomic<bool>>(false);
  auto* work = new WriteWork(env, std::move(path), count, std::move(options), halt);
  const Napi::Promise promise = work->promise();
  const Napi::Function stop = Napi::Function::New(
      env, [halt](const Napi::CallbackInfo& call) {
        *halt = true;
        return call.Env().Undefined();
      },
      "stop");
  work->Queue();
  Napi::Array out = Napi::Array::New(env, 2);
  out.Set(0u, promise);
  out.Set(1u, stop);
  return out;
}

// check(count: bigint, options: object): throws the core's error.
Napi::Value check(const Napi::CallbackInfo& info) {
  const Napi::Env env = info.Env();
  const std::uint64_t count = to_u64(info[0], "count");
  const corvane::Options options = to_options(info[1].As<Napi::Object>());
  if (auto error = corvane::check(count, options)) throw error_to_js(env, *error);
  return env.Undefined();
}

Napi::Object init(Napi::Env env, Napi::Object exports) {
  exports.Set("Run", Run::define(env));
  exports.Set("write", Napi::Function::New(env, write, "write"));
  exports.Set("check", Napi::Function::New(env, check, "check"));
  exports.Set("version", Napi::String::New(env, corvane::version()));
  exports.Set("BLOCK_NAME", Napi::Number::New(env, BLOCK_NAME));
  return exports;
}

}  // namespace

NODE_API_MODULE(corvane, init)
