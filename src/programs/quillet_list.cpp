// quillet-list: writes a listing of the board's file bases, as a FILES.BBS
// or as one static HTML page.
#include "list/listing.h"
#include "platform/host_factory.h"
#include "platform/host_options.h"

int main(int argc, char** argv) {
  quillet::ProgramArguments arguments(argc, argv);
  return quillet::RunList(arguments.count(), arguments.values(), quillet::ReadHostEnvironment());
}
