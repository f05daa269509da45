#include "library/line_reader.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "cli/harness.hpp"

namespace corvane {
namespace {

using Strings = std::vector<std::string>;

struct Read {
  Strings lines;
  std::optional<IoError> error;
};

Read read_lines(const std::string& path, std::size_t buffer_bytes, CarriageReturn carriage_return,
                std::size_t stop_after = SIZE_MAX) {
  auto opened = LineReader::open(path);
  EXPECT_TRUE(opened.ok()) << path;
  if (!opened.ok()) return {};
  Read read;
  read.error =
      opened.value().for_each_line(buffer_bytes, carriage_return, [&](std::string_view line) {
        read.lines.emplace_back(line);
        return read.lines.size() < stop_after;
      });
  return read;
}

TEST(LineReader, HandsOverEveryLineAsItIs) {
  constexpr auto KEEP = CarriageReturn::Keep;
  constexpr auto DROP = CarriageReturn::DropBeforeLineFeed;
  const std::string long_line(100000, 'x');
  struct Case {
    std::string input;
    std::size_t buffer;
    CarriageReturn carriage_return;
    Strings lines;
  };
  const std::vector<Case> cases = {
      {"", 64, KEEP, {}},
      {"\n", 64, KEEP, {""}},
      {"a\nb\n", 64, KEEP, {"a", "b"}},
      // A last line without a line feed counts; an empty one after the last line feed does not.
      {"a\nb", 64, KEEP, {"a", "b"}},
      {"a\n\n\nb\n\n", 64, KEEP, {"a", "", "", "b", ""}},
      {"a\r\nb\r\n", 64, KEEP, {"a\r", "b\r"}},
      {"a\r\nb\r\n", 64, DROP, {"a", "b"}},
      // Only the one carriage return before a line feed goes, and none at the very end.
      {"a\r\r\n\r\nb\r", 64, DROP, {"a\r", "", "b\r"}},
      {"a\rb\n", 64, DROP, {"a\rb"}},
      // Bytes pass as they are: NUL, invalid UTF-8, a byte-order mark.
      {std::string("a\0b\n\0\n", 6), 64, KEEP, {std::string("a\0b", 3), std::string("\0", 1)}},
      {"\xff\xfe\xc3\n\xEF\xBB\xBFx\n", 64, KEEP, {"\xff\xfe\xc3", "\xEF\xBB\xBFx"}},
      // Lines across blocks, a carriage return and its line feed in different blocks.
      {"abcdefghij\nk\nlmn", 4, KEEP, {"abcdefghij", "k", "lmn"}},
      {"ab\r\ncd\r\n", 3, DROP, {"ab", "cd"}},
      {"ab\r\ncd\r\n", 1, DROP, {"ab", "cd"}},
      {long_line + "\n" + long_line, 8192, KEEP, {long_line, long_line}},
  };
  testing::TempDir dir;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string path = dir.write("case" + std::to_string(i), c.input);
    const Read read = read_lines(path, c.buffer, c.carriage_return);
    EXPECT_EQ(read.lines, c.lines) << "case " << i;
    EXPECT_FALSE(read.error) << "case " << i;
  }
}

TEST(LineReader, StopsWhenAskedWithoutError) {
  testing::TempDir dir;
  const std::string path = dir.write("lines.txt", "a\nb\nc");
  for (const std::size_t stop_after : {1, 2, 3}) {
    const Read read = read_lines(path, 64, CarriageReturn::Keep, stop_after);
    EXPECT_EQ(read.lines.size(), stop_after);
    EXPECT_FALSE(read.error);
  }
}

TEST(LineReader, OpenAndReadErrors) {
  testing::TempDir dir;
  auto missing = LineReader::open(dir.file("missing.txt"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().os_code, ENOENT);
  auto folder = LineReader::open(dir.path());
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().os_code, EISDIR);
  // Reading the process's own memory at address 0 fails (EIO) on the first read.
  const Read read = read_lines("/proc/self/mem", 64, CarriageReturn::Keep);
  EXPECT_TRUE(read.lines.empty());
  ASSERT_TRUE(read.error);
  EXPECT_EQ(read.error->os_code, EIO);
}

TEST(LineReader, SizeOnlyOfARegularFile) {
  testing::TempDir dir;
  auto file = LineReader::open(dir.write("ten.txt", "0123456789"));
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(file.value().regular_file_size(), std::optional<std::uint64_t>(10));
  auto device = LineReader::open("/dev/null");
  ASSERT_TRUE(device.ok());
  EXPECT_EQ(device.value().regular_file_size(), std::nullopt);
}

}  // namespace
}  // namespace corvane
