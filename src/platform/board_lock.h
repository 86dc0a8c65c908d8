// What every host's board lock shares: the lock file's name, the wait for
// the lock, the lock that could not be taken and how the wait is told.
// Each host gives only its one try of the lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/host.h"

namespace quillet {

// The file system could not lock: the run goes on alone, and says why.
class UnheldLock final : public BoardLock {
 public:
  explicit UnheldLock(std::string reason) : reason_(std::move(reason)) {}
  std::string whyNotHeld() const override { return reason_; }

 private:
  std::string reason_;
};

// Held while `Owner` (a host's descriptor or handle of the lock file) is
// open: closing it, the process ending in any way included, releases the
// lock. The file stays, as it does on every host.
template <typename Owner>
class FileLock final : public BoardLock {
 public:
  explicit FileLock(Owner owner, std::string caution = {})
      : owner_(std::move(owner)), caution_(std::move(caution)) {}
  bool held() const override { return true; }
  std::string caution() const override { return caution_; }

 private:
  Owner owner_;
  std::string caution_;
};

// "10 minutes", "1 minute", or "30 ms" for a wait of no whole minutes.
inline std::string LockWaitText(std::chrono::milliseconds wait) {
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(wait).count();
  if (minutes > 0 && wait == std::chrono::minutes(minutes))
    return std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
  return std::to_string(wait.count()) + " ms";
}

// The file the board lock is taken on: the upload number file DBSEQ.DAT
// in the directory `directory` names (the board's data directory), which
// every upload writes and no cleanup removes.
std::string BoardLockName(std::string_view directory);

// Where in that file the lock lies: one byte at 2^30, and the waiters'
// mark on the byte after it. No board file grows anywhere near it, and no
// program reads or writes there, so the lock never meets the board's own
// reads and writes (a lock on a network share is enforced for them).
constexpr std::int64_t BoardLockOffset() { return std::int64_t{1} << 30; }

// The words for a shared lock on the board lock's byte, which no run takes:
// a process that may read `shownPath` holds it and stalls every upload.
// `process` is its number where the host tells it (else 0 or less).
std::string SharedHoldText(std::string_view shownPath, long process);

// What one try of the lock found.
struct LockTry {
  enum Result {
    kTaken,        // the lock is held
    kBusy,         // another run holds it: wait and try again
    kAgain,        // try again at once (interrupted, or another way to lock)
    kUnsupported,  // the file system cannot lock: `reason` says why
    kRefused,      // held in a way no wait ends: `reason` says how
    kFailed,       // anything else: `error` is the host's code
  };
  LockTry(Result what, int code = 0, std::string why = {})
      : result(what), error(code), reason(std::move(why)) {}
  Result result;
  int error;
  std::string reason;
};

// How a host waits for the board lock.
struct LockWait {
  // Tries the lock once, never waiting.
  std::function<LockTry()> tryOnce;
  // Ends the process where an interruption came meanwhile; called after
  // every try that did not take the lock.
  std::function<void()> endIfInterrupted;
  // A failed try in the sysop's words.
  std::function<HostError(int error)> explain;
  // The lock file as the sysop reads it, for the text of giving up.
  std::string shownPath;
  std::chrono::milliseconds timeout = std::chrono::minutes(10);
  // Where, whether and after how long the wait is shown.
  std::function<void(std::string_view)> writeError;
  bool watched = false;
  std::chrono::milliseconds progressAfter = std::chrono::seconds(1);
  // The clock and the pause between tries; tests give their own.
  std::function<std::chrono::steady_clock::time_point()> now = [] {
    return std::chrono::steady_clock::now();
  };
  std::function<void(std::chrono::milliseconds)> sleep;  // empty: the thread sleeps

  // Waiters announce themselves, so that a run that takes the lock again
  // and again (an import, batch after batch) lets them in. Empty where the
  // host has no such mark: the wait is then as if no one announced.
  // Marks this run as waiting (a shared mark: many may wait at once);
  // marking twice is marking once.
  std::function<void()> announce;
  // Takes this run's mark back.
  std::function<void()> withdraw;
  // Whether a run other than this one has marked itself waiting.
  std::function<bool()> othersWaiting;
  // Whether to let announced waiters go first, and for how long at most:
  // a waiter tries at least every 50 ms, so it has its turn well within
  // this, while a mark that no one follows up delays the run no longer.
  bool yieldToWaiters = false;
  std::chrono::milliseconds longestYield = std::chrono::milliseconds(500);
};

// Whether the wait ended with the lock held; where the file system cannot
// lock, why.
struct LockWaitEnd {
  bool held = false;
  std::string whyNotHeld;
};

// Tries the lock until it is taken, pausing 1 ms and twice as long after
// each busy try up to 50 ms, with "waiting for another upload to
// finish..." shown while it waits; 70 once `timeout` has passed, with the
// lock file's path and the wait in the words. A run that finds the lock
// busy announces itself until the wait ends. With `yieldToWaiters`, a run
// first waits, up to `longestYield`, while another has announced itself,
// so that the announced run takes the lock first.
Expected<LockWaitEnd> WaitForBoardLock(const LockWait& wait);

}  // namespace quillet
