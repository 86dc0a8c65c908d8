/* Preloaded into runs of the program to refuse its locks, the way a file
 * system without lock support does: QUILLET_TEST_REFUSE_LOCKS holds "ofd"
 * to refuse open-file-description locks, "flock" to refuse flock, or both. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>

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

static int Fcntl(const char* symbol, int fd, int command, void* argument) {
  int (*real)(int, int, ...) = (int (*)(int, int, ...))dlsym(RTLD_NEXT, symbol);
  if ((command == F_OFD_SETLK || command == F_OFD_SETLKW) && Refuses("ofd")) {
    errno = EINVAL;
    return -1;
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
