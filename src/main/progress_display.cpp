#include "main/progress_display.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "main/console.hpp"
#include "output/interrupt.hpp"

namespace corvane {

namespace {

using Clock = std::chrono::steady_clock;

// The bar's default spinner: one braille dot pattern per tick, 29 ticks to a cycle.
constexpr std::array<std::string_view, 29> SPINNER_FRAMES = {
    "⠁", "⠁", "⠉", "⠙", "⠚", "⠒", "⠂", "⠂", "⠒", "⠲", "⠴", "⠤", "⠄", "⠄", "⠤",
    "⠠", "⠠", "⠤", "⠦", "⠖", "⠒", "⠐", "⠐", "⠒", "⠓", "⠋", "⠉", "⠈", "⠈"};

constexpr std::size_t BAR_WIDTH = 40;

constexpr std::string_view GREEN = "\x1b[32m";
constexpr std::string_view CYAN = "\x1b[36m";
constexpr std::string_view BLUE = "\x1b[34m";
constexpr std::string_view RESET = "\x1b[0m";

// Return to the start of the line and erase it, so a draw replaces the previous one.
constexpr std::string_view CLEAR_LINE = "\r\x1b[2K";

// floor(part * scale / whole) for part <= whole; the product needs more than 64 bits when
// the length is near the top of its range.
std::uint64_t scaled_share(std::uint64_t part, std::uint64_t whole, std::uint64_t scale) {
  __extension__ using Wide = unsigned __int128;
  return static_cast<std::uint64_t>(static_cast<Wide>(part) * scale / whole);
}

double seconds_of(std::chrono::nanoseconds d) { return static_cast<double>(d.count()) / 1e9; }

std::string render_elapsed(std::chrono::nanoseconds elapsed) {
  const auto total =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
  return fmt::format("{:02}:{:02}:{:02}", total / 3600, total / 60 % 60, total % 60);
}

void append_bar(std::string& out, std::uint64_t done_columns) {
  const char done_char = PROGRESS_CHARS[0];
  const char head_char = PROGRESS_CHARS[1];
  const char rest_char = PROGRESS_CHARS[2];
  const auto done = static_cast<std::size_t>(std::min<std::uint64_t>(done_columns, BAR_WIDTH));
  // The head stands on the first column not yet done, so a complete bar has none.
  const std::size_t head = done < BAR_WIDTH ? 1 : 0;
  const std::size_t rest = BAR_WIDTH - done - head;
  out.append(CYAN);
  out.append(done, done_char);
  out.append(head, head_char);
  if (rest > 0) {
    out.append(BLUE);
    out.append(rest, rest_char);
  }
  out.append(RESET);
}

// Whole numbers up to 999, then two decimals of K, M or G, so the field keeps a steady width
// while the rate climbs into the millions.
std::string render_rate(double per_second) {
  if (!std::isfinite(per_second) || per_second < 0.0) per_second = 0.0;
  if (per_second < 999.5) return fmt::format("{:.0f}/s", per_second);
  if (per_second < 999'995.0) return fmt::format("{:.2f}K/s", per_second / 1e3);
  if (per_second < 999'995'000.0) return fmt::format("{:.2f}M/s", per_second / 1e6);
  return fmt::format("{:.2f}G/s", per_second / 1e9);
}

// Rounded up, so the estimate does not claim 0s while work remains.
std::string render_eta(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0.0 || seconds >= 1e12) return "--";
  const auto total = static_cast<std::uint64_t>(std::ceil(seconds));
  if (total < 60) return fmt::format("{}s", total);
  if (total < 3600) return fmt::format("{}m {:02}s", total / 60, total % 60);
  return fmt::format("{}h {:02}m", total / 3600, total / 60 % 60);
}

}  // namespace

std::string render_progress_line(const ProgressFrame& frame) {
  const std::uint64_t length = frame.length;
  const std::uint64_t position = frame.finished ? length : frame.position;
  const std::chrono::nanoseconds elapsed = std::max(frame.elapsed, std::chrono::nanoseconds{0});
  // Nothing to do is all done: a zero length shows a full bar at 100%.
  const std::uint64_t done = std::min(position, length);
  const std::uint64_t bar_columns = length == 0 ? BAR_WIDTH : scaled_share(done, length, BAR_WIDTH);
  const std::uint64_t percent = length == 0 ? 100 : scaled_share(done, length, 100);

  // The average since the start: positions arrive in a few large steps, so a short window
  // would swing between zero and bursts.
  const double secs = seconds_of(elapsed);
  const double rate = secs > 0.0 ? static_cast<double>(position) / secs : 0.0;
  // Without a rate yet there is nothing to estimate from; render_eta shows that as "--".
  double eta = 0.0;
  if (done < length) {
    eta = rate > 0.0 ? static_cast<double>(length - done) * secs / static_cast<double>(position)
                     : -1.0;
  }

  std::string out;
  out.reserve(200);
  // Walk the template itself, so its literal text is printed exactly as declared.
  const std::string_view tpl = PROGRESS_TEMPLATE;
  std::size_t i = 0;
  while (i < tpl.size()) {
    const std::size_t open = tpl.find('{', i);
    if (open == std::string_view::npos) {
      out.append(tpl.substr(i));
      break;
    }
    out.append(tpl.substr(i, open - i));
    const std::size_t close = tpl.find('}', open);
    const std::string_view field = tpl.substr(open + 1, close - open - 1);
    const std::string_view key = field.substr(0, field.find(':'));
    i = close + 1;
    if (key == "spinner") {
      if (frame.finished) {
        out.push_back(' ');
      } else {
        out.append(GREEN);
        out.append(SPINNER_FRAMES[frame.spinner_frame % SPINNER_FRAMES.size()]);
        out.append(RESET);
      }
    } else if (key == "elapsed_precise") {
      out.append(render_elapsed(elapsed));
    } else if (key == "bar") {
      append_bar(out, bar_columns);
    } else if (key == "pos") {
      out.append(fmt::format("{}", position));
    } else if (key == "len") {
      out.append(fmt::format("{}", length));
    } else if (key == "percent") {
      out.append(fmt::format("{}", percent));
    } else if (key == "per_sec") {
      out.append(render_rate(rate));
    } else if (key == "eta") {
      out.append(render_eta(eta));
    } else {
      out.append(tpl.substr(open, close + 1 - open));
    }
  }
  return out;
}

namespace {

constexpr std::chrono::nanoseconds DRAW_COST =
    std::chrono::nanoseconds{std::chrono::seconds{1}} / PROGRESS_DRAWS_PER_SECOND;
constexpr std::chrono::nanoseconds FULL_CREDIT = DRAW_COST * PROGRESS_DRAW_BURST;

}  // namespace

DrawRateLimiter::DrawRateLimiter(Clock::time_point now) : last_(now), credit_(FULL_CREDIT) {}

bool DrawRateLimiter::try_acquire(Clock::time_point now) {
  if (now > last_) {
    credit_ = std::min(credit_ + (now - last_), FULL_CREDIT);
    last_ = now;
  }
  if (credit_ < DRAW_COST) return false;
  credit_ -= DRAW_COST;
  return true;
}

// The bar's state. The redraw thread works on a plain pointer to it and is joined before the
// bar goes, so it never keeps the bar alive and never outlives it.
struct ProgressDisplay::Bar {
  Bar(std::uint64_t len, int out_fd, bool is_terminal)
      : length(len), fd(out_fd), draws(is_terminal), start(Clock::now()), limiter(start) {
    // An interrupted run leaves no half-drawn line behind it.
    if (draws) interrupted.emplace([this] { erase_for_exit(); });
  }

  ~Bar() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    wake.notify_all();
    if (ticker.joinable()) ticker.join();
    // A bar that was never finished leaves nothing behind, so an error printed next starts on
    // a clean line.
    std::lock_guard lock(mutex);
    if (drawn && !finished.load() && !silenced) (void)write_all(fd, CLEAR_LINE);
    silenced = true;
  }

  // Runs on the interrupt watcher; the process ends right after, so nothing is drawn again.
  void erase_for_exit() {
    std::lock_guard lock(mutex);
    if (drawn && !finished.load() && !silenced) (void)write_all(fd, CLEAR_LINE);
    silenced = true;
  }

  Bar(const Bar&) = delete;
  Bar& operator=(const Bar&) = delete;

  void start_ticking(std::chrono::milliseconds interval) {
    if (!draws) return;
    std::lock_guard lock(mutex);
    if (ticker.joinable() || finished.load()) return;
    interval = std::max(interval, std::chrono::milliseconds{1});
    try {
      ticker = std::thread([this, interval] { tick_loop(interval); });
    } catch (const std::system_error&) {
      // Without a thread the bar only misses its redraws; the run itself is unaffected.
    }
  }

  void tick_loop(std::chrono::milliseconds interval) {
    std::unique_lock lock(mutex);
    while (!stopping && !finished.load()) {
      draw_locked(/*force=*/false);
      ++tick;
      wake.wait_for(lock, interval, [this] { return stopping || finished.load(); });
    }
  }

  void finish(std::string_view text) {
    {
      std::lock_guard lock(mutex);
      if (finished.load()) return;
      position.store(length);
      message.assign(text);
      finished.store(true);
      draw_locked(/*force=*/true);
    }
    wake.notify_all();
  }

  // Caller holds `mutex`.
  void draw_locked(bool force) {
    if (!draws || silenced) return;
    const Clock::time_point now = Clock::now();
    if (!force && !limiter.try_acquire(now)) return;
    const bool done = finished.load();
    const ProgressFrame frame{position.load(), length, now - start, tick, done};
    std::string out(CLEAR_LINE);
    out.append(render_progress_line(frame));
    if (done) {
      if (!message.empty()) {
        out.push_back(' ');
        out.append(message);
      }
      // The finished line stays; whatever is printed next starts below it.
      out.push_back('\n');
    }
    // A progress line that cannot be written is not worth failing the run for.
    (void)write_all(fd, out);
    drawn = true;
  }

  const std::uint64_t length;
  const int fd;
  const bool draws;
  const Clock::time_point start;
  std::atomic<std::uint64_t> position{0};
  // Written under `mutex`; atomic so the handle can report it without locking.
  std::atomic<bool> finished{false};

  std::mutex mutex;
  std::condition_variable wake;
  // Guarded by `mutex`.
  bool stopping = false;
  bool drawn = false;
  std::size_t tick = 0;
  std::string message;
  bool silenced = false;
  DrawRateLimiter limiter;
  std::thread ticker;
  // Declared last, so it goes first: the watcher never sees a bar being torn down.
  std::optional<InterruptHook> interrupted;
};

ProgressDisplay::ProgressDisplay(std::shared_ptr<Bar> bar) : bar_(std::move(bar)) {}

ProgressDisplay ProgressDisplay::create(std::uint64_t length) {
  return create_on(length, STDERR_FILENO, ::isatty(STDERR_FILENO) == 1);
}

ProgressDisplay ProgressDisplay::create_on(std::uint64_t length, int fd, bool is_terminal) {
  return ProgressDisplay(std::make_shared<Bar>(length, fd, is_terminal));
}

// The line has one fixed form, PROGRESS_TEMPLATE with PROGRESS_CHARS, so there is nothing to
// choose here; the call stays so the driver's sequence reads as the bar's life.
void ProgressDisplay::set_style() {}

void ProgressDisplay::enable_steady_tick(std::chrono::milliseconds interval) {
  bar_->start_ticking(interval);
}

void ProgressDisplay::set_position(std::uint64_t position) {
  // Past the finish the bar shows its length; a late update must not move it back.
  if (bar_->finished.load()) return;
  bar_->position.store(position);
}

void ProgressDisplay::finish_with_message(std::string_view message) { bar_->finish(message); }

std::uint64_t ProgressDisplay::position() const { return bar_->position.load(); }

std::uint64_t ProgressDisplay::length() const { return bar_->length; }

bool ProgressDisplay::is_finished() const { return bar_->finished.load(); }

}  // namespace corvane
