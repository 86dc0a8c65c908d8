// quillet-check: holds the board's file bases against the disk and reports
// what does not agree.
#include "check/check.h"
#include "platform/host_factory.h"
#include "platform/host_options.h"

int main(int argc, char** argv) {
  quillet::ProgramArguments arguments(argc, argv);
  return quillet::RunCheck(arguments.count(), arguments.values(), quillet::ReadHostEnvironment());
}
