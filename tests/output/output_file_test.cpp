#include "output/output_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/harness.hpp"
#include "output/text_file.hpp"

namespace corvane {
namespace {

TEST(OutputFile, EmptyListReplacesTheTargetWithAnEmptyFile) {
  testing::TempDir dir;
  const std::string path = dir.write("out.txt", "old\n");
  ASSERT_FALSE(testing::write_text_file(path, AddressList()));
  EXPECT_EQ(testing::read_file(path), "");
}

// A file system without unnamed files (no O_TMPFILE), as some network and FUSE ones are.
int open_without_unnamed_files(const char* path, int flags, mode_t mode) {
  if ((flags & O_TMPFILE) == O_TMPFILE) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return ::open(path, flags, mode);
}

// A close that reports an error only then known, as a network file system's can: the
// descriptor is gone all the same.
int failing_close(int fd) {
  ::close(fd);
  errno = EIO;
  return -1;
}

int failing_rename(const char*, const char*) {
  errno = ENOSPC;
  return -1;
}

TEST(OutputFile, AFailedCloseOrRenameLeavesTheTargetAsItWas) {
  // Whichever way the new file is made, a failure on the way to its place leaves the target
  // with its old bytes (or absent) and nothing beside it.
  const OutputFile::Calls system = OutputFile::SYSTEM_CALLS;
  struct Case {
    const char* what;
    OutputFile::Calls calls;
    int error;
    bool renames_only_over_a_target = false;
  };
  const Case cases[] = {
      {"hidden file, failing close",
       {open_without_unnamed_files, failing_close, system.rename},
       EIO},
      {"hidden file, failing rename",
       {open_without_unnamed_files, system.close, failing_rename},
       ENOSPC},
      // An unnamed file takes a missing target's name by a link; over one that exists it
      // goes by a hidden link and a rename.
      {"unnamed file, failing rename", {system.open, system.close, failing_rename}, ENOSPC, true},
  };
  for (const Case& c : cases) {
    for (const bool existing : {true, false}) {
      if (!existing && c.renames_only_over_a_target) continue;
      const std::string what = std::string(c.what) + (existing ? ", existing target" : "");
      testing::TempDir dir;
      const std::string path = dir.file("out.txt");
      if (existing) dir.write("out.txt", "old@example.org\n");
      const auto before = testing::folder_entries(dir.path());
      {
        auto file = OutputFile::create(path, c.calls);
        ASSERT_TRUE(file.ok()) << what;
        EXPECT_TRUE(file.value().replaces_target()) << what;
        ASSERT_FALSE(file.value().put("new@example.org\n")) << what;
        const auto error = file.value().commit();
        ASSERT_TRUE(error) << what;
        EXPECT_EQ(error->os_code, c.error) << what;
        if (existing) {
          EXPECT_EQ(testing::read_file(path), "old@example.org\n") << what;
        } else {
          EXPECT_FALSE(std::filesystem::exists(path)) << what;
        }
      }
      // Once the failed file is dropped, as the run drops it, nothing is left of it.
      EXPECT_EQ(testing::folder_entries(dir.path()), before) << what;
    }
  }
}

TEST(OutputFile, WithoutUnnamedFilesTheTargetIsReplacedWholeOrNotAtAll) {
  const OutputFile::Calls hidden{open_without_unnamed_files, ::close, ::rename};
  for (const bool existing : {true, false}) {
    testing::TempDir dir;
    const std::string path = dir.file("out.txt");
    if (existing) dir.write("out.txt", "old@example.org\n");
    {
      // Dropped before its commit, as after a failed write: nothing changes.
      auto file = OutputFile::create(path, hidden);
      ASSERT_TRUE(file.ok());
      ASSERT_FALSE(file.value().put("half"));
      // Written under a hidden name beside the target, which readers of the target never see.
      const auto entries = testing::folder_entries(dir.path());
      EXPECT_EQ(entries.size(), existing ? 2u : 1u);
      if (existing) {
        EXPECT_EQ(testing::read_file(path), "old@example.org\n");
      }
    }
    EXPECT_EQ(testing::folder_entries(dir.path()),
              existing ? std::vector<std::string>{"out.txt"} : std::vector<std::string>{});
    auto file = OutputFile::create(path, hidden);
    ASSERT_TRUE(file.ok());
    ASSERT_FALSE(file.value().put("new@example.org\n"));
    ASSERT_FALSE(file.value().commit());
    EXPECT_EQ(testing::read_file(path), "new@example.org\n");
    EXPECT_EQ(testing::folder_entries(dir.path()), std::vector<std::string>{"out.txt"});
  }
}

}  // namespace
}  // namespace corvane
