#include "platform/posix/builtin_copy.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#endif

#include <cerrno>
#include <vector>

namespace quillet::posix {
namespace {

constexpr std::size_t kCopyBuffer = 1 << 20;

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Closes now, so that a failure to write back is seen; returns errno or 0.
  int CloseChecked() {
    const int fd = fd_;
    fd_ = -1;
    return close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

std::string_view BaseNameAsTyped(std::string_view name) {
  const auto cut = name.find_last_of("\\/:");
  return cut == std::string_view::npos ? name : name.substr(cut + 1);
}

std::string DirectoryOf(const std::string& path) {
  const auto cut = path.find_last_of('/');
  if (cut == std::string::npos) return ".";
  return cut == 0 ? "/" : path.substr(0, cut);
}

bool InKernelCopyUnsupported(int error) {
  return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP ||
         error == EBADF;
}

// Copies from the current positions of `in` and `out` to the end of `in`.
// Returns 0 or errno.
int CopyBytes(int in, int out) {
#ifdef FICLONE
  if (ioctl(out, FICLONE, in) == 0) return 0;
#endif
#ifdef __linux__
  bool copiedAny = false;
  while (true) {
    const ssize_t n = copy_file_range(in, nullptr, out, nullptr, std::size_t{1} << 30, 0);
    if (n > 0) {
      copiedAny = true;
      continue;
    }
    if (n == 0) return 0;
    if (errno == EINTR) continue;
    if (copiedAny || !InKernelCopyUnsupported(errno)) return errno;
    break;
  }
#endif
  std::vector<char> buffer(kCopyBuffer);
  while (true) {
    const ssize_t got = read(in, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return 0;
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = write(out, buffer.data() + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return errno;
      if (put == 0) return ENOSPC;
      done += put;
    }
  }
}

std::string WriteFailure(int error) {
  return error == ENOSPC || error == EDQUOT ? "Insufficient disk space" : "Write failure";
}

// Creates a fresh temporary file in `directory`; returns its descriptor.
int CreateTemporary(const std::string& directory, std::string& path) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    path = directory + "/.quillet-" + std::to_string(getpid()) + "-" +
           std::to_string(attempt) + ".tmp";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

std::string CopyFileAtomically(const NameResolver& names, std::string_view source,
                               std::string_view destination) {
  const auto sourcePath = names.Resolve(source, NameUse::kOpen);
  if (!sourcePath) return "File not found - " + std::string(source);
  Descriptor in(open(sourcePath->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  struct stat sourceStat {};
  if (in.get() < 0 || fstat(in.get(), &sourceStat) != 0 || !S_ISREG(sourceStat.st_mode))
    return "File not found - " + std::string(source);
  fcntl(in.get(), F_SETFL, fcntl(in.get(), F_GETFL) & ~O_NONBLOCK);

  auto targetPath = names.Resolve(destination, NameUse::kOpen);
  if (!targetPath) return "Invalid directory";
  struct stat targetStat {};
  const bool isDirectory =
      stat(targetPath->c_str(), &targetStat) == 0 && S_ISDIR(targetStat.st_mode);
  // A trailing separator says the destination is a directory; never a file.
  const bool namesDirectory = !destination.empty() &&
                              (destination.back() == '\\' || destination.back() == '/');
  if (namesDirectory && !isDirectory) return "Invalid directory";
  if (isDirectory) {
    targetPath = names.Resolve(std::string(destination) + "\\" +
                                   std::string(BaseNameAsTyped(source)),
                               NameUse::kOpen);
    if (!targetPath) return "Invalid directory";
  }
  const std::string directory = DirectoryOf(*targetPath);

  std::string temporary;
  Descriptor out(CreateTemporary(directory, temporary));
  if (out.get() < 0) return errno == ENOENT ? "Invalid directory" : "Access denied";

  int error = CopyBytes(in.get(), out.get());
  if (error == 0) {
    const timespec times[2] = {{0, UTIME_OMIT}, sourceStat.st_mtim};
    futimens(out.get(), times);
    if (fsync(out.get()) != 0) error = errno;
  }
  if (const int closeError = out.CloseChecked(); error == 0) error = closeError;
  if (error == 0 && rename(temporary.c_str(), targetPath->c_str()) != 0) error = errno;
  if (error != 0) {
    unlink(temporary.c_str());
    return WriteFailure(error);
  }
  Descriptor parent(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parent.get() >= 0) fsync(parent.get());
  return "1 file(s) copied";
}

}  // namespace quillet::posix
