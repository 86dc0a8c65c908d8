/* The attacker of the race tests: as user nobody (when started as root),
 * in the directory it is given, makes the symbolic link LINK to TARGET and
 * then exchanges the names NAME and LINK with renameat2(RENAME_EXCHANGE),
 * as fast as it can, until it is killed. With TARGET "-", LINK is an
 * existing name of the directory, exchanged as it is.
 * Usage: quillet_exchanger DIRECTORY NAME LINK TARGET */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 3;
  if (chdir(argv[1]) != 0) return 4;
  if (argv[4][0] != '-' && symlink(argv[4], argv[3]) != 0) return 5;
  /* Ready: the runs may start. */
  printf("ready\n");
  fflush(stdout);
  for (;;) syscall(SYS_renameat2, AT_FDCWD, argv[2], AT_FDCWD, argv[3], RENAME_EXCHANGE);
}
