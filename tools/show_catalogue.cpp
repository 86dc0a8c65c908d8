// quillet-show-catalogue DATABASE.DAT [DATABASE.BIN]: prints every entry of
// a catalogue, and with the description store each entry's long
// description, so a sysop can look at what an upload wrote.
#include <cstdio>
#include <exception>
#include <string>

#include "board_builder.h"
#include "support/text_field.h"
#include "upload/records.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: quillet-show-catalogue DATABASE.DAT [DATABASE.BIN]\n");
    return 2;
  }
  namespace board = quillet::board;
  try {
    const board::Bytes catalogue = board::ReadBytes(argv[1]);
    const board::Bytes store = argc == 3 ? board::ReadBytes(argv[2]) : board::Bytes{};
    const std::size_t count = catalogue.size() / quillet::FileEntry::kLength;
    for (std::size_t i = 0; i < count; ++i) {
      const board::EntryFields entry = board::DecodeEntry(catalogue, i);
      std::printf("entry %zu\n", i + 1);
      std::printf("  file name          %s\n", quillet::TrimText(entry.fileName).c_str());
      std::printf("  database           %s\n", quillet::TrimText(entry.databaseName).c_str());
      std::printf("  file size          %d\n", entry.fileSize);
      std::printf("  upload number      %d\n", entry.sequenceNumber);
      std::printf("  uploaded by        %s\n", quillet::TrimText(entry.uploaderName).c_str());
      std::printf("  uploaded at        %s (%u)\n", quillet::TrimText(entry.uploadStamp).c_str(),
                  static_cast<unsigned>(entry.uploadTime));
      std::printf("  short description  %s\n", quillet::TrimText(entry.shortDescription).c_str());
      std::printf("  description        offset %d, length %d\n", entry.descriptionOffset,
                  entry.descriptionLength);
      const auto from = static_cast<std::size_t>(entry.descriptionOffset) - 1;
      const auto length = static_cast<std::size_t>(entry.descriptionLength);
      if (argc == 3 && entry.descriptionOffset >= 1 && from + length <= store.size()) {
        std::string text(store.begin() + static_cast<std::ptrdiff_t>(from),
                         store.begin() + static_cast<std::ptrdiff_t>(from + length));
        for (std::size_t at; (at = text.find('\r')) != std::string::npos;) text.erase(at, 1);
        std::printf("%s", text.c_str());
      }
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
