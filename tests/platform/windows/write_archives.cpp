// write_archives: writes the archives of the import test into the current
// directory: a ZIP, a 7z and a .tar.gz, each with its own FILE_ID.DIZ.
#include <cstdio>
#include <fstream>
#include <string>

#include "testing/archive_makers.h"

namespace {

using quillet::test_archives::Members;
using quillet::test_archives::Written;
using quillet::test_archives::WrittenByLibarchive;

bool Write(const char* name, const std::string& bytes) {
  std::ofstream out(name, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffered bytes, so the test below also catches a write that fails late, as
  // well as a failed open.
  out.close();
  if (out) return true;
  std::fprintf(stderr, "write_archives: cannot write %s\n", name);
  return false;
}

}  // namespace

int main() {
  const Members zip = {{"GAME.EXE", std::string(3000, 'g')},
                       {"FILE_ID.DIZ", "Space Trader v2.1\r\nTrade across 40 systems\r\n"}};
  // The byte 0xB3 lies outside ASCII, so this description also carries a character that is not
  // plain text. The blank after it ends the hex escape.
  const Members sevenZip = {{"TOOLS.COM", std::string(5000, 't')},
                            {"FILE_ID.DIZ", "Disk tools \xb3 pack\r\nFor MS-DOS 3.3 and up\r\n"}};
  const Members tarGz = {{"DOCS/README.TXT", "Read me first\r\n"},
                         {"FILE_ID.DIZ", "Collected docs, 1993\r\n"}};
  // The chain stops at the first archive that cannot be written; later ones are then not
  // attempted, and the exit code is 1.
  const bool written = Write("space.zip", WrittenByLibarchive(Written::kDeflatedZip, zip)) &&
                       Write("tools.7z", WrittenByLibarchive(Written::kSevenZip, sevenZip)) &&
                       Write("docs.tar.gz", WrittenByLibarchive(Written::kTarGz, tarGz));
  return written ? 0 : 1;
}
