/*
 * Runs a program as a child process and hands back its exit code and what it wrote, and describes
 * directory trees so that tests can compare them. RunTool points the child's output at two files
 * in a ScratchDir of its own, waits for the child to end, and reads the files back before that
 * directory is removed. Because the output goes to files and not pipes, the child can write any
 * amount without the parent having to read meanwhile.
 */
#include "testing/tool_run.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>

extern char** environ;

namespace quillet::tools_test {
namespace {

std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

ToolRun RunTool(const std::string& program, const std::vector<std::string>& args,
                const std::filesystem::path& directory,
                const std::vector<std::string>& environment) {
  const ScratchDir capture;
  const std::string outPath = (capture.path() / "out").string();
  const std::string errPath = (capture.path() / "err").string();

  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view setting = *e;
    // Drive settings and COMSPEC of the person running the tests must not leak in; a test passes
    // its own through `environment`, which is added after this filter.
    if (setting.starts_with("QUILLET_DRIVE_") || setting.starts_with("COMSPEC=")) continue;
    env.emplace_back(setting);
  }
  env.insert(env.end(), environment.begin(), environment.end());
  std::vector<char*> envp;
  // Pointers are taken only once env is complete, since a growing vector moves its strings. The
  // same holds for argv_strings below.
  for (std::string& setting : env) envp.push_back(setting.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_strings{program};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : argv_strings) argv.push_back(arg.data());
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
        chdir(directory.c_str()) != 0)
      _exit(127);
    // The working directory has already changed, so a relative program path is looked up from
    // `directory`, and PATH is not searched. execve returns only on failure, which the caller sees
    // as exit code 127.
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  int status = 0;
  // A wait interrupted by a signal is started again.
  while (waitpid(pid, &status, 0) < 0) {
  }
  ToolRun run;
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = Slurp(outPath);
  run.err = Slurp(errPath);
  return run;
}

ScratchDir::ScratchDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                        "/quillet-tools-XXXXXX";
  // mkdtemp replaces the X's in place, so pattern then holds the real name.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> Listing(const std::filesystem::path& root) {
  std::vector<std::string> entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    std::string name = std::filesystem::relative(entry.path(), root).string();
    if (entry.is_directory())
      name += '/';
    else
      name += " = " + Slurp(entry.path());
    entries.push_back(name);
  }
  // Directory iteration has no fixed order; sorting lets two listings be compared directly.
  std::sort(entries.begin(), entries.end());
  return entries;
}

}  // namespace quillet::tools_test
