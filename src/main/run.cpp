#include "main/run.hpp"

#include <unistd.h>

#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "generator/base/random.hpp"
#include "library/pseudonym_run.hpp"
#include "library/run.hpp"
#include "main/cli.hpp"
#include "main/console.hpp"
#include "main/progress_display.hpp"
#include "main/run_stats.hpp"

namespace corvane {

RunFailure::RunFailure(const IoError& error)
    : exit_code(1), text("Error: " + error.diagnostic() + "\n") {}

RunFailure RunFailure::usage(std::string text) { return RunFailure(EXIT_USAGE, std::move(text)); }

namespace {

// The progress bar on standard error.
class ConsoleProgress final : public Progress {
 public:
  explicit ConsoleProgress(std::uint64_t total) : display_(ProgressDisplay::create(total)) {
    display_.set_style();
  }
  void start() override { display_.enable_steady_tick(PROGRESS_REDRAW_INTERVAL); }
  void set_position(std::uint64_t position) override { display_.set_position(position); }
  void finish() override { display_.finish_with_message(FINISH_MESSAGE); }
  bool is_finished() const override { return display_.is_finished(); }

 private:
  ProgressDisplay display_;
};

// Help and version go to standard output and end the run well; a usage error ends it with 2.
std::optional<RunFailure> answer(const ParseOutcome& parsed) {
  if (parsed.kind == ParseOutcome::Kind::UsageError) return RunFailure::usage(parsed.text);
  // Nothing else can be reported if this write fails; the exit status still tells.
  (void)write_all(STDOUT_FILENO, parsed.text);
  return std::nullopt;
}

}  // namespace

std::optional<RunFailure> run(int argc, const char* const* argv) {
  const ParseOutcome parsed = parse_arguments(std::vector<std::string>(argv + 1, argv + argc));
  if (parsed.kind != ParseOutcome::Kind::Run) return answer(parsed);
  const Args& args = parsed.args;
  if (!args.seed && !args.pseudonymize) {
    if (const std::error_code error = check_os_random()) {
      return RunFailure(
          1, "Error: cannot seed the random number generator: " + error.message() + "\n");
    }
  }
  const RunReport report{.say = [](std::string_view line) { eprintln(line); },
                         .progress = [](std::uint64_t total) -> std::unique_ptr<Progress> {
                           return std::make_unique<ConsoleProgress>(total);
                         }};
  auto failure = [](const IoError& error) -> RunFailure {
    if (error.code == ErrorCode::InvalidArgument) {
      return RunFailure::usage("error: " + error.message +
                               "\n\nFor more information, try '--help'.\n");
    }
    return error;
  };
  if (args.pseudonymize) {
    auto inputs = PseudonymInputs::open(*args.pseudonymize);
    if (!inputs.ok()) return failure(inputs.error());
    auto mapped = run_pseudonyms(args, inputs.value(), std::nullopt, {}, report);
    if (!mapped.ok()) return failure(mapped.error());
    return std::nullopt;
  }
  auto summary = run_records(args, {}, report);
  if (!summary.ok()) return failure(summary.error());
  if (args.stats) {
    print_stats({summary.value().addresses, summary.value().generation, args.capacity, args.fpr});
  }
  return std::nullopt;
}

}  // namespace corvane
