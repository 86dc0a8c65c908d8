#include "support/record_file.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <string>

#include "platform/dos_error.h"
#include "support/run_end.h"

namespace quillet {

bool RecordFile::OpenForRecords(std::string_view name, std::uint32_t recordLength,
                                Access access, Sharing sharing, CallSite where) {
  return Open(name, OpenKind::kRecords, recordLength, access, sharing, where);
}

bool RecordFile::OpenForAppending(std::string_view name, CallSite where) {
  return Open(name, OpenKind::kAppend, kDefaultRecordLength, Access::kReadWrite,
              Sharing::kShared, where);
}

bool RecordFile::Open(std::string_view name, OpenKind kind, std::uint32_t recordLength,
                      Access access, Sharing sharing, CallSite where) {
  assert(recordLength > 0);
  Close();
  const OpenedFile opened = Check(host_.Open(name, kind, access, sharing), where);
  file_ = opened.id;
  recordLength_ = recordLength;
  return opened.created;
}

std::uint32_t RecordFile::Length(CallSite where) {
  assert(file_ >= 0);
  auto length = host_.Length(file_);
  if (!length) Fail(length.error(), where);
  return *length;
}

std::uint64_t RecordFile::Position(std::int64_t n, [[maybe_unused]] std::size_t size,
                                   CallSite where) {
  assert(size == recordLength_);
  const std::uint64_t position = static_cast<std::uint64_t>(n - 1) * recordLength_;
  if (n < 1 || position > 0xFFFFFFFFu) Fail(HostError{dos_error::kBadRecordNumber}, where);
  return position;
}

void RecordFile::ReadRecord(std::int64_t n, std::span<std::uint8_t> record,
                            CallSite where) {
  assert(file_ >= 0);
  const std::uint64_t position = Position(n, record.size(), where);
  auto got = host_.ReadAt(file_, position, record);
  if (!got) Fail(got.error(), where);
  std::fill(record.begin() + static_cast<std::ptrdiff_t>(*got), record.end(), 0);
}

std::size_t RecordFile::ReadRecords(std::int64_t n, std::span<std::uint8_t> records,
                                    CallSite where) {
  assert(file_ >= 0 && records.size() % recordLength_ == 0);
  const std::uint64_t position = Position(n, recordLength_, where);
  if (position + records.size() - recordLength_ > 0xFFFFFFFFu)
    Fail(HostError{dos_error::kBadRecordNumber}, where);
  auto got = host_.ReadAt(file_, position, records);
  if (!got) Fail(got.error(), where);
  return *got / recordLength_;
}

void RecordFile::WriteRecord(std::int64_t n, std::span<const std::uint8_t> record,
                             CallSite where) {
  assert(file_ >= 0);
  const std::uint64_t position = Position(n, record.size(), where);
  if (auto written = host_.WriteAt(file_, position, record); !written)
    Fail(written.error(), where);
}

void RecordFile::WriteLine(std::string_view text, CallSite where) {
  assert(file_ >= 0);
  std::string line(text);
  line += "\r\n";
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size());
  if (auto written = host_.Append(file_, bytes); !written) Fail(written.error(), where);
}

void RecordFile::Close() {
  if (file_ < 0) return;
  host_.Close(file_);
  file_ = -1;
}

void RecordFile::Delete(std::string_view name, CallSite where) {
  Check(host_.Delete(name), where);
}

void RecordFile::Fail(const HostError& error, CallSite where) {
  Close();
  Raise(error.number, where);
}

}  // namespace quillet
