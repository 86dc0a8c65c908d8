/*
 * Starts a child process with its output going to uniquely named temporary files, and reads those
 * back once the child has been reaped. pid_ carries the state: above 0 until the child is reaped,
 * then -1, which tells the destructor that nothing is left to kill. A Program gives its result
 * once: after Wait, or a WaitFor that returned a value, neither may be called again.
 */
#include "testing/program.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "testing/board_files.h"

extern char** environ;

namespace quillet::testing {

const char* ProgramPath() { return QUILLET_BINARY; }
const char* LockRefuserPath() { return QUILLET_LOCK_REFUSER; }

Program::Program(const std::filesystem::path& directory, std::vector<std::string> args,
                 const std::vector<std::string>& environment, const std::string& program,
                 int output) {
  static std::atomic<int> serial{0};
  // The process id keeps test processes running side by side apart, the counter the runs within
  // one.
  const std::string unique = std::to_string(getpid()) + "-" + std::to_string(serial++);
  output_ = std::filesystem::temp_directory_path() / ("quillet-output-" + unique);
  errors_ = std::filesystem::temp_directory_path() / ("quillet-errors-" + unique);
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  // These pointers go into the strings of `args`, which must not change until posix_spawn returns;
  // the same holds for `settings` below.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  std::vector<std::string> settings;
  // The lengths 8 and 20 include the equals sign, so a variable such as COMSPECX is kept.
  for (char** variable = environ; *variable; ++variable)
    if (std::strncmp(*variable, "COMSPEC=", 8) != 0 &&
        std::strncmp(*variable, "QUILLET_UPLOAD_DIRS=", 20) != 0)
      settings.emplace_back(*variable);
  settings.insert(settings.end(), environment.begin(), environment.end());
  std::vector<char*> envp;
  for (std::string& setting : settings) envp.push_back(setting.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (output >= 0)
    posix_spawn_file_actions_adddup2(&actions, output, 1);
  else
    posix_spawn_file_actions_addopen(&actions, 1, output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errors_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The child takes these actions in order, so the output files are opened before the directory
  // changes, and a relative program path is looked up from `directory`.
  posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  const int error = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::runtime_error("cannot start " + std::string(argv[0]));
}

Program::~Program() {
  // Not reaped yet, so perhaps still running: it is killed and waited for, which leaves no zombie
  // and no writer of the files removed next.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  std::error_code ignored;
  std::filesystem::remove(output_, ignored);
  std::filesystem::remove(errors_, ignored);
}

Finished Program::Wait() {
  int status = 0;
  waitpid(pid_, &status, 0);
  return Ended(status);
}

std::optional<Finished> Program::WaitFor(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    int status = 0;
    // waitpid gives 0 while the child runs. Asking before looking at the clock means that even a
    // limit of 0 asks once.
    if (waitpid(pid_, &status, WNOHANG) == pid_) return Ended(status);
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

Finished Program::Ended(int status) {
  pid_ = -1;
  std::error_code missing;
  // No output file was made if the caller gave a descriptor; the error file is opened for every
  // child.
  const board::Bytes output =
      std::filesystem::exists(output_, missing) ? board::ReadBytes(output_) : board::Bytes{};
  const board::Bytes errors = board::ReadBytes(errors_);
  // An exit with 3 gives exitCode 3 and signal 0; a SIGKILL gives -1 and 9.
  return Finished{WIFEXITED(status) ? WEXITSTATUS(status) : -1,
                  std::string(output.begin(), output.end()),
                  WIFSIGNALED(status) ? WTERMSIG(status) : 0,
                  std::string(errors.begin(), errors.end())};
}

std::vector<OpenFile> OpenFilesOf(pid_t pid) {
  std::vector<OpenFile> files;
  std::error_code error;
  const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
  // For a process that is gone the error code leaves the iterator at its end, and the list is
  // empty.
  for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
    std::error_code ignored;
    const auto target = std::filesystem::read_symlink(entry.path(), ignored);
    struct stat st {};
    // A descriptor may be closed between the listing and these two calls; it is then left out.
    if (ignored || stat(entry.path().c_str(), &st) != 0) continue;
    files.push_back(OpenFile{target.string(), static_cast<std::uint64_t>(st.st_size)});
  }
  return files;
}

Finished RunProgram(const std::filesystem::path& directory, std::vector<std::string> args,
                    const std::vector<std::string>& environment) {
  return Program(directory, std::move(args), environment).Wait();
}

}  // namespace quillet::testing
