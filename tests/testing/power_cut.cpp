#include "testing/power_cut.h"

#include <algorithm>

namespace quillet::testing {

namespace fs = std::filesystem;

WriteJournal::WriteJournal(fs::path root) : root_(fs::weakly_canonical(std::move(root))) {}

std::string WriteJournal::Relative(const fs::path& path) const {
  return fs::weakly_canonical(path).lexically_relative(root_).string();
}

void WriteJournal::Add(int operation, const fs::path& file, bool ofDirectory,
                       std::function<void(Snapshot&)> apply, bool flushed) {
  Write write{operation, flushed ? operation : 0, Relative(file), "", std::move(apply)};
  if (ofDirectory) write.directory = fs::path(write.file).parent_path().string();
  writes_.push_back(std::move(write));
}

void WriteJournal::Created(int operation, const fs::path& file) {
  const std::string name = Relative(file);
  Add(operation, file, true, [name](Snapshot& board) { board.try_emplace(name); });
}

void WriteJournal::Removed(int operation, const fs::path& file) {
  const std::string name = Relative(file);
  Add(operation, file, true, [name](Snapshot& board) { board.erase(name); });
}

void WriteJournal::Wrote(int operation, const fs::path& file, std::uint64_t offset,
                         const Bytes& bytes) {
  const std::string name = Relative(file);
  Add(operation, file, false, [name, offset, bytes](Snapshot& board) {
    // The bytes of a file whose name was lost are lost with it.
    const auto it = board.find(name);
    if (it == board.end()) return;
    Bytes& content = it->second;
    if (content.size() < offset + bytes.size()) content.resize(offset + bytes.size());
    std::copy(bytes.begin(), bytes.end(), content.begin() + static_cast<std::ptrdiff_t>(offset));
  });
}

void WriteJournal::Truncated(int operation, const fs::path& file, std::uint64_t length) {
  const std::string name = Relative(file);
  Add(operation, file, false, [name, length](Snapshot& board) {
    if (const auto it = board.find(name); it != board.end()) it->second.resize(length);
  });
}

void WriteJournal::Placed(int operation, const fs::path& file, const Bytes& bytes, bool flushed) {
  const std::string name = Relative(file);
  Add(operation, file, true, [name, bytes](Snapshot& board) { board[name] = bytes; }, flushed);
}

void WriteJournal::FlushedEverything(int operation) {
  for (Write& write : writes_)
    if (write.flushed == 0) write.flushed = operation;
}

void WriteJournal::FlushedFile(int operation, const fs::path& file) {
  const std::string name = Relative(file);
  for (Write& write : writes_)
    if (write.flushed == 0 && write.directory.empty() && write.file == name)
      write.flushed = operation;
}

void WriteJournal::FlushedDirectory(int operation, const fs::path& directory) {
  const std::string name = Relative(directory);
  for (Write& write : writes_)
    if (write.flushed == 0 && !write.file.empty() && write.directory == (name == "." ? "" : name))
      write.flushed = operation;
}

int WriteJournal::UnflushedAt(int operation) const {
  return static_cast<int>(std::count_if(writes_.begin(), writes_.end(), [&](const Write& w) {
    return w.issued <= operation && (w.flushed == 0 || w.flushed > operation);
  }));
}

std::vector<Snapshot> WriteJournal::BoardsAfterPowerCut(const Snapshot& before,
                                                        int operation) const {
  std::vector<Snapshot> boards;
  const int unflushed = UnflushedAt(operation);
  for (int kept = 0; kept <= unflushed; ++kept) {
    Snapshot board = before;
    int seen = 0;
    for (const Write& write : writes_) {
      if (write.issued > operation) break;
      const bool durable = write.flushed != 0 && write.flushed <= operation;
      if (!durable && seen++ >= kept) continue;
      write.apply(board);
    }
    boards.push_back(std::move(board));
  }
  return boards;
}

}  // namespace quillet::testing
