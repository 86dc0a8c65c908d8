// quillet-sample-board DIR [--filler-databases N]: writes a fresh sample
// board into DIR, with a file waiting in DIR/INCOMING to be uploaded. With
// --filler-databases, N other databases come before the board's own in
// DATABASE.CFG, so a lookup reads through all of them.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "board_builder.h"

int main(int argc, char** argv) {
  const bool filler = argc == 4 && std::string(argv[2]) == "--filler-databases";
  if (argc != 2 && !filler) {
    std::fprintf(stderr, "usage: quillet-sample-board DIR [--filler-databases N]\n");
    return 2;
  }
  namespace board = quillet::board;
  const std::filesystem::path root = argv[1];
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root / "INCOMING");

  board::BoardSpec plan;
  plan.timeZone = "UTC";
  plan.userName = "Sample Sysop";
  plan.databases = {{"GAMES", "FILES\\GAMES"}, {"UTILS", "FILES\\UTILS"}, {"TEXTS", "FILES\\TEXTS"}};
  board::WriteBoard(root, plan);

  if (filler) {
    board::Bytes databases;
    for (long n = std::strtol(argv[3], nullptr, 10); n > 0; --n) {
      const board::Bytes record =
          board::DatabaseConfigRecord("D" + std::to_string(n), "FILES\\D" + std::to_string(n));
      databases.insert(databases.end(), record.begin(), record.end());
    }
    const board::Bytes own = board::ReadBytes(root / "DATABASE.CFG");
    databases.insert(databases.end(), own.begin(), own.end());
    board::WriteBytes(root / "DATABASE.CFG", databases);
  }

  const std::string text = "Hello from the sample board.\r\n";
  board::WriteBytes(root / "INCOMING" / "HELLO.TXT", board::Bytes(text.begin(), text.end()));
  std::printf("sample board written to %s\n", root.string().c_str());
  return 0;
}
