/*
 * Turns the run's lines into console output: control bytes are made visible before the newline is
 * added, and complaints carry the program's name.
 */
#include "tic/tic_output.h"

#include "intake/intake_run.h"

namespace quillet::tic_run {
namespace {

constexpr std::string_view kProgram = "quillet-tic";

}  // namespace

std::string Printed(std::string_view line) {
  std::string shown;
  shown.reserve(line.size() + 1);
  for (const char c : line) {
    // The cast keeps bytes from 0x80 up out of this test where char is signed; 0x0A becomes '^'
    // and 0x4A, "^J".
    if (static_cast<unsigned char>(c) < 0x20 || c == '\x7f') {
      shown += '^';
      shown += static_cast<char>(c ^ 0x40);
    } else {
      shown += c;
    }
  }
  return shown;
}
void Print(Host& host, const std::string& line) { host.WriteConsole(Printed(line) + "\n"); }
void Complain(Host& host, const std::string& line) {
  host.WriteError(std::string(kProgram) + ": " + Printed(line) + "\n");
}

int Checked(Host& host, int code) {
  if (!host.ConsoleFailed()) return code;
  Complain(host, "cannot write standard output");
  return kImportFailed;
}

}  // namespace quillet::tic_run
