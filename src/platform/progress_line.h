// One line on standard error that shows how far a long task has come, for a
// person watching at a terminal: drawn in place after a delay, cleared when
// the task ends. Nothing is drawn where standard error is no terminal.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace quillet {

class ProgressLine {
 public:
  using Clock = std::chrono::steady_clock;

  // `write` puts bytes on standard error; `shown` says whether a person
  // watches it. The line appears once the task has taken `delay`.
  ProgressLine(std::function<void(std::string_view)> write, bool shown,
               std::chrono::milliseconds delay);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Shows `text` in place of what the line showed, when it is due.
  void Show(const std::string& text);
  // Bytes copied of a whole, with the percent and the rate.
  void ShowCopy(std::uint64_t copied, std::uint64_t total);
  // Files and bytes done of a batch, with the rate and the time left:
  // "3 of 10 files, 1.5 of 12.0 MiB, 0.8 MiB/s, 14 s left".
  void ShowFiles(std::size_t filesDone, std::size_t files, std::uint64_t bytesDone,
                 std::uint64_t bytes);

  // Clears a line that is drawn, so that another line can take its place;
  // the next Show draws it again at once.
  void Clear();

  // "1.5 GiB", "12.3 MiB", "512 bytes".
  static std::string Size(std::uint64_t bytes);

 private:
  std::function<void(std::string_view)> write_;
  bool shown_;
  Clock::time_point start_;
  Clock::time_point lastDrawn_;
  std::chrono::milliseconds delay_;
  bool drawn_ = false;
};

}  // namespace quillet
