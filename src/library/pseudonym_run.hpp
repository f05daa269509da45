#pragma once
// A pseudonym run: every input line becomes one fake record, in the input's order, the same
// for the same key, lists and options whatever else the input holds but for the rare meetings
// (see generator/generation/pseudonyms.hpp). The steps: read the key (before any output
// exists), open the target, load the exclusions and the lists, count the inputs, settle their
// first candidates in buckets by the candidates' fingerprints (as many buckets as the memory
// budget needs, one pass over the inputs each), move the inputs that met on to later
// candidates, then write each input's record in a last pass.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "library/run.hpp"
#include "library/run_options.hpp"
#include "library/run_report.hpp"
#include "output/io_error.hpp"

namespace corvane {

// The inputs, read again for each pass: the lines of a file, or values in memory. Standard
// input is copied to an unlinked temporary file when first counted.
class PseudonymInputs {
 public:
  // The lines of the file at `path`, or of standard input for "-".
  static Result<PseudonymInputs> open(const std::string& path);
  // The values (which must outlive the inputs), one input each.
  static PseudonymInputs of(const std::vector<std::string>& values);

  PseudonymInputs(PseudonymInputs&& other) noexcept;
  PseudonymInputs& operator=(PseudonymInputs&&) = delete;
  ~PseudonymInputs();

  // How many lines there are (read once and kept). Call it before for_each_block.
  Result<std::uint64_t> count();
  // Hands the inputs to `take` in order, in blocks of at most BLOCK_LINES (views valid for
  // the call); stops early when it returns false.
  using Take = std::function<bool(std::span<const std::string_view> lines)>;
  std::optional<IoError> for_each_block(const Take& take) const;

  static constexpr std::size_t BLOCK_LINES = std::size_t{1} << 18;

 private:
  PseudonymInputs() = default;

  std::optional<std::string> path_;
  bool standard_input_ = false;
  int copy_fd_ = -1;  // the copy of standard input
  const std::vector<std::string>* values_ = nullptr;
  std::optional<std::uint64_t> count_;
};

struct PseudonymSummary {
  std::uint64_t inputs = 0;
  std::uint64_t distinct = 0;
  std::uint64_t later = 0;    // distinct inputs that took a later candidate than their first
  std::uint64_t buckets = 1;  // passes that settled the first candidates
};

// Makes the run (check the options first: check_options). `key` holds the key's bytes, or is
// none and the options' key file is read.
Result<PseudonymSummary> run_pseudonyms(const RunOptions& args, PseudonymInputs& inputs,
                                        std::optional<std::string_view> key, RunInputs extras,
                                        const RunReport& report);

}  // namespace corvane
