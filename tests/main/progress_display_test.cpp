/*
 * Tests the progress line at three levels: the text rendered from one ProgressFrame, the limiter
 * that decides whether a draw may happen, and the whole display with its redraw thread. Rendering
 * and limiter tests pass in their own times and need no waiting. The display tests give it the
 * write end of a Pipe and read back the bytes; since each draw begins with CLEAR_LINE, counting
 * that sequence counts draws. Long tick intervals keep the thread quiet where exact output
 * matters, and short ones provoke many draws where the spinner or the rate is under test.
 */
#include "main/progress_display.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace corvane {
namespace {

using namespace std::chrono_literals;

// Carriage return, then the ANSI sequence that erases the whole line. On its own, with no text
// after it, it is the erasing of an unfinished bar.
constexpr std::string_view CLEAR_LINE = "\r\x1b[2K";
// 29 frames make one cycle. Some neighbours are equal, such as the first two, so an unchanged
// glyph does not mean that the tick stood still.
constexpr std::string_view ALL_FRAMES = "⠁⠁⠉⠙⠚⠒⠂⠂⠒⠲⠴⠤⠄⠄⠤⠠⠠⠤⠦⠖⠒⠐⠐⠒⠓⠋⠉⠈⠈";
constexpr std::size_t FRAME_BYTES = 3;  // every braille frame is three bytes of UTF-8

// Removes escape sequences that start with ESC and "[", colours among them. The carriage return of
// CLEAR_LINE is not part of one and stays, so tests that compare the start of a line cut
// CLEAR_LINE off first.
std::string strip_ansi(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
      i += 2;
      while (i < s.size() && !(s[i] >= '@' && s[i] <= '~')) ++i;
      // The index now rests on the final byte of the sequence, and the loop's own increment steps
      // over it. A sequence that is never finished swallows the rest of the string.
      continue;
    }
    out.push_back(s[i]);
  }
  return out;
}

std::string frame_glyph(std::size_t tick) {
  // The cut is made in bytes, so the frame number is multiplied by three: tick 3 starts at byte 9,
  // and tick 29 is back at byte 0.
  return std::string(ALL_FRAMES.substr(tick % 29 * FRAME_BYTES, FRAME_BYTES));
}

std::string bar(std::size_t done, bool head) {
  // The head takes one of the 40 cells from the rest: bar(20, true) is 20 "=", one ">" and 19 "-".
  // With a head, done must stay below 40, as the subtraction is unsigned.
  return std::string(done, '=') + (head ? ">" : "") + std::string(40 - done - (head ? 1 : 0), '-');
}

TEST(ProgressLine, RendersTemplateLiterally) {
  constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* what;
    ProgressFrame frame;
    std::string expected;
  };
  // Shares are rounded down, so 999 of 1000 gives 39 cells and 99%, and an unfinished bar never
  // looks complete here. The time left is rounded up: one step at 500/s is 2 ms but reads 1s. The
  // finished row takes its rate from the length: 10,000,000 in 3724 s is 2.69K/s.
  const Case cases[] = {
      {"start",
       {0, 1000, 0ns, 0, false},
       "⠁ [00:00:00] [" + bar(0, true) + "] 0/1000 (0%) 0/s ETA: --"},
      {"half",
       {500, 1000, 5s, 3, false},
       "⠙ [00:00:05] [" + bar(20, true) + "] 500/1000 (50%) 100/s ETA: 5s"},
      {"just short of done",
       {999, 1000, 1998ms, 4, false},
       "⠚ [00:00:01] [" + bar(39, true) + "] 999/1000 (99%) 500/s ETA: 1s"},
      // A finished bar shows its length whatever position it was last given.
      {"finished",
       {123, 10'000'000, 1h + 2min + 4s, 7, true},
       "  [01:02:04] [" + bar(40, false) + "] 10000000/10000000 (100%) 2.69K/s ETA: 0s"},
      {"zero length",
       {0, 0, 1s, 28, false},
       "⠈ [00:00:01] [" + bar(40, false) + "] 0/0 (100%) 0/s ETA: 0s"},
      {"zero length finished",
       {0, 0, 0ns, 0, true},
       "  [00:00:00] [" + bar(40, false) + "] 0/0 (100%) 0/s ETA: 0s"},
      // pos x 100 and pos x 40 overflow 64 bits here.
      {"largest length",
       {MAX / 2, MAX, 100h, 29, false},
       "⠁ [100:00:00] [" + bar(19, true) + "] 9223372036854775807/18446744073709551615 (49%) " +
           "25620.48G/s ETA: 100h 00m"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(strip_ansi(render_progress_line(c.frame)), c.expected) << c.what;
  }
}

TEST(ProgressLine, RateAndTimeRemainingForms) {
  struct Case {
    std::uint64_t position;
    std::uint64_t length;
    std::chrono::nanoseconds elapsed;
    std::string tail;  // from the rate to the end of the line
  };
  // Without progress or without elapsed time there is no rate, hence "--". 999,999/s rounds over
  // into the next unit as 1.00M rather than 1000.00K. Of the long times, 999 s is 16m 39s, while
  // 9999 s is 2h 46m with its seconds left off.
  const Case cases[] = {
      {0, 100, 0ns, "0/s ETA: --"},
      {0, 100, 3s, "0/s ETA: --"},
      {10, 100, 0ns, "0/s ETA: --"},
      {999, 2000, 1s, "999/s ETA: 2s"},  // 1.002 s left is shown as 2s, not 1s
      {1000, 3000, 1s, "1.00K/s ETA: 2s"},
      {999'999, 10'000'000, 1s, "1.00M/s ETA: 10s"},
      {123'456'789, 123'456'789 * 2, 1s, "123.46M/s ETA: 1s"},
      {2'500'000'000, 5'000'000'000, 1s, "2.50G/s ETA: 1s"},
      {1, 1000, 1s, "1/s ETA: 16m 39s"},
      {1, 10'000, 1s, "1/s ETA: 2h 46m"},
  };
  for (const auto& c : cases) {
    const std::string line =
        strip_ansi(render_progress_line({c.position, c.length, c.elapsed, 0, false}));
    // "%) " closes the percentage, and the rate begins three bytes after its start.
    const std::size_t from = line.find("%) ");
    ASSERT_NE(from, std::string::npos) << line;
    EXPECT_EQ(line.substr(from + 3), c.tail) << c.position << "/" << c.length;
  }
}

TEST(ProgressLine, SpinnerCyclesThroughTheDefaultFramesInGreen) {
  std::string one_cycle;
  // Two full cycles and one tick more, so the wrap back to the first frame is crossed twice.
  for (std::size_t tick = 0; tick < 29 * 2 + 1; ++tick) {
    const std::string line = render_progress_line({0, 10, 0ns, tick, false});
    ASSERT_EQ(line.rfind("\x1b[32m", 0), 0u) << tick;
    const std::string plain = strip_ansi(line);
    EXPECT_EQ(plain.substr(0, FRAME_BYTES), frame_glyph(tick)) << tick;
    if (tick < 29) one_cycle += plain.substr(0, FRAME_BYTES);
  }
  EXPECT_EQ(one_cycle, ALL_FRAMES);
}

TEST(ProgressLine, BarColoursDonePartCyanAndRestBlue) {
  const std::string half = render_progress_line({500, 1000, 1s, 0, false});
  EXPECT_NE(half.find("[\x1b[36m" + std::string(20, '=') + ">\x1b[34m" + std::string(19, '-') +
                      "\x1b[0m]"),
            std::string::npos)
      << half;
  const std::string full = render_progress_line({0, 1000, 1s, 0, true});
  EXPECT_NE(full.find("[\x1b[36m" + std::string(40, '=') + "\x1b[0m]"), std::string::npos) << full;
  // With no cells left over, not even the colour code for the rest may be written.
  EXPECT_EQ(full.find("\x1b[34m"), std::string::npos) << full;
  EXPECT_EQ(full.find("\x1b[32m"), std::string::npos) << "a finished spinner is blank";
}

TEST(DrawRateLimiter, AllowsBurstOfTwentyThenOnePerFiftyMilliseconds) {
  const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
  DrawRateLimiter limiter(t0);
  // Time stands still at t0, so these draws can only come from the credit the limiter starts with.
  for (int i = 0; i < PROGRESS_DRAW_BURST; ++i) EXPECT_TRUE(limiter.try_acquire(t0)) << i;
  EXPECT_FALSE(limiter.try_acquire(t0));
  EXPECT_FALSE(limiter.try_acquire(t0 + 49ms));
  // The refused attempt at 49 ms must not use up the credit gathered so far, or this one would
  // fail as well.
  EXPECT_TRUE(limiter.try_acquire(t0 + 50ms));
  EXPECT_FALSE(limiter.try_acquire(t0 + 50ms));
  // A long pause refills the bucket only up to the burst size.
  const auto later = t0 + 1min;
  int granted = 0;
  while (limiter.try_acquire(later)) ++granted;
  // A minute at one draw per 50 ms would be worth 1200 draws.
  EXPECT_EQ(granted, PROGRESS_DRAW_BURST);
  // A clock reading from before the last one must not mint credit.
  EXPECT_FALSE(limiter.try_acquire(t0));
}

// The write end of a pipe stands in for standard error; the test reads what was drawn.
class Pipe {
 public:
  // Makes the read end non-blocking, so that drain can run the pipe empty and return instead of
  // waiting for more. Throws when no pipe can be made.
  Pipe() {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    read_fd_ = fds[0];
    write_fd_ = fds[1];
    ::fcntl(read_fd_, F_SETFL, ::fcntl(read_fd_, F_GETFL) | O_NONBLOCK);
  }
  ~Pipe() {
    ::close(read_fd_);
    ::close(write_fd_);
  }
  // A copy would close the same two descriptors a second time.
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  // The descriptor still belongs to the Pipe, so the tests declare the Pipe before the display
  // that draws to it and thereby destroy it last.
  int write_fd() const { return write_fd_; }

  // Everything written since the last call.
  std::string drain() {
    std::string out;
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(read_fd_, buf, sizeof buf);
      // An empty pipe reports an error on a non-blocking read, so that is the normal way out.
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }

  // Reads until `done` holds for everything read so far, or a generous time has passed.
  template <class Pred>
  std::string drain_until(Pred done) {
    // The predicate sees all the text gathered, not just the newest piece, so a match may span
    // several reads. When time runs out, what has arrived is returned, and it is left to the
    // caller's checks to fail.
    std::string out;
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (!done(out) && std::chrono::steady_clock::now() < give_up) {
      out += drain();
      std::this_thread::sleep_for(1ms);
    }
    return out;
  }

 private:
  int read_fd_ = -1;
  int write_fd_ = -1;
};

// Counts matches that do not overlap. The needle must not be empty, or the search would find the
// same place for ever.
std::size_t count_of(std::string_view haystack, std::string_view needle) {
  std::size_t n = 0;
  for (std::size_t at = haystack.find(needle); at != std::string_view::npos;
       at = haystack.find(needle, at + needle.size())) {
    ++n;
  }
  return n;
}

TEST(ProgressDisplay, DrawsNothingWhenNotATerminal) {
  Pipe pipe;
  {
    auto display = ProgressDisplay::create_on(100, pipe.write_fd(), false);
    display.set_style();
    display.enable_steady_tick(1ms);
    display.set_position(50);
    // Long enough for many ticks of 1 ms, so a thread that drew in spite of the flag would leave
    // something in the pipe.
    std::this_thread::sleep_for(30ms);
    display.finish_with_message(FINISH_MESSAGE);
    // Finishing moves the position from 50 to the length even when nothing is drawn.
    EXPECT_EQ(display.position(), 100u);
    EXPECT_TRUE(display.is_finished());
  }
  {
    auto unfinished = ProgressDisplay::create_on(100, pipe.write_fd(), false);
    unfinished.enable_steady_tick(1ms);
    std::this_thread::sleep_for(30ms);
  }
  // Covers the second display too: released unfinished, it must not write the erasing sequence
  // either.
  EXPECT_EQ(pipe.drain(), "");
}

TEST(ProgressDisplay, DrawsWhenTickStartsAndLeavesFinishedLine) {
  Pipe pipe;
  {
    auto display = ProgressDisplay::create_on(100, pipe.write_fd(), true);
    display.set_style();
    EXPECT_EQ(pipe.drain(), "") << "creating and styling draw nothing";

    // An hour between ticks: the only draws are the first one and the finishing one.
    display.enable_steady_tick(1h);
    const std::string first =
        pipe.drain_until([](const std::string& s) { return s.find("0/100") != s.npos; });
    EXPECT_EQ(first.substr(0, CLEAR_LINE.size()), CLEAR_LINE);
    // Three bytes of braille plus " [" make the five bytes compared.
    EXPECT_EQ(strip_ansi(first.substr(CLEAR_LINE.size())).substr(0, FRAME_BYTES + 2),
              frame_glyph(0) + " [");

    display.set_position(40);
    EXPECT_EQ(display.position(), 40u);
    EXPECT_EQ(pipe.drain(), "") << "setting the position draws nothing by itself";

    display.finish_with_message(FINISH_MESSAGE);
    const std::string last = pipe.drain();  // drawn before finish returns
    ASSERT_EQ(last.substr(0, CLEAR_LINE.size()), CLEAR_LINE);
    const std::string plain = strip_ansi(last.substr(CLEAR_LINE.size()));
    EXPECT_EQ(plain.substr(0, 3), "  [") << "a finished spinner is blank: " << plain;
    EXPECT_NE(plain.find("[" + std::string(40, '=') + "] 100/100 (100%) "), std::string::npos)
        << plain;
    EXPECT_TRUE(plain.ends_with(" ETA: 0s " + std::string(FINISH_MESSAGE) + "\n")) << plain;

    display.set_position(7);
    EXPECT_EQ(display.position(), 100u) << "a finished bar keeps its length";
  }
  EXPECT_EQ(pipe.drain(), "") << "a finished line stays when the display is released";
}

TEST(ProgressDisplay, FinishWithoutSteadyTickStillDrawsTheFinishedLine) {
  Pipe pipe;
  auto display = ProgressDisplay::create_on(5, pipe.write_fd(), true);
  display.finish_with_message(FINISH_MESSAGE);
  const std::string out = pipe.drain();
  // No tick was started, so this one draw comes from finishing itself.
  EXPECT_EQ(count_of(out, CLEAR_LINE), 1u) << out;
  EXPECT_NE(strip_ansi(out).find(std::string(40, '=') + "] 5/5 (100%)"), std::string::npos) << out;
  display.finish_with_message(FINISH_MESSAGE);
  EXPECT_EQ(pipe.drain(), "") << "finishing twice draws once";
}

TEST(ProgressDisplay, LastReleaseOfUnfinishedBarErasesItsLine) {
  Pipe pipe;
  // Held in an optional so that the test can release the handle at a chosen moment with reset.
  std::optional<ProgressDisplay> display = ProgressDisplay::create_on(100, pipe.write_fd(), true);
  display->enable_steady_tick(1h);
  // Waits for the first draw and takes it out of the pipe; otherwise it could turn up in the later
  // checks that expect nothing or only the erasing.
  pipe.drain_until([](const std::string& s) { return s.find("0/100") != s.npos; });

  {
    ProgressDisplay copy = *display;  // the generation's own handle
    copy.set_position(30);
    // Copies share one state: a position set through one handle is read through the other.
    EXPECT_EQ(display->position(), 30u);
  }
  EXPECT_EQ(pipe.drain(), "") << "releasing one of two handles leaves the bar alone";

  // With an hour between ticks, release returns only because it wakes the redraw thread.
  const auto before = std::chrono::steady_clock::now();
  display.reset();
  // The limit is generous for a slow machine yet far below the hour that a sleeping thread would
  // take.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 20s);
  EXPECT_EQ(pipe.drain(), CLEAR_LINE);
}

TEST(ProgressDisplay, SteadyTickAdvancesSpinnerOneFramePerDraw) {
  Pipe pipe;
  auto display = ProgressDisplay::create_on(100, pipe.write_fd(), true);
  display.enable_steady_tick(10ms);
  // Fewer draws than the burst size, so none of them is skipped by the rate limit.
  const std::string out =
      pipe.drain_until([](const std::string& s) { return count_of(s, CLEAR_LINE) >= 6; });
  // What finishing draws is not in out, which was read before, so only ticked draws are examined
  // below.
  display.finish_with_message(FINISH_MESSAGE);
  std::vector<std::string> draws;
  for (std::size_t at = out.find(CLEAR_LINE); at != std::string::npos;) {
    const std::size_t next = out.find(CLEAR_LINE, at + 1);
    // For the last draw next is npos; the length then comes out very large, and substr stops at
    // the end of the string.
    draws.push_back(strip_ansi(out.substr(at + CLEAR_LINE.size(), next - at - CLEAR_LINE.size())));
    at = next;
  }
  ASSERT_GE(draws.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(draws[i].substr(0, FRAME_BYTES), frame_glyph(i));
}

TEST(ProgressDisplay, SteadyTickKeepsToTheDrawRateLimit) {
  Pipe pipe;
  const auto start = std::chrono::steady_clock::now();
  std::string out;
  {
    auto display = ProgressDisplay::create_on(100, pipe.write_fd(), true);
    // Asks for about 400 draws in the 400 ms, far more than the burst of 20 and one per 50 ms
    // allow, which is about 28.
    display.enable_steady_tick(1ms);
    const auto until = start + 400ms;
    while (std::chrono::steady_clock::now() < until) {
      // Reading along keeps the pipe from filling up, which would block the writing thread and
      // hold back the draws to be counted.
      out += pipe.drain();
      std::this_thread::sleep_for(5ms);
    }
  }
  // Measured after the release, so the allowance below covers all the time in which the display
  // could draw, even if the machine stalled.
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  out += pipe.drain();
  // The erase at release is not a draw.
  const std::size_t draws = count_of(out, CLEAR_LINE) - 1;
  EXPECT_GE(draws, 1u);
  EXPECT_LE(static_cast<double>(draws),
            PROGRESS_DRAW_BURST + PROGRESS_DRAWS_PER_SECOND * seconds + 1);
}

}  // namespace
}  // namespace corvane
