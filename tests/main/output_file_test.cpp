/*
 * Writing an empty AddressList over an existing file must report no error and leave the file
 * empty, its old line gone.
 */
#include "main/output_file.hpp"

#include <gtest/gtest.h>

#include <string>

#include "cli/harness.hpp"

namespace corvane {
namespace {

TEST(OutputFile, EmptyListReplacesTheTargetWithAnEmptyFile) {
  testing::TempDir dir;
  const std::string path = dir.write("out.txt", "old\n");
  ASSERT_FALSE(write_to_file(path, AddressList()));
  EXPECT_EQ(testing::read_file(path), "");
}

}  // namespace
}  // namespace corvane
