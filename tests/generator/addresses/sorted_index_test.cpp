/*
 * Searches of a sorted address list must give the same answers by plain search, through the index,
 * one at a time and in batches. The list is sorted and stripped of repeats first, and its size
 * then, kept, bounds each search from there on.
 */
#include "generator/addresses/sorted_index.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "generator/addresses/address_list.hpp"
#include "generator/addresses/address_samples.hpp"

namespace corvane {
namespace {

using testing::list_of;
using testing::Strings;
using testing::tricky_addresses;

TEST(SortedIndex, SortedContainsWithAndWithoutIndex) {
  Strings addresses;
  for (int i = 0; i < 5000; ++i) {
    addresses.push_back("michael.s" + std::to_string(i % 700) + "@d" + std::to_string(i) + ".org");
  }
  // A run of equal heads far longer than the index strides.
  for (int i = 0; i < 3000; ++i) addresses.push_back("samehead.sameh@d" + std::to_string(i));
  for (const auto& a : tricky_addresses()) addresses.push_back(a);
  AddressList list = list_of(addresses);
  list.sort_unique(false);
  const std::size_t kept = list.size();
  for (const bool indexed : {false, true}) {
    if (indexed) list.build_index(kept);
    for (const auto& a : addresses) EXPECT_TRUE(list.kept_contains(a, kept)) << a.size();
    // These are near misses: d3000 is one past the last number, 2999, and 70001 times m falls
    // between stored addresses of 70000 and 70001 bytes.
    const Strings absent_ones = {"michael.s1@d2.org",    "michael.s",
                                 "abcdefgh\x02",         "zzz",
                                 "samehead.sameh@d",     "samehead.sameh@d3000",
                                 "samehead.sameh@d01",   std::string("ab\0\0\0", 5),
                                 std::string(70001, 'm')};
    for (const auto& absent : absent_ones) {
      EXPECT_FALSE(list.kept_contains(absent, kept)) << absent.size();
    }
    // Looked up together (more than one group of searches at a time), the answers agree.
    Strings mixed = absent_ones;
    mixed.insert(mixed.end(), addresses.begin(), addresses.end());
    const std::vector<std::string_view> views(mixed.begin(), mixed.end());
    // A plain bool array is needed, as std::vector<bool> packs its bits and cannot hand out a bool
    // pointer.
    const auto found = std::make_unique<bool[]>(views.size());
    list.kept_contains_each(views.data(), views.size(), kept, found.get());
    for (std::size_t i = 0; i < views.size(); ++i) {
      // The absent addresses come first in mixed, so a hit is expected from index
      // absent_ones.size() on.
      EXPECT_EQ(found[i], i >= absent_ones.size()) << mixed[i].size();
    }
    // Appended addresses lie beyond the sorted prefix and are not searched.
    list.push_back("appended@x.org");
    EXPECT_FALSE(list.kept_contains("appended@x.org", kept));
  }
}

}  // namespace
}  // namespace corvane
