#pragma once
// Addresses that test the storage and the order of an AddressList at every depth, shared by
// the list's tests and its search's.

#include <string>
#include <vector>

#include "generator/addresses/address_list.hpp"

namespace corvane::testing {

using Strings = std::vector<std::string>;

// Addresses whose order is decided at every depth: around the first and the second 8-byte
// key, with zero bytes, prefixes of each other, and some longer than 65534 bytes.
inline Strings tricky_addresses() {
  Strings out = {"",
                 "a",
                 "ab",
                 std::string("ab\0", 3),
                 std::string("ab\0\0", 4),
                 "abcdefg",
                 "abcdefgh",
                 "abcdefgh\x01",
                 "abcdefghi",
                 "abcdefgh@x.org",
                 "abcdefghijklmnop",
                 "abcdefghijklmnopq",
                 "abcdefghijklmnop@x.org",
                 "abcdefghijklmnoq",
                 "\xff\xfe",
                 "zz",
                 "ab\xc3\xa9",
                 std::string("abcdefghijklmnop\0", 17),
                 std::string("abcdefghijklmnop\0\0", 18),
                 "abcdefghijklmnop\x01"};
  out.push_back(std::string(70000, 'm'));
  out.push_back(std::string(70000, 'm') + "n");
  out.push_back(std::string(69999, 'm'));
  return out;
}

inline AddressList list_of(const Strings& addresses) {
  AddressList list;
  for (const auto& a : addresses) list.push_back(a);
  return list;
}

}  // namespace corvane::testing
