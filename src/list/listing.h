// quillet-list: a listing of the board's file bases, as a FILES.BBS or as
// one static HTML page.
//
// The board is read through the host only, without its lock: nothing is
// written but the listing, to standard output or to the file --output
// names (through the host too). The formats are pure functions of the
// entries, so tests hold them against their readers.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"
#include "platform/host_options.h"
#include "support/records.h"

namespace quillet {

inline constexpr int kListDone = 0;
inline constexpr int kListFailed = 1;
inline constexpr int kListUsage = 2;

struct ListedEntry {
  FileEntry entry;
  // The long description as the store holds it (code page 437, CR LF);
  // empty where it does not lie in the store.
  std::string text;
};

struct ListedDatabase {
  std::string name;
  std::vector<ListedEntry> entries;
};

// The entry's date as MM-DD-YY: from its stamp, else from its Unix time.
std::string ListedDate(const FileEntry& entry);

// The description's lines without CR LF, without the footer quillet adds
// and without the blank lines that then end it; the short description
// where the store gave no text.
std::vector<std::string> DescriptionLines(const ListedEntry& listed);

// The classic FILES.BBS: per entry a line of name, size, date and the
// description's first line, its other lines under it after "| ", CR LF.
// Where more than one database is listed, each begins with a blank line
// and its name indented by one blank, which a reader of the list skips.
std::string BbsListing(const std::vector<ListedDatabase>& databases);

// One static page in UTF-8: a section per database, per entry its name,
// size, date, uploader and description in a monospace block. ANSI colour
// sequences become spans, other control bytes go, every text is escaped.
std::string HtmlListing(const std::vector<ListedDatabase>& databases);

using ListHostMaker = std::function<std::shared_ptr<Host>(HostOptions options)>;
std::shared_ptr<Host> ListMachineHost(HostOptions options);

// The whole program: argv[1] on is the command line. Returns the exit
// code: 0 listed, 1 a file could not be read or written, 2 the command
// line or the board's set-up is wrong.
int RunList(int argc, char** argv, HostOptions options,
            const ListHostMaker& makeHost = ListMachineHost);

}  // namespace quillet
