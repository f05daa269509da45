// Bad inputs and hostile environments: the program reports and exits with the right status,
// and never crashes, hangs or claims success after losing data.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "cli/harness.hpp"

namespace corvane::testing {
namespace {

// A folder any user may enter, with a copy of the program in it, for runs without root's
// privileges: the build folder itself may sit where that user cannot reach.
RunOptions unprivileged_in(const TempDir& dir) {
  chmod(dir.path().c_str(), 0777);
  RunOptions options;
  options.drop_root = true;
  options.binary = dir.file("corvane");
  std::filesystem::copy_file(CORVANE_BINARY, *options.binary);
  chmod(options.binary->c_str(), 0755);
  return options;
}

TEST(Faults, UnreadableListFilesFallBackToBuiltInLists) {
  TempDir dir;
  const RunOptions unprivileged = unprivileged_in(dir);
  const std::string names = dir.write("names.txt", "Anna Berg\n");
  const std::string domains = dir.write("domains.txt", "a.org\n");
  chmod(names.c_str(), 0);
  chmod(domains.c_str(), 0);
  const RunResult r = run_corvane({"-q", "-c", "5", "-n", names, "-d", domains}, unprivileged);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err,
            "Warning: Could not load names: Permission denied (os error 13). Using defaults.\n"
            "Warning: Could not load domains: Permission denied (os error 13). Using defaults.\n");
  EXPECT_EQ(lines_of(r.out).size(), 5u);
}

TEST(Faults, OutputWithoutWritePermission) {
  TempDir dir;
  const RunOptions unprivileged = unprivileged_in(dir);
  const std::string locked = dir.file("locked");
  mkdir(locked.c_str(), 0555);
  const RunResult r =
      run_corvane({"-q", "--stats", "-c", "100", "-o", locked + "/e.txt"}, unprivileged);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "Error: Os { code: 13, kind: PermissionDenied, message: \"Permission denied\" }\n");
}

TEST(Faults, NulBytesAndInvalidUtf8InLists) {
  TempDir dir;
  // A NUL byte is a control character: it stays in the names entry but never reaches an
  // address, and makes a domain no host name. The line that is not UTF-8 ends the list.
  const std::string names =
      dir.write("names.txt", std::string("An\0na Berg\nCarl Dahl\n\xc3\x28 Bad\nDora Eck\n", 37));
  const std::string domains =
      dir.write("domains.txt", std::string("a.o\0rg\nb.org\n\xff.org\nc.org\n", 25));
  const RunResult r =
      run_corvane({"-c", "200", "-n", names, "-d", domains, "--min-length", "1"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("Loaded 2 names and 1 domains\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("(not a host name: \"a.o\\u{0000}rg\")"), std::string::npos) << r.err;
  bool anna = false;
  for (const auto& line : lines_of(r.out)) {
    EXPECT_EQ(line.substr(line.rfind('@')), "@b.org");
    EXPECT_EQ(line.find('\0'), std::string::npos);
    EXPECT_EQ(line.find("dora"), std::string::npos);
    anna = anna || line.rfind("anna", 0) == 0;
  }
  EXPECT_TRUE(anna);
}

TEST(Faults, OneHugeNameLine) {
  TempDir dir;
  const std::string names = dir.write("names.txt", std::string(10 * 1024 * 1024, 'x') + "\n");
  const RunResult r = run_corvane({"-q", "-c", "50", "-n", names});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 50u);
  // User parts that hold the name are far too long; the initial and the fallbacks fit.
  for (const auto& line : lines) EXPECT_LE(line.rfind('@'), 30u) << line.substr(0, 40);
}

TEST(Faults, CountBeyondMemoryIsAnErrorBeforeAnyOutput) {
  TempDir dir;
  const RunResult r = run_corvane({"-q", "-c", "1000000000000000", "-o", dir.file("e.txt")});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(
      r.err.rfind("Error: Custom { kind: OutOfMemory, error: \"1000000000000000 addresses", 0), 0u)
      << r.err;
  EXPECT_EQ(read_file(dir.file("e.txt")), "");
  struct stat st {};
  EXPECT_NE(stat(dir.file("e.txt").c_str(), &st), 0);
}

TEST(Faults, FailedWriteLeavesTheTargetAsItWas) {
  // A file-size limit (as `ulimit -f`) makes a write fail half-way through, as a full disk
  // would: the existing file keeps every byte and nothing is left beside it. And where there
  // was no file, there is none afterwards.
  for (const bool quiet : {true, false}) {
    for (const bool existing : {true, false}) {
      for (const std::string format : {"text", "parquet"}) {
        TempDir dir;
        const std::string out = dir.file("emails.txt");
        const std::string old_content = "old@example.org\nkept@example.org\n";
        if (existing) dir.write("emails.txt", old_content);
        const auto before = folder_entries(dir.path());
        RunOptions limited;
        limited.file_size_limit = 1 << 20;
        std::vector<std::string> args{
            "-c", "300000", "-n",       std::string(CORVANE_DATA_DIR) + "/names-en.txt",
            "-o", out,      "--format", format};
        if (quiet) args.push_back("-q");
        const RunResult r = run_corvane(args, limited);
        EXPECT_EQ(r.exit_code, 1) << quiet << existing << format;
        EXPECT_TRUE(r.err.ends_with(
            "Error: Os { code: 27, kind: FileTooLarge, message: \"File too large\" }\n"))
            << r.err;
        EXPECT_EQ(folder_entries(dir.path()), before) << quiet << existing << format;
        if (existing) {
          EXPECT_EQ(read_file(out), old_content);
        }
      }
    }
  }
}

TEST(Faults, UnwritableOutputFailsBeforeAnyWork) {
  // Fifty million addresses would take minutes: the error comes first, before even the lists
  // are loaded, with the same line and status as a failure at the end would have.
  TempDir dir;
  struct Case {
    std::string output;
    std::string error;
  };
  const Case cases[] = {
      {dir.file("missing/emails.txt"),
       "Error: Os { code: 2, kind: NotFound, message: \"No such file or directory\" }\n"},
      {dir.write("plain.txt", "") + "/emails.txt",
       "Error: Os { code: 20, kind: NotADirectory, message: \"Not a directory\" }\n"},
      {dir.path(), "Error: Os { code: 21, kind: IsADirectory, message: \"Is a directory\" }\n"},
  };
  for (const auto& c : cases) {
    for (const bool quiet : {true, false}) {
      std::vector<std::string> args{
          "-c", "50000000", "-n", std::string(CORVANE_DATA_DIR) + "/names-en.txt", "-o", c.output};
      if (quiet) args.push_back("-q");
      const RunResult r = run_corvane(args);
      EXPECT_EQ(r.exit_code, 1) << c.output;
      EXPECT_EQ(r.err, c.error) << c.output;
    }
  }
  const auto entries = folder_entries(dir.path());
  EXPECT_EQ(entries, std::vector<std::string>{"plain.txt"});
}

TEST(Faults, FilesThatCannotBeReplacedAreRefused) {
  // A file its owner made read-only is refused, as a plain create would refuse it, though
  // replacing it would need only the folder's permission; and a writable file in a folder that
  // is not cannot be replaced whole, so it is refused too. Either way it keeps its contents.
  for (const bool read_only_file : {true, false}) {
    TempDir dir;
    const RunOptions unprivileged = unprivileged_in(dir);
    const std::string folder = dir.file("sub");
    mkdir(folder.c_str(), 0777);
    const std::string out = folder + "/emails.txt";
    std::ofstream(out) << "old@example.org\n";
    chmod(out.c_str(), read_only_file ? 0444 : 0666);
    chmod(folder.c_str(), read_only_file ? 0777 : 0555);
    if (geteuid() == 0) {
      ASSERT_EQ(chown(out.c_str(), 65534, 65534), 0);
    }
    const RunResult r = run_corvane({"-q", "-c", "10", "-o", out}, unprivileged);
    EXPECT_EQ(r.exit_code, 1) << read_only_file;
    EXPECT_EQ(r.err,
              "Error: Os { code: 13, kind: PermissionDenied, message: \"Permission denied\" }\n")
        << read_only_file;
    EXPECT_EQ(read_file(out), "old@example.org\n");
    EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"emails.txt"});
    chmod(folder.c_str(), 0777);  // so the folder can be removed
  }
}

}  // namespace
}  // namespace corvane::testing
