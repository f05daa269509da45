#include "main/run.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "main/cli.hpp"

namespace corvane {
namespace {

struct Ended {
  std::optional<RunFailure> failure;
  std::string out;  // what went to standard output
};

// Runs in this process with standard output sent to a file, read back afterwards.
Ended run_in_process(std::vector<const char*> argv) {
  argv.insert(argv.begin(), "corvane");
  const std::string path = testing::TempDir() + "run_test_stdout.txt";
  const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int saved = ::dup(STDOUT_FILENO);
  ::dup2(file, STDOUT_FILENO);
  Ended ended{run(static_cast<int>(argv.size()), argv.data()), {}};
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ::close(file);
  std::ifstream in(path, std::ios::binary);
  ended.out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return ended;
}

// What the command line's outcome becomes: help and version on standard output and a success;
// a usage error returned, not printed, with status 2; neither exits the process.
TEST(Run, HelpVersionAndUsageErrorsReturnToTheEntryPoint) {
  const Ended help = run_in_process({"--help"});
  EXPECT_FALSE(help.failure);
  EXPECT_EQ(help.out, parse_arguments({"--help"}).text);

  const Ended version = run_in_process({"-V"});
  EXPECT_FALSE(version.failure);
  EXPECT_EQ(version.out, "corvane " CORVANE_VERSION "\n");

  const Ended bad = run_in_process({"-c", "-7"});
  ASSERT_TRUE(bad.failure);
  EXPECT_EQ(bad.failure->exit_code, EXIT_USAGE);
  EXPECT_EQ(bad.failure->text, parse_arguments({"-c", "-7"}).text);
  EXPECT_EQ(bad.out, "");
}

TEST(Run, AnErrorBecomesOneLineWithStatusOne) {
  const RunFailure failure(IoError::from_errno(ENOENT));
  EXPECT_EQ(failure.exit_code, 1);
  EXPECT_EQ(failure.text,
            "Error: Os { code: 2, kind: NotFound, message: \"No such file or directory\" }\n");
}

}  // namespace
}  // namespace corvane
