// A million person records from corvane's built-in lists, handed to a function block by block.
#include <corvane/corvane.hpp>
#include <cstdio>

int main() {
  corvane::Options options;
  options.seed = 42;
  options.records = true;
  std::size_t rows = 0;
  const auto error = corvane::generate(1'000'000, options, [&rows](const corvane::Block& block) {
    if (rows == 0)
      std::printf("%.*s\n", static_cast<int>(block.email(0).size()), block.email(0).data());
    rows += block.size();
    return true;
  });
  if (error) {
    std::fprintf(stderr, "corvane: %s\n", error->message().c_str());
    return 1;
  }
  std::printf("%zu records\n", rows);
}
