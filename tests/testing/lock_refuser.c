/* Preloaded into runs of the program to refuse its locks, the way a file
 * system without lock support does: QUILLET_TEST_REFUSE_LOCKS holds "ofd"
 * to refuse open-file-description locks, "flock" to refuse flock, or both.
 * "granted" does what a CIFS client can: the first exclusive lock of byte 0
 * the process takes is reported busy though it was taken, and the byte
 * then stays taken for that description, every later try of it busy, until
 * the description releases it; a run still trying after 40 such tries
 * ends with exit status 99. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

static int Refuses(const char* lock) {
  const char* refused = getenv("QUILLET_TEST_REFUSE_LOCKS");
  return refused != NULL && strstr(refused, lock) != NULL;
}

int flock(int fd, int operation) {
  static int (*real)(int, int);
  if (Refuses("flock")) {
    errno = ENOLCK;
    return -1;
  }
  if (real == NULL) real = (int (*)(int, int))dlsym(RTLD_NEXT, "flock");
  return real(fd, operation);
}

enum { kDescriptors = 1024, kLongestStall = 40 };
static int granted; /* whether the one grant was made */
static int kept[kDescriptors]; /* busy tries of a byte kept for the descriptor */

static int OnByteZero(const struct flock* lock) {
  return lock->l_whence == SEEK_SET && lock->l_start == 0;
}

static int Fcntl(const char* symbol, int fd, int command, void* argument) {
  int (*real)(int, int, ...) = (int (*)(int, int, ...))dlsym(RTLD_NEXT, symbol);
  if ((command == F_OFD_SETLK || command == F_OFD_SETLKW) && Refuses("ofd")) {
    errno = EINVAL;
    return -1;
  }
  if (command == F_OFD_SETLK && Refuses("granted") && fd >= 0 && fd < kDescriptors &&
      OnByteZero((const struct flock*)argument)) {
    const struct flock* lock = (const struct flock*)argument;
    if (lock->l_type == F_UNLCK) {
      kept[fd] = 0;
    } else if (lock->l_type == F_WRLCK && kept[fd] > 0) {
      if (++kept[fd] > kLongestStall) {
        static const char kStalled[] = "lock_refuser: the kept lock was never released\n";
        (void)!write(2, kStalled, sizeof kStalled - 1);
        _exit(99);
      }
      errno = EAGAIN;
      return -1;
    } else if (lock->l_type == F_WRLCK && !granted) {
      const int result = real(fd, command, argument);
      if (result != 0) return result;
      granted = 1;
      kept[fd] = 1;
      errno = EAGAIN;
      return -1;
    }
  }
  return real(fd, command, argument);
}

int fcntl(int fd, int command, ...) {
  va_list arguments;
  va_start(arguments, command);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  return Fcntl("fcntl", fd, command, argument);
}

int fcntl64(int fd, int command, ...) {
  va_list arguments;
  va_start(arguments, command);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  return Fcntl("fcntl64", fd, command, argument);
}
