#include "main/output_sink.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "cli/harness.hpp"

namespace corvane {
namespace {

TEST(OutputSink, WritesEveryAddressInOrderAcrossBlocks) {
  // More addresses than one gathering block holds, of varied lengths, one far larger than the
  // write buffer: the file must be exactly the addresses in list order, each with a line feed.
  AddressList list;
  std::string expected;
  for (int i = 0; i < 700000; ++i) {
    std::string address = "user" + std::to_string(static_cast<long long>(i) * 7919 % 1000003) + "@d" +
                          std::to_string(i % 97) + ".org";
    if (i == 300000) address = std::string(9 * 1024 * 1024, 'x') + "@big.org";
    if (i % 5 == 0) address = "a" + std::to_string(i % 10) + "@x";  // shorter than the head
    list.push_back(address);
    expected += address;
    expected += '\n';
  }
  testing::TempDir dir;
  const std::string path = dir.file("out.txt");
  ASSERT_FALSE(write_to_file(path, list));
  EXPECT_EQ(testing::read_file(path), expected);
}

TEST(OutputSink, EmptyListCreatesAnEmptyFileAndWritesNothingElsewhere) {
  testing::TempDir dir;
  const std::string path = dir.write("out.txt", "old\n");
  ASSERT_FALSE(write_to_file(path, AddressList()));
  EXPECT_EQ(testing::read_file(path), "");
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_FALSE(write_addresses(fds[1], AddressList(), false));
  close(fds[1]);
  char c;
  EXPECT_EQ(read(fds[0], &c, 1), 0);
  close(fds[0]);
}

}  // namespace
}  // namespace corvane
