// libFuzzer entry for the record formats: names list, table name and format in, records
// written and read back by other parsers; the checks live in checks.cpp so that the test suite
// can replay the corpus through them.

#include <cstddef>
#include <cstdint>

#include "fuzz/checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const corvane::fuzz::Bytes input(data, size);
  corvane::fuzz::abort_on_problems(corvane::fuzz::check_records(input), input);
  return 0;
}
