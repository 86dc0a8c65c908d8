// A record of what an upload wrote and what it flushed, per file and per
// directory, from which the test builds each board a power cut can leave.
//
// A write to a file's bytes is lost unless that file was flushed after it;
// a create, rename or delete is a write of its directory and is lost unless
// the directory was flushed after it. A file put in place whole is its
// name with its length (a write of the directory) and then its bytes (a
// write of the file): a power cut may keep the one without the other.
// Flushes are the ones the process was seen to make (see FlushSpy), a
// volume's only of the writes on that volume.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "testing/board_files.h"

namespace quillet::testing {

using board::Bytes;
// Every regular file below a directory, by its path relative to it.
using Snapshot = std::map<std::string, Bytes>;

class WriteJournal {
 public:
  explicit WriteJournal(std::filesystem::path root);

  // What the test host reports, each at the number of the operation that
  // did it. Paths are host paths.
  void Created(int operation, const std::filesystem::path& file);
  void Removed(int operation, const std::filesystem::path& file);
  void Wrote(int operation, const std::filesystem::path& file, std::uint64_t offset,
             const Bytes& bytes);
  void Truncated(int operation, const std::filesystem::path& file, std::uint64_t length);
  // A whole file put in place by one operation, which flushed its bytes
  // (`dataFlushed`) and its directory (`nameFlushed`) or not.
  void Placed(int operation, const std::filesystem::path& file, const Bytes& bytes,
              bool dataFlushed, bool nameFlushed);
  // Everything written so far to the volume that holds `onVolume` is on
  // disk.
  void FlushedEverything(int operation, const std::filesystem::path& onVolume);
  void FlushedFile(int operation, const std::filesystem::path& file);
  void FlushedDirectory(int operation, const std::filesystem::path& directory);

  // The boards a power cut right after operation `operation` can leave,
  // given the board `before` the run: every write flushed by then, and
  // then of the writes not yet flushed each prefix in the order they were
  // issued, and for each file any subset of its own (the others' all
  // kept); the last board keeps every write.
  std::vector<Snapshot> BoardsAfterPowerCut(const Snapshot& before, int operation) const;
  // The writes issued up to `operation` that no flush has covered by then.
  int UnflushedAt(int operation) const;

 private:
  struct Write {
    int issued;
    int flushed;  // the operation whose flush covered it; 0 while none has
    std::string file;       // relative to the root
    std::string directory;  // set for a write of a directory's entries
    std::function<void(Snapshot&)> apply;
    std::uint64_t volume = 0;  // the device of the directory written to
  };
  std::string Relative(const std::filesystem::path& path) const;
  void Add(int operation, const std::filesystem::path& file, bool ofDirectory,
           std::function<void(Snapshot&)> apply, bool flushed = false);
  void Apply(Snapshot& board, int operation, const std::vector<bool>& keep) const;

  std::filesystem::path root_;
  std::vector<Write> writes_;
};

}  // namespace quillet::testing
