// quillet-check: holds the board's file bases against the disk and reports
// what does not agree.
#include "check/check.h"
#include "platform/host_options.h"

int main(int argc, char** argv) { return quillet::RunCheck(argc, argv, quillet::ReadHostEnvironment()); }
