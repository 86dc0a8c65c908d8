// quillet-hold: runs a command while holding the board's lock, so that
// uploads and imports wait for the sysop's maintenance.
#include "hold/hold.h"
#include "platform/host_factory.h"
#include "platform/host_options.h"

int main(int argc, char** argv) {
  quillet::ProgramArguments arguments(argc, argv);
  return quillet::RunHold(arguments.count(), arguments.values(), quillet::ReadHostEnvironment());
}
