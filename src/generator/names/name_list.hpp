#pragma once
// An immutable list of names, each kept with what address building needs of it, worked out
// once when the list is made: its address form (the caseless form that user parts use) and
// the initial of that form. Building a user part is then a few byte copies.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

class NameList {
 public:
  // Bytes after the end of every entry that may be read, though they belong to no entry: a
  // short entry can then be copied with one fixed-width move.
  static constexpr std::size_t READ_SLACK = 32;

  NameList() = default;
  explicit NameList(const std::vector<std::string>& names);
  // With each entry's display name (displays[i] for names[i]): how a record shows the name,
  // kept apart from the forms that go into addresses. There is one display per name.
  NameList(const std::vector<std::string>& names, const std::vector<std::string>& displays);

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  // The entry exactly as given.
  std::string_view text(std::size_t i) const {
    const Entry& e = entries_[i];
    return {bytes_.data() + e.offset, e.text_length};
  }
  std::string_view lower(std::size_t i) const {
    const Entry& e = entries_[i];
    return {bytes_.data() + e.offset + e.text_length, e.lower_length};
  }
  std::string_view initial(std::size_t i) const {
    const Entry& e = entries_[i];
    return {bytes_.data() + e.offset + e.text_length + e.lower_length, e.initial_length};
  }
  std::vector<std::string> texts() const;

  // The name as a record shows it; the entry itself when the list was made without them.
  std::string_view display(std::size_t i) const {
    if (display_ends_.empty()) return text(i);
    const std::size_t begin = i == 0 ? 0 : display_ends_[i - 1];
    return {display_bytes_.data() + begin, display_ends_[i] - begin};
  }
  bool has_displays() const { return !display_ends_.empty(); }
  std::vector<std::string> displays() const;

 private:
  struct Entry {
    std::uint64_t offset;
    std::uint32_t text_length;
    std::uint32_t lower_length;
    std::uint32_t initial_length;
  };
  std::string bytes_;
  std::vector<Entry> entries_;
  std::string display_bytes_;
  std::vector<std::size_t> display_ends_;
};

// The first and the last name an address was made from, as numbers into the generator's name
// tables (see NameDisplays); NO_NAME where it was made from none.
struct NameIds {
  static constexpr std::uint32_t NO_NAME = UINT32_MAX;
  // A name a letter model spelt in a parallel chunk: in no table, so the address carries how
  // it shows right after these numbers (see AddressList::carried_names).
  static constexpr std::uint32_t MADE = UINT32_MAX - 1;
  std::uint32_t first = NO_NAME;
  std::uint32_t last = NO_NAME;
};

using SharedNames = std::shared_ptr<const NameList>;
using SharedDomains = std::shared_ptr<const std::vector<std::string>>;

}  // namespace corvane
