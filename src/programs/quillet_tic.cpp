// quillet-tic: catalogues the files of file echoes that arrive with a TIC.
#include "platform/host_factory.h"
#include "platform/host_options.h"
#include "tic/tic_run.h"

int main(int argc, char** argv) {
  quillet::ProgramArguments arguments(argc, argv);
  return quillet::RunTic(arguments.count(), arguments.values(), quillet::ReadHostEnvironment());
}
