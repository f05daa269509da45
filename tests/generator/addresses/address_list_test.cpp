#include "generator/addresses/address_list.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string_view>
#include <string>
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

TEST(AddressList, KeepFirstRestoresPositionOrder) {
  const Strings input = {"d@x", "b@x", "d@x", "a@x", "b@x", "c@x", "a@x"};
  AddressList list = list_of(input);
  list.sort_unique(true);
  const std::size_t kept = list.size();
  list.sort_by_position(kept);
  EXPECT_EQ(strings_of(list), (Strings{"d@x", "b@x", "a@x", "c@x"}));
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
  for (std::size_t k = 0; k < list.size(); ++k) {
    const std::string address = list[k];
    const auto i = static_cast<std::size_t>(
        std::find(addresses.begin(), addresses.end(), address) - addresses.begin());
    const Case& c = cases[i % std::size(cases)];
    const AddressList::CarriedNames carried = list.carried_names(list.refs()[k]);
    EXPECT_EQ(carried.ids.first, c.ids.first) << address;
    EXPECT_EQ(carried.ids.last, c.ids.last) << address;
    EXPECT_EQ(list.names(list.refs()[k]).last, c.ids.last) << address;
    EXPECT_EQ(carried.first_made, c.first_made) << address;
    EXPECT_EQ(carried.last_made, c.last_made) << address;
  }
}

}  // namespace
}  // namespace corvane
