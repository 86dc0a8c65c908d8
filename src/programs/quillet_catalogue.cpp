// quillet-catalogue: lists the entries of a file database's catalogue, each
// with its long description from the store, so a sysop can check what the
// uploads wrote.
#include "catalogue/catalogue.h"
#include "platform/host_factory.h"

int main(int argc, char** argv) {
  const auto host = quillet::StartProgramHost(quillet::ReadHostEnvironment());
  return quillet::RunCatalogue(argc, argv, *host);
}
