// quillet-import: catalogues whole directories into one of the board's
// file databases.
#include "import/import_run.h"
#include "platform/host_options.h"

int main(int argc, char** argv) { return quillet::RunImport(argc, argv, quillet::ReadHostEnvironment()); }
