// The board tools run as separate processes, the way a sysop runs them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quillet::tools_test {

struct ToolRun {
  int exitCode = -1;  // -1 when a signal ended the process
  std::string out;    // standard output
  std::string err;    // standard error
};

// Runs `program` with `args` in `directory`, standard input from /dev/null.
// The environment is this process's without QUILLET_DRIVE_* and COMSPEC,
// plus the "NAME=value" settings of `environment`.
ToolRun RunTool(const std::string& program, const std::vector<std::string>& args,
                const std::filesystem::path& directory,
                const std::vector<std::string>& environment = {});

// A fresh directory, removed with everything in it at the end of the scope.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Every entry below `root` (directories end in "/") with the bytes of each
// file, so a test can tell that nothing was touched.
std::vector<std::string> Listing(const std::filesystem::path& root);

}  // namespace quillet::tools_test
