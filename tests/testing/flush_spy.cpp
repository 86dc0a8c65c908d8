#include "testing/flush_spy.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <mutex>

namespace quillet::testing {
namespace {

// Flushes come from any thread of the process (a flush begun on a thread
// of the host's among them): the spies and what they saw are guarded.
std::mutex guard;
FlushSpy* watching = nullptr;

void Note(int fd, SeenFlush::Kind kind) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return;
  const std::lock_guard<std::mutex> held(guard);
  if (watching == nullptr) return;
  watching->Saw(SeenFlush{kind, static_cast<std::uint64_t>(st.st_dev),
                          static_cast<std::uint64_t>(st.st_ino), S_ISDIR(st.st_mode)});
}

}  // namespace

FlushSpy::FlushSpy() {
  const std::lock_guard<std::mutex> held(guard);
  outer_ = watching;
  watching = this;
}
FlushSpy::~FlushSpy() {
  const std::lock_guard<std::mutex> held(guard);
  watching = outer_;
}

void FlushSpy::Saw(const SeenFlush& flush) {
  seen_.push_back(flush);
  if (outer_ != nullptr) outer_->Saw(flush);
}

}  // namespace quillet::testing

// The process's own flushes: noted, then made by the system call itself.
extern "C" int fsync(int fd) {
  // The raw system call, since calling fsync here would enter this same function again.
  const int result = static_cast<int>(syscall(SYS_fsync, fd));
  if (result == 0) quillet::testing::Note(fd, quillet::testing::SeenFlush::kData);
  return result;
}

extern "C" int fdatasync(int fd) {
  const int result = static_cast<int>(syscall(SYS_fdatasync, fd));
  if (result == 0) quillet::testing::Note(fd, quillet::testing::SeenFlush::kData);
  return result;
}

extern "C" int syncfs(int fd) {
  const int result = static_cast<int>(syscall(SYS_syncfs, fd));
  if (result == 0) quillet::testing::Note(fd, quillet::testing::SeenFlush::kVolume);
  return result;
}
