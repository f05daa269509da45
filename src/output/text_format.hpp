#pragma once
// The plain output: one address a line, each followed by a line feed, nothing else.

#include <memory>

#include "output/format.hpp"

namespace corvane {

std::unique_ptr<Format> make_text_format(const FormatOptions& options);

}  // namespace corvane
