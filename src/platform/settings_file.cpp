/*
 * Turns the text of the settings file into HostOptions fields and has the host made again from
 * them. EnterBoard first checks the directory, then WithSettings reads through the host it was
 * given. ReadSettingsFile judges the opened file before any byte is read, and MergeSettings parses
 * what it got. A complaint at any stage leaves the caller's options and host as they were.
 */
#include "platform/settings_file.h"

#include <cstdint>
#include <vector>

#include "platform/dos_error.h"

namespace quillet {
namespace {

// Longer than any settings file a sysop writes by hand.
constexpr std::uint64_t kLongest = 64 * 1024;

// The field `name` sets, or nullptr for a name the programs do not read.
std::string* FieldOf(std::string_view name, HostOptions& options) {
  constexpr std::string_view kDrive = "QUILLET_DRIVE_";
  // Exactly one capital letter must follow the prefix: "QUILLET_DRIVE_C" sets driveRoots[2], while
  // "QUILLET_DRIVE_c" falls through and ends as an unknown name.
  if (name.size() == kDrive.size() + 1 && name.starts_with(kDrive) && name.back() >= 'A' &&
      name.back() <= 'Z')
    return &options.driveRoots[static_cast<std::size_t>(name.back() - 'A')];
  if (name == "COMSPEC") return &options.comspec;
  if (name == "QUILLET_UPLOAD_DIRS") return &options.uploadDirectories;
  if (name == "QUILLET_LOG") return &options.logFile;
  if (name == "QUILLET_TIC_AREAS") return &options.ticAreas;
  if (name == "QUILLET_SINGLE_NODE") return &options.singleNode;
  return nullptr;
}

std::string Complaint(int line, std::string_view why) {
  return std::string(kSettingsFileName) + " line " + std::to_string(line) + ": " + std::string(why);
}

}  // namespace

std::string MergeSettings(std::string_view text, HostOptions& options) {
  // Work goes on in a copy, so a wrong last line undoes all earlier ones. Keeping `options`
  // unchanged also tells the environment's values from the file's: a name given twice in the file
  // takes its last value.
  HostOptions merged = options;
  int number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The case for npos is needed because npos + 1 wraps to 0 and would read the last line again
    // without end.
    text = end == text.npos ? std::string_view() : text.substr(end + 1);
    ++number;
    // This comes before the test for an empty line, so that blank lines of a CR LF file are
    // skipped and the CR is not taken for a control character.
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty() || line.starts_with('#')) continue;
    const std::size_t equals = line.find('=');
    // "=x" is refused, but "NAME=" passes with an empty value. Only the first "=" divides, so a
    // value may contain more of them.
    if (equals == line.npos || equals == 0) return Complaint(number, "not NAME=value");
    const std::string_view name = line.substr(0, equals);
    const std::string_view value = line.substr(equals + 1);
    // The cast keeps bytes from 0x80 up out of the test, since they would be negative where char
    // is signed.
    for (const char c : line)
      if (static_cast<unsigned char>(c) < 0x20 && c != '\t') return Complaint(number, "a control character");
    std::string* field = FieldOf(name, merged);
    if (field == nullptr) return Complaint(number, "unknown name " + std::string(name));
    // The environment's own value wins over the file's.
    if (const std::string* given = FieldOf(name, options); given->empty()) *field = value;
  }
  options = std::move(merged);
  return {};
}

SettingsRead ReadSettingsFile(Host& host, HostOptions& options) {
  SettingsRead read;
  const auto opened = host.OpenExisting(kSettingsFileName);
  // Only a missing file counts as no settings; any other failure to open is reported as a
  // complaint.
  if (!opened && opened.error().number == dos_error::kFileNotFound) return read;
  read.found = true;
  const std::string name(kSettingsFileName);
  if (!opened) {
    read.complaint = "cannot read " + name + " (DOS error " + std::to_string(opened.error().number) + ")";
    return read;
  }
  const FileId file = opened->id;
  std::string text;
  if (!opened->status.trusted) {
    read.complaint = name + " is refused: it must belong to this user or root and be writable by no one else";
  } else if (opened->status.size > kLongest) {
    read.complaint = name + " is too long";
  } else {
    // The size is at most kLongest here, which bounds the allocation. The read may return fewer
    // bytes, and only those become text.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(opened->status.size));
    const auto got = host.ReadAt(file, 0, bytes);
    if (!got)
      read.complaint = "cannot read " + name + " (DOS error " + std::to_string(got.error().number) + ")";
    else
      text.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(*got));
  }
  (void)host.Close(file);
  // Merging the empty text left by an earlier failure would return no complaint and so hide that
  // failure.
  if (read.complaint.empty()) read.complaint = MergeSettings(text, options);
  return read;
}

std::shared_ptr<Host> WithSettings(std::shared_ptr<Host> host, HostOptions& options,
                                   const std::function<std::shared_ptr<Host>(HostOptions)>& make,
                                   std::string& complaint) {
  HostOptions merged = options;
  const SettingsRead read = ReadSettingsFile(*host, merged);
  complaint = read.complaint;
  if (!read.found || !complaint.empty()) return host;
  options = std::move(merged);
  return make(options);
}

std::string EnterBoard(std::shared_ptr<Host>& host, HostOptions& options,
                       const std::function<std::shared_ptr<Host>(HostOptions)>& make,
                       std::string_view board) {
  if (const auto there = host->Identify("."); !there)
    return "cannot enter the board's directory " + std::string(board) + ": " +
           (there.error().detail.empty() ? "no such directory" : there.error().detail);
  std::string complaint;
  // On a complaint this assigns the same host back, so the caller still has one to report through.
  host = WithSettings(host, options, make, complaint);
  return complaint;
}

}  // namespace quillet
