#pragma once
// Small helpers of the generation tests: a list as strings, its addresses' user parts, the
// data files, and whether an address shows the names it carries.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "generator/generation/generator.hpp"

namespace corvane::test_lists {

using Strings = std::vector<std::string>;

inline Strings to_strings(const AddressList& list) {
  Strings out;
  for (std::size_t i = 0; i < list.size(); ++i) out.emplace_back(list[i]);
  return out;
}

inline std::string user_of(std::string_view address) {
  return std::string(address.substr(0, address.rfind('@')));
}

inline bool all_distinct(const Strings& addresses) {
  return std::set<std::string>(addresses.begin(), addresses.end()).size() == addresses.size();
}

inline Strings load_data(const std::string& name) {
  std::ifstream in(std::string(CORVANE_DATA_DIR) + "/" + name);
  Strings lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Whether address i begins with the first name it carries, or that name's initial and the
// last name it carries (names-en's names are ASCII).
inline testing::AssertionResult shows_its_names(const Generator& g, const AddressList& list,
                                                std::size_t i) {
  const NameIds ids = list.names(list.refs()[i]);
  std::string first(g.displays().display(true, ids.first));
  std::string last(g.displays().display(false, ids.last));
  for (std::string* s : {&first, &last}) {
    std::transform(s->begin(), s->end(), s->begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  }
  const std::string user = user_of(list[i]);
  if (user.starts_with(first) || user.starts_with(first.substr(0, 1) + last)) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure() << "made from " << first << " " << last;
}

}  // namespace corvane::test_lists
