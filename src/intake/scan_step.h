// The scan step: each file copied where no name leads to it, read there by
// the sysop's scanner, and what is placed held against what was scanned.
//
// The scanner runs under no lock, before the batch that places the file:
// a slow scanner holds up no upload. It is a program and its arguments,
// run without a shell, with the copy appended as /dev/fd/N. Its exit 0
// accepts the file, 1 refuses it, and a scanner that runs past its time
// is killed and refuses it too; any other exit, or a scanner that cannot
// start, is its own failure, and the file fails. What it writes is kept
// for the sysop, each line headed by the file's name.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"

namespace quillet {

// How long a scanner may run on one file, unless told.
inline constexpr int kDefaultScanSeconds = 300;

// The words of a --scan command: split at blanks and tabs, a word in
// single or double quotes kept whole (blanks and the other quote in it;
// no escapes, variables, patterns or redirections). Returns nullopt for an
// unclosed quote or a command of no words.
std::optional<std::vector<std::string>> ScanCommandWords(std::string_view command);

// The copy the scanner read, open until dropped.
class ScannedCopy {
 public:
  ScannedCopy(Host& host, FileId file, FileStatus source) : host_(host), file_(file), source_(source) {}
  ~ScannedCopy() { (void)host_.Close(file_); }
  ScannedCopy(const ScannedCopy&) = delete;
  ScannedCopy& operator=(const ScannedCopy&) = delete;

  // The source as it was when it was copied.
  const FileStatus& source() const { return source_; }

  // Raises a refusal blamed on the file when `placed` (a DOS name) holds
  // other bytes than the scanner read: the source changed after its scan.
  // Raises the host's errors, reading either.
  void Matches(std::string_view placed) const;

 private:
  Host& host_;
  FileId file_;
  FileStatus source_;
};

struct ScanOutcome {
  enum Kind { kAccepted, kRefused, kFailed };
  Kind kind = kFailed;
  // Why it was refused or failed, for the file's line.
  std::string reason;
  // Held for an accepted file, until what is placed has been held against it.
  std::unique_ptr<ScannedCopy> copy;
  // What the scanner wrote, a line each, headed by the file's name.
  std::vector<std::string> said;
};

class Scanner {
 public:
  Scanner(Host& host, std::vector<std::string> command, int seconds)
      : host_(host), command_(std::move(command)), seconds_(seconds) {}

  // Copies `source` (a DOS name) into a file without a name on the volume
  // of `directory` and runs the scanner on it; `shown` heads the lines the
  // scanner wrote. Raises nothing: a copy that cannot be made fails the
  // file with its reason.
  ScanOutcome Scan(std::string_view source, std::string_view directory, std::string_view shown);

 private:
  Host& host_;
  std::vector<std::string> command_;
  int seconds_;
};

// Starts `scanner` on `command`, where the host can hand the scanner the
// copy by its descriptor. Returns the complaint where it cannot, empty
// where the scanner is started.
std::string StartScanner(Host& host, const std::vector<std::string>& command, int seconds,
                         std::optional<Scanner>& scanner);

}  // namespace quillet
