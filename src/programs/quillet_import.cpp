// quillet-import: catalogues whole directories into one of the board's
// file databases.
#include "import/import_run.h"
#include "platform/host_factory.h"
#include "platform/host_options.h"

int main(int argc, char** argv) {
  quillet::ProgramArguments arguments(argc, argv);
  return quillet::RunImport(arguments.count(), arguments.values(), quillet::ReadHostEnvironment());
}
