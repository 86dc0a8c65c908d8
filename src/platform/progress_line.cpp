/*
 * Redraws one status line in place on a terminal through the `write` function it is given.
 * ShowCopy and ShowFiles turn counts into text and hand it to Show, which decides whether to draw.
 * The destructor erases a line still drawn, so `write` must stay callable until then.
 */
#include "platform/progress_line.h"

#include <algorithm>
#include <cstdio>

namespace quillet {

ProgressLine::ProgressLine(std::function<void(std::string_view)> write, bool shown,
                           std::chrono::milliseconds delay)
    : write_(std::move(write)), shown_(shown), start_(Clock::now()), delay_(delay) {}

ProgressLine::~ProgressLine() { Clear(); }

void ProgressLine::Clear() {
  if (drawn_) write_("\r\x1b[K");
  // A second Clear then writes nothing, and the next Show need not wait out the redraw interval.
  drawn_ = false;
}

void ProgressLine::Show(const std::string& text) {
  if (!shown_) return;
  const auto now = Clock::now();
  // The delay counts from construction, and Clear does not start it again, so short work never
  // shows a line.
  if (now - start_ < delay_) return;
  // A few redraws a second are enough for the eye.
  if (drawn_ && now - lastDrawn_ < std::chrono::milliseconds(100)) return;
  // The rest of the row is erased after the text, so a shorter text leaves no tail of a longer
  // one.
  write_("\r" + text + "\x1b[K");
  drawn_ = true;
  lastDrawn_ = now;
}

void ProgressLine::ShowCopy(std::uint64_t copied, std::uint64_t total) {
  // Show tests this too; testing first spares the formatting while nothing would be drawn.
  if (!shown_ || Clock::now() - start_ < delay_) return;
  const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
  const auto rate = static_cast<std::uint64_t>(seconds > 0 ? static_cast<double>(copied) / seconds : 0);
  // Rounded down: 199 of 200 bytes is 99%. An empty file counts as done, which also avoids
  // dividing by zero.
  const unsigned percent = total == 0 ? 100u : static_cast<unsigned>(copied * 100 / total);
  Show("copying " + Size(copied) + " of " + Size(total) + " (" + std::to_string(percent) +
       "%), " + Size(rate) + "/s");
}

void ProgressLine::ShowFiles(std::size_t filesDone, std::size_t files, std::uint64_t bytesDone,
                             std::uint64_t bytes) {
  if (!shown_ || Clock::now() - start_ < delay_) return;
  const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
  const double rate = seconds > 0 ? static_cast<double>(bytesDone) / seconds : 0;
  // With 30 of 90 MiB done in 10 s, the rate is 3 MiB/s and 20 s are left. The min keeps the
  // unsigned subtraction from wrapping when more is done than was announced.
  const double left = rate > 0 ? static_cast<double>(bytes - std::min(bytes, bytesDone)) / rate : 0;
  constexpr double kMiB = 1 << 20;
  char text[160];
  std::snprintf(text, sizeof text, "%zu of %zu files, %.1f of %.1f MiB, %.1f MiB/s, %.0f s left",
                filesDone, files, static_cast<double>(bytesDone) / kMiB,
                static_cast<double>(bytes) / kMiB, rate / kMiB, left);
  Show(text);
}

// There is no KiB step: 1048575 is shown in bytes, 1572864 as 1.5 MiB.
std::string ProgressLine::Size(std::uint64_t bytes) {
  char text[32];
  if (bytes >= (std::uint64_t{1} << 30))
    std::snprintf(text, sizeof text, "%.1f GiB", static_cast<double>(bytes) / (1 << 30));
  else if (bytes >= (std::uint64_t{1} << 20))
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1 << 20));
  else
    std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
  return text;
}

}  // namespace quillet
