// The library's entry: the options checked as the command line checks them, the lists loaded
// by the same rules, and the run's own steps, writing each part's records to the caller's
// function in blocks instead of to a file.

#include "corvane/corvane.hpp"

#include <fmt/format.h>

#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "generator/base/parallel_for.hpp"
#include "generator/base/random.hpp"
#include "main/cli.hpp"
#include "main/lists.hpp"
#include "main/run_steps.hpp"
#include "output/destination.hpp"
#include "output/format.hpp"

namespace corvane {

namespace {

// The error kind a Stopped run's destination reports, told apart from real errors.
constexpr std::string_view STOPPED = "Stopped";

// Each record as its three fields, each a 4-byte length (in the machine's order) and its
// bytes: the blocks never leave the process, and a length, unlike a separator, holds any name.
class FieldsFormat final : public PersonFormat {
 public:
  explicit FieldsFormat(bool names) : names_(names) {}
  bool shows_names() const override { return names_; }
  void append_record(std::string& out, std::string_view email, std::string_view first,
                     std::string_view last, std::uint64_t /*row*/) const override {
    for (const std::string_view field : {email, first, last}) {
      const auto size = static_cast<std::uint32_t>(field.size());
      out.append(reinterpret_cast<const char*>(&size), sizeof size);
      out.append(field);
    }
  }

 private:
  bool names_;
};

// Hands each block to the caller's function as a Block; its `false`, or the stop flag set,
// stops the run.
class BlockDestination final : public Destination {
 public:
  BlockDestination(const BlockFunction& each_block, const std::atomic<bool>* stop)
      : each_block_(each_block), stop_(stop) {}

  std::optional<IoError> put(std::string_view bytes) override {
    ends_.clear();
    text_.clear();
    std::size_t at = 0;
    while (at < bytes.size()) {
      std::uint32_t size = 0;
      std::memcpy(&size, bytes.data() + at, sizeof size);
      at += sizeof size;
      text_.append(bytes.data() + at, size);
      at += size;
      ends_.push_back(static_cast<std::uint32_t>(text_.size()));
    }
    if (ends_.empty()) return std::nullopt;
    if ((stop_ != nullptr && stop_->load()) ||
        !each_block_(Block(ends_.data(), text_.data(), ends_.size() / 3))) {
      return IoError{0, std::string(STOPPED), "the run was stopped by its caller"};
    }
    return std::nullopt;
  }
  std::optional<IoError> commit() override { return std::nullopt; }

 private:
  const BlockFunction& each_block_;
  const std::atomic<bool>* stop_;
  std::vector<std::uint32_t> ends_;
  std::string text_;
};

// The options as command-line arguments, so that they are checked by the same rules and
// refused in the same words.
std::vector<std::string> arguments_of(std::uint64_t count, const Options& options) {
  std::vector<std::string> argv = {"--count", std::to_string(count), "--quiet"};
  auto add = [&argv](std::string name, std::string value) {
    argv.push_back(std::move(name));
    argv.push_back(std::move(value));
  };
  if (options.seed) add("--seed", std::to_string(*options.seed));
  if (options.names_file && options.names.empty()) add("--names", *options.names_file);
  if (options.domains_file && options.domains.empty()) add("--domains", *options.domains_file);
  if (options.reserved_domains) argv.push_back("--reserved-domains");
  if (options.ascii) argv.push_back("--ascii");
  add("--min-length", std::to_string(options.min_length));
  add("--max-length", std::to_string(options.max_length));
  add("--name-model", options.name_model);
  add("--distinct", options.distinct);
  if (options.fast) argv.push_back("--fast");
  if (options.wordlist_percent)
    add("--wordlist-percent", std::to_string(*options.wordlist_percent));
  if (options.cache_percent) add("--cache-percent", std::to_string(*options.cache_percent));
  if (options.markov_percent) add("--markov-percent", std::to_string(*options.markov_percent));
  add("--capacity", std::to_string(options.capacity));
  add("--fpr", fmt::format("{}", options.fpr));
  if (options.threads) add("--threads", std::to_string(*options.threads));
  if (options.memory) add("--memory", std::to_string(*options.memory));
  if (options.shard_count != 1 || options.shard_index != 0) {
    add("--shard", std::to_string(options.shard_index) + "/" + std::to_string(options.shard_count));
  }
  if (options.records) add("--format", "csv");
  return argv;
}

// "error: invalid value ...\n\nFor more information, try '--help'.\n" -> "invalid value ...".
std::string usage_message(std::string text) {
  if (text.starts_with("error: ")) text.erase(0, 7);
  if (const std::size_t end = text.find("\n\n"); end != std::string::npos) text.resize(end);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

Error error_of(const IoError& error) {
  if (error.kind == STOPPED) return Error(Error::Kind::Stopped, error.message);
  if (error.kind == "NotFound") return Error(Error::Kind::NotFound, error.display());
  if (error.kind == "OutOfMemory") return Error(Error::Kind::OutOfMemory, error.message);
  return Error(Error::Kind::Other, error.display());
}

// A names or domains file that cannot be read, whatever the reason (missing, a folder, not
// allowed): NotFound, as the public face promises.
Error list_error(const IoError& error) {
  if (error.kind == "OutOfMemory") return Error(Error::Kind::OutOfMemory, error.message);
  return Error(Error::Kind::NotFound, error.display());
}

// A RunFailure's text: "Error: <diagnostic>\n" or a usage error.
Error error_of(const RunFailure& failure) {
  if (failure.exit_code == EXIT_USAGE) {
    return Error(Error::Kind::InvalidArgument, usage_message(failure.text));
  }
  std::string text = failure.text;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  const bool memory = text.find("OutOfMemory") != std::string::npos;
  return Error(memory ? Error::Kind::OutOfMemory : Error::Kind::Other, std::move(text));
}

std::optional<Error> run_library(std::uint64_t count, const Options& options,
                                 const BlockFunction& each_block) {
  const ParseOutcome parsed = parse_arguments(arguments_of(count, options));
  if (parsed.kind != ParseOutcome::Kind::Run) {
    return Error(Error::Kind::InvalidArgument, usage_message(parsed.text));
  }
  const Args& args = parsed.args;
  if (!args.seed) {
    if (const std::error_code error = check_os_random()) {
      return Error(Error::Kind::Other,
                   "cannot seed the random number generator: " + error.message());
    }
  }
  // A list that cannot be read is an error here: the command line's fallback to the built-in
  // lists would hide it from a caller who cannot see its warning.
  const HostForm host_form = args.ascii ? HostForm::Ascii : HostForm::Unicode;
  GivenLists given;
  if (!options.names.empty()) {
    given.names = names_from_lines(options.names).entries;
  } else if (args.names) {
    auto loaded = load_names(*args.names);
    if (!loaded.ok()) return list_error(loaded.error());
    given.names = std::move(loaded.value().entries);
  }
  if (!options.domains.empty()) {
    given.domains = domains_from_lines(options.domains, host_form).entries;
  } else if (args.domains) {
    auto loaded = load_domains(*args.domains, host_form);
    if (!loaded.ok()) return list_error(loaded.error());
    given.domains = std::move(loaded.value().entries);
  }
  if (given.names && given.names->empty()) given.names.reset();
  if (given.domains && given.domains->empty()) {
    return Error(Error::Kind::InvalidArgument, "no line of the domains list is a host name");
  }
  if (args.threads) set_pool_threads(static_cast<std::size_t>(*args.threads));
  auto excluded = std::make_shared<ExcludedSet>(args.distinct);
  for (const std::string& address : options.exclude) (void)excluded->add_line(address);
  excluded->finish();

  auto generator = build_generator(args, std::move(excluded), options.records, std::move(given));
  if (!generator.ok()) return error_of(generator.error());
  auto run_plan = plan_run(args, generator.value(), options.records);
  if (!run_plan.ok()) return error_of(run_plan.error());
  Output output;
  output.format = std::make_unique<FieldsFormat>(options.records);
  output.destination = std::make_unique<BlockDestination>(each_block, options.stop);
  generator.value().with_stop(options.stop);
  if (auto error = make_parts(args, generator.value(), run_plan.value(), output)) {
    return error_of(*error);
  }
  return std::nullopt;
}

}  // namespace

std::optional<Error> generate(std::uint64_t count, const Options& options,
                              const BlockFunction& each_block) {
  try {
    return run_library(count, options, each_block);
  } catch (const std::bad_alloc&) {
    return Error(Error::Kind::OutOfMemory,
                 "out of memory: the run needs more memory than the system can give");
  } catch (const std::length_error&) {
    return Error(Error::Kind::OutOfMemory,
                 "out of memory: the run needs a larger block of memory than the system can give");
  }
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

const char* version() { return CORVANE_VERSION; }

}  // namespace corvane
