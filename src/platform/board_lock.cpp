/*
 * Waits for the board lock by calling the host's tryOnce until it is taken, fails for good or the
 * time runs out. A run may first stand back for announced waiters; once it finds the lock busy
 * itself, it announces itself and pauses between tries. The host must supply tryOnce and explain,
 * while the hooks for sleeping, interruption and marks may be empty.
 */
#include "platform/board_lock.h"

#include <algorithm>
#include <thread>

#include "platform/dos_error.h"
#include "platform/progress_line.h"

namespace quillet {

std::string BoardLockName(std::string_view directory) {
  // The root already ends in a backslash, so a second one is not added.
  return directory == "\\" ? "\\DBSEQ.DAT" : std::string(directory) + "\\DBSEQ.DAT";
}

std::string SharedHoldText(std::string_view shownPath, long process) {
  return "a process that may read " + std::string(shownPath) + " holds a shared lock on it" +
         (process > 0 ? " (process " + std::to_string(process) + ")" : std::string()) +
         ", which no upload takes, and so keeps every upload out of the board: end it, and let "
         "only the board's group read the file (chmod o= " + std::string(shownPath) + ")";
}

Expected<LockWaitEnd> WaitForBoardLock(const LockWait& wait) {
  constexpr auto kLongestPause = std::chrono::milliseconds(50);
  ProgressLine waiting(wait.writeError, wait.watched, wait.progressAfter);
  // Set before the yield below, so time spent letting others go first counts against the timeout.
  const auto deadline = wait.now() + wait.timeout;
  const auto pauseFor = [&](std::chrono::milliseconds pause) {
    if (wait.sleep)
      wait.sleep(pause);
    else
      std::this_thread::sleep_for(pause);
  };
  if (wait.yieldToWaiters && wait.othersWaiting) {
    // Whoever announced itself takes the lock in its next try, and then
    // takes its mark back.
    const auto yieldEnd = wait.now() + wait.longestYield;
    while (wait.othersWaiting() && wait.now() < yieldEnd) {
      waiting.Show("waiting for another upload to finish...");
      pauseFor(std::chrono::milliseconds(1));
    }
  }
  // The mark is taken back however the wait ends.
  struct Announcement {
    const LockWait& wait;
    bool made = false;
    void Make() {
      if (made || !wait.announce) return;
      wait.announce();
      made = true;
    }
    ~Announcement() {
      if (made && wait.withdraw) wait.withdraw();
    }
  } announcement{wait};
  auto pause = std::chrono::milliseconds(1);
  while (true) {
    const LockTry tried = wait.tryOnce();
    // Returned before the interruption hook is called, so a lock just taken reaches the caller.
    if (tried.result == LockTry::kTaken) return LockWaitEnd{true, {}};
    if (wait.endIfInterrupted) wait.endIfInterrupted();
    switch (tried.result) {
      case LockTry::kTaken: break;
      // Goes round without a pause or a look at the deadline, so a host must not answer kAgain
      // without end.
      case LockTry::kAgain: continue;
      case LockTry::kUnsupported: return LockWaitEnd{false, tried.reason};
      case LockTry::kFailed: return wait.explain(tried.error);
      case LockTry::kRefused:
        return HostError{dos_error::kPermissionDenied, tried.error, tried.reason};
      case LockTry::kBusy:
        // Looked at only after a busy try, so even a timeout of zero gets one try.
        if (wait.now() >= deadline)
          return HostError{dos_error::kPermissionDenied, tried.error,
                           "another upload holds the board (" + wait.shownPath + "); gave up after " +
                               LockWaitText(wait.timeout)};
        // Called on each busy try, but `made` lets only the first one place the mark.
        announcement.Make();
        waiting.Show("waiting for another upload to finish...");
        pauseFor(pause);
        // The pauses run 1, 2, 4, 8, 16, 32 and then 50 ms, since 64 is cut to the limit.
        pause = std::min(pause * 2, kLongestPause);
        break;
    }
  }
}

}  // namespace quillet
