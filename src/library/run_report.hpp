#pragma once
// What a run tells its user while it goes: lines (standard error on the command line) and a
// progress bar. The core decides what to say and when; a face decides where it shows, or that
// nothing shows (the library's callers hear nothing).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace corvane {

// A progress bar over a run's addresses.
class Progress {
 public:
  virtual ~Progress() = default;
  // Starts drawing, once the lines that open the run are out.
  virtual void start() = 0;
  virtual void set_position(std::uint64_t position) = 0;
  // Draws the bar's last state with its closing message.
  virtual void finish() = 0;
  virtual bool is_finished() const = 0;
};

// 1234567 -> "1,234,567", as the run's lines write counts.
inline std::string with_separators(std::uint64_t value) {
  const std::string digits = std::to_string(value);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

struct RunReport {
  // Shows one line; none: the run says nothing (quiet runs still show warnings through it).
  std::function<void(std::string_view line)> say;
  // A bar for a run of `total` addresses; none: no bar.
  std::function<std::unique_ptr<Progress>(std::uint64_t total)> progress;

  void line(std::string_view text) const {
    if (say) say(text);
  }
};

}  // namespace corvane
