// quillet-tic: catalogues the files of file echoes that arrive with a TIC.
#include "platform/host_options.h"
#include "tic/tic_run.h"

int main(int argc, char** argv) { return quillet::RunTic(argc, argv, quillet::ReadHostEnvironment()); }
