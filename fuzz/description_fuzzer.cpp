// Any bytes, read as an archive, as a description list and as a
// description's text, give bounded results and never crash.
//
// The seeds in corpus/descriptions were written with the archive makers of
// tests/testing/archive_makers.h: README.TXT and a two-line FILE_ID.DIZ (with
// ANSI colours) as stored.zip, stored.lzh, stored.rar, described.tar.gz,
// described.7z and deflated.zip; desc.sdi beside sub/file_id.diz as sdi.tar;
// and a FILES.BBS and a DESCRIPT.ION in the forms the lists take.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "describe/archive_description.h"
#include "describe/archive_signature.h"
#include "describe/description_lists.h"
#include "describe/description_text.h"

namespace {

using namespace quillet;

// The width of the catalogue entry's short description.
constexpr std::size_t kShortDescriptionWidth = 64;

void Require(bool holds) {
  if (!holds) std::abort();
}

void CheckComposed(std::string_view text) {
  const FileDescription description = Compose(text, kShortDescriptionWidth);
  Require(description.shortDescription.size() <= kShortDescriptionWidth);
  // The one-pass test for a text tells what composing it tells.
  Require(HasText(text) == !description.shortDescription.empty());
  Require(description.shortDescription.empty() ||
          (description.shortDescription.front() != ' ' && description.shortDescription.back() != ' ') ||
          description.shortDescription.size() == kShortDescriptionWidth);
  std::size_t lines = description.longLines.empty() ? 0 : 1;
  for (std::size_t at = 0; (at = description.longLines.find("\r\n", at)) != std::string::npos; at += 2) {
    ++lines;
  }
  Require(lines <= kLongDescriptionLines);
  Require(!description.longLines.ends_with("\r\n") && !description.longLines.ends_with(" "));
  for (const std::string* form : {&description.shortDescription, &description.longLines}) {
    for (const char c : *form) {
      const bool control = static_cast<unsigned char>(c) < 0x20;
      Require(!control || c == '\x1b' || ((c == '\r' || c == '\n') && form == &description.longLines));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const unsigned char> bytes(data, size);
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  ArchiveLimits limits;
  // Small enough that every run stays quick, large enough to pass members.
  limits.decompressed = 4 << 20;
  const ArchiveSearch search = SearchArchive(bytes, limits);
  // Bytes the first look passes over are what the reader takes for no
  // archive: passing the reader over changes no outcome.
  if (!MayBeArchive(bytes, bytes.size()))
    Require(search.outcome == ArchiveOutcome::kUnreadable && search.fault == ArchiveFault::kNone &&
            search.headers == 0);
  Require(search.text.size() <= limits.textBytes);
  Require(search.headers <= limits.headers);
  Require(search.outcome == ArchiveOutcome::kFound || search.text.empty());
  CheckComposed(search.text);
  CheckComposed(text);

  for (const auto& [name, entry] : ParseDescriptionList(text)) {
    Require(entry.size() <= kListEntryBytes);
    CheckComposed(entry);
  }
  return 0;
}
