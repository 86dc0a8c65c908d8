// quillet: adds one file to one of the board's file databases.
#include <memory>
#include <string>

#include "platform/host_factory.h"
#include "platform/settings_file.h"
#include "upload/run.h"

int main(int argc, char** argv) {
  quillet::HostOptions options = quillet::ReadHostEnvironment();
  quillet::HostProcess process = quillet::StartHost(argc, argv, options);
  // The board's directory is the current one: its settings file is read
  // through the first host, which serves the run when there is none.
  std::string complaint;
  const std::shared_ptr<quillet::Host> host = quillet::WithSettings(
      std::move(process.host), options,
      [](quillet::HostOptions merged) { return std::shared_ptr<quillet::Host>(quillet::StartProgramHost(std::move(merged))); },
      complaint);
  if (!complaint.empty()) return quillet::RefuseSettings(*host, complaint).exitCode;
  return quillet::RunUpload(*host, process.commandTail, options).exitCode;
}
