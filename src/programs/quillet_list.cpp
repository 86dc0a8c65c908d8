// quillet-list: writes a listing of the board's file bases, as a FILES.BBS
// or as one static HTML page.
#include "list/listing.h"
#include "platform/host_options.h"

int main(int argc, char** argv) { return quillet::RunList(argc, argv, quillet::ReadHostEnvironment()); }
