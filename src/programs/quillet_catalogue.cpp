// quillet-catalogue: lists the entries of a file database's catalogue, each
// with its long description from the store, so a sysop can check what the
// uploads wrote.
#include <memory>
#include <string>

#include "catalogue/catalogue.h"
#include "platform/host_factory.h"
#include "platform/settings_file.h"

int main(int argc, char** argv) {
  quillet::ProgramArguments arguments(argc, argv);
  quillet::HostOptions options = quillet::ReadHostEnvironment();
  std::string complaint;
  const auto make = [](quillet::HostOptions made) {
    return std::shared_ptr<quillet::Host>(quillet::StartProgramHost(std::move(made)));
  };
  const std::shared_ptr<quillet::Host> host = quillet::WithSettings(make(options), options, make, complaint);
  if (!complaint.empty()) {
    host->WriteError("quillet-catalogue: " + complaint + "\n");
    return quillet::kCatalogueUsage;
  }
  return quillet::RunCatalogue(arguments.count(), arguments.values(), *host);
}
