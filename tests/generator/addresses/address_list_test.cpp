#include "generator/addresses/address_list.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "generator/addresses/address_samples.hpp"
#include "generator/base/random.hpp"

namespace corvane {
namespace {

using testing::list_of;
using testing::Strings;
using testing::tricky_addresses;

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
  Rng rng({1, 2, 3, 4});
  // Shuffle with repeats of every address.
  Strings input = addresses;
  input.insert(input.end(), addresses.begin(), addresses.end());
  for (std::size_t i = input.size(); i > 1; --i) std::swap(input[i - 1], input[rng.below(i)]);
  AddressList list = list_of(input);
  list.sort_by_address();
  Strings expected = input;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(strings_of(list), expected);

  AddressList unique = list_of(input);
  unique.sort_unique(false);
  std::sort(addresses.begin(), addresses.end());
  EXPECT_EQ(strings_of(unique), addresses);
}

TEST(AddressList, LargeListsSortInByteOrderOnEveryPath) {
  // Enough addresses for the sort's parallel passes, shaped for its corners: long shared
  // prefixes (passes over bytes that tell nothing apart), whole heads alike (16 bytes and
  // more), buckets of every size, short and empty-tailed addresses, and repeats.
  Rng rng({5, 6, 7, 8});
  Strings input;
  auto letters = [&](std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('a' + rng.below(3));
    return s;
  };
  // The shared prefix is most of them: a bucket large enough to be split in parallel again.
  for (int i = 0; i < 900000; ++i) {
    switch (rng.below(8)) {
      case 0:
        input.push_back("user" + std::to_string(rng.below(50000)) + "@x.org");
        break;
      case 1:
      case 3:
      case 4:
      case 5:
      case 6:
        input.push_back("abcdefghijklmnopq" + letters(rng.below(6)) + "@x");
        break;
      case 2:
        input.push_back(letters(1 + rng.below(20)) + "@" + letters(1 + rng.below(3)));
        break;
      default:
        input.push_back(std::string(1 + rng.below(30), 'z') + "@y");
        break;
    }
  }
  AddressList list = list_of(input);
  list.sort_by_address();
  Strings expected = input;
  std::sort(expected.begin(), expected.end());
  EXPECT_TRUE(strings_of(list) == expected);
  AddressList unique = list_of(input);
  unique.sort_unique(true);
  expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
  EXPECT_TRUE(strings_of(unique) == expected);
}

TEST(AddressList, CompactingALargeListKeepsItsAddressesInOrderOfPosition) {
  // Large enough to be copied in stretches on the pool: long and short addresses (some held
  // wholly in the head) with their names carried, sorted, then every third dropped as a
  // part's repeats would be.
  Rng rng({13, 14, 15, 16});
  AddressList list;
  list.set_carries_names(true);
  for (std::uint32_t i = 0; i < 300000; ++i) {
    const std::size_t length = 1 + rng.below(40);
    std::string user;
    for (std::size_t k = 0; k < length; ++k) user += static_cast<char>('a' + rng.below(26));
    list.push_back(user + "@x.org", NameIds{i, i + 1});
  }
  list.sort_by_address(true);
  std::size_t k = 0;
  std::erase_if(list.refs(), [&k](const AddressRef&) { return k++ % 3 == 1; });
  const Strings before = strings_of(list);
  std::vector<std::uint32_t> firsts;
  for (const AddressRef& ref : list.refs()) firsts.push_back(list.carried_names(ref).ids.first);
  list.compact();
  EXPECT_TRUE(strings_of(list) == before);
  for (std::size_t i = 0; i < list.size(); ++i) {
    const AddressList::CarriedNames names = list.carried_names(list.refs()[i]);
    ASSERT_EQ(names.ids.first, firsts[i]) << i;
    ASSERT_EQ(names.ids.last, firsts[i] + 1) << i;
  }
  // The attempt loop and the fingerprint index read references ordered by their word as in
  // order of position; an address added afterwards comes after every one of them.
  list.push_back("zzzz-after-all@x.org", NameIds{7, 7});
  const AddressRefs& refs = list.refs();
  for (std::size_t i = 1; i < refs.size(); ++i) {
    ASSERT_LT(refs[i - 1].packed, refs[i].packed) << i;
  }
  EXPECT_EQ(list[list.size() - 1], "zzzz-after-all@x.org");
}

TEST(AddressList, ListsOfMillionsSplitOnThePoolInByteOrder) {
  // From a million references on, the first split is made on the pool, each thread settling
  // what it can in stripes of its own, then again for what found no room: first bytes laid out
  // so that the stripes overflow (long stretches of one byte, the reverse of the order, one
  // byte for nearly all, two bytes alternating).
  const std::size_t n = (std::size_t{1} << 20) + 4099;
  struct Shape {
    const char* name;
    char (*first)(std::size_t i, std::size_t n, Rng& rng);
  };
  const Shape shapes[] = {
      {"even", [](std::size_t, std::size_t, Rng& rng) { return char('a' + rng.below(26)); }},
      {"stretches", [](std::size_t i, std::size_t m, Rng&) { return char('a' + i * 7 / m); }},
      {"reversed", [](std::size_t i, std::size_t m, Rng&) { return char('z' - i * 26 / m); }},
      {"nearly one",
       [](std::size_t, std::size_t, Rng& rng) { return rng.below(1000) == 0 ? 'q' : 'm'; }},
      {"alternating", [](std::size_t i, std::size_t, Rng&) { return i % 2 == 0 ? 'b' : 'y'; }},
  };
  for (const Shape& shape : shapes) {
    Rng rng({9, 10, 11, 12});
    Strings input;
    input.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      std::string address(1, shape.first(i, n, rng));
      address += std::to_string(rng.below(1000000));
      address += "@x.org";
      input.push_back(std::move(address));
    }
    AddressList list = list_of(input);
    list.sort_unique(true);
    Strings expected = input;
    std::sort(expected.begin(), expected.end());
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    EXPECT_TRUE(strings_of(list) == expected) << shape.name;
  }
}

TEST(AddressList, UniqueInOrderKeepsTheFirstOfEachInPlace) {
  const Strings input = {"d@x", "b@x", "d@x", "a@x", "b@x", "c@x", "a@x"};
  AddressList list = list_of(input);
  list.unique_in_order();
  EXPECT_EQ(strings_of(list), (Strings{"d@x", "b@x", "a@x", "c@x"}));
  EXPECT_EQ(list.indexed_prefix(), 4u);
  for (const auto& address : input) EXPECT_TRUE(list.kept_contains(address, 4)) << address;
  EXPECT_FALSE(list.kept_contains("e@x", 4));
  EXPECT_FALSE(list.kept_contains("", 4));
}

TEST(AddressList, UniqueInOrderOfFewAddressesRepeatedOftenKeepsTheFirstOfEach) {
  // Lists that form few addresses: every repeat of an address lands in its group of the
  // index, thousands to a group.
  Rng rng({13, 14, 15, 16});
  Strings input;
  Strings expected;
  std::set<std::string> seen;
  for (int i = 0; i < 200000; ++i) {
    input.push_back("user" + std::to_string(rng.below(300)) + "@x.org");
    if (seen.insert(input.back()).second) expected.push_back(input.back());
  }
  AddressList list = list_of(input);
  list.unique_in_order();
  EXPECT_EQ(strings_of(list), expected);
  for (const auto& address : expected) {
    EXPECT_TRUE(list.kept_contains(address, expected.size())) << address;
  }
  EXPECT_FALSE(list.kept_contains("user300@x.org", expected.size()));
}

TEST(AddressList, UniqueInOrderAcrossArenasAndItsSearches) {
  // As a pass of chunks leaves them: each chunk's addresses in an arena of its own, enough of
  // them that the fingerprints fill many buckets; repeats within and across chunks, of every
  // length around the sixteen bytes the references hold (and one far longer).
  constexpr std::size_t CHUNKS = 3;
  constexpr std::size_t PER_CHUNK = 300000;
  Rng rng({9, 10, 11, 12});
  AddressList list(CHUNKS, CHUNKS * PER_CHUNK);
  std::set<std::string> seen;
  Strings expected;
  std::vector<char> stage(70000 + 64);
  for (std::size_t c = 0; c < CHUNKS; ++c) {
    for (std::size_t i = 0; i < PER_CHUNK; ++i) {
      std::string address =
          std::to_string(rng.below(400000)) + "@" + std::string(rng.below(30), 'q') + ".x";
      if (i == 1000 * c + 7) address = std::string(66000, 'l') + "@x";
      std::fill(stage.begin(), stage.end(), '\0');
      std::memcpy(stage.data(), address.data(), address.size());
      list.refs()[c * PER_CHUNK + i] =
          AddressList::store_staged(list.arena(c), c, stage.data(), address.size());
      if (seen.insert(address).second) expected.push_back(address);
    }
  }
  list.unique_in_order();
  const std::size_t kept = list.size();
  ASSERT_EQ(kept, expected.size());
  EXPECT_TRUE(strings_of(list) == expected);
  ASSERT_EQ(list.indexed_prefix(), kept);
  // Every kept address is found, one at a time and in batches; none of its near misses is.
  std::vector<std::string_view> batch;
  std::vector<std::string> misses;
  for (std::size_t i = 0; i < kept; i += 7) {
    ASSERT_TRUE(list.kept_contains(expected[i], kept)) << expected[i];
    batch.push_back(expected[i]);
    misses.push_back(expected[i] + "x");
    misses.push_back(expected[i].substr(0, expected[i].size() - 1));
  }
  for (const auto& miss : misses) {
    if (!seen.contains(miss)) {
      ASSERT_FALSE(list.kept_contains(miss, kept)) << miss;
    }
  }
  bool found[64];
  for (std::size_t at = 0; at < batch.size(); at += 64) {
    const std::size_t n = std::min<std::size_t>(64, batch.size() - at);
    list.kept_contains_each(batch.data() + at, n, kept, found);
    for (std::size_t j = 0; j < n; ++j) ASSERT_TRUE(found[j]) << batch[at + j];
  }
  // Appended addresses are not among the kept ones.
  list.prepare_appends(1);
  list.push_back("appended@x.org");
  EXPECT_FALSE(list.kept_contains("appended@x.org", kept));
  // A sorted index built afterwards takes over the searches.
  list.sort_by_address();
  list.build_index(list.size());
  EXPECT_EQ(list.indexed_prefix(), list.size());
  EXPECT_TRUE(list.kept_contains("appended@x.org", list.size()));
}

// The names an address carries sit after its bytes (after the one byte a short address takes):
// numbers for names in the tables, a made name's own bytes beside them. Every address reads
// back its own, however long it is and whichever sides were made, and after a sort.
TEST(AddressList, CarriedNamesReadBackBesideEachAddress) {
  const std::uint32_t MADE = NameIds::MADE;
  const std::string long_name(40, 'z');
  struct Case {
    NameIds ids;
    std::string_view first_made;
    std::string_view last_made;
  };
  const Case cases[] = {
      {{3, 7}, {}, {}},
      {{MADE, 7}, "Karvin", {}},
      {{3, MADE}, {}, "Sdosson"},
      {{MADE, MADE}, "\u041a\u0430\u0432", long_name},
      {{NameIds::NO_NAME, NameIds::NO_NAME}, {}, {}},
  };
  const Strings addresses = tricky_addresses();
  AddressList list;
  list.set_carries_names(true);
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    const Case& c = cases[i % std::size(cases)];
    list.push_back(addresses[i], AddressList::CarriedNames{c.ids, c.first_made, c.last_made});
  }
  list.sort_by_address(true);
  ASSERT_EQ(list.size(), addresses.size());
  auto expect_carried = [&](const AddressList& l, std::size_t from) {
    for (std::size_t k = from; k < l.size(); ++k) {
      const std::string address = l[k];
      const auto i = static_cast<std::size_t>(
          std::find(addresses.begin(), addresses.end(), address) - addresses.begin());
      ASSERT_LT(i, addresses.size()) << address;
      const Case& c = cases[i % std::size(cases)];
      const AddressList::CarriedNames carried = l.carried_names(l.refs()[k]);
      EXPECT_EQ(carried.ids.first, c.ids.first) << address;
      EXPECT_EQ(carried.ids.last, c.ids.last) << address;
      EXPECT_EQ(l.names(l.refs()[k]).last, c.ids.last) << address;
      EXPECT_EQ(carried.first_made, c.first_made) << address;
      EXPECT_EQ(carried.last_made, c.last_made) << address;
    }
  };
  // Copied, every fourth left out, after what another list holds (twice: the second time
  // into the arenas the first made).
  AddressList copies;
  copies.set_carries_names(true);
  copies.push_back("first@x.org", NameIds{1, 2});
  std::vector<std::uint8_t> keep(list.size());
  Strings expected{"first@x.org"};
  for (int round = 0; round < 2; ++round) {
    for (std::size_t k = 0; k < list.size(); ++k) {
      keep[k] = k % 4 != 3;
      if (keep[k]) expected.push_back(list[k]);
    }
    copies.append_copies(list, keep);
  }
  EXPECT_EQ(strings_of(copies), expected);
  expect_carried(copies, 1);
  // Then again once every third is dropped and the rest copied into one arena.
  for (const bool compacted : {false, true}) {
    if (compacted) {
      std::size_t k = 0;
      std::erase_if(list.refs(), [&k](const AddressRef&) { return k++ % 3 == 1; });
      const std::size_t bytes = list.arena(0).size();
      list.compact();
      ASSERT_EQ(list.arena_count(), 1u);
      EXPECT_LT(list.arena(0).size(), bytes);
    }
    expect_carried(list, 0);
  }
}

}  // namespace
}  // namespace corvane
