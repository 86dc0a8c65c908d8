// A board in a temporary directory, with a file waiting to be uploaded, and
// a snapshot of every file in it so a test can say what a run changed.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "testing/board_files.h"
#include "testing/test_host.h"

namespace quillet::testing {

using board::Bytes;

Snapshot SnapshotOf(const std::filesystem::path& root);

// Holds the board lock as another run would, until destroyed.
class BoardLockHolder {
 public:
  explicit BoardLockHolder(const std::filesystem::path& dataDirectory);
  ~BoardLockHolder();
  BoardLockHolder(const BoardLockHolder&) = delete;
  BoardLockHolder& operator=(const BoardLockHolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

// What changed from `before` to `after`: "+NAME", "-NAME" or "~NAME" per file.
std::vector<std::string> ChangesBetween(const Snapshot& before, const Snapshot& after);

Bytes BytesOf(std::string_view text);
std::string TextOf(const Bytes& bytes);

// A board with the databases GAMES (FILES\GAMES) and UTILS (FILES\UTILS),
// the time zone "EST" and the sysop "Ada Sysop", and UP\GAME.ZIP (1,000
// bytes) waiting to be uploaded.
class TestBoard {
 public:
  explicit TestBoard(board::BoardSpec plan = DefaultSpec());
  static board::BoardSpec DefaultSpec();

  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path At(std::string_view dosName) const;
  void Put(std::string_view dosName, const Bytes& bytes) const;
  Bytes Get(std::string_view dosName) const;
  bool Has(std::string_view dosName) const;
  void Remove(std::string_view dosName) const;
  Snapshot Files() const { return SnapshotOf(root()); }

  static const Bytes& GameZip();

 private:
  TempDir dir_;
};

}  // namespace quillet::testing
