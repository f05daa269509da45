#include "generator/addresses/fingerprint_index.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "generator/base/random.hpp"

namespace corvane {
namespace {

using Strings = std::vector<std::string>;

// References to `addresses`, in order, their bytes in `arenas` (split over `arena_count`).
struct Stored {
  std::vector<ByteArena> arenas;
  std::vector<AddressRef> refs;

  Stored(const Strings& addresses, std::size_t arena_count) : arenas(arena_count) {
    std::vector<char> stage;
    for (std::size_t i = 0; i < addresses.size(); ++i) {
      const std::string& address = addresses[i];
      stage.assign(address.size() + address_arena::HEAD_BYTES + address_arena::STAGE_SLACK, '\0');
      std::memcpy(stage.data(), address.data(), address.size());
      const std::size_t arena = i % arena_count;
      refs.push_back(
          address_arena::store_staged(arenas[arena], arena, stage.data(), address.size()));
    }
  }
  // The address of reference i: its head from the keys (bytes 0..15, big-endian), then its
  // tail.
  std::string at(std::size_t i) const {
    const AddressRef& ref = refs[i];
    const std::string_view rest = address_arena::tail(arenas, ref);
    std::string head(address_arena::HEAD_BYTES, '\0');
    for (std::size_t k = 0; k < 8; ++k) {
      head[k] = static_cast<char>(ref.key >> (56 - 8 * k));
      head[8 + k] = static_cast<char>(ref.key2 >> (56 - 8 * k));
    }
    head.resize(std::min(address_arena::full_length(ref, rest), head.size()));
    return head + std::string(rest);
  }
};

// Of each address the first by place, in order.
Strings first_of_each(const Strings& addresses) {
  std::set<std::string> seen;
  Strings out;
  for (const auto& a : addresses) {
    if (seen.insert(a).second) out.push_back(a);
  }
  return out;
}

TEST(FingerprintIndex, BuildUniqueKeepsTheFirstOfEachInOrderAndFindsExactlyThem) {
  Rng rng({21, 22, 23, 24});
  struct Case {
    const char* what;
    Strings addresses;
    std::size_t arenas;
  };
  auto drawn = [&](std::size_t n, std::uint64_t distinct, std::size_t pad) {
    Strings out;
    for (std::size_t i = 0; i < n; ++i) {
      out.push_back(std::to_string(rng.below(distinct)) + "@" + std::string(rng.below(pad), 'q') +
                    ".x");
    }
    return out;
  };
  const Case cases[] = {
      {"one", {"a@x"}, 1},
      {"all the same", Strings(1000, "same@x.org"), 1},
      // Lengths around the sixteen bytes a reference holds: a prefix is another address.
      {"prefixes",
       {"abcdefghijklmno@", "abcdefghijklmno@x", "abcdefghijklmno", "abcdefghijklmno@"},
       2},
      // One bucket, then many (above 64 Ki entries), with repeats within and across arenas.
      {"one bucket", drawn(60000, 40000, 30), 3},
      {"many buckets", drawn(300000, 200000, 30), 4},
      // Few addresses, thousands of repeats each in one group.
      {"few, often", drawn(100000, 50, 3), 2},
  };
  for (const Case& c : cases) {
    Stored stored(c.addresses, c.arenas);
    FingerprintIndex index;
    const std::size_t kept = index.build_unique(stored.refs, stored.arenas);
    const Strings expected = first_of_each(c.addresses);
    ASSERT_EQ(kept, expected.size()) << c.what;
    EXPECT_EQ(index.prefix(), kept) << c.what;
    for (std::size_t i = 0; i < kept; ++i) ASSERT_EQ(stored.at(i), expected[i]) << c.what;
    const std::span<const AddressRef> refs(stored.refs.data(), kept);
    std::vector<std::string_view> batch;
    for (std::size_t i = 0; i < kept; i += 1 + kept / 500) {
      ASSERT_TRUE(index.contains(refs, stored.arenas, expected[i])) << c.what;
      batch.push_back(expected[i]);
    }
    const std::set<std::string> all(expected.begin(), expected.end());
    for (const std::string& miss : {expected[0] + "x", expected[0].substr(1), std::string()}) {
      if (!all.contains(miss)) {
        EXPECT_FALSE(index.contains(refs, stored.arenas, miss)) << c.what;
      }
    }
    bool found[FingerprintIndex::MOST_AT_ONCE];
    for (std::size_t at = 0; at < batch.size(); at += FingerprintIndex::MOST_AT_ONCE) {
      const std::size_t n = std::min(FingerprintIndex::MOST_AT_ONCE, batch.size() - at);
      index.contains_each(refs, stored.arenas, batch.data() + at, n, found);
      for (std::size_t j = 0; j < n; ++j) ASSERT_TRUE(found[j]) << c.what << " " << batch[at + j];
    }
  }
}

TEST(FingerprintIndex, EmptyAndClearedIndexHoldNothing) {
  FingerprintIndex index;
  std::vector<ByteArena> arenas;
  std::vector<AddressRef> none;
  EXPECT_EQ(index.build_unique(none, arenas), 0u);
  EXPECT_EQ(index.prefix(), 0u);
  Stored stored({"a@x", "b@x", "a@x"}, 1);
  EXPECT_EQ(index.build_unique(stored.refs, stored.arenas), 2u);
  index.clear();
  EXPECT_EQ(index.prefix(), 0u);
}

TEST(FingerprintIndex, FingerprintMixesInTheLength) {
  // A zero-padded last word must not stand for another address's.
  EXPECT_EQ(FingerprintIndex::fingerprint("anna@x.org"),
            FingerprintIndex::fingerprint("anna@x.org"));
  EXPECT_NE(FingerprintIndex::fingerprint(std::string_view("abcdefghijklmnopq", 17)),
            FingerprintIndex::fingerprint(std::string_view("abcdefghijklmnopq\0", 18)));
  EXPECT_NE(FingerprintIndex::fingerprint("a"),
            FingerprintIndex::fingerprint(std::string_view("a\0", 2)));
}

}  // namespace
}  // namespace corvane
