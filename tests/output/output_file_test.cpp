/*
 * Checks that writing an empty address list over a file with old text succeeds and leaves that
 * file with no bytes.
 */
#include "output/output_file.hpp"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace corvane
