/*
 * Opens board files through the host and reads, writes and closes them, turning record numbers
 * into byte offsets in Position. An open through BoardFiles sets held_ and hands out a RecordFile;
 * closing or destroying that handle clears the flag, and a null files_ marks a handle that no
 * longer owns a file. Writing sets written_, which decides whether Close() reports an error. The
 * Try methods return a host error for the caller to handle, where WriteRecord and Flush raise it
 * as a RunFailure, but a bad record number is raised even by the Try methods.
 */
#include "support/record_file.h"

#include <algorithm>
#include <cassert>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "platform/dos_error.h"
#include "support/run_end.h"

namespace quillet {

RecordFile BoardFiles::OpenForRecords(std::string_view name, std::uint32_t recordLength,
                                      Access access, Sharing sharing, CallSite where) {
  return Open(name, OpenKind::kRecords, recordLength, access, sharing, where);
}

// WriteLine appends bytes and ignores the record length; the default is passed because Open needs
// one above 0.
RecordFile BoardFiles::OpenForAppending(std::string_view name, CallSite where) {
  return Open(name, OpenKind::kAppend, kDefaultRecordLength, Access::kReadWrite,
              Sharing::kShared, where);
}

Probe BoardFiles::ProbeFile(std::string_view name, std::uint32_t recordLength, CallSite where) {
  // Held in an optional so that the catch block below can close the file early, with reset().
  std::optional<RecordFile> file = Open(name, OpenKind::kRecords, recordLength, Access::kRead,
                                        Sharing::kShared, where);
  try {
    const std::uint32_t length = file->Length(where);
    return Probe{std::move(*file), length};
  } catch (const RunFailure&) {
    // A probe leaves no file behind, not even when it fails halfway.
    const bool created = file->created();
    // The handle goes before the delete, so that the file is no longer open then; created was
    // copied out first because reset() destroys the object it came from.
    file.reset();
    // The result is dropped so that the failure already under way is the one the caller sees.
    if (created) (void)host_.Delete(name);
    throw;
  }
}

RecordFile BoardFiles::Open(std::string_view name, OpenKind kind, std::uint32_t recordLength,
                            Access access, Sharing sharing, CallSite where) {
  assert(recordLength > 0);
  assert(!held_ && "one board file open at a time");
  const OpenedFile opened = Check(host_.Open(name, kind, access, sharing), where);
  // Set only once Check has let the open through, so a failed open does not block the next one.
  held_ = true;
  return RecordFile(*this, opened, recordLength, name);
}

std::uint32_t BoardFiles::LengthOf(std::string_view name, CallSite where) {
  Probe probe = ProbeFile(name, kDefaultRecordLength, where);
  // A file that was already there is closed by the probe's destructor on return. One the probe
  // created is closed by hand below, because Delete asserts that no handle is held.
  if (!probe.file.created()) return probe.length;
  probe.file.Close(where);
  Delete(name, where);
  return 0;
}

void BoardFiles::Delete(std::string_view name, CallSite where) {
  assert(!held_);
  Check(host_.Delete(name), where);
}

void BoardFiles::FlushDirectoryOf(std::string_view name, CallSite where) {
  Check(host_.FlushDirectory(name), where);
}

RecordFile::RecordFile(BoardFiles& files, const OpenedFile& opened, std::uint32_t recordLength,
                       std::string_view name)
    : files_(&files),
      id_(opened.id),
      recordLength_(recordLength),
      created_(opened.created),
      status_(opened.status),
      name_(name) {}

// Nulling the source's files_ makes its destructor return at once, so the file is closed by one
// handle only. written_ is copied along, and with it the duty to call Close().
RecordFile::RecordFile(RecordFile&& other) noexcept
    : files_(std::exchange(other.files_, nullptr)),
      id_(other.id_),
      recordLength_(other.recordLength_),
      created_(other.created_),
      status_(other.status_),
      name_(std::move(other.name_)),
      written_(other.written_) {}

RecordFile::~RecordFile() {
  if (files_ == nullptr) return;
  assert((!written_ || std::uncaught_exceptions() > 0) && "a written file must be closed");
  (void)files_->host_.Close(id_);
  files_->held_ = false;
}

void RecordFile::Close(CallSite where) {
  assert(files_ != nullptr);
  // Ownership and held_ are given up before the host is asked to close, so if this raises, the
  // destructor does not close id_ a second time and another file can still be opened.
  BoardFiles* files = std::exchange(files_, nullptr);
  files->held_ = false;
  auto closed = files->host_.Close(id_);
  if (!closed && written_) Raise(closed.error(), where);
}

HostError TooLongForTheBoard(std::string_view name, std::uint64_t length) {
  return HostError{dos_error::kBadRecordNumber, 0,
                   std::string(name) + " would hold " + std::to_string(length) +
                       " bytes, 2 GiB or more, which the board's 32-bit fields cannot describe"};
}

std::uint32_t RecordFile::Length(CallSite where) {
  assert(files_ != nullptr);
  auto length = files_->host_.Length(id_);
  if (!length) Fail(length.error(), where);
  // A length of 0x7FFFFFFF passes and 0x80000000 fails, so the cast below loses nothing.
  if (*length > kLongestBoardFile)
    Fail(TooLongForTheBoard(name_, *length), where);
  return static_cast<std::uint32_t>(*length);
}

std::uint64_t RecordFile::Position(std::int64_t n, [[maybe_unused]] std::size_t size,
                                   CallSite where) const {
  assert(size == recordLength_);
  if (n < 1) Raise(dos_error::kBadRecordNumber, where);
  // Multiplied in 64 bits so that a start past the 32-bit limit is seen, not wrapped. With L =
  // 128, record 33,554,432 starts at 4,294,967,168 and passes; the next would start at
  // 4,294,967,296 and raises.
  const std::uint64_t position = static_cast<std::uint64_t>(n - 1) * recordLength_;
  if (position > kLastRecordStart) Raise(dos_error::kBadRecordNumber, where);
  return position;
}

void RecordFile::ReadRecord(std::int64_t n, std::span<std::uint8_t> record, CallSite where) {
  assert(files_ != nullptr);
  const std::uint64_t position = Position(n, record.size(), where);
  auto got = files_->host_.ReadAt(id_, position, record);
  if (!got) Fail(got.error(), where);
  // Clears what the read did not fill, so that no old bytes of the caller's buffer pass for file
  // data: 100 bytes got for a record of 128 leave bytes 100 to 127 zero.
  std::fill(record.begin() + static_cast<std::ptrdiff_t>(*got), record.end(), 0);
}

std::size_t RecordFile::ReadRecords(std::int64_t n, std::span<std::uint8_t> records,
                                    CallSite where) {
  assert(files_ != nullptr && records.size() % recordLength_ == 0);
  const std::uint64_t position = Position(n, recordLength_, where);
  // The limit applies to the start of the last record, not to the end of the block: three records
  // of 128 bytes from position 0 test 0 + 384 - 128 = 256.
  if (position + records.size() - recordLength_ > kLastRecordStart)
    Fail(HostError{dos_error::kBadRecordNumber}, where);
  auto got = files_->host_.ReadAt(id_, position, records);
  if (!got) Fail(got.error(), where);
  // The division drops a partial last record: 300 bytes at L = 128 count as 2. The buffer is not
  // cleared behind them as in ReadRecord, so the caller must use only the records counted.
  return *got / recordLength_;
}

void RecordFile::WriteRecord(std::int64_t n, std::span<const std::uint8_t> record,
                             CallSite where) {
  if (auto written = TryWriteRecord(n, record, where); !written) Fail(written.error(), where);
}

Expected<void> RecordFile::TryWriteRecord(std::int64_t n, std::span<const std::uint8_t> record,
                                          CallSite where) {
  assert(files_ != nullptr);
  const std::uint64_t position = Position(n, record.size(), where);
  // Set before the host is called, so that even after a failed write Close() reports its own
  // error.
  written_ = true;
  return files_->host_.WriteAt(id_, position, record);
}

Expected<void> RecordFile::TryWriteRecords(std::int64_t n, std::span<const std::uint8_t> records,
                                           CallSite where) {
  assert(files_ != nullptr && records.size() % recordLength_ == 0);
  const std::uint64_t position = Position(n, recordLength_, where);
  if (position + records.size() - recordLength_ > kLastRecordStart)
    Raise(dos_error::kBadRecordNumber, where);
  written_ = true;
  return files_->host_.WriteAt(id_, position, records);
}

void RecordFile::Flush(CallSite where) {
  if (auto flushed = TryFlush(); !flushed) Fail(flushed.error(), where);
}

Expected<void> RecordFile::TryFlush() {
  assert(files_ != nullptr);
  return files_->host_.Flush(id_);
}

// The length is in bytes, not records. A refused cut returns before the flush, so success means
// that the host accepted both.
Expected<void> RecordFile::TryCutTo(std::uint64_t length) {
  assert(files_ != nullptr);
  written_ = true;
  if (auto cut = files_->host_.Truncate(id_, length); !cut) return cut;
  return files_->host_.Flush(id_);
}

std::uint32_t RecordFile::WriteLine(std::string_view text, CallSite where) {
  assert(files_ != nullptr);
  // Text and line end are joined so that one append carries both, and the count returned includes
  // the two extra bytes: "abc" gives 5.
  std::string line(text);
  line += "\r\n";
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size());
  written_ = true;
  if (auto written = files_->host_.Append(id_, bytes); !written) Fail(written.error(), where);
  return static_cast<std::uint32_t>(line.size());
}

// Leaves files_ set, so the handle's destructor still closes the file as the exception unwinds
// past it.
void RecordFile::Fail(const HostError& error, CallSite where) { Raise(error, where); }

}  // namespace quillet
