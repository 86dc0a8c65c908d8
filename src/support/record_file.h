// The file layer: the board's files opened one at a time, as scoped handles.
//
// An open returns a RecordFile that closes the file when it goes out of
// scope, so that at most one board file is open at any moment; a second
// open while one is held is a programming error that a debug build
// catches. A record file holds records of one length L, numbered from 1,
// record n at byte (n - 1) * L. Reading past the end delivers zero bytes,
// never an error. Every open of a missing file creates it empty. Every
// failure raises the host's error at the caller's place.
//
// A handle that was written must be closed with Close(), which reports a
// write the file system refused only at the close; the destructor closes
// silently, which is right only while an error unwinds (a debug build
// checks that).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/host.h"
#include "support/call_site.h"

namespace quillet {

inline constexpr std::uint32_t kDefaultRecordLength = 128;
// Lengths and offsets are 32-bit signed counts on the board.
inline constexpr std::uint64_t kLongestBoardFile = 0x7FFFFFFF;
// The furthest byte a record may start at: record positions are 32-bit.
inline constexpr std::uint64_t kLastRecordStart = 0xFFFFFFFF;

// Returns 63 for `name`, which holds, or would come to hold, `length`
// bytes: more than kLongestBoardFile.
HostError TooLongForTheBoard(std::string_view name, std::uint64_t length);

class BoardFiles;

class RecordFile {
 public:
  RecordFile(RecordFile&& other) noexcept;
  RecordFile& operator=(RecordFile&&) = delete;
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;
  ~RecordFile();

  // True when the open found no file and created an empty one.
  bool created() const { return created_; }

  // Returns the length in bytes; 63 for a file of 2 GiB or more, which the
  // board's fields cannot describe.
  std::uint32_t Length(CallSite where = CallSite::current());
  // Fills `record` (L bytes) with record n, zero bytes past the end.
  void ReadRecord(std::int64_t n, std::span<std::uint8_t> record,
                  CallSite where = CallSite::current());
  // Reads the records from n on into `records` (a whole number of them, in
  // one read) and returns how many whole ones the file held; a scan through
  // many records costs a few reads.
  std::size_t ReadRecords(std::int64_t n, std::span<std::uint8_t> records,
                          CallSite where = CallSite::current());
  void WriteRecord(std::int64_t n, std::span<const std::uint8_t> record,
                   CallSite where = CallSite::current());
  // The same, for a caller that must undo a failed write itself: returns
  // the host's error instead of raising it.
  Expected<void> TryWriteRecord(std::int64_t n, std::span<const std::uint8_t> record,
                                CallSite where = CallSite::current());
  // Writes records n, n + 1, ... from `records` (a whole number of them) in
  // one write; returns the host's error.
  Expected<void> TryWriteRecords(std::int64_t n, std::span<const std::uint8_t> records,
                                 CallSite where = CallSite::current());
  // Adds the text and CR LF after the last byte; returns how many bytes
  // that added.
  std::uint32_t WriteLine(std::string_view text, CallSite where = CallSite::current());
  // Closes the file. After a write, raises what the close reports (61, 57
  // or 75); a file that was only read closes without a word.
  void Close(CallSite where = CallSite::current());

  // Which file this is, with its size, mode and times, as the open found it.
  const FileStatus& status() const { return status_; }
  // Puts what was written on disk; raises 57 or 61 for a write the disk
  // refused late. Returns the error instead where the caller must undo.
  void Flush(CallSite where = CallSite::current());
  Expected<void> TryFlush();
  // Cuts the file to `length` bytes and puts that on disk.
  Expected<void> TryCutTo(std::uint64_t length);

 private:
  friend class BoardFiles;
  RecordFile(BoardFiles& files, const OpenedFile& opened, std::uint32_t recordLength,
             std::string_view name);
  std::uint64_t Position(std::int64_t n, std::size_t size, CallSite where) const;
  [[noreturn]] void Fail(const HostError& error, CallSite where);

  BoardFiles* files_;
  FileId id_;
  std::uint32_t recordLength_;
  bool created_;
  FileStatus status_;
  std::string name_;  // as the caller named it, for a diagnostic
  bool written_ = false;
};

// An open file and the length it had when it was opened.
struct Probe {
  RecordFile file;
  std::uint32_t length;
};

class BoardFiles {
 public:
  explicit BoardFiles(Host& host) : host_(host) {}
  BoardFiles(const BoardFiles&) = delete;
  BoardFiles& operator=(const BoardFiles&) = delete;

  // Opens `name` positioned at its start.
  RecordFile OpenForRecords(std::string_view name, std::uint32_t recordLength, Access access,
                            Sharing sharing, CallSite where = CallSite::current());
  // Opens `name` for read and write, shared, positioned after its last byte.
  RecordFile OpenForAppending(std::string_view name, CallSite where = CallSite::current());
  // Opens `name` for reading, shared, and takes its length: the board's way
  // of asking whether a file is there (a length of 0 counts as missing).
  // The handle stays open for the caller to read through or drop.
  Probe ProbeFile(std::string_view name, std::uint32_t recordLength = kDefaultRecordLength,
                  CallSite where = CallSite::current());

  // The length of `name` by a probe that leaves nothing behind: a file the
  // probe had to create is deleted again, and its length is 0.
  std::uint32_t LengthOf(std::string_view name, CallSite where = CallSite::current());

  // Deletes a file that is not open: 53 when there is none, 75 when refused.
  void Delete(std::string_view name, CallSite where = CallSite::current());
  // Puts the entries of the directory that holds `name` on disk: after a
  // file there was created, renamed or deleted.
  void FlushDirectoryOf(std::string_view name, CallSite where = CallSite::current());

  Host& host() { return host_; }

 private:
  friend class RecordFile;
  RecordFile Open(std::string_view name, OpenKind kind, std::uint32_t recordLength,
                  Access access, Sharing sharing, CallSite where);

  Host& host_;
  bool held_ = false;  // a RecordFile is open
};

}  // namespace quillet
