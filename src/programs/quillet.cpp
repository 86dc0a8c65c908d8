// quillet: adds one file to one of the board's file databases.
#include "platform/host_factory.h"
#include "upload/run.h"

int main(int argc, char** argv) {
  quillet::HostProcess process = quillet::StartHost(argc, argv, quillet::ReadHostEnvironment());
  return quillet::RunUpload(*process.host, process.commandTail).exitCode;
}
