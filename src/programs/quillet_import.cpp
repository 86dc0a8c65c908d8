// quillet-import: catalogues whole directories into one of the board's
// file databases.
#include "import/import_run.h"

int main(int argc, char** argv) { return quillet::RunImport(argc, argv); }
