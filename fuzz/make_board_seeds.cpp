// make-board-seeds DIR: writes the board fuzzer's seed inputs, boards built
// from field values that upload, refuse and fail in different ways.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "testing/board_files.h"
#include "board_input.h"

namespace board = quillet::board;
using quillet::fuzz::AppendSection;

namespace {

// An empty optional is written as the absent marker, so the fuzzer makes no such file; the
// databases are always written, even if their bytes are empty.
struct Seed {
  const char* name;
  std::string commandTail;
  board::Bytes databases;
  std::optional<board::Bytes> sequence;
  std::optional<board::Bytes> stats;
};

// The sections carry no names, so their order is the format: the tail, then the files as
// kBoardFiles lists them. Swapping two calls would put one file's bytes under another's name. The
// 17-character tail "UP\GAME.ZIP TEXTS" goes out as the bytes 0x11 0x00 and then the text.
void WriteSeed(const std::filesystem::path& directory, const Seed& seed) {
  std::vector<std::uint8_t> out;
  AppendSection(out, board::Bytes(seed.commandTail.begin(), seed.commandTail.end()));
  AppendSection(out, board::MainConfigRecord("EST"));
  AppendSection(out, board::SystemPathsRecord("DATA", "DB"));
  AppendSection(out, board::UserRecordBytes("Ada Sysop"));
  AppendSection(out, seed.databases);
  AppendSection(out, seed.sequence);
  AppendSection(out, seed.stats);
  std::ofstream(directory / seed.name, std::ios::binary)
      .write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make-board-seeds DIR\n");
    return 2;
  }
  const std::filesystem::path directory = argv[1];
  std::filesystem::create_directories(directory);
  const board::Bytes games = board::DatabaseConfigRecord("GAMES", "FILES\\GAMES");
  // GAMES comes second here, so a lookup has to go past the first record to find it.
  const board::Bytes twoDatabases =
      board::Concat({board::DatabaseConfigRecord("UTILS", "C:\\FILES\\UTILS"), games});
  // TEXTS is in neither record of its board, and its sequence file is cut to two bytes. NONE.ZIP
  // is missing because the fuzzer puts only GAME.ZIP into UP.
  const Seed seeds[] = {
      {"upload", "UP\\GAME.ZIP GAMES A game", games, std::nullopt, std::nullopt},
      {"move-second-database", "/M C:\\UP\\GAME.ZIP GAMES", twoDatabases, board::SequenceRecord(41),
       board::StatsRecord(9, 3)},
      {"unknown-database", "UP\\GAME.ZIP TEXTS", twoDatabases, board::Bytes{1, 2},
       board::Bytes(40, 7)},
      {"no-path", "UP\\GAME.ZIP GAMES", board::DatabaseConfigRecord("GAMES", ""), std::nullopt,
       std::nullopt},
      {"missing-source", "UP\\NONE.ZIP GAMES x", games, std::nullopt, std::nullopt},
  };
  for (const Seed& seed : seeds) WriteSeed(directory, seed);
  return 0;
}
