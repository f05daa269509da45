#pragma once
// Writes addresses as the plain format to a file, as a run without records does.

#include <optional>
#include <string>

#include "output/format.hpp"
#include "output/output_file.hpp"
#include "output/record_writer.hpp"
#include "output/text_format.hpp"

namespace corvane::testing {

inline std::optional<IoError> write_text_file(const std::string& path, const AddressList& list,
                                              const SideWork& side_work = {},
                                              SideWorkOn side_work_on = SideWorkOn::WritingThread) {
  auto file = OutputFile::create(path);
  if (!file.ok()) return file.error();
  const auto text = make_text_format({});
  RecordWriter writer(*text, file.value());
  if (auto error = writer.write({list}, side_work, side_work_on)) return error;
  return writer.finish();
}

}  // namespace corvane::testing
