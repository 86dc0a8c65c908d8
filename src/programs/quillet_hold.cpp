// quillet-hold: runs a command while holding the board's lock, so that
// uploads and imports wait for the sysop's maintenance.
#include "hold/hold.h"
#include "platform/host_options.h"

int main(int argc, char** argv) { return quillet::RunHold(argc, argv, quillet::ReadHostEnvironment()); }
