#include "generator/addresses/uniqueness_filter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace corvane {
namespace {

TEST(UniquenessFilter, Sizing) {
  struct Case {
    std::uint64_t capacity;
    double fpr;
    std::uint64_t bits;
    std::uint32_t probes;
  };
  // The bits follow the usual Bloom filter formula, -n ln(p) / (ln 2)^2, rounded up: 1000 at 0.01
  // gives 9585.06, so 9586. The probes are bits / n * ln 2, here 6.64, so 7.
  const Case cases[] = {
      {1000000, 0.01, 9585059, 7},
      {1000, 0.01, 9586, 7},
      {10000000, 0.001, 143775876, 10},
  };
  for (const auto& c : cases) {
    const FilterSize size = filter_size(c.capacity, c.fpr);
    EXPECT_EQ(size.bit_count, c.bits) << c.capacity;
    EXPECT_EQ(size.probe_count, c.probes) << c.capacity;
  }
}

// A rate of 1 or more, or NaN, asks for no bits, and a rate of 0 asks for the largest count
// instead of overflowing. Zero capacity also gives no bits but still one probe.
TEST(UniquenessFilter, SaturatingSizing) {
  EXPECT_EQ(filter_size(1000, 1.0).bit_count, 0u);
  EXPECT_EQ(filter_size(1000, 1.5).bit_count, 0u);
  EXPECT_EQ(filter_size(1000, std::nan("")).bit_count, 0u);
  EXPECT_EQ(filter_size(1000, 0.0).bit_count, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(filter_size(0, 0.01).bit_count, 0u);
  EXPECT_EQ(filter_size(0, 0.01).probe_count, 1u);
  EXPECT_FALSE(filter_settings_usable(0, 0.01));
  EXPECT_FALSE(filter_settings_usable(10, 1.0));
  EXPECT_TRUE(filter_settings_usable(10, 0.5));
  // Storage is in whole 64-bit words: 9585059 bits need 149767 words, which are 1198136 bytes, not
  // the 1198133 that rounding to bytes would give.
  EXPECT_EQ(filter_bytes(9585059), 1198136u);
}

TEST(UniquenessFilter, SipHashMatchesPublishedVectors) {
  // SipHash-2-4 with key 00..0f over messages 00, 01, ..., as published with the algorithm.
  const std::uint64_t k0 = 0x0706050403020100ULL;
  // The key bytes 00 to 0f are read as two little-endian halves, so 08 is the lowest byte here.
  const std::uint64_t k1 = 0x0f0e0d0c0b0a0908ULL;
  std::string msg;
  EXPECT_EQ(siphash24(k0, k1, msg), 0x726fdb47dd0e0e31ULL);
  // The empty message was hashed above; this one has the 15 bytes 00 to 0e.
  for (int i = 0; i < 15; ++i) msg.push_back(static_cast<char>(i));
  EXPECT_EQ(siphash24(k0, k1, msg), 0xa129ca6149be45e5ULL);
}

TEST(UniquenessFilter, InsertedAddressIsContainedAndCaseMatters) {
  auto filter = UniquenessFilter::create(1000, 0.01);
  ASSERT_TRUE(filter);
  EXPECT_FALSE(filter->contains("anna.smith@example.com"));
  filter->insert("anna.smith@example.com");
  EXPECT_TRUE(filter->contains("anna.smith@example.com"));
  EXPECT_FALSE(filter->contains("Anna.smith@example.com"));
}

TEST(UniquenessFilter, FalsePositiveRateNearTarget) {
  auto filter = UniquenessFilter::create(10000, 0.01);
  ASSERT_TRUE(filter);
  for (int i = 0; i < 10000; ++i) filter->insert("in" + std::to_string(i));
  int hits = 0;
  for (int i = 0; i < 100000; ++i) hits += filter->contains("out" + std::to_string(i)) ? 1 : 0;
  // The bound is three times the expected count, as the keys, and so the hits, vary between runs.
  EXPECT_LT(hits, 3000);  // about 1000 expected
}

TEST(UniquenessFilter, FiltersHaveIndependentKeys) {
  // With different keys two filters set different bits: an address inserted in one is, over
  // many tries, mostly absent from the other even when the other is half full.
  auto a = UniquenessFilter::create(100, 0.01);
  auto b = UniquenessFilter::create(100, 0.01);
  ASSERT_TRUE(a && b);
  for (int i = 0; i < 50; ++i) b->insert("other" + std::to_string(i));
  int shared = 0;
  for (int i = 0; i < 200; ++i) {
    const std::string address = "x" + std::to_string(i);
    a->insert(address);
    shared += b->contains(address) ? 1 : 0;
  }
  EXPECT_LT(shared, 40);
}

TEST(UniquenessFilter, InsertingBlocksOnThreadsSetsTheBitsInsertSets) {
  // Both filters seeded alike: the same address probes the same bits in each.
  auto whole = UniquenessFilter::create(5000, 0.01, 7);
  auto blocked = UniquenessFilter::create(5000, 0.01, 7);
  ASSERT_TRUE(whole && blocked);
  std::vector<UniquenessFilter::Probes> probes;
  std::vector<std::uint8_t> take;
  for (int i = 0; i < 5000; ++i) {
    const std::string address = "in" + std::to_string(i);
    probes.push_back(blocked->hash(address));
    take.push_back(i % 3 != 0 ? 1 : 0);
    if (take.back()) whole->insert(address);
  }
  // Blocks of uneven size on threads at once: words are shared between them.
  const std::size_t cuts[] = {0, 1, 1700, 1701, 3900, 5000};
  std::vector<std::thread> threads;
  for (std::size_t b = 0; b + 1 < std::size(cuts); ++b) {
    threads.emplace_back(
        [&, b] { blocked->insert_each(probes.data(), take.data(), cuts[b], cuts[b + 1]); });
  }
  for (std::thread& thread : threads) thread.join();
  blocked->count_inserted(static_cast<std::uint64_t>(std::count(take.begin(), take.end(), 1)));
  EXPECT_EQ(blocked->inserted(), whole->inserted());
  for (int i = 0; i < 5000; ++i) {
    for (const std::string prefix : {"in", "out"}) {
      const std::string address = prefix + std::to_string(i);
      ASSERT_EQ(blocked->contains(address), whole->contains(address)) << address;
    }
  }
}

TEST(UniquenessFilter, UnallocatableFilterIsReported) {
  // The bits needed exceed 64 bits by far, and create answers with an empty result instead of
  // throwing.
  EXPECT_FALSE(UniquenessFilter::create(std::numeric_limits<std::uint64_t>::max(), 1e-300));
}

}  // namespace
}  // namespace corvane
