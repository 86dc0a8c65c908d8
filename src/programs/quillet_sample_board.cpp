// quillet-sample-board DIR [--filler-databases N]: writes a sample board
// into DIR, a new or empty directory, with a file waiting in DIR/INCOMING to
// be uploaded. With --filler-databases, N other databases come before the
// board's own in DATABASE.CFG, so a lookup reads through all of them.
#include <exception>
#include <string>
#include <string_view>

#include "board/board_builder.h"
#include "platform/dos_error.h"
#include "platform/host_factory.h"
#include "upload/version.h"

namespace {

namespace board = quillet::board;
using quillet::Host;

constexpr std::string_view kUsage =
    "usage: quillet-sample-board DIR [--filler-databases N]\n"
    "       quillet-sample-board --help | --version\n";

constexpr std::string_view kHelp =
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

// Why the directory `root` names may not receive a board, or empty when it
// may: a board is only ever written where nothing can be lost.
std::string Unusable(Host& host, const std::string& root) {
  const auto there = host.Identify(root);
  if (!there && (there.error().number == quillet::dos_error::kFileNotFound ||
                 there.error().number == quillet::dos_error::kPathNotFound))
    return {};
  if (!there) return there.error().detail.empty() ? "cannot be looked at" : there.error().detail;
  const auto entries = host.ListDirectory(root);
  if (!entries) return "exists and is not a directory";
  return entries->empty() ? std::string() : "exists and is not empty; give a new or empty directory";
}

}  // namespace

int main(int rawCount, char** rawValues) {
  quillet::ProgramArguments arguments(rawCount, rawValues);
  const int argc = arguments.count();
  char** const argv = arguments.values();
  // Only the board's own directories: no drive of the environment's.
  const std::unique_ptr<Host> host = quillet::StartProgramHost(quillet::HostOptions{});
  const std::string_view first = argc > 1 ? argv[1] : "";
  if (argc == 2 && first == "--help") {
    host->WriteConsole(std::string(kUsage) + std::string(kHelp));
    return 0;
  }
  if (argc == 2 && first == "--version") {
    host->WriteConsole("quillet-sample-board " + std::string(quillet::kVersion) + "\n");
    return 0;
  }
  const bool filler = argc == 4 && std::string_view(argv[2]) == "--filler-databases";
  const long fillers = filler ? FillerCount(argv[3]) : 0;
  if ((argc != 2 && !filler) || fillers < 0 || first.empty() || first.starts_with("-")) {
    host->WriteError(kUsage);
    return 2;
  }

  // The directory as a DOS name: the host path's separators as DOS's.
  std::string root(first);
  for (char& c : root)
    if (c == '/') c = '\\';
  if (const std::string reason = Unusable(*host, root); !reason.empty()) {
    host->WriteError("quillet-sample-board: " + std::string(first) + ": " + reason + "\n");
    return 1;
  }
  try {
    board::MakeDirectories(*host, board::Below(root, "INCOMING"));

    board::BoardSpec plan;
    plan.timeZone = "UTC";
    plan.userName = "Sample Sysop";
    plan.databases = {{"GAMES", "FILES\\GAMES"}, {"UTILS", "FILES\\UTILS"}, {"TEXTS", "FILES\\TEXTS"}};
    board::WriteBoard(*host, root, plan);

    if (fillers > 0) {
      board::Bytes databases;
      for (long n = fillers; n > 0; --n) {
        const board::Bytes record =
            board::DatabaseConfigRecord("D" + std::to_string(n), "FILES\\D" + std::to_string(n));
        databases.insert(databases.end(), record.begin(), record.end());
      }
      const std::string databaseFile = board::Below(root, "DATABASE.CFG");
      const board::Bytes own = board::ReadFile(*host, databaseFile);
      databases.insert(databases.end(), own.begin(), own.end());
      board::WriteFile(*host, databaseFile, databases);
    }

    const std::string text = "Hello from the sample board.\r\n";
    board::WriteFile(*host, board::Below(board::Below(root, "INCOMING"), "HELLO.TXT"),
                     board::Bytes(text.begin(), text.end()));
  } catch (const std::exception& error) {
    host->WriteError("quillet-sample-board: " + std::string(error.what()) + "\n");
    return 1;
  }
  host->WriteConsole("sample board written to " + std::string(first) + "\n");
  return host->ConsoleFailed() ? 1 : 0;
}
