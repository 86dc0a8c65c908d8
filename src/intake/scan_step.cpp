/*
 * Splits the scan command into words, runs the scanner on a nameless copy of each file, and later
 * compares the placed file with that copy. Scan gives the copy away only in an accepted outcome;
 * on every other path it is closed when Scan returns. The caller keeps an accepted outcome's copy
 * until Matches has read it, since the comparison is with the bytes scanned and not with the
 * source.
 */
#include "intake/scan_step.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "support/run_end.h"
#include "upload/diagnostics.h"

namespace quillet {
namespace {

constexpr int kAccepts = 0;
constexpr int kRefuses = 1;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A host error in the words the import's lines use.
std::string Words(const HostError& error) {
  return diagnostics::WithoutProgramName(diagnostics::Failure(error.number, error.detail, false));
}

// The scanner's output, a line each (a last line without its end too),
// each headed by `shown`; a carriage return before a line's end is dropped.
std::vector<std::string> LinesOf(const std::string& output, std::string_view shown) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // For "ok\r\nbad" headed by A.ZIP this gives "A.ZIP: ok" and "A.ZIP: bad". A final line end adds
  // no empty line, as `start` then equals the size; an empty line in between is kept.
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::string(shown) + ": " + line);
    start = end + 1;
  }
  return lines;
}

}  // namespace

// A quote may open in the middle of a word and joins what touches it: a'b c'd is the one word "ab
// cd", and '' alone is an empty word. The result holds at least one word, which Scan needs to name
// the scanner by command_.front().
std::optional<std::vector<std::string>> ScanCommandWords(std::string_view command) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (true) {
    while (i < command.size() && IsBlank(command[i])) ++i;
    if (i == command.size()) break;
    std::string word;
    while (i < command.size() && !IsBlank(command[i])) {
      const char c = command[i++];
      if (c != '\'' && c != '"') {
        word += c;
        continue;
      }
      // Only the same kind of quote closes, so the other kind in between is taken as text.
      const std::size_t close = command.find(c, i);
      if (close == std::string_view::npos) return std::nullopt;
      word.append(command.substr(i, close - i));
      i = close + 1;
    }
    words.push_back(std::move(word));
  }
  if (words.empty()) return std::nullopt;
  return words;
}

void ScannedCopy::Matches(std::string_view placed) const {
  const OpenedFile there = Check(host_.OpenExisting(placed));
  // Closes the placed file however the method is left, a raised host error or refusal included.
  struct Closer {
    Host& host;
    FileId id;
    ~Closer() { (void)host.Close(id); }
  } closer{host_, there.id};
  constexpr std::size_t kChunk = 1 << 20;
  std::vector<std::uint8_t> scanned(kChunk);
  std::vector<std::uint8_t> copied(kChunk);
  bool same = true;
  for (std::uint64_t offset = 0; same;) {
    const std::size_t a = Check(host_.ReadAt(file_, offset, scanned));
    // A short read of the placed file is the end of it, whatever came.
    std::size_t b = 0;
    // The host may return fewer bytes than asked, so reading goes on until `b` reaches `a`;
    // otherwise a short read would pass for a difference.
    while (b < a) {
      const std::size_t got =
          Check(host_.ReadAt(there.id, offset + b, std::span(copied).subspan(b, a - b)));
      if (got == 0) break;
      b += got;
    }
    if (a != b || !std::equal(scanned.begin(), scanned.begin() + static_cast<std::ptrdiff_t>(a),
                              copied.begin())) {
      same = false;
      break;
    }
    // Equal so far is not enough: a placed file of 11 bytes whose first 10 match the copy is told
    // apart only by this one further byte.
    if (a == 0) {
      // The scanned copy ends here: so must the placed file.
      std::array<std::uint8_t, 1> more{};
      same = Check(host_.ReadAt(there.id, offset, more)) == 0;
      break;
    }
    offset += a;
  }
  if (!same)
    Refuse({"changed after it was scanned"}, Blame::kThisFile,
           "it changed after the scanner read it; the next run scans it again");
}

ScanOutcome Scanner::Scan(std::string_view source, std::string_view directory, std::string_view shown) {
  ScanOutcome outcome;
  auto copy = host_.CopyUnnamed(source, directory);
  if (!copy) {
    outcome.reason = "cannot copy it for the scanner: " + Words(copy.error());
    return outcome;
  }
  // Owned from here on, so the early return below closes the copy too.
  auto held = std::make_unique<ScannedCopy>(host_, copy->id, copy->status);
  auto run = host_.RunProgramOnFile(command_, copy->id, seconds_);
  if (!run) {
    outcome.reason = "the scanner " + command_.front() + " could not be started: " + Words(run.error());
    return outcome;
  }
  outcome.said = LinesOf(run->output, shown);
  // Interruption and time-out are looked at before the exit status, so a scanner that was stopped
  // is not judged by its status. An interrupted scan keeps the default kFailed: it says nothing
  // about the file.
  if (run->interrupted) {
    outcome.reason = "interrupted while the scanner read it; the file stays";
  } else if (run->timedOut) {
    outcome.kind = ScanOutcome::kRefused;
    outcome.reason = "refused by the scanner (no verdict within " + std::to_string(seconds_) + " s)";
  } else if (run->status == kAccepts) {
    outcome.kind = ScanOutcome::kAccepted;
    outcome.copy = std::move(held);
  } else if (run->status == kRefuses) {
    outcome.kind = ScanOutcome::kRefused;
    outcome.reason = "refused by the scanner";
  } else {
    outcome.reason = "the scanner " + command_.front() + " failed (exit " + std::to_string(run->status) +
                     "); the file stays";
  }
  return outcome;
}

std::string StartScanner(Host& host, const std::vector<std::string>& command, int seconds,
                         std::optional<Scanner>& scanner) {
  // Asked before a Scanner is made, because Scan relies on handing over a file that has no name;
  // on a complaint `scanner` is left as it was.
  if (!host.PassesFilesToPrograms())
    return "--scan is not supported on this system: the scanner could read the copy only by a "
           "name, which another run could sweep away";
  scanner.emplace(host, command, seconds);
  return {};
}

}  // namespace quillet
