#include "platform/error_condition.h"

#include <array>
#include <cstddef>

#include "platform/dos_error.h"

namespace quillet {
namespace {

struct Row {
  Condition condition;
  int open;
  int readWrite;
  int close;
  int remove;
  int startProgram;
};

// One row per condition, in the order of the enumeration, giving the
// number for an open, a read or write, a close, a delete and a program
// start: 5 Illegal function call, 7 Out of memory, 53 File not found,
// 57 Device I/O error, 61 Disk full, 64 Bad file name, 67 Too many files,
// 68 Device unavailable, 70 Permission denied, 71 Disk not ready,
// 72 Disk-media error, 75 Path/File access error, 76 Path not found.
//
// An open creates what is not there, so a missing name means a missing
// directory; a delete reports it as "File not found". A full volume stops
// an open as "Too many files" (no room for the entry) and a write as "Disk
// full".
constexpr std::array<Row, 16> kTable{{
    {Condition::kMissing,          76, 75, 75, 53, 5},
    {Condition::kMissingDirectory, 76, 75, 75, 53, 5},
    {Condition::kLinkLoop,         76, 75, 75, 75, 5},
    {Condition::kAccessRefused,    75, 75, 75, 75, 5},
    {Condition::kReadOnlyVolume,   70, 70, 75, 75, 5},
    {Condition::kNoRoom,           67, 61, 61, 75, 5},
    {Condition::kFileTooLarge,     75, 61, 75, 75, 5},
    {Condition::kTooManyOpenFiles, 67, 75, 75, 75, 5},
    {Condition::kBadName,          64, 75, 75, 75, 5},
    {Condition::kIoError,          57, 57, 57, 75, 5},
    {Condition::kNoSuchDevice,     68, 75, 75, 75, 5},
    {Condition::kNotReady,         71, 71, 71, 71, 5},
    {Condition::kUnreadableMedium, 72, 72, 72, 72, 5},
    // DOS under SHARE refuses a held file or range this way.
    {Condition::kInUse,            70, 70, 70, 70, 5},
    {Condition::kOutOfMemory,      75, 75, 75, 75, 7},
    {Condition::kOther,            75, 75, 75, 75, 5},
}};

constexpr bool InEnumerationOrder() {
  for (std::size_t i = 0; i < kTable.size(); ++i)
    if (static_cast<std::size_t>(kTable[i].condition) != i) return false;
  return kTable.size() == static_cast<std::size_t>(Condition::kOther) + 1;
}
static_assert(InEnumerationOrder(), "one row per condition, in the order of the enumeration");

}  // namespace

int DosErrorOf(Condition condition, Operation op) {
  const Row& row = kTable[static_cast<std::size_t>(condition)];
  switch (op) {
    case Operation::kOpen: return row.open;
    case Operation::kReadWrite: return row.readWrite;
    case Operation::kClose: return row.close;
    case Operation::kDelete: return row.remove;
    case Operation::kStartProgram: return row.startProgram;
  }
  return dos_error::kPathFileAccessError;
}

}  // namespace quillet
