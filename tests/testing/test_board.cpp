#include "testing/test_board.h"

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>

namespace quillet::testing {

namespace fs = std::filesystem;

Snapshot SnapshotOf(const fs::path& root) {
  Snapshot files;
  // An empty upload number file reads as none: the board lock, which lies
  // on it, makes one where a board has none.
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file() &&
        !(entry.path().filename() == "DBSEQ.DAT" && entry.file_size() == 0))
      files[fs::relative(entry.path(), root).string()] = board::ReadBytes(entry.path());
  return files;
}

BoardLockHolder::BoardLockHolder(const fs::path& dataDirectory)
    : path_(dataDirectory / "DBSEQ.DAT") {
  fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  if (fd_ < 0 || fcntl(fd_, F_OFD_SETLK, &whole) != 0)
    throw std::runtime_error("cannot hold the board lock " + path_.string());
}

BoardLockHolder::~BoardLockHolder() { close(fd_); }

// Removed and changed names come first, in name order, then the added ones. From a, b to a changed
// b and a new c gives -a, ~b, +c; a rename shows as one "-" and one "+".
std::vector<std::string> ChangesBetween(const Snapshot& before, const Snapshot& after) {
  std::vector<std::string> changes;
  for (const auto& [name, bytes] : before) {
    const auto now = after.find(name);
    if (now == after.end())
      changes.push_back("-" + name);
    else if (now->second != bytes)
      changes.push_back("~" + name);
  }
  for (const auto& [name, bytes] : after)
    if (!before.contains(name)) changes.push_back("+" + name);
  return changes;
}

Bytes BytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }
std::string TextOf(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

board::BoardSpec TestBoard::DefaultSpec() {
  board::BoardSpec plan;
  plan.timeZone = "EST";
  plan.userName = "Ada Sysop";
  plan.databases = {{"GAMES", "FILES\\GAMES"}, {"UTILS", "FILES\\UTILS"}};
  return plan;
}

TestBoard::TestBoard(board::BoardSpec plan) {
  board::WriteBoard(root(), plan);
  Put("UP\\GAME.ZIP", GameZip());
}

const Bytes& TestBoard::GameZip() {
  static const Bytes bytes = [] {
    Bytes b(1000);
    // The cast wraps: i = 37 gives 262, stored as 6. The pattern repeats only after 256 bytes, so
    // content shifted by less than that differs.
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return b;
  }();
  return bytes;
}

fs::path TestBoard::At(std::string_view dosName) const { return board::HostPath(root(), dosName); }

void TestBoard::Put(std::string_view dosName, const Bytes& bytes) const {
  fs::create_directories(At(dosName).parent_path());
  board::WriteBytes(At(dosName), bytes);
}

Bytes TestBoard::Get(std::string_view dosName) const { return board::ReadBytes(At(dosName)); }

bool TestBoard::Has(std::string_view dosName) const { return fs::exists(At(dosName)); }

void TestBoard::Remove(std::string_view dosName) const { fs::remove(At(dosName)); }

}  // namespace quillet::testing
