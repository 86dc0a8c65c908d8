// quillet-sample-board DIR: writes a fresh sample board into DIR, with a
// file waiting in DIR/INCOMING to be uploaded.
#include <cstdio>
#include <filesystem>
#include <string>

#include "board_builder.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quillet-sample-board DIR\n");
    return 2;
  }
  namespace board = quillet::board;
  const std::filesystem::path root = argv[1];
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root / "INCOMING");

  board::BoardSpec spec;
  spec.timeZone = "UTC";
  spec.userName = "Sample Sysop";
  spec.databases = {{"GAMES", "FILES\\GAMES"}, {"UTILS", "FILES\\UTILS"}, {"TEXTS", "FILES\\TEXTS"}};
  board::WriteBoard(root, spec);

  const std::string text = "Hello from the sample board.\r\n";
  board::WriteBytes(root / "INCOMING" / "HELLO.TXT", board::Bytes(text.begin(), text.end()));
  std::printf("sample board written to %s\n", root.string().c_str());
  return 0;
}
