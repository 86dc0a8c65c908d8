// quillet-show-catalogue DATABASE.DAT [DATABASE.BIN]: prints every entry of
// a catalogue, and with the description store each entry's long
// description, so a sysop can look at what an upload wrote.
#include <cstdint>
#include <cstdio>
#include <exception>
#include <span>
#include <string>

#include "board_builder.h"
#include "support/text_field.h"
#include "upload/records.h"

namespace {

namespace board = quillet::board;

// The entry's text in the store, or false when it does not lie there.
// Offsets are 1-based and checked in 64 bits, so no stored value wraps.
bool TextInStore(const quillet::FileEntry& entry, const board::Bytes& store, std::string& text) {
  const std::int64_t from = std::int64_t{entry.descriptionOffset} - 1;
  const std::int64_t length = entry.descriptionLength;
  if (from < 0 || length < 0 || from + length > static_cast<std::int64_t>(store.size()))
    return false;
  text.assign(store.begin() + from, store.begin() + from + length);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: quillet-show-catalogue DATABASE.DAT [DATABASE.BIN]\n");
    return 2;
  }
  using quillet::TrimText;
  try {
    const board::Bytes catalogue = board::ReadBytes(argv[1]);
    const board::Bytes store = argc == 3 ? board::ReadBytes(argv[2]) : board::Bytes{};
    const std::size_t count = catalogue.size() / quillet::FileEntry::kLength;
    for (std::size_t i = 0; i < count; ++i) {
      const auto entry = quillet::FileEntry::Decode(
          std::span(catalogue).subspan(i * quillet::FileEntry::kLength, quillet::FileEntry::kLength));
      std::printf("entry %zu\n", i + 1);
      std::printf("  file name          %s\n", TrimText(entry.fileName).c_str());
      std::printf("  database           %s\n", TrimText(entry.databaseName).c_str());
      std::printf("  file size          %d\n", entry.fileSize);
      std::printf("  upload number      %d\n", entry.sequenceNumber);
      std::printf("  uploaded by        %s\n", TrimText(entry.uploaderName).c_str());
      std::printf("  uploaded at        %s (%u)\n", TrimText(entry.uploadStamp).c_str(),
                  static_cast<unsigned>(entry.uploadTime));
      std::printf("  short description  %s\n", TrimText(entry.shortDescription).c_str());
      std::printf("  description        offset %d, length %d\n", entry.descriptionOffset,
                  entry.descriptionLength);
      if (argc != 3) continue;
      std::string text;
      if (!TextInStore(entry, store, text)) {
        std::printf("  (the description does not lie in the store)\n");
        continue;
      }
      for (std::size_t at; (at = text.find('\r')) != std::string::npos;) text.erase(at, 1);
      std::printf("%s", text.c_str());
    }
    if (catalogue.size() % quillet::FileEntry::kLength != 0)
      std::printf("(%zu bytes of an incomplete entry at the end)\n",
                  catalogue.size() % quillet::FileEntry::kLength);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "quillet-show-catalogue: %s\n", error.what());
    return 1;
  }
  return 0;
}
