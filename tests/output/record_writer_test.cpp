#include "output/record_writer.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cli/harness.hpp"
#include "output/standard_output.hpp"
#include "output/text_file.hpp"
#include "output/text_format.hpp"

namespace corvane {
namespace {

// The blocks are written through an output file, as a run writes them.

TEST(RecordWriter, WritesEveryAddressInOrderAcrossBlocks) {
  // More addresses than one gathering block holds, of varied lengths, one far larger than the
  // write buffer: the file must be exactly the addresses in list order, each with a line feed.
  AddressList list;
  std::string expected;
  for (int i = 0; i < 700000; ++i) {
    std::string address = "user" + std::to_string(static_cast<long long>(i) * 7919 % 1000003) +
                          "@d" + std::to_string(i % 97) + ".org";
    if (i == 300000) address = std::string(9 * 1024 * 1024, 'x') + "@big.org";
    if (i % 5 == 0) address = "a" + std::to_string(i % 10) + "@x";  // shorter than the head
    list.push_back(address);
    expected += address;
    expected += '\n';
  }
  testing::TempDir dir;
  const std::string path = dir.file("out.txt");
  ASSERT_FALSE(testing::write_text_file(path, list));
  EXPECT_EQ(testing::read_file(path), expected);
}

TEST(RecordWriter, SideWorkAppendsAfterTheAddressesAlreadyThere) {
  // The list grows while its first part is written, between the writes or on a thread of its
  // own: the appended addresses follow all of the first part, in the order appended, whatever
  // the timing of the slices. Every other slice is a list of its own, adopted with its arena
  // as the top-up's rounds adopt theirs. With nothing there at first, or nothing appended, the
  // side work still runs to its end.
  for (const SideWorkOn on : {SideWorkOn::WritingThread, SideWorkOn::OwnThread}) {
    for (const std::size_t first_part : {std::size_t{0}, std::size_t{5}, std::size_t{200000}}) {
      for (const int slices : {0, 1, 40}) {
        AddressList list;
        std::string expected;
        for (std::size_t i = 0; i < first_part; ++i) {
          const std::string address = "first" + std::to_string(i) + "@x.org";
          list.push_back(address);
          expected += address + "\n";
        }
        list.prepare_appends(static_cast<std::size_t>(slices) * 1000);
        int done = 0;
        for (int s = 0; s < slices; ++s) {
          for (int i = 0; i < 1000; ++i)
            expected += "later" + std::to_string(s * 1000 + i) + "@y.org\n";
        }
        const SideWork side_work = [&] {
          if (done == slices) return false;
          AddressList slice;
          AddressList& to = done % 2 == 0 ? list : slice;
          for (int i = 0; i < 1000; ++i)
            to.push_back("later" + std::to_string(done * 1000 + i) + "@y.org");
          if (done % 2 == 1) {
            const std::vector<std::uint8_t> keep(1000, 1);
            EXPECT_TRUE(list.adopt(std::move(slice), keep));
          }
          return ++done < slices;
        };
        testing::TempDir dir;
        const std::string path = dir.file("out.txt");
        ASSERT_FALSE(testing::write_text_file(path, list, side_work, on));
        EXPECT_EQ(done, slices);
        // Not EXPECT_EQ: a line diff of megabytes would take minutes.
        const std::string written = testing::read_file(path);
        EXPECT_TRUE(written == expected)
            << (on == SideWorkOn::OwnThread) << " " << first_part << " " << slices << ": "
            << written.size() << " bytes written, " << expected.size() << " expected";
      }
    }
  }
}

TEST(RecordWriter, AFailedWriteStopsSideWorkOnItsOwnThread) {
  // The destination refuses its first bytes: the error comes back, and side work on its own
  // thread ends at its slice instead of making everything it would have appended.
  struct Refusing final : Destination {
    std::optional<IoError> put(std::string_view) override { return IoError::from_errno(ENOSPC); }
    std::optional<IoError> commit() override { return std::nullopt; }
  } refusing;
  AddressList list;
  for (int i = 0; i < 100000; ++i) list.push_back("first" + std::to_string(i) + "@x.org");
  list.prepare_appends(0);
  std::atomic<int> slices{0};
  const SideWork side_work = [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return ++slices < 100000;
  };
  const auto text = make_text_format({});
  RecordWriter writer(*text, refusing);
  const auto error = writer.write({list}, side_work, SideWorkOn::OwnThread);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->os_code, ENOSPC);
  EXPECT_LT(slices.load(), 100000);
}

TEST(RecordWriter, EmptyListWritesNothing) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  StandardOutput pipe_end(fds[1]);
  const auto text = make_text_format({});
  RecordWriter writer(*text, pipe_end);
  AddressList empty;
  EXPECT_FALSE(writer.write({empty}));
  EXPECT_FALSE(writer.finish());
  close(fds[1]);
  char c;
  EXPECT_EQ(read(fds[0], &c, 1), 0);
  close(fds[0]);
}

}  // namespace
}  // namespace corvane
