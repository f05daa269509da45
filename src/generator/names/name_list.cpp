#include "generator/names/name_list.hpp"

#include <cassert>
#include <limits>
#include <new>

#include "generator/base/system_memory.hpp"
#include "generator/names/name_cleaning.hpp"

namespace corvane {

NameList::NameList(const std::vector<std::string>& names) {
  reserve_on_huge_pages(entries_, names.size());
  std::size_t total = 0;
  for (const auto& name : names) total += name.size();
  // An estimate: longer forms just make the string grow, as entries hold offsets, not pointers.
  reserve_on_huge_pages(bytes_, total * 2 + names.size() * 2 + READ_SLACK);
  constexpr std::size_t MAX_PART = std::numeric_limits<std::uint32_t>::max();
  for (const auto& name : names) {
    const std::string lower = address_form(name);
    const std::string initial = address_initial(lower);
    if (name.size() > MAX_PART || lower.size() > MAX_PART) throw std::bad_alloc();
    // Recorded before the appends, whose order the accessors rely on: "John" as first name gives
    // offset 0 and lengths 4, 4, 1.
    entries_.push_back({bytes_.size(), static_cast<std::uint32_t>(name.size()),
                        static_cast<std::uint32_t>(lower.size()),
                        static_cast<std::uint32_t>(initial.size())});
    bytes_.append(name);
    bytes_.append(lower);
    bytes_.append(initial);
  }
  bytes_.append(READ_SLACK, '\0');
}

NameList::NameList(const std::vector<std::string>& names, const std::vector<std::string>& displays)
    : NameList(names) {
  assert(displays.size() == names.size());
  display_ends_.reserve(displays.size());
  for (const auto& display : displays) {
    display_bytes_ += display;
    display_ends_.push_back(display_bytes_.size());
  }
}

std::vector<std::string> NameList::displays() const {
  std::vector<std::string> out;
  out.reserve(size());
  for (std::size_t i = 0; i < size(); ++i) out.emplace_back(display(i));
  return out;
}

std::vector<std::string> NameList::texts() const {
  std::vector<std::string> out;
  out.reserve(size());
  for (std::size_t i = 0; i < size(); ++i) out.emplace_back(text(i));
  return out;
}

}  // namespace corvane
