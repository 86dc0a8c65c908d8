/*
 * Turns the raw command tail into an UploadRequest by taking words off its left end.
 * UpperCasedLine puts the text into one form first, so the option test needs upper case only.
 * ReadCommandLine then takes the option, the file name and the database name in turn, and what
 * remains is the description. RefuseWithUsage does not return, so the code after each check can
 * count on the word being there.
 */
#include "upload/command_line.h"

#include "platform/ascii.h"
#include "support/records.h"
#include "support/run_end.h"
#include "support/text_field.h"
#include "upload/diagnostics.h"

namespace quillet {
namespace {

std::string UpperCasedLine(std::string_view tail) {
  std::string line;
  std::size_t i = 0;
  while (i < tail.size() && tail[i] == ' ') ++i;
  for (; i < tail.size() && tail[i] != '\r' && tail[i] != '\0'; ++i) {
    line += ascii::ToUpper(tail[i]);
  }
  return TrimText(line);
}

}  // namespace

void RefuseWithUsage() {
  Refuse({"You must specify a filename and database name to upload.",
          "QUILLET.EXE [/C|/M] FILENAME.EXT DATABASE <DESCRIPTION>",
          "",
          "Options:",
          "  /C - Copy filename to database's file directory",
          "  /M - Move filename to database's file directory"},
         Blame::kSetUp, diagnostics::Usage());
}

UploadRequest ReadCommandLine(std::string_view tail, const BoardTextOf& boardText) {
  UploadRequest request;
  std::string line = UpperCasedLine(tail);

  const std::string_view option = std::string_view(line).substr(0, 2);
  if (option == "/M" || option == "/C") {
    // /C names the default mode, so only /M has to set anything.
    if (option == "/M") request.mode = UploadMode::kMove;
    line.erase(0, std::min<std::size_t>(3, line.size()));
    line = TrimText(line);
  }

  const auto firstBlank = line.find(' ');
  // A single word has no database after it; a lone "/M" also ends here, because its removal leaves
  // an empty line.
  if (firstBlank == std::string::npos) RefuseWithUsage();
  request.sourcePath = TrimText(std::string_view(line).substr(0, firstBlank));
  const std::string rest = TrimText(std::string_view(line).substr(firstBlank + 1));
  if (rest.empty()) RefuseWithUsage();

  const auto secondBlank = rest.find(' ');
  if (secondBlank == std::string::npos) {
    request.databaseName = rest;
  } else {
    request.databaseName = TrimText(std::string_view(rest).substr(0, secondBlank));
    // Only the first blank after the database splits, so "A.ZIP FILES MY TEXT" gives the
    // description "MY TEXT".
    request.shortDescription = TrimText(std::string_view(rest).substr(secondBlank + 1));
  }

  // Tested after the missing words, so "*.ZIP" without a database gets the usage text instead.
  if (request.sourcePath.find_first_of("*?") != std::string::npos)
    Refuse({"Filenames cannot contain * or ?"}, Blame::kThisFile,
           diagnostics::Wildcard(request.sourcePath));
  // An empty function leaves the text as typed. Conversion can change the byte count, so the width
  // is applied to its result.
  if (boardText) request.shortDescription = boardText(request.shortDescription);
  if (request.shortDescription.size() > FileEntry::kShortDescription.width)
    request.shortDescription.resize(FileEntry::kShortDescription.width);
  return request;
}

}  // namespace quillet
