/*
 * Runs a command while holding the board's lock and passes the command's exit status back. RunHold
 * parses the command line first, because the board directory and the lock timeout go into the
 * options its host is made from, and even the help text is written through that host. It then
 * enters the board, reads where the data directory is, refuses a lock that would bind this machine
 * alone, takes the lock and starts the command. Each check that fails returns before the command
 * starts, with a message and an exit code from hold.h. The lock is a local of RunHold, so it
 * outlives the command's run.
 */
#include "hold/hold.h"

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_error.h"
#include "platform/host_factory.h"
#include "support/tool_arguments.h"
#include "platform/settings_file.h"
#include "support/file_base.h"
#include "support/run_end.h"
#include "upload/network_mount.h"
#include "upload/version.h"

namespace quillet {
namespace {

constexpr std::string_view kUsage =
    "Usage: quillet-hold [--board DIR] [--wait SECONDS] -- COMMAND [ARG]...\n";
constexpr std::string_view kHelpText =
    "Takes the board's lock, as every upload and import does, runs COMMAND while\n"
    "holding it, and exits with COMMAND's status: uploads and imports wait\n"
    "meanwhile.\n"
    "  --board DIR      the board's main directory (default: the current one)\n"
    "  --wait SECONDS   how long to wait for the lock (default: 600)\n"
    "Exit status: COMMAND's; 1 the lock was not taken; 2 the command line or the\n"
    "board is wrong; 127 COMMAND could not be started. See quillet-hold(1).\n";

struct HoldOptions {
  std::string board;
  // Negative means --wait was not given; RunHold then leaves the caller's lockTimeout as it is.
  long waitSeconds = -1;
  std::vector<std::string> command;
};

enum class Parsed { kRun, kHelp, kVersion, kWrong };

// Leaves `i` at the command's first word. With "--wait 5 -- ls -l", the value moves `i` to 1, "--"
// is met at 2 and skipped, and the command is "ls", "-l". A first word without a leading "-" ends
// the options too, so "--" is needed only for a command that starts with one.
Parsed Parse(const std::vector<std::string>& args, HoldOptions& options, std::string& why) {
  std::size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (arg == "--help") return Parsed::kHelp;
    if (arg == "--version") return Parsed::kVersion;
    if (arg == "--board" || arg == "--wait") {
      if (i + 1 == args.size()) {
        why = arg + " needs a value";
        return Parsed::kWrong;
      }
      // The next word is the value whatever it looks like: "--board -- ls" names "--" as the
      // board.
      const std::string& value = args[++i];
      if (arg == "--board") {
        options.board = value;
      } else if (!ReadSeconds(value, 9'999'999L, options.waitSeconds)) {
        why = "--wait takes a number of seconds, not " + value;
        return Parsed::kWrong;
      }
      continue;
    }
    if (arg.starts_with("-")) {
      why = "unknown option " + arg;
      return Parsed::kWrong;
    }
    break;
  }
  options.command.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  if (options.command.empty()) {
    why = "give the command to run while the board is held";
    return Parsed::kWrong;
  }
  return Parsed::kRun;
}

void Complain(Host& host, std::string_view line) { host.WriteError("quillet-hold: " + std::string(line) + "\n"); }

}  // namespace

std::shared_ptr<Host> HoldMachineHost(HostOptions options) { return StartProgramHost(std::move(options)); }

int RunHold(int argc, char** argv, HostOptions options, const HoldHostMaker& makeHost) {
  HoldOptions hold;
  std::string why;
  const Parsed parsed = Parse(std::vector<std::string>(argv + 1, argv + argc), hold, why);
  // Applied before `parsed` is looked at, so options read ahead of a mistake or of --help shape
  // the host as well.
  if (!hold.board.empty()) options.workingDirectory = hold.board;
  if (hold.waitSeconds >= 0) options.lockTimeout = std::chrono::seconds(hold.waitSeconds);
  std::shared_ptr<Host> host = makeHost(options);
  switch (parsed) {
    case Parsed::kHelp: host->WriteConsole(std::string(kUsage) + std::string(kHelpText)); return 0;
    case Parsed::kVersion: host->WriteConsole("quillet-hold " + std::string(kVersion) + "\n"); return 0;
    case Parsed::kWrong:
      Complain(*host, why + "; see quillet-hold --help");
      return kHoldUsage;
    case Parsed::kRun: break;
  }
  // An empty string means the board was entered; any other is the reason to print.
  if (const std::string refused = EnterBoard(host, options, makeHost, hold.board); !refused.empty()) {
    Complain(*host, refused);
    return kHoldUsage;
  }
  // The lock every run takes: on the board's data directory.
  std::string dataDirectory;
  try {
    // A refusal brings its own wording, while a failure brings only a DOS error number, so its
    // message is put together here.
    dataDirectory = ReadBoardBase(*host).paths.DataDirectory();
  } catch (const RunRefusal& refusal) {
    Complain(*host, refusal.diagnostic);
    return kHoldUsage;
  } catch (const RunFailure& failure) {
    Complain(*host, "cannot read the board's SYSPATHS.CFG (DOS error " + std::to_string(failure.number) + ")");
    return kHoldUsage;
  }
  // A lock that keeps out only this machine's runs would hold nothing up
  // on the board's other nodes, which the command counts on.
  try {
    if (const std::string local = WhyLockStaysHere(*host, dataDirectory); !local.empty()) {
      Complain(*host, local + "; the command did not run");
      return kHoldUsage;
    }
  } catch (const RunFailure& failure) {
    Complain(*host, "cannot tell how the board's data directory is mounted (DOS error " +
                        std::to_string(failure.number) + "); the command did not run");
    return kHoldUsage;
  }
  auto lock = host->LockBoard(dataDirectory, LockTurn::kWhenFree);
  if (!lock) {
    Complain(*host, lock.error().number == dos_error::kPermissionDenied
                        ? "the board stays locked by another run; the command did not run"
                        : "cannot take the board's lock (DOS error " + std::to_string(lock.error().number) +
                              "); the command did not run");
    return kHoldNotLocked;
  }
  // Getting a lock object is not enough: it can report that it is not held, and the command must
  // not run then either.
  if (!(*lock)->held()) {
    Complain(*host, "cannot hold the board: " + (*lock)->whyNotHeld() + "; the command did not run");
    return kHoldNotLocked;
  }
  const auto status = host->RunProgram(hold.command);
  if (!status) {
    Complain(*host, "cannot run " + hold.command.front() +
                        (status.error().detail.empty() ? std::string() : ": " + status.error().detail));
    return kHoldCannotRun;
  }
  // A command that itself exits with 1, 2 or 127 gives the same status as this program's own
  // failures; only the message written by Complain tells them apart.
  return *status;
}

}  // namespace quillet
