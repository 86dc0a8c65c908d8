// What quillet-tic says: its lines on standard output, its complaints on
// standard error, every control byte in them shown, never sent.
#pragma once

#include <string>
#include <string_view>

#include "platform/host.h"

namespace quillet::tic_run {

// A line for a terminal, as the import writes its own: an ESC from a name
// or a text is shown as "^[", and so is every other control byte, as ^
// and its letter ("^J" for a line feed, "^?" for DEL), so that no name
// moves the cursor or begins a line of its own.
std::string Printed(std::string_view line);
void Print(Host& host, const std::string& line);
void Complain(Host& host, const std::string& line);

// The exit code, made a failure where standard output refused the lines.
int Checked(Host& host, int code);

}  // namespace quillet::tic_run
