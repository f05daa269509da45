#include "library/exclude_file.hpp"

#include <cstddef>
#include <string_view>

#include "library/line_reader.hpp"

namespace corvane {

namespace {

// Large reads: an exclude file can hold many millions of lines.
constexpr std::size_t READ_BUFFER = 1 << 20;

}  // namespace

Result<ExcludeFileCounts> load_exclude_file(const std::string& path, ExcludedSet& set) {
  auto opened = LineReader::open(path);
  if (!opened.ok()) return opened.error();
  LineReader& reader = opened.value();
  // About one address per 16 bytes of a regular file: seldom more, so seldom a regrowth.
  if (const auto size = reader.regular_file_size()) {
    set.reserve(static_cast<std::size_t>(*size) / 16);
  }

  ExcludeFileCounts counts;
  auto take = [&](std::string_view line) {
    ++counts.lines;
    if (set.add_line(line)) ++counts.addresses;
    return true;
  };
  if (auto error = reader.for_each_line(READ_BUFFER, CarriageReturn::Keep, take)) return *error;
  return counts;
}

}  // namespace corvane
