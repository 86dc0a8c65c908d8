// quillet-catalogue: lists a file database's catalogue entries, each with
// its long description from the store.
//
// Every file is read through the host (OpenExisting, Length, ReadAt,
// Close), so the listing runs wherever a host does. The listing goes to
// Host::WriteConsole byte for byte; each diagnostic is one line on
// Host::WriteError, beginning "quillet-catalogue: ". Nothing is thrown out
// of RunCatalogue: a file that cannot be opened or read ends the listing
// with its line and exit code 1, after what was listed so far.
#pragma once

#include "platform/host.h"

namespace quillet {

// Exit codes: 0 every entry listed and every description in the store;
// 1 a file could not be read, a description does not lie in the store or
// the catalogue ends in part of an entry; 2 a wrong command line.
inline constexpr int kCatalogueClean = 0;
inline constexpr int kCatalogueFaulty = 1;
inline constexpr int kCatalogueUsage = 2;

// The whole program over `host`: reads the command line (argv[1] on),
// finds the files by their DOS names, lists them. Returns the exit code.
int RunCatalogue(int argc, char** argv, Host& host);

}  // namespace quillet
