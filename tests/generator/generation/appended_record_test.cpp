#include "generator/generation/appended_record.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvane {
namespace {

// The record answers by what it was given, whatever its table's size: every appended address
// and every added hash is found, through the growth from its start size on, and a hash never
// given is not.
TEST(AppendedRecord, FindsWhatItHoldsThroughItsGrowth) {
  const auto filter = UniquenessFilter::create(1000, 0.01, 7);
  ASSERT_TRUE(filter);
  for (const std::size_t appended : {0u, 1u, 47u, 48u, 49u, 5000u}) {
    AddressList list;
    for (std::size_t i = 0; i < 10; ++i) list.push_back("kept" + std::to_string(i) + "@x.org");
    for (std::size_t i = 0; i < appended; ++i) {
      list.push_back("appended" + std::to_string(i) + "@x.org");
    }
    AppendedRecord record;
    record.start(list, 10, *filter);
    ASSERT_TRUE(record.follows(&list, 10));
    EXPECT_FALSE(record.follows(&list, 9));
    for (std::size_t i = 10; i < list.size(); ++i) {
      EXPECT_TRUE(record.contains(filter->hash(list[i]).h0)) << appended << " " << i;
    }
    for (std::size_t i = 0; i < 10; ++i) {
      EXPECT_FALSE(record.contains(filter->hash(list[i]).h0)) << appended << " kept " << i;
    }
    // Well past the start size, through several growths; 0 is a hash too.
    for (std::uint64_t h = 0; h < 20000; ++h) record.add(h * 0x9e3779b97f4a7c15ULL);
    for (std::uint64_t h = 0; h < 20000; ++h) {
      ASSERT_TRUE(record.contains(h * 0x9e3779b97f4a7c15ULL)) << appended << " " << h;
    }
    for (std::size_t i = 10; i < list.size(); ++i) {
      ASSERT_TRUE(record.contains(filter->hash(list[i]).h0)) << appended << " " << i;
    }
    EXPECT_FALSE(record.contains(0x0123456789abcdefULL));
    record.clear();
    EXPECT_FALSE(record.follows(&list, 10));
  }
}

}  // namespace
}  // namespace corvane
