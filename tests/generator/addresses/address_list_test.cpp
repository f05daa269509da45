#include "generator/addresses/address_list.hpp"

#include <gtest/gtest.h>

#include <algorithm>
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

}  // namespace
}  // namespace corvane
