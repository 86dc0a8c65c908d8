// quillet-sample-board DIR [--filler-databases N]: writes a sample board
// into DIR, a new or empty directory, with a file waiting in DIR/INCOMING to
// be uploaded. With --filler-databases, N other databases come before the
// board's own in DATABASE.CFG, so a lookup reads through all of them.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "board/board_builder.h"
#include "upload/version.h"

namespace {

namespace board = quillet::board;
namespace fs = std::filesystem;

constexpr const char* kUsage =
    "usage: quillet-sample-board DIR [--filler-databases N]\n"
    "       quillet-sample-board --help | --version\n";

constexpr const char* kHelp =
    "\n"
    "Writes a sample board (databases GAMES, UTILS and TEXTS, and the file\n"
    "INCOMING/HELLO.TXT to upload) into DIR, which must not exist or be empty.\n"
    "  --filler-databases N   N more databases (1 to 9999999) before the three\n"
    "See quillet-sample-board(1).\n";

// The number of filler databases, or -1: each name ("D" and the number)
// must fit the 8 bytes of its field.
long FillerCount(std::string_view text) {
  if (text.empty() || text.size() > 7 || text.find_first_not_of("0123456789") != text.npos) return -1;
  const long n = std::stol(std::string(text));
  return n >= 1 ? n : -1;
}

// Why `root` may not receive a board, or empty when it may: a board is only
// ever written where nothing can be lost.
std::string Unusable(const fs::path& root) {
  std::error_code error;
  const fs::file_status status = fs::status(root, error);
  if (status.type() == fs::file_type::not_found) return {};
  if (error) return error.message();
  if (!fs::is_directory(status)) return "exists and is not a directory";
  const bool empty = fs::is_empty(root, error);
  if (error) return error.message();
  return empty ? std::string() : "exists and is not empty; give a new or empty directory";
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view first = argc > 1 ? argv[1] : "";
  if (argc == 2 && first == "--help") {
    std::printf("%s%s", kUsage, kHelp);
    return 0;
  }
  if (argc == 2 && first == "--version") {
    std::printf("quillet-sample-board %.*s\n", static_cast<int>(quillet::kVersion.size()),
                quillet::kVersion.data());
    return 0;
  }
  const bool filler = argc == 4 && std::string_view(argv[2]) == "--filler-databases";
  const long fillers = filler ? FillerCount(argv[3]) : 0;
  if ((argc != 2 && !filler) || fillers < 0 || first.empty() || first.starts_with("-")) {
    std::fputs(kUsage, stderr);
    return 2;
  }

  const fs::path root = argv[1];
  if (const std::string reason = Unusable(root); !reason.empty()) {
    std::fprintf(stderr, "quillet-sample-board: %s: %s\n", root.string().c_str(), reason.c_str());
    return 1;
  }
  try {
    fs::create_directories(root / "INCOMING");

    board::BoardSpec plan;
    plan.timeZone = "UTC";
    plan.userName = "Sample Sysop";
    plan.databases = {{"GAMES", "FILES\\GAMES"}, {"UTILS", "FILES\\UTILS"}, {"TEXTS", "FILES\\TEXTS"}};
    board::WriteBoard(root, plan);

    if (fillers > 0) {
      board::Bytes databases;
      for (long n = fillers; n > 0; --n) {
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
  } catch (const std::exception& error) {
    std::fprintf(stderr, "quillet-sample-board: %s\n", error.what());
    return 1;
  }
  std::printf("sample board written to %s\n", root.string().c_str());
  return 0;
}
