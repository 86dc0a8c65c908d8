// quillet: adds one file to one of the board's file databases.
#include <string>

#include "platform/posix/posix_host.h"
#include "upload/run.h"

int main(int argc, char** argv) {
  quillet::posix::IgnoreInterruptions();
  // The interpreter would pass one text; the nearest is the arguments
  // joined by single blanks.
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += argv[i];
  }
  quillet::posix::PosixHost host(quillet::posix::PosixHostOptions::FromEnvironment());
  return quillet::RunUpload(host, tail).exitCode;
}
