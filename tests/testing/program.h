// The quillet program run as a separate process, as scripts run it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quillet::testing {

// The path of the quillet program under test.
const char* ProgramPath();
// The library that, preloaded, refuses the program's locks.
const char* LockRefuserPath();

struct Finished {
  int exitCode;        // -1 when a signal ended the process
  std::string output;  // what it wrote to standard output
  int signal = 0;      // the signal that ended it, 0 when it exited
  std::string errors;  // what it wrote to standard error
};

// What the process holds open now: the targets of /proc/PID/fd, with the
// size of each file.
struct OpenFile {
  std::string target;
  std::uint64_t size;
};
std::vector<OpenFile> OpenFilesOf(pid_t pid);

class Program {
 public:
  // Starts the program in `directory` with `args`, standard input from
  // /dev/null and standard output and error into files; `environment` adds
  // "NAME=value" settings, and COMSPEC and QUILLET_UPLOAD_DIRS are removed.
  // `output`, where given, is the descriptor (a pipe's end) that becomes
  // its standard output instead of a file; Wait then returns no output.
  Program(const std::filesystem::path& directory, std::vector<std::string> args,
          const std::vector<std::string>& environment = {},
          const std::string& program = ProgramPath(), int output = -1);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  pid_t pid() const { return pid_; }
  Finished Wait();
  // Waits at most `limit`; nothing when the program is still running then.
  std::optional<Finished> WaitFor(std::chrono::milliseconds limit);

 private:
  // What the process that ended with `status` left.
  Finished Ended(int status);

  std::filesystem::path output_;
  std::filesystem::path errors_;
  pid_t pid_ = -1;
};

Finished RunProgram(const std::filesystem::path& directory, std::vector<std::string> args,
                    const std::vector<std::string>& environment = {});

}  // namespace quillet::testing
