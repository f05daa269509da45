#pragma once
// Records as JSON Lines: one object a line, {"email":...,"first_name":...,"last_name":...}.

#include <memory>
#include <string>
#include <string_view>

#include "output/format.hpp"

namespace corvane {

std::unique_ptr<Format> make_jsonl_format(const FormatOptions& options);

// A JSON string, quotes included; control characters as \uXXXX escapes.
void append_json_string(std::string& out, std::string_view text);

}  // namespace corvane
