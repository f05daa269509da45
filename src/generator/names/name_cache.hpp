#pragma once
// A pool of up to 500 Markov-generated names, filled once from a trained model and read by
// index afterwards. Every held name passed `accept_markov_name` with a limit of 15 bytes.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "generator/base/random.hpp"
#include "generator/names/markov_name_model.hpp"

namespace corvane {

// The test every Markov candidate passes before it is used as a name: trimmed of white space,
// 2 to `max_bytes` bytes long, alphabetic characters only (no blank), then the first
// character replaced by its full upper-case mapping (the length is not tested again).
std::optional<std::string> accept_markov_name(std::string_view candidate, std::size_t max_bytes);

class NameCache {
 public:
  static constexpr std::size_t ATTEMPTS = 500;
  static constexpr std::size_t MAX_BYTES = 15;

  NameCache() = default;
  static NameCache build(const MarkovNameModel& model, Rng& rng);
  static NameCache build(const MarkovNameModel& model) { return build(model, thread_rng()); }

  std::size_t size() const { return names_.size(); }
  bool empty() const { return names_.empty(); }
  const std::string& operator[](std::size_t i) const { return names_[i]; }
  const std::vector<std::string>& names() const { return names_; }

 private:
  std::vector<std::string> names_;
};

}  // namespace corvane
