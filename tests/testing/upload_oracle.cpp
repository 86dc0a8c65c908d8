/*
 * Judges a board after an upload that may have been cut short, by comparing its files before and
 * after; each broken rule adds a line to a list, and an empty list means none was found broken.
 * CheckInterruptedUpload goes through the changed names, the copy, the counter, the description
 * store, the catalogue and the statistics, and the later checks use what the earlier ones found:
 * whether the copy is whole, the counter advanced and an entry was gained. UploadShape says what
 * was uploaded and which leftovers are tolerated. CheckCatalogue needs one snapshot and holds
 * every entry against the store and the counter.
 */
#include "testing/upload_oracle.h"

#include "testing/entry_layout.h"
#include "testing/expected_text.h"
#include "support/text_field.h"

namespace quillet::testing {
namespace {


// Null when the file is absent. The pointer leads into the snapshot, so it must not outlive it.
const Bytes* Find(const Snapshot& files, const std::string& name) {
  const auto it = files.find(name);
  return it == files.end() ? nullptr : &it->second;
}

// Lowest byte first. A missing file reads as 0 and so do bytes past the end: a file holding only
// 2C 01 gives 300.
std::int64_t Int32Of(const Bytes* bytes, std::size_t at) {
  if (!bytes) return 0;
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i)
    if (at + i < bytes->size()) value |= std::uint32_t{(*bytes)[at + i]} << (8 * i);
  return static_cast<std::int32_t>(value);
}

bool StartsWith(const Bytes& bytes, const Bytes& prefix) {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

std::string StoreFile(const std::string& database) { return "DB/" + database + ".BIN"; }
std::string CatalogueFile(const std::string& database) { return "DB/" + database + ".DAT"; }

}  // namespace

std::string UploadShape::Destination() const {
  // UP/GAME.ZIP sent to FILES/GAMES becomes FILES/GAMES/GAME.ZIP. A source without a slash is used
  // whole, as npos plus 1 is 0.
  return fileDirectory + "/" + source.substr(source.rfind('/') + 1);
}

std::string UploadShape::StoreText() const {
  std::string upper = shortDescription;
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return StoredDescription(upper);
}

// The same upload judged as one that had no chance to clean up: all three kinds of leftover are
// allowed, and the other rules stay.
UploadShape UploadShape::Killed() const {
  UploadShape killed = *this;
  killed.allowTemporaryCopy = killed.allowPlaceholder = killed.allowUncataloguedCopy = true;
  return killed;
}

std::vector<std::string> CheckInterruptedUpload(const Snapshot& before, const Snapshot& after,
                                                const UploadShape& upload, bool* complete) {
  std::vector<std::string> wrong;
  const std::string destination = upload.Destination();
  const std::string sequence = "DATA/DBSEQ.DAT", stats = "DATA/STATHIVE.DAT";
  const std::string store = StoreFile(upload.database), catalogue = CatalogueFile(upload.database);
  // The source must be in `before`; at() throws otherwise.
  const Bytes& original = before.at(upload.source);

  // Nothing else is touched.
  for (const std::string& change : ChangesBetween(before, after)) {
    // Drops the sign that ChangesBetween puts before the name.
    const std::string name = change.substr(1);
    if (name == destination || name == upload.source || name == sequence || name == stats ||
        name == store || name == catalogue)
      continue;
    // Only new files with this prefix pass; changing or removing one that was there before is
    // still reported.
    if (upload.allowTemporaryCopy && change[0] == '+' &&
        name.starts_with(upload.fileDirectory + "/.quillet-"))
      continue;
    wrong.push_back("unexpected change " + change);
  }

  // The destination is absent, or the whole copy of a catalogued upload;
  // where the run could not clean up, also the placeholder or the whole
  // copy uncatalogued.
  const Bytes* copy = Find(after, destination);
  const bool wholeCopy = copy && *copy == original;
  if (copy && !copy->empty() && !wholeCopy) wrong.push_back("partial copy at " + destination);
  if (copy && copy->empty() && !upload.allowPlaceholder)
    wrong.push_back("the placeholder was left at " + destination);
  // A source that is gone is not judged yet, since that depends on whether an entry was made.
  const Bytes* source = Find(after, upload.source);
  if (source && *source != original) wrong.push_back("the source changed");

  // The counter is unchanged or advanced by one, never torn.
  const Bytes* oldSequence = Find(before, sequence);
  const Bytes* newSequence = Find(after, sequence);
  const std::int64_t oldNumber = Int32Of(oldSequence, 0), newNumber = Int32Of(newSequence, 0);
  const bool advanced = newNumber == oldNumber + 1;
  if (newNumber != oldNumber && !advanced) wrong.push_back("the upload counter jumped");
  // An absent, empty or unchanged file is not called torn. An empty one reads as 0, though, so a
  // counter that stood at 7 is still reported as having jumped.
  if (newSequence && newSequence->size() != 4 && !(oldSequence && *oldSequence == *newSequence) &&
      !newSequence->empty())
    wrong.push_back("the upload counter is torn");

  // The store only grows, by at most the description.
  const Bytes empty;
  const Bytes* oldStore = Find(before, store);
  const Bytes* newStore = Find(after, store);
  const Bytes& storeBefore = oldStore ? *oldStore : empty;
  const Bytes& storeAfter = newStore ? *newStore : empty;
  const std::string text = upload.StoreText();
  if (!StartsWith(storeAfter, storeBefore)) {
    wrong.push_back("the description store changed");
  } else {
    const Bytes added(storeAfter.begin() + static_cast<std::ptrdiff_t>(storeBefore.size()),
                      storeAfter.end());
    // The added bytes need only be the start of the text, so a description cut off halfway passes
    // here; the entry check below demands all of it.
    if (!StartsWith(BytesOf(text), added)) wrong.push_back("foreign text in the description store");
    if (!added.empty() && !advanced) wrong.push_back("a description without a number");
  }

  // The catalogue keeps its entries and gains at most one, complete.
  const Bytes* oldCatalogue = Find(before, catalogue);
  const Bytes* newCatalogue = Find(after, catalogue);
  const Bytes& catalogueBefore = oldCatalogue ? *oldCatalogue : empty;
  const Bytes& catalogueAfter = newCatalogue ? *newCatalogue : empty;
  // The division drops an incomplete tail, so a half-written entry counts as no entry, and only
  // the whole old entries have to be kept.
  const std::size_t oldEntries = catalogueBefore.size() / kEntryLength;
  const std::size_t newEntries = catalogueAfter.size() / kEntryLength;
  const Bytes kept(catalogueBefore.begin(),
                   catalogueBefore.begin() + static_cast<std::ptrdiff_t>(oldEntries * kEntryLength));
  if (!StartsWith(catalogueAfter, kept)) wrong.push_back("an old entry changed");
  const bool entered = newEntries == oldEntries + 1;
  if (newEntries != oldEntries && !entered) wrong.push_back("more than one new entry");
  if (entered) {
    const testing::EntryFields entry = testing::DecodeEntry(catalogueAfter, oldEntries);
    if (entry.sequenceNumber != newNumber || !advanced) wrong.push_back("the entry's number is wrong");
    // Offsets in an entry count from 1: with 300 bytes in the store before and a text of 40, the
    // entry must say 301 and the store must end at 340.
    if (static_cast<std::size_t>(entry.descriptionOffset) != storeBefore.size() + 1 ||
        storeAfter.size() != storeBefore.size() + text.size() ||
        static_cast<std::size_t>(entry.descriptionLength) != text.size())
      wrong.push_back("the entry does not point at its whole description");
    if (entry.fileSize != static_cast<std::int32_t>(original.size()) || !wholeCopy)
      wrong.push_back("the entry names a file that is not whole");
  }
  // Only a move that got as far as its entry may lose the source; before that, the source may be
  // the only whole copy.
  if (!source && !(upload.move && entered)) wrong.push_back("the source is gone, not catalogued");
  if (wholeCopy && !entered && !upload.allowUncataloguedCopy)
    wrong.push_back("the copy was left uncatalogued at " + destination);

  // The statistics count only a catalogued upload, and nothing else changes.
  const Bytes* oldStats = Find(before, stats);
  const Bytes* newStats = Find(after, stats);
  // Unchanged statistics pass even when there is an entry, as the run may have stopped between the
  // two.
  if (newStats && !(oldStats && *oldStats == *newStats) && !newStats->empty()) {
    Bytes expected = oldStats ? *oldStats : Bytes{};
    // A short or missing file is treated as if filled up with zeros, so that both numbers can be
    // read and raised.
    if (expected.size() < 84) expected.resize(84, 0);
    for (const std::size_t at : {52u, 56u}) {
      // Each of the two numbers goes up by one with its carry: FF 00 00 00 becomes 00 01 00 00.
      // All other bytes must match the old file.
      const auto value = static_cast<std::uint32_t>(Int32Of(&expected, at) + 1);
      for (std::size_t i = 0; i < 4; ++i) expected[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    if (*newStats != expected) wrong.push_back("the statistics changed other than by one upload");
    if (!entered) wrong.push_back("an upload counted without its entry");
  }

  // Tells the caller whether the entry was made, even when rules were broken; null when the caller
  // does not ask.
  if (complete) *complete = entered;
  return wrong;
}

std::vector<std::string> CheckCatalogue(const Snapshot& files, const std::string& database) {
  std::vector<std::string> wrong;
  const Bytes empty;
  const Bytes* catalogue = Find(files, CatalogueFile(database));
  const Bytes* store = Find(files, StoreFile(database));
  const std::int64_t counter = Int32Of(Find(files, "DATA/DBSEQ.DAT"), 0);
  // A database without a catalogue has no entries to be wrong.
  if (!catalogue) return wrong;
  for (std::size_t i = 0; i < catalogue->size() / kEntryLength; ++i) {
    const testing::EntryFields entry = testing::DecodeEntry(*catalogue, i);
    const std::string where = database + " entry " + std::to_string(i + 1);
    const std::string text = StoredDescription(TrimText(entry.shortDescription));
    // In 64 bits, so that no offset read from the file wraps.
    const std::int64_t from = std::int64_t{entry.descriptionOffset} - 1;
    // The bounds come first because the iterators below are formed only if they hold. An offset of
    // 0 gives -1 and is refused; 301 with a text of 40 just fits a store of 340.
    if (!store || from < 0 ||
        from + static_cast<std::int64_t>(text.size()) > static_cast<std::int64_t>(store->size()) ||
        std::string(store->begin() + static_cast<std::ptrdiff_t>(from),
                    store->begin() + static_cast<std::ptrdiff_t>(from + text.size())) != text ||
        static_cast<std::size_t>(entry.descriptionLength) != text.size())
      wrong.push_back(where + ": its description is not at its offset");
    // The counter holds the last number given out, so an entry may equal it but not pass it.
    if (entry.sequenceNumber < 1 || entry.sequenceNumber > counter)
      wrong.push_back(where + ": its number is beyond the counter");
  }
  return wrong;
}

}  // namespace quillet::testing
