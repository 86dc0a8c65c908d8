/*
 * Keeps each write as a closure that redoes it on an in-memory board, with the operation that
 * issued it and the one whose flush covered it. The reporting methods append through Add, the
 * Flushed methods mark earlier writes, and BoardsAfterPowerCut replays chosen subsets over copies
 * of the starting board. Operation numbers must start above 0, since 0 means unflushed, and must
 * not go down from call to call, since the replay stops at the first write of a later operation.
 */
#include "testing/power_cut.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>

namespace quillet::testing {

namespace fs = std::filesystem;

WriteJournal::WriteJournal(fs::path root) : root_(fs::weakly_canonical(std::move(root))) {}

// Both sides are canonical, so a path through a symbolic link or ".." gets the same name as the
// direct one. Writes, flushes and snapshot keys are matched by this string.
std::string WriteJournal::Relative(const fs::path& path) const {
  return fs::weakly_canonical(path).lexically_relative(root_).string();
}

namespace {

// The device of the nearest directory of `path` that exists.
std::uint64_t VolumeOf(fs::path path) {
  struct stat st {};
  // The directory may not exist, so the walk goes up until stat succeeds, ending at the root,
  // which is its own parent.
  while (stat(path.c_str(), &st) != 0 && path.has_parent_path() && path != path.parent_path())
    path = path.parent_path();
  return static_cast<std::uint64_t>(st.st_dev);
}

}  // namespace

void WriteJournal::Add(int operation, const fs::path& file, bool ofDirectory,
                       std::function<void(Snapshot&)> apply, bool flushed) {
  // A write flushed by its own operation carries that number at once, so it is never pending.
  Write write{operation, flushed ? operation : 0, Relative(file), "", std::move(apply),
              VolumeOf(file.parent_path())};
  if (ofDirectory) write.directory = fs::path(write.file).parent_path().string();
  writes_.push_back(std::move(write));
}

void WriteJournal::Created(int operation, const fs::path& file) {
  const std::string name = Relative(file);
  // try_emplace leaves the content of a file the board already holds.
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
    // A gap is filled with zeros: 4 bytes at offset 10 of a 6-byte file make it 14 long, with
    // bytes 6 to 9 zero.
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

// Two writes under one operation, each with its own flush. If only the name survives, the bytes 41
// 42 43 come back as 00 00 00; if only the bytes do, a file that was not there before stays
// missing.
void WriteJournal::Placed(int operation, const fs::path& file, const Bytes& bytes,
                          bool dataFlushed, bool nameFlushed) {
  const std::string name = Relative(file);
  // The name and the length first: what the bytes were not yet written
  // over reads as zeros.
  const std::size_t length = bytes.size();
  Add(operation, file, true, [name, length](Snapshot& board) { board[name] = Bytes(length, 0); },
      nameFlushed);
  Add(operation, file, false,
      [name, bytes](Snapshot& board) {
        if (const auto it = board.find(name); it != board.end()) it->second = bytes;
      },
      dataFlushed);
}

// Only writes still at 0 are marked, so each keeps its first flush and questions about earlier
// operations stay answerable.
void WriteJournal::FlushedEverything(int operation, const fs::path& onVolume) {
  const std::uint64_t volume = VolumeOf(onVolume);
  for (Write& write : writes_)
    if (write.flushed == 0 && write.volume == volume) write.flushed = operation;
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

// A write issued at 3 and flushed at 5 counts for operations 3 and 4, and no more from 5 on.
int WriteJournal::UnflushedAt(int operation) const {
  return static_cast<int>(std::count_if(writes_.begin(), writes_.end(), [&](const Write& w) {
    return w.issued <= operation && (w.flushed == 0 || w.flushed > operation);
  }));
}

void WriteJournal::Apply(Snapshot& board, int operation, const std::vector<bool>& keep) const {
  for (std::size_t i = 0; i < writes_.size() && writes_[i].issued <= operation; ++i)
    if (keep[i]) writes_[i].apply(board);
}

std::vector<Snapshot> WriteJournal::BoardsAfterPowerCut(const Snapshot& before,
                                                        int operation) const {
  std::vector<bool> durable(writes_.size(), false);
  std::vector<std::size_t> pending;  // the writes not yet flushed, in order
  for (std::size_t i = 0; i < writes_.size() && writes_[i].issued <= operation; ++i) {
    durable[i] = writes_[i].flushed != 0 && writes_[i].flushed <= operation;
    if (!durable[i]) pending.push_back(i);
  }
  std::vector<Snapshot> boards;
  const auto add = [&](const std::vector<bool>& keep) {
    Snapshot board = before;
    Apply(board, operation, keep);
    boards.push_back(std::move(board));
  };
  // Each prefix of the pending writes, in the order they were issued.
  for (std::size_t kept = 0; kept < pending.size(); ++kept) {
    // Pending writes a, b, c give the boards with none, with a, and with a and b; the full set is
    // left to the last board.
    std::vector<bool> keep = durable;
    for (std::size_t j = 0; j < kept; ++j) keep[pending[j]] = true;
    add(keep);
  }
  // Each file's pending writes in any subset, the others' all kept; a
  // file with many is cut to each of its writes dropped alone.
  constexpr std::size_t kMostSubsetWrites = 8;
  std::map<std::string, std::vector<std::size_t>> byFile;
  for (const std::size_t i : pending) byFile[writes_[i].file].push_back(i);
  // A single pending write has only the choice of being dropped, which the empty prefix above
  // already made.
  if (byFile.size() > 1 || (byFile.size() == 1 && byFile.begin()->second.size() > 1)) {
    for (const auto& [file, own] : byFile) {
      std::vector<std::uint32_t> masks;
      if (own.size() <= kMostSubsetWrites) {
        // The mask of all ones is left out, being the last board: 3 writes give masks 0 to 6, and
        // mask 5 keeps the first and third.
        for (std::uint32_t mask = 0; mask + 1 < (1u << own.size()); ++mask) masks.push_back(mask);
      } else {
        // Nine writes would need 511 masks; instead one board drops them all, and the loop below
        // adds nine that drop one each.
        masks.push_back(0);
      }
      for (const std::uint32_t mask : masks) {
        std::vector<bool> keep(writes_.size(), true);
        for (std::size_t j = 0; j < own.size(); ++j) keep[own[j]] = (mask >> j) & 1u;
        add(keep);
      }
      if (own.size() > kMostSubsetWrites) {
        for (const std::size_t dropped : own) {
          std::vector<bool> keep(writes_.size(), true);
          keep[dropped] = false;
          add(keep);
        }
      }
    }
  }
  // With nothing pending this is the only board, so the result is never empty.
  add(std::vector<bool>(writes_.size(), true));
  return boards;
}

}  // namespace quillet::testing
