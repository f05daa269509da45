// Runs ended from outside: SIGINT and SIGTERM end the run with 130 or 143 and nothing more on
// standard error, SIGKILL cannot leave a partial file, and in every case the output target is
// exactly as it was and nothing is left beside it.

#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "cli/harness.hpp"

namespace corvane::testing {
namespace {

using Strings = std::vector<std::string>;

const std::string OLD_CONTENT = "old@example.org\nkept@example.org\n";

// Two names and one domain form about 6,000 addresses; a count in the millions then spends
// minutes in the top-up, making numbered fallbacks.
struct Lists {
  explicit Lists(const TempDir& dir)
      : names(dir.write("names.txt", "Anna Berg\nCarl Dahl\n")),
        domains(dir.write("domains.txt", "x.org\n")) {}
  std::string names;
  std::string domains;
};

enum class Phase { Chunks, TopUp };

struct Case {
  Phase phase;
  int signal_number;
  int exit_code;  // -1: ended by the signal itself
  // Parquet holds a row group's name columns until the group ends and writes its footer at
  // the commit; an interrupted file is still not put in place.
  bool parquet = false;
};

TEST(Interrupt, TargetUntouchedAndNothingLeftBehind) {
  const Case cases[] = {
      {Phase::Chunks, SIGINT, 130},       {Phase::Chunks, SIGTERM, 143},
      {Phase::TopUp, SIGINT, 130},        {Phase::TopUp, SIGTERM, 143},
      {Phase::TopUp, SIGKILL, -1},        {Phase::Chunks, SIGINT, 130, true},
      {Phase::TopUp, SIGTERM, 143, true},
  };
  for (const Case& c : cases) {
    const std::string label = std::string(c.phase == Phase::Chunks ? "chunks" : "top-up") + "/" +
                              std::to_string(c.signal_number) + (c.parquet ? "/parquet" : "");
    TempDir dir;
    const Lists lists(dir);
    const std::string out = dir.write("emails.txt", OLD_CONTENT);
    const Strings before = folder_entries(dir.path());
    TempDir logs;
    Strings args;
    if (c.phase == Phase::Chunks) {
      // Tens of millions of addresses from a large list: the chunks take seconds. They start
      // right after the line announcing them.
      args = {"-c", "20000000", "-n", std::string(CORVANE_DATA_DIR) + "/names-en.txt", "-o", out};
    } else {
      // Quiet: the sorted part is written while the top-up runs, so the output's new file
      // growing shows the top-up under way.
      args = {"-q", "-c", "2000000", "-n", lists.names, "-d", lists.domains, "-o", out};
    }
    if (c.parquet) args.insert(args.end(), {"--format", "parquet"});
    BackgroundRun run(args, logs.file("err.txt"));
    if (c.phase == Phase::Chunks) {
      ASSERT_TRUE(run.wait_for([&] { return run.err().find("Generating") != std::string::npos; }))
          << label << ": " << run.err();
    } else {
      ASSERT_TRUE(run.wait_for([&] { return run.unnamed_output_size(dir.path()).value_or(0) > 0; }))
          << label << ": " << run.err();
    }
    const std::string err_before = run.err();
    run.send(c.signal_number);
    const RunResult r = run.finish();
    if (c.exit_code < 0) {
      EXPECT_EQ(r.signal, c.signal_number) << label;
    } else {
      EXPECT_EQ(r.exit_code, c.exit_code) << label;
      // Nothing printed after the signal: no error line, no statistics.
      EXPECT_EQ(r.err, err_before) << label;
    }
    EXPECT_EQ(read_file(out), OLD_CONTENT) << label;
    EXPECT_EQ(folder_entries(dir.path()), before) << label;
  }
}

TEST(Interrupt, NoTargetIsCreatedByAnInterruptedRun) {
  TempDir dir;
  const Lists lists(dir);
  TempDir logs;
  BackgroundRun run(
      {"-q", "-c", "2000000", "-n", lists.names, "-d", lists.domains, "-o", dir.file("emails.txt")},
      logs.file("err.txt"));
  ASSERT_TRUE(run.wait_for([&] { return run.unnamed_output_size(dir.path()).value_or(0) > 0; }));
  run.send(SIGINT);
  EXPECT_EQ(run.finish().exit_code, 130);
  EXPECT_EQ(folder_entries(dir.path()), (Strings{"domains.txt", "names.txt"}));
}

TEST(Interrupt, OnATerminalTheBarIsErasedAndNothingFollows) {
  TempDir dir;
  const Lists lists(dir);
  // The run would take minutes; it is interrupted once it has drawn its bar. It runs in the
  // foreground (a shell starts background jobs with SIGINT ignored), in place of a shell
  // whose background child sends the signal.
  const std::string screen =
      run_in_terminal("sh -c \"( sleep 2; kill -INT \\$\\$ ) & exec " +
                      std::string(CORVANE_BINARY) + " -c 20000000 -n " + lists.names + " -d " +
                      lists.domains + " -o " + dir.file("emails.txt") + "\"; echo status=$?");
  const std::size_t status = screen.find("status=130");
  ASSERT_NE(status, std::string::npos) << screen;
  // The bar was drawn, then erased, and the erasing is the last the program wrote.
  const std::string before = screen.substr(0, status);
  ASSERT_NE(before.find("/20000000 ("), std::string::npos) << before;
  EXPECT_EQ(before.substr(before.size() - 5), "\r\x1b[2K") << before.substr(before.size() - 60);
  EXPECT_EQ(folder_entries(dir.path()), (Strings{"domains.txt", "names.txt"}));
}

}  // namespace
}  // namespace corvane::testing
