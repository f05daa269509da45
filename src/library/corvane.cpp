// The library's entry: the public options turned into the run's options record, checked by the
// one check every face meets, the lists loaded by the same rules, and the run made by the same
// steps as the command line's, its records handed to the caller's function as columns or
// written to a file.

#include "corvane/corvane.hpp"

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "library/lists.hpp"
#include "library/option_check.hpp"
#include "library/option_table.hpp"
#include "library/pseudonym_run.hpp"
#include "library/run.hpp"
#include "output/destination.hpp"
#include "output/format.hpp"
#include "output/output_file.hpp"

namespace corvane {

namespace {

// Each block as three columns in one string: the record count, then the offsets of the
// email, first name and last name columns (count + 1 each, from the start of the bytes), then
// the bytes of the three columns one after another. The destination hands out views into it,
// so a record is copied once, from the list into the block.
class ColumnsFormat final : public Format {
 public:
  explicit ColumnsFormat(bool names) : names_(names) {}
  bool shows_names() const override { return names_; }

  void append(std::string& out, const Records& records, std::size_t begin, std::size_t end,
              std::uint64_t /*first_row*/) const override {
    const AddressList& list = records.list;
    const AddressRef* refs = list.refs().data();
    const std::size_t n = end - begin;
    std::vector<std::pair<std::string_view, std::string_view>> names(n);
    std::size_t email_bytes = 0;
    std::size_t name_bytes = 0;
    for (std::size_t i = 0; i < n; ++i) {
      email_bytes += Records::email_bytes(list, refs[begin + i]);
      names[i] = records.names_of(refs[begin + i]);
      name_bytes += names[i].first.size() + names[i].second.size();
    }
    const std::size_t words = 1 + 3 * (n + 1);
    const std::size_t at = out.size();
    out.resize(at + words * sizeof(std::uint32_t) + email_bytes + name_bytes);
    auto* head = reinterpret_cast<std::uint32_t*>(out.data() + at);
    char* bytes = out.data() + at + words * sizeof(std::uint32_t);
    head[0] = static_cast<std::uint32_t>(n);
    std::uint32_t* emails = head + 1;
    std::uint32_t* firsts = emails + (n + 1);
    std::uint32_t* lasts = firsts + (n + 1);
    std::uint32_t offset = 0;
    for (std::size_t i = 0; i < n; ++i) {
      emails[i] = offset;
      const char* stop = records.email(refs[begin + i], bytes + offset);
      offset = static_cast<std::uint32_t>(stop - bytes);
    }
    emails[n] = offset;
    for (auto [column, second] : {std::pair{firsts, false}, std::pair{lasts, true}}) {
      for (std::size_t i = 0; i < n; ++i) {
        column[i] = offset;
        const std::string_view name = second ? names[i].second : names[i].first;
        if (!name.empty()) std::memcpy(bytes + offset, name.data(), name.size());
        offset += static_cast<std::uint32_t>(name.size());
      }
      column[n] = offset;
    }
  }

 private:
  bool names_;
};

// Hands each block to the caller's function as a Block of views; its `false`, or the stop
// flag set, stops the run.
class BlockDestination final : public Destination {
 public:
  BlockDestination(const BlockFunction& each_block, const std::atomic<bool>* stop)
      : each_block_(each_block), stop_(stop) {}

  std::optional<IoError> put(std::string_view bytes) override {
    if (bytes.empty()) return std::nullopt;
    const auto* head = reinterpret_cast<const std::uint32_t*>(bytes.data());
    const std::size_t n = head[0];
    if (n == 0) return std::nullopt;
    const std::uint32_t* emails = head + 1;
    const char* data = bytes.data() + (1 + 3 * (n + 1)) * sizeof(std::uint32_t);
    const Block block(n, {emails, data}, {emails + (n + 1), data}, {emails + 2 * (n + 1), data});
    if ((stop_ != nullptr && stop_->load()) || !each_block_(block)) return IoError::stopped();
    return std::nullopt;
  }
  std::optional<IoError> commit() override { return std::nullopt; }

 private:
  const BlockFunction& each_block_;
  const std::atomic<bool>* stop_;
};

Error::Kind kind_of(ErrorCode code) {
  switch (code) {
    case ErrorCode::InvalidArgument:
      return Error::Kind::InvalidArgument;
    case ErrorCode::NotFound:
      return Error::Kind::NotFound;
    case ErrorCode::OutOfMemory:
      return Error::Kind::OutOfMemory;
    case ErrorCode::Stopped:
      return Error::Kind::Stopped;
    case ErrorCode::Io:
      return Error::Kind::Io;
    case ErrorCode::Database:
      return Error::Kind::Database;
  }
  return Error::Kind::Other;
}

Error error_of(const IoError& error) {
  return Error(kind_of(error.code), error.display(), error.os_code);
}

// A names or domains file that cannot be read, whatever the reason (missing, a folder, not
// allowed): NotFound, as the public face promises.
Error list_error(const IoError& error, const std::string& path) {
  if (error.code == ErrorCode::OutOfMemory) return error_of(error);
  return Error(Error::Kind::NotFound, error.display(), error.os_code, path);
}

// The public options as the run's options record, checked by the one check every face meets;
// with `pseudonyms`, for a run of keyed pseudonyms of values and a key handed over.
Expected<RunOptions> run_options_of(std::uint64_t count, const Options& options,
                                    bool pseudonyms = false) {
  RunOptions run;
  static_cast<Options&>(run) = options;
  run.count = count;
  if (pseudonyms) {
    run.pseudonymize = "(values)";
    run.key_given = true;
  }
  run.quiet = true;
  // Lists given as lines win over files.
  if (!options.names.empty()) run.names_file.reset();
  if (!options.domains.empty()) run.domains_file.reset();
  if (auto error = check_options(run)) return error_of(*error);
  return run;
}

// The lists of the options loaded here: a list that cannot be read is an error, where the
// command line's fallback to the built-in lists would hide it from a caller who cannot see
// its warning.
Expected<GivenLists> lists_of(const Options& options, const RunOptions& run) {
  const HostForm host_form = run.ascii ? HostForm::Ascii : HostForm::Unicode;
  GivenLists given;
  if (!options.names.empty()) {
    given.names = names_from_lines(options.names).entries;
  } else if (run.names_file) {
    auto loaded = load_names(*run.names_file);
    if (!loaded.ok()) return list_error(loaded.error(), *run.names_file);
    given.names = std::move(loaded.value().entries);
  }
  if (!options.domains.empty()) {
    given.domains = domains_from_lines(options.domains, host_form).entries;
  } else if (run.domains_file) {
    auto loaded = load_domains(*run.domains_file, host_form);
    if (!loaded.ok()) return list_error(loaded.error(), *run.domains_file);
    given.domains = std::move(loaded.value().entries);
  }
  if (given.names && given.names->empty()) given.names.reset();
  if (given.domains && given.domains->empty()) {
    return Error(Error::Kind::InvalidArgument, "no line of the domains list is a host name");
  }
  return given;
}

// The worker pool is the process's: its size may change only while no call runs in it, as
// resizing it replaces the pool a running call works in.
class RunningCall {
 public:
  static Expected<std::shared_ptr<RunningCall>> enter(std::optional<std::uint64_t>& threads) {
    const std::lock_guard lock(mutex_);
    if (threads && threads == pool_threads_) threads.reset();
    if (threads) {
      if (live_ > 0) {
        return Error(Error::Kind::InvalidArgument,
                     "the number of threads cannot change while another corvane run is going");
      }
      pool_threads_ = threads;
    }
    ++live_;
    return std::shared_ptr<RunningCall>(new RunningCall());
  }
  ~RunningCall() {
    const std::lock_guard lock(mutex_);
    --live_;
  }

 private:
  RunningCall() = default;
  static inline std::mutex mutex_;
  static inline std::size_t live_ = 0;
  static inline std::optional<std::uint64_t> pool_threads_;
};

// The run of `run` (checked; made from `options`) to `output`.
std::optional<Error> run_to(RunOptions run, const Options& options, Output output) {
  auto call = RunningCall::enter(run.threads);
  if (!call.ok()) return call.error();
  auto lists = lists_of(options, run);
  if (!lists.ok()) return lists.error();
  RunInputs inputs{
      .lists = std::move(lists.value()), .output = std::move(output), .stop = options.stop};
  auto summary = run_records(run, std::move(inputs), {});
  if (!summary.ok()) return error_of(summary.error());
  return std::nullopt;
}

// bad_alloc and length_error from the containers, as the errors they are.
template <class Call>
std::optional<Error> guarded(const Call& call) {
  try {
    return call();
  } catch (const std::bad_alloc&) {
    return Error(Error::Kind::OutOfMemory,
                 "out of memory: the run needs more memory than the system can give");
  } catch (const std::length_error&) {
    return Error(Error::Kind::OutOfMemory,
                 "out of memory: the run needs a larger block of memory than the system can give");
  }
}

}  // namespace

std::optional<Error> check(std::uint64_t count, const Options& options) {
  return guarded([&]() -> std::optional<Error> {
    auto run = run_options_of(count, options);
    if (!run.ok()) return run.error();
    return std::nullopt;
  });
}

std::optional<Error> generate(std::uint64_t count, const Options& options,
                              const BlockFunction& each_block) {
  return guarded([&]() -> std::optional<Error> {
    auto run = run_options_of(count, options);
    if (!run.ok()) return run.error();
    Output output;
    output.format = std::make_unique<ColumnsFormat>(options.records);
    output.destination = std::make_unique<BlockDestination>(each_block, options.stop);
    return run_to(std::move(run.value()), options, std::move(output));
  });
}

std::optional<Error> write(const std::string& path, std::uint64_t count, const Options& options) {
  return guarded([&]() -> std::optional<Error> {
    auto run = run_options_of(count, options);
    if (!run.ok()) return run.error();
    if (path.empty()) {
      return Error(Error::Kind::InvalidArgument,
                   "invalid value '' for '--output <OUTPUT>': a path must not be empty");
    }
    auto created = OutputFile::create(path);
    if (!created.ok()) return error_of(created.error());
    Output output;
    output.destination = std::make_unique<OutputFile>(std::move(created.value()));
    output.format =
        find_format(run.value().format)
            ->make(
                {.table = run.value().table,
                 .sql_dialect = run.value().resolved.sql_dialect,
                 .compression = run.value().resolved.compression.value_or(parquet::Codec::Snappy)});
    return run_to(std::move(run.value()), options, std::move(output));
  });
}

std::optional<Error> pseudonymize(const std::vector<std::string>& values, std::string_view key,
                                  const Options& options, const BlockFunction& each_block) {
  return guarded([&]() -> std::optional<Error> {
    Options with_names = options;
    with_names.records = true;
    auto run = run_options_of(0, with_names, true);
    if (!run.ok()) return run.error();
    auto call = RunningCall::enter(run.value().threads);
    if (!call.ok()) return call.error();
    auto lists = lists_of(options, run.value());
    if (!lists.ok()) return lists.error();
    Output output;
    output.format = std::make_unique<ColumnsFormat>(true);
    output.destination = std::make_unique<BlockDestination>(each_block, options.stop);
    RunInputs extras{
        .lists = std::move(lists.value()), .output = std::move(output), .stop = options.stop};
    PseudonymInputs inputs = PseudonymInputs::of(values);
    auto mapped = run_pseudonyms(run.value(), inputs, key, std::move(extras), {});
    if (!mapped.ok()) return error_of(mapped.error());
    return std::nullopt;
  });
}

Expected<std::vector<std::string>> emails(std::uint64_t count, const Options& options) {
  std::vector<std::string> out;
  try {
    out.reserve(static_cast<std::size_t>(count));
  } catch (const std::exception&) {
    return Error(Error::Kind::OutOfMemory, "out of memory: cannot hold the list of addresses");
  }
  auto error = generate(count, options, [&out](const Block& block) {
    for (std::size_t i = 0; i < block.size(); ++i) out.emplace_back(block.email(i));
    return true;
  });
  if (error) return *error;
  return out;
}

namespace {

OptionType type_of(const FaceField& field) {
  struct Type {
    OptionType operator()(std::monostate) const { return OptionType::Text; }
    OptionType operator()(bool Options::*) const { return OptionType::Flag; }
    OptionType operator()(std::uint64_t Options::*) const { return OptionType::Count; }
    OptionType operator()(std::optional<std::uint64_t> Options::*) const {
      return OptionType::OptionalCount;
    }
    OptionType operator()(std::optional<std::uint8_t> Options::*) const {
      return OptionType::Percent;
    }
    OptionType operator()(double Options::*) const { return OptionType::Rate; }
    OptionType operator()(std::string Options::*) const { return OptionType::Text; }
    OptionType operator()(std::optional<std::string> Options::*) const {
      return OptionType::OptionalText;
    }
  };
  return std::visit(Type{}, field);
}

const char* type_words(OptionType type) {
  switch (type) {
    case OptionType::Flag:
      return "true or false";
    case OptionType::Count:
      return "a whole number";
    case OptionType::OptionalCount:
      return "a whole number or nothing";
    case OptionType::Percent:
      return "a percentage (0 to 255) or nothing";
    case OptionType::Rate:
      return "a number";
    case OptionType::Text:
      return "a text";
    case OptionType::OptionalText:
      return "a text or nothing";
  }
  return "a value";
}

// Stores `value` in `field` where its type is the field's (a count in a rate too).
template <class Field>
bool store(Options& options, Field Options::*field, const OptionValue& value) {
  Field& target = options.*field;
  if constexpr (std::is_same_v<Field, bool> || std::is_same_v<Field, std::uint64_t> ||
                std::is_same_v<Field, std::string>) {
    if (const auto* given = std::get_if<Field>(&value)) {
      target = *given;
      return true;
    }
  } else if constexpr (std::is_same_v<Field, double>) {
    if (const auto* rate = std::get_if<double>(&value)) {
      target = *rate;
      return true;
    }
    if (const auto* count = std::get_if<std::uint64_t>(&value)) {
      target = static_cast<double>(*count);
      return true;
    }
  } else {
    using Value = typename Field::value_type;
    if (std::holds_alternative<std::monostate>(value)) {
      target.reset();
      return true;
    }
    if constexpr (std::is_same_v<Value, std::uint8_t>) {
      if (const auto* count = std::get_if<std::uint64_t>(&value); count && *count <= 255) {
        target = static_cast<std::uint8_t>(*count);
        return true;
      }
    } else if (const auto* given = std::get_if<Value>(&value)) {
      target = *given;
      return true;
    }
  }
  return false;
}

}  // namespace

std::vector<OptionName> option_names() {
  std::vector<OptionName> names;
  for (const OptionRow& row : option_rows()) {
    if (row.face.index() == 0) continue;
    names.push_back({row.face_name(), type_of(row.face), row.display()});
  }
  return names;
}

std::optional<Error> set_option(Options& options, std::string_view name, const OptionValue& value) {
  const OptionRow* row = find_face(name);
  if (row == nullptr) {
    return Error(Error::Kind::InvalidArgument, "no option is called '" + std::string(name) + "'");
  }
  const bool stored = std::visit(
      [&](auto field) {
        if constexpr (std::is_same_v<decltype(field), std::monostate>) {
          return false;
        } else {
          return store(options, field, value);
        }
      },
      row->face);
  if (stored) return std::nullopt;
  if (type_of(row->face) == OptionType::Percent && std::holds_alternative<std::uint64_t>(value)) {
    return Error(
        Error::Kind::InvalidArgument,
        invalid_value_message(row->display(), std::to_string(std::get<std::uint64_t>(value)),
                              "the percentage must lie between 0 and 255"));
  }
  return Error(Error::Kind::InvalidArgument,
               std::string(name) + " takes " + type_words(type_of(row->face)));
}

const char* version() { return CORVANE_VERSION; }

}  // namespace corvane
