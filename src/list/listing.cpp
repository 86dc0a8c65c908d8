/*
 * Reads a board's file databases and prints them as a plain-text catalogue or a static HTML page.
 * RunList parses the words, makes a host, enters the board and has ReadDatabase join each
 * catalogue entry with its text from the store; BbsListing or HtmlListing turns the result into
 * one string, which goes to the console or, through WriteListing, to a file. Both listings take
 * dates from ListedDate and text from DescriptionLines, so they agree on what an entry says. The
 * whole listing is built before the output file is opened, so a failed read leaves that file as it
 * was.
 */
#include "list/listing.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/ascii.h"
#include "platform/code_page_437.h"
#include "platform/dos_error.h"
#include "platform/host_factory.h"
#include "platform/host_path.h"
#include "platform/settings_file.h"
#include "support/calendar.h"
#include "support/file_base.h"
#include "support/run_end.h"
#include "support/text_field.h"
#include "support/tool_arguments.h"
#include "upload/diagnostics.h"
#include "upload/version.h"

namespace quillet {
namespace {

constexpr std::string_view kProgram = "quillet-list";

// The longest description a listing reads from the store.
constexpr std::int32_t kLongestText = 64 << 10;

// A field's text without its padding, up to a zero byte in it.
std::string Printed(std::string_view field) {
  std::string text = TrimText(field);
  text.resize(std::min(text.size(), text.find('\0')));
  return text;
}

constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string TwoDigits(int n) {
  return std::string{static_cast<char>('0' + n / 10 % 10), static_cast<char>('0' + n % 10)};
}

std::optional<std::string> DateOfStamp(std::string_view stamp) {
  // "Www Mmm DD, YYYY HH:MM:SS ZONE"
  constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The stamp is read by position: "Tue Mar 05, 2024" has the month at 4, the day at 8 and the
  // year at 12, and gives "03-05-24". Sixteen characters reach the year's last digit, so no index
  // below runs past the end.
  if (stamp.size() < 16 || stamp[3] != ' ' || stamp[7] != ' ' || stamp[10] != ',') return {};
  const auto month = std::find(kMonths.begin(), kMonths.end(), stamp.substr(4, 3));
  const auto digits = [&](std::size_t from, std::size_t count) -> int {
    int n = 0;
    for (std::size_t i = from; i < from + count; ++i) {
      if (!IsDigit(stamp[i])) return -1;
      n = n * 10 + (stamp[i] - '0');
    }
    return n;
  };
  const int day = digits(8, 2);
  const int year = digits(12, 4);
  // A non-digit made the number -1, so this turns away unreadable days and years as well as day 0,
  // and ListedDate falls back on the upload time.
  if (month == kMonths.end() || day < 1 || year < 0) return {};
  return TwoDigits(static_cast<int>(month - kMonths.begin()) + 1) + "-" + TwoDigits(day) + "-" +
         TwoDigits(year % 100);
}

// The civil date of a day count from 1970-01-01.
std::string DateOfDays(std::int64_t days) {
  // Shifts day 0 to 1 March of year 0, so that a leap day falls at the end of its counted year. 1
  // January 1970 becomes 719468: era 4, day 135080 of the era, year 369 of it, day 306 of that
  // year, which ends as "01-01-70".
  days += 719468;
  // An era is 400 years, or 146097 days, after which the calendar repeats; the subtraction makes
  // the division round down for a negative count too.
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t dayOfEra = days - era * 146097;
  const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Months count from March as 0, and five in a row from there span 153 days, which this line and
  // the next rest on. Day 306 gives mp 10, hence day 1 of month 1.
  const std::int64_t mp = (5 * dayOfYear + 2) / 153;
  const int day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February close the year that began the March before, so their civil year is one
  // higher.
  const std::int64_t year = yearOfEra + era * 400 + (month <= 2);
  return TwoDigits(month) + "-" + TwoDigits(day) + "-" + TwoDigits(static_cast<int>(year % 100));
}

// CR, LF and the pair CR LF each end one line: "a", CR LF, CR LF, "b" gives "a", an empty line and
// "b". An end at the very last byte adds no empty line after it.
std::vector<std::string> SplitStoredLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    lines.emplace_back(text.substr(start, i - start));
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

bool IsBlankLine(std::string_view line) { return TrimmedView(line).empty(); }

}  // namespace

// The stamp's own date wins, as it was written; only one that DateOfStamp can't read sends the
// date to the seconds field, where 86399 is still day 0 and 86400 is day 1.
std::string ListedDate(const FileEntry& entry) {
  if (const auto date = DateOfStamp(Printed(entry.uploadStamp))) return *date;
  // The field counts seconds as unsigned past 2038.
  return DateOfDays(static_cast<std::int64_t>(static_cast<std::uint32_t>(entry.uploadTime)) / 86400);
}

std::vector<std::string> DescriptionLines(const ListedEntry& listed) {
  std::vector<std::string> lines = SplitStoredLines(listed.text);
  // The uploader line is taken off only as the last line, and only when it stands alone or below a
  // blank line, so a description that runs straight into the same words keeps them. The blank
  // lines left at the end go next.
  if (!lines.empty() && lines.back().starts_with("Uploaded by Quillet v") &&
      (lines.size() == 1 || IsBlankLine(lines[lines.size() - 2])))
    lines.pop_back();
  while (!lines.empty() && IsBlankLine(lines.back())) lines.pop_back();
  // An entry with no stored text, or with nothing but that line, still shows its short
  // description; with neither it has no lines.
  if (lines.empty()) {
    const std::string shortText = Printed(listed.entry.shortDescription);
    if (!shortText.empty()) lines.push_back(shortText);
  }
  return lines;
}

std::string BbsListing(const std::vector<ListedDatabase>& databases) {
  // The columns: the name in 12, the size right-aligned in 9, the date.
  constexpr std::size_t kTextColumn = 12 + 1 + 9 + 2 + 8 + 2;
  std::string out;
  for (const ListedDatabase& database : databases) {
    if (databases.size() > 1) out += "\r\n " + database.name + "\r\n\r\n";
    for (const ListedEntry& listed : database.entries) {
      std::string name = Printed(listed.entry.fileName);
      if (name.find(' ') != std::string::npos) name = "\"" + name + "\"";
      const std::string size = std::to_string(listed.entry.fileSize);
      std::string line = name;
      line.append(name.size() < 12 ? 12 - name.size() : 0, ' ');
      line += ' ';
      line.append(size.size() < 9 ? 9 - size.size() : 0, ' ');
      line += size + "  " + ListedDate(listed.entry) + "  ";
      const std::vector<std::string> lines = DescriptionLines(listed);
      if (!lines.empty()) line += lines.front();
      while (!line.empty() && line.back() == ' ') line.pop_back();
      out += line + "\r\n";
      for (std::size_t i = 1; i < lines.size(); ++i) {
        std::string more(kTextColumn - 2, ' ');
        // The bar is not a blank, so the trimming below stops at it even for an empty line and
        // needs no test for an empty string.
        more += "| " + lines[i];
        while (more.back() == ' ') more.pop_back();
        out += more + "\r\n";
      }
    }
  }
  return out;
}

namespace {

// Both quotes are covered besides the three markup characters, so the result fits element text and
// quoted attributes alike.
void Escaped(std::string_view utf8, std::string& out) {
  for (const char c : utf8) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
}

bool IsControl(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

// Code page 437 text, escaped, every control byte gone.
std::string PlainHtml(std::string_view bytes) {
  std::string kept;
  for (const char c : bytes)
    if (!IsControl(static_cast<unsigned char>(c))) kept += c;
  std::string out;
  Escaped(Utf8FromCodePage437(kept), out);
  return out;
}

// The colours of ANSI's select-graphic-rendition sequences, drawn as spans.
class Colours {
 public:
  // Applies the parameters of one ESC [ ... m.
  void Apply(std::string_view parameters, std::string& out) {
    // The list starts with one 0, so an empty parameter string acts as a reset, and "1;31" gives 1
    // and 31. The cap at 999 keeps a long run of digits from overflowing and lies outside the
    // codes handled below, so such a number changes nothing.
    std::vector<int> numbers{0};
    for (const char c : parameters) {
      if (c == ';') numbers.push_back(0);
      else if (IsDigit(c)) numbers.back() = std::min(numbers.back() * 10 + (c - '0'), 999);
    }
    for (const int n : numbers) {
      if (n == 0) { foreground_ = 7; background_ = 0; bright_ = false; }
      else if (n == 1) bright_ = true;
      else if (n == 22) bright_ = false;
      else if (n >= 30 && n <= 37) foreground_ = n - 30;
      else if (n == 39) foreground_ = 7;
      else if (n >= 40 && n <= 47) background_ = n - 40;
      else if (n == 49) background_ = 0;
      else if (n >= 90 && n <= 97) { foreground_ = n - 90; bright_ = true; }
    }
    // The old span ends before a new one starts, so spans never nest and open_ stands for at most
    // one.
    Close(out);
    // Bright moves the foreground to the upper eight: "1;31" makes 1 + 8, class f9. Plain 7 on 0
    // needs no span, since the pre block's own style already has these colours.
    const int shown = foreground_ + (bright_ ? 8 : 0);
    if (shown == 7 && background_ == 0) return;
    out += "<span class=\"f" + std::to_string(shown) + " b" + std::to_string(background_) + "\">";
    open_ = true;
  }
  void Close(std::string& out) {
    if (open_) out += "</span>";
    open_ = false;
  }

 private:
  int foreground_ = 7;
  int background_ = 0;
  bool bright_ = false;
  bool open_ = false;
};

// A description's lines as the block shows them: colours as spans, every
// other control byte and escape sequence gone.
std::string DescriptionHtml(const std::vector<std::string>& lines) {
  std::string out;
  // One state serves the whole description, so a colour set on one line holds on the next until it
  // is changed or reset.
  Colours colours;
  for (std::size_t l = 0; l < lines.size(); ++l) {
    const std::string_view line = lines[l];
    std::string run;  // code page 437 bytes not yet converted
    const auto flush = [&] {
      Escaped(Utf8FromCodePage437(run), out);
      run.clear();
    };
    for (std::size_t i = 0; i < line.size(); ++i) {
      const auto byte = static_cast<unsigned char>(line[i]);
      if (byte == 0x1B && i + 1 < line.size() && line[i + 1] == '[') {
        // The sequence runs to its final byte, 0x40 to 0x7E. Only an m is acted on; others vanish
        // whole, and one cut off by the line's end takes the rest of the line with it.
        std::size_t end = i + 2;
        while (end < line.size() && (static_cast<unsigned char>(line[end]) < 0x40 ||
                                     static_cast<unsigned char>(line[end]) > 0x7E))
          ++end;
        if (end < line.size() && line[end] == 'm') {
          // Text gathered so far belongs to the old colours and must go out before the span
          // changes.
          flush();
          colours.Apply(line.substr(i + 2, end - i - 2), out);
        }
        i = std::min(end, line.size());
        continue;
      }
      if (IsControl(byte)) continue;
      run += line[i];
    }
    flush();
    if (l + 1 < lines.size()) out += '\n';
  }
  // A description may end with a colour still on; its span must close inside the pre block.
  colours.Close(out);
  return out;
}

// The style names the classes Colours::Apply writes, f0 to f15 and b0 to b7, so the two must
// change together; b0 is empty because the pre block is black already. The policy allows the page
// its inline style and no script or outside resource.
constexpr std::string_view kPageStart =
    "<!DOCTYPE html>\n"
    "<html lang=\"en\">\n"
    "<head>\n"
    "<meta charset=\"utf-8\">\n"
    "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
    "style-src 'unsafe-inline'\">\n"
    "<title>File listing</title>\n"
    "<style>\n"
    "body{font-family:sans-serif;margin:2em;background:#f4f4f4;color:#111}\n"
    "section{margin-bottom:2em}\n"
    "article{background:#fff;border:1px solid #ccc;margin:0.8em 0;padding:0.5em 1em}\n"
    "h3{margin:0.2em 0;font-family:monospace;font-size:1.1em}\n"
    ".facts{margin:0.2em 0;color:#444}\n"
    "pre{background:#000;color:#aaa;padding:0.5em;overflow-x:auto;"
    "font-family:\"DejaVu Sans Mono\",Consolas,monospace;line-height:1}\n"
    ".f0{color:#000}.f1{color:#a00}.f2{color:#0a0}.f3{color:#a50}.f4{color:#00a}"
    ".f5{color:#a0a}.f6{color:#0aa}.f7{color:#aaa}.f8{color:#555}.f9{color:#f55}"
    ".f10{color:#5f5}.f11{color:#ff5}.f12{color:#55f}.f13{color:#f5f}.f14{color:#5ff}"
    ".f15{color:#fff}\n"
    ".b0{}.b1{background:#a00}.b2{background:#0a0}.b3{background:#a50}.b4{background:#00a}"
    ".b5{background:#a0a}.b6{background:#0aa}.b7{background:#aaa}\n"
    "</style>\n"
    "</head>\n"
    "<body>\n"
    "<h1>File listing</h1>\n";

}  // namespace

// Each database has its section and heading here, even a single or empty one, where BbsListing
// heads them only if there are several. Names, dates and descriptions pass through PlainHtml or
// DescriptionHtml before they join the markup.
std::string HtmlListing(const std::vector<ListedDatabase>& databases) {
  std::string out(kPageStart);
  for (const ListedDatabase& database : databases) {
    out += "<section class=\"database\">\n<h2>" + PlainHtml(database.name) + "</h2>\n";
    if (database.entries.empty()) out += "<p>No files.</p>\n";
    for (const ListedEntry& listed : database.entries) {
      const FileEntry& entry = listed.entry;
      out += "<article class=\"entry\">\n<h3 class=\"name\">" + PlainHtml(Printed(entry.fileName)) +
             "</h3>\n<p class=\"facts\"><span class=\"size\">" + std::to_string(entry.fileSize) +
             " bytes</span> &middot; <span class=\"date\">" + PlainHtml(ListedDate(entry)) +
             "</span> &middot; <span class=\"uploader\">" +
             PlainHtml(Printed(entry.uploaderName)) + "</span></p>\n<pre class=\"text\">" +
             DescriptionHtml(DescriptionLines(listed)) + "</pre>\n</article>\n";
    }
    out += "</section>\n";
  }
  out += "</body>\n</html>\n";
  return out;
}

namespace {

struct ListOptions {
  std::string board;
  bool html = false;
  std::string output;
  std::vector<std::string> databases;
};

constexpr std::string_view kUsage =
    "Usage: quillet-list [--board DIR] [--format=bbs|html] [--output FILE] [DATABASE]...\n";

constexpr std::string_view kHelp =
    "Lists the entries of the board's file databases (every one when none is\n"
    "named): as a FILES.BBS (code page 437, CR LF) or as one static HTML page.\n"
    "\n"
    "  --board DIR      the board's main directory (default: the current one)\n"
    "  --format=bbs     name, size, date and description, the classic FILES.BBS (default)\n"
    "  --format=html    one page, a section per database\n"
    "  --output FILE    write the listing to FILE instead of standard output\n"
    "  --help, --version\n"
    "\n"
    "Exit status: 0 listed; 1 a file could not be read or written; 2 the command\n"
    "line or the board is wrong. See quillet-list(1).\n";

void Complain(Host& host, std::string_view line) {
  host.WriteError(std::string(kProgram) + ": " + std::string(line) + "\n");
}

enum class Parsed { kRun, kAskedForHelp, kAskedForVersion, kWrong };

// Fills the options from left to right and stops at the first help, version or wrong word, so what
// follows it is not looked at. A lone "-" counts as a database name, and after "--" every word
// does, even one such as "--html".
Parsed Parse(const std::vector<std::string>& args, ListOptions& options, std::string& why) {
  bool operands = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (operands || !word.starts_with("-") || word == "-") {
      options.databases.push_back(word);
      continue;
    }
    bool missing = false;
    if (word == "--") operands = true;
    else if (word == "--help") return Parsed::kAskedForHelp;
    else if (word == "--version") return Parsed::kAskedForVersion;
    else if (const auto board = OptionValue(args, i, "--board", missing)) options.board = *board;
    else if (const auto output = OptionValue(args, i, "--output", missing)) options.output = *output;
    else if (const auto format = OptionValue(args, i, "--format", missing)) {
      if (*format != "bbs" && *format != "html") {
        why = "unknown format " + *format + " (bbs or html)";
        return Parsed::kWrong;
      }
      options.html = *format == "html";
    } else {
      why = missing ? word + " needs a value" : "unknown option " + word;
      return Parsed::kWrong;
    }
    if (missing) {
      why = word + " needs a value";
      return Parsed::kWrong;
    }
  }
  return Parsed::kRun;
}

// A database's entries with their texts, read up to the lengths the
// catalogue and the store had when they were opened.
ListedDatabase ReadDatabase(Host& host, const SystemPaths& paths, const DatabaseConfig& config) {
  ListedDatabase database;
  database.name = DatabaseNameOf(config);
  const auto catalogue = ReadOnlyFile::OpenIfThere(host, paths.CatalogueOf(database.name));
  if (!catalogue) return database;  // no upload yet
  const std::vector<FileEntry> entries = ReadEntries(*catalogue, catalogue->status().size);
  // Opened after the catalogue has been read, so the store's length is no older than the entries
  // that point into it. Without a store the length is 0 and each entry keeps an empty text.
  const auto store = ReadOnlyFile::OpenIfThere(host, paths.StoreOf(database.name));
  const std::uint64_t stored = store ? store->status().size : 0;
  for (const FileEntry& entry : entries) {
    ListedEntry& listed = database.entries.emplace_back();
    listed.entry = entry;
    // Offsets count from 1: offset 1 with length 5 reads bytes 0 to 4 and needs a store of at
    // least 5 bytes. A range that doesn't fit is skipped, and DescriptionLines then shows the
    // short description.
    const std::int64_t offset = entry.descriptionOffset;
    const std::int64_t length = std::min(entry.descriptionLength, kLongestText);
    if (store && offset >= 1 && length > 0 &&
        offset + length - 1 <= static_cast<std::int64_t>(stored))
      listed.text = store->Read(static_cast<std::uint64_t>(offset - 1),
                                static_cast<std::size_t>(length));
  }
  return database;
}

// The listing put in the file `name`, in place of what it held.
void WriteListing(Host& host, const std::string& name, std::string_view listing) {
  const OpenedFile file = Check(host.Open(name, OpenKind::kRecords, Access::kWrite, Sharing::kNotGiven));
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(listing.data()), listing.size());
  // Emptying the file first keeps the tail of a longer old listing from staying. Each step runs
  // only if the one before it succeeded, but the close runs in any case and the results are
  // checked after it, so a failed write leaves no open file. The write's error is raised ahead of
  // the close's.
  Expected<void> written = host.Truncate(file.id, 0);
  if (written) written = host.WriteAt(file.id, 0, bytes);
  if (written) written = host.Flush(file.id);
  const Expected<void> closed = host.Close(file.id);
  Check(written);
  Check(closed);
}

// The host path of `output`'s directory, as the directory the program was
// started in names it; raises where there is none.
std::string OutputDirectory(Host& host, std::string_view output) {
  return Check(host.MapDrive('Z', SplitHostPath(output).directory)).hostPath;
}

std::string BaseName(std::string_view output) { return SplitHostPath(output).name; }

}  // namespace

std::shared_ptr<Host> ListMachineHost(HostOptions options) {
  return StartProgramHost(std::move(options));
}

int RunList(int argc, char** argv, HostOptions options, const ListHostMaker& makeHost) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  ListOptions list;
  std::string why;
  const Parsed parsed = Parse(args, list, why);
  const std::string startedIn = options.workingDirectory;
  if (!list.board.empty()) options.workingDirectory = list.board;
  // Help and complaints are written through a host too, so it is made before the parse result is
  // acted on.
  std::shared_ptr<Host> host = makeHost(options);
  switch (parsed) {
    case Parsed::kAskedForHelp: host->WriteConsole(std::string(kUsage) + std::string(kHelp)); break;
    case Parsed::kAskedForVersion: host->WriteConsole("quillet-list " + std::string(kVersion) + "\n"); break;
    case Parsed::kWrong:
      Complain(*host, why + "; see quillet-list --help");
      return kListUsage;
    case Parsed::kRun: break;
  }
  // Help and version succeed only if their text got out; a console that failed turns them into
  // kListFailed.
  if (parsed != Parsed::kRun) {
    if (!host->ConsoleFailed()) return kListDone;
    Complain(*host, "cannot write standard output");
    return kListFailed;
  }
  if (const std::string refused = EnterBoard(host, options, makeHost, list.board); !refused.empty()) {
    Complain(*host, refused);
    return kListUsage;
  }
  std::string outputName;
  if (!list.output.empty()) {
    // A relative FILE is from where the program was started, not the board.
    HostOptions here = options;
    here.workingDirectory = startedIn;
    try {
      // A second host, started where the program was, resolves the directory; only its host path
      // is carried over to the board's host, which then maps it under a drive of its own.
      const std::string directory = OutputDirectory(*makeHost(here), list.output);
      // Searches down from Z for a letter the options leave unmapped: with Z and Y taken it is X.
      char letter = 'Z';
      while (letter > 'D' && options.MapsDrive(letter)) --letter;
      outputName = Check(host->MapDrive(letter, directory)).dosName + BaseName(list.output);
    } catch (const RunFailure&) {
      Complain(*host, list.output + ": no such directory");
      return kListUsage;
    }
  }
  try {
    const BoardBase board = ReadBoardBase(*host);
    std::vector<ListedDatabase> databases;
    for (const DatabaseConfig& config : ChosenDatabases(board, list.databases))
      databases.push_back(ReadDatabase(*host, board.paths, config));
    const std::string listing = list.html ? HtmlListing(databases) : BbsListing(databases);
    if (outputName.empty()) {
      host->WriteConsole(listing);
      if (host->ConsoleFailed()) {
        Complain(*host, "cannot write standard output");
        return kListFailed;
      }
    } else {
      // Caught here so that the complaint names the output as it was typed; the outer handler has
      // only the failure's own number and detail.
      try {
        WriteListing(*host, outputName, listing);
      } catch (const RunFailure& failure) {
        Complain(*host, "cannot write " + list.output + ": " +
                            std::string(dos_error::Message(failure.number)) + " (DOS error " +
                            std::to_string(failure.number) + ")");
        return kListFailed;
      }
    }
    return kListDone;
  } catch (const RunRefusal& refusal) {
    Complain(*host, refusal.diagnostic);
    return kListUsage;
  } catch (const RunFailure& failure) {
    Complain(*host, diagnostics::WithoutProgramName(
                        diagnostics::Failure(failure.number, failure.detail, false)));
    return kListFailed;
  }
}

}  // namespace quillet
