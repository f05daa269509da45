/*
 * Checks the address list against plain vectors of strings, which serve as the model for storage,
 * sorting, removal of repeats and lookup. Addresses are appended first, then sorted and made
 * unique, and only then searched. The searches take the length of the sorted prefix, so that
 * length is noted before anything more is appended. One set of awkward addresses is shared by the
 * storing, sorting and lookup tests.
 */
#include "generator/address_list.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "generator/random.hpp"

namespace corvane {
namespace {

using Strings = std::vector<std::string>;

// Addresses whose order is decided at every depth: around the first and the second 8-byte
// key, with zero bytes, prefixes of each other, and some longer than 65534 bytes.
Strings tricky_addresses() {
  // Entries must stay distinct, since a test expects sort_unique to keep them all. Those with
  // trailing zero bytes need an explicit length, as a plain literal would stop at the first zero.
  Strings out = {"", "a", "ab", std::string("ab\0", 3), std::string("ab\0\0", 4), "abcdefg",
                 "abcdefgh", "abcdefgh\x01", "abcdefghi", "abcdefgh@x.org", "abcdefghijklmnop",
                 "abcdefghijklmnopq", "abcdefghijklmnop@x.org", "abcdefghijklmnoq", "\xff\xfe",
                 "zz", "ab\xc3\xa9", std::string("abcdefghijklmnop\0", 17),
                 std::string("abcdefghijklmnop\0\0", 18), "abcdefghijklmnop\x01"};
  out.push_back(std::string(70000, 'm'));
  out.push_back(std::string(70000, 'm') + "n");
  out.push_back(std::string(69999, 'm'));
  return out;
}

// The order of appending sets the positions that sort_by_position later restores.
AddressList list_of(const Strings& addresses) {
  AddressList list;
  for (const auto& a : addresses) list.push_back(a);
  return list;
}

Strings strings_of(const AddressList& list) {
  Strings out;
  for (std::size_t i = 0; i < list.size(); ++i) out.push_back(list[i]);
  return out;
}

TEST(AddressList, StoresAndReturnsEveryAddressExactly) {
  const Strings addresses = tricky_addresses();
  EXPECT_EQ(strings_of(list_of(addresses)), addresses);
}

TEST(AddressList, SortsInByteOrder) {
  Strings addresses = tricky_addresses();
  // Fixed seeds give the same shuffle on each run, so a failure can be repeated.
  Rng rng({1, 2, 3, 4});
  // Shuffle with repeats of every address.
  Strings input = addresses;
  input.insert(input.end(), addresses.begin(), addresses.end());
  for (std::size_t i = input.size(); i > 1; --i) std::swap(input[i - 1], input[rng.below(i)]);
  AddressList list = list_of(input);
  list.sort_by_address();
  // std::string compares characters as unsigned bytes, so "\xff\xfe" comes last here, as byte
  // order demands.
  Strings expected = input;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(strings_of(list), expected);

  AddressList unique = list_of(input);
  unique.sort_unique(false);
  std::sort(addresses.begin(), addresses.end());
  EXPECT_EQ(strings_of(unique), addresses);
}

TEST(AddressList, KeepFirstRestoresPositionOrder) {
  const Strings input = {"d@x", "b@x", "d@x", "a@x", "b@x", "c@x", "a@x"};
  AddressList list = list_of(input);
  // Of each repeat the earliest stays: d at 0, b at 1, a at 3 and c at 5, hence d, b, a, c once
  // sorted by position.
  list.sort_unique(true);
  const std::size_t kept = list.size();
  list.sort_by_position(kept);
  EXPECT_EQ(strings_of(list), (Strings{"d@x", "b@x", "a@x", "c@x"}));
}

TEST(AddressList, SortedContainsWithAndWithoutIndex) {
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
  // The plain search must run first, as the index stays once built. By the second round the list
  // also holds the address appended below, so the index covers only the first kept entries.
  for (const bool indexed : {false, true}) {
    if (indexed) list.build_index(kept);
    for (const auto& a : addresses) EXPECT_TRUE(list.sorted_contains(a, kept)) << a.size();
    // Near misses: s1 occurs with d1 and d701 but not d2, d3000 is one past the last, and 70001
    // letters are one more than the longest run of m.
    const Strings absent_ones = {"michael.s1@d2.org", "michael.s", "abcdefgh\x02", "zzz",
                                 "samehead.sameh@d", "samehead.sameh@d3000", "samehead.sameh@d01",
                                 std::string("ab\0\0\0", 5), std::string(70001, 'm')};
    for (const auto& absent : absent_ones) {
      EXPECT_FALSE(list.sorted_contains(absent, kept)) << absent.size();
    }
    // Looked up together (more than one group of searches at a time), the answers agree.
    Strings mixed = absent_ones;
    // The absent addresses go first, so a result must be true exactly from index
    // absent_ones.size() on.
    mixed.insert(mixed.end(), addresses.begin(), addresses.end());
    const std::vector<std::string_view> views(mixed.begin(), mixed.end());
    // A plain bool array, because std::vector<bool> packs its bits and cannot hand out a bool
    // pointer.
    const auto found = std::make_unique<bool[]>(views.size());
    list.sorted_contains_each(views.data(), views.size(), kept, found.get());
    for (std::size_t i = 0; i < views.size(); ++i) {
      EXPECT_EQ(found[i], i >= absent_ones.size()) << mixed[i].size();
    }
    // Appended addresses lie beyond the sorted prefix and are not searched.
    list.push_back("appended@x.org");
    EXPECT_FALSE(list.sorted_contains("appended@x.org", kept));
  }
}

}  // namespace
}  // namespace corvane
