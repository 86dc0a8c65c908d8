// RecordFile: file number 1, through which the run opens every board file.
//
// One file is open at a time. A record file holds records of one length L,
// numbered from 1, record n at byte (n - 1) * L. Reading past the end
// delivers zero bytes, never an error. Every open of a missing file creates
// it empty. Every failure raises the host's error at the caller's place,
// with the file closed first.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/host.h"
#include "support/call_site.h"

namespace quillet {

inline constexpr std::uint32_t kDefaultRecordLength = 128;

class RecordFile {
 public:
  explicit RecordFile(Host& host) : host_(host) {}
  ~RecordFile() { Close(); }
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  // Opens `name` positioned at its start. Returns true when the open found
  // no file and created an empty one.
  bool OpenForRecords(std::string_view name, std::uint32_t recordLength, Access access,
                      Sharing sharing,
                      CallSite where = CallSite::current());
  // Opens `name` for read and write, shared, positioned after its last byte.
  bool OpenForAppending(std::string_view name,
                        CallSite where = CallSite::current());

  // Returns the length in bytes; 63 for a file of 2 GiB or more.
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
  // Adds the text and CR LF after the last byte.
  void WriteLine(std::string_view text,
                 CallSite where = CallSite::current());
  // Closing with no file open does nothing.
  void Close();

  // Deletes a file that is not open: 53 when none matches, 75 when refused.
  void Delete(std::string_view name,
              CallSite where = CallSite::current());

 private:
  bool Open(std::string_view name, OpenKind kind, std::uint32_t recordLength, Access access,
            Sharing sharing, CallSite where);
  std::uint64_t Position(std::int64_t n, std::size_t size, CallSite where);
  [[noreturn]] void Fail(const HostError& error, CallSite where);

  Host& host_;
  FileId file_ = -1;
  std::uint32_t recordLength_ = kDefaultRecordLength;
};

}  // namespace quillet
