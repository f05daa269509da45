#pragma once
// The progress line on standard error: a spinner, the elapsed time, a 40-column bar, the
// position against the length, a percentage, a rate and an estimated time remaining. Drawn
// only when standard error was a terminal when the display was created. `ProgressDisplay` is a
// shared handle: copies refer to the same bar, and the last one released stops the redraw
// thread (erasing the line first if the bar was never finished).

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace corvane {

inline constexpr std::string_view PROGRESS_TEMPLATE =
    "{spinner:.green} [{elapsed_precise}] [{bar:40.cyan/blue}] {pos}/{len} ({percent}%) "
    "{per_sec} ETA: {eta}";
inline constexpr std::string_view PROGRESS_CHARS = "=>-";
inline constexpr std::string_view FINISH_MESSAGE = "\u2705 Complete!";
inline constexpr std::chrono::milliseconds PROGRESS_REDRAW_INTERVAL{100};
// Draws other than the finishing one: 20 per second on average, at most 20 in a burst.
inline constexpr int PROGRESS_DRAWS_PER_SECOND = 20;
inline constexpr int PROGRESS_DRAW_BURST = 20;

// What one draw shows; the line is a pure function of it.
struct ProgressFrame {
  std::uint64_t position = 0;
  std::uint64_t length = 0;
  std::chrono::nanoseconds elapsed{0};
  std::size_t spinner_frame = 0;  // tick counter; wraps over the 29 frames
  bool finished = false;
};

// The rendered line, with colour escapes, without carriage return or line feed.
std::string render_progress_line(const ProgressFrame& frame);

// A token bucket over the monotonic clock: starts full with PROGRESS_DRAW_BURST draws and
// regains one every 1/PROGRESS_DRAWS_PER_SECOND second.
class DrawRateLimiter {
 public:
  explicit DrawRateLimiter(std::chrono::steady_clock::time_point now);
  // True (and one draw spent) if a draw at `now` stays within the limit.
  bool try_acquire(std::chrono::steady_clock::time_point now);

 private:
  std::chrono::steady_clock::time_point last_;
  std::chrono::nanoseconds credit_;  // one draw costs 1/PROGRESS_DRAWS_PER_SECOND second
};

class ProgressDisplay {
 public:
  // A bar of the given length drawing on standard error (if it is a terminal now).
  static ProgressDisplay create(std::uint64_t length);
  // The same on any file descriptor, with the terminal test given (for tests).
  static ProgressDisplay create_on(std::uint64_t length, int fd, bool is_terminal);

  void set_style();  // PROGRESS_TEMPLATE with PROGRESS_CHARS; draws nothing
  void enable_steady_tick(std::chrono::milliseconds interval);
  void set_position(std::uint64_t position);
  void finish_with_message(std::string_view message);

  std::uint64_t position() const;
  std::uint64_t length() const;
  bool is_finished() const;

 private:
  struct Bar;
  explicit ProgressDisplay(std::shared_ptr<Bar> bar);
  std::shared_ptr<Bar> bar_;
};

}  // namespace corvane
