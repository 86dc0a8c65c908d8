// A whole upload over board files of any bytes and lengths. Drive C is the
// board's directory and the run works in it, so no name in the files can
// reach outside it; a sentinel beside the board shows that none did.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "board_input.h"
#include "board_verdict.h"
#include "testing/test_host.h"

namespace fs = std::filesystem;

namespace {

// The parent directory holds nothing but the board and the sentinel, which is what lets a count of
// its entries reveal a stray file.
struct Place {
  fs::path parent;
  fs::path board;
  fs::path sentinel;
};

// The place is made once and never destroyed, so that the handler that
// removes it at exit still finds its name, whatever was destroyed first.
const Place& ThePlace() {
  static const Place* const place = [] {
    std::string pattern = (fs::temp_directory_path() / "quillet-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    auto* p = new Place;
    p->parent = pattern;
    p->board = p->parent / "board";
    p->sentinel = p->parent / "SENTINEL";
    std::ofstream(p->sentinel) << "untouched";
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(ThePlace().parent, ignored);
    });
    return p;
  }();
  return *place;
}

void Write(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Expects exactly two entries, the board and the sentinel, so the board directory must exist when
// this is called. The iterator does not descend, so whatever a run leaves inside the board is not
// counted.
bool OnlyTheBoardBesideTheSentinel(const Place& place) {
  std::size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(place.parent)) {
    (void)entry;
    ++entries;
  }
  std::ifstream in(place.sentinel);
  std::string text;
  in >> text;
  return entries == 2 && text == "untouched";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillet;
  const Place& place = ThePlace();
  const fuzz::BoardInput input = fuzz::ParseBoardInput({data, size});

  std::error_code ignored;
  // The last input's files must go first, or a file this input leaves absent would still be there
  // from before.
  fs::remove_all(place.board, ignored);
  for (const char* directory : {"DATA", "DB", "FILES/GAMES", "UP"})
    fs::create_directories(place.board / directory);
  // The index pairs each section with its name in kBoardFiles. An absent section writes nothing,
  // while one of length 0 makes an empty file.
  for (std::size_t i = 0; i < input.files.size(); ++i)
    if (input.files[i]) Write(place.board / fuzz::kBoardFiles[i], *input.files[i]);
  Write(place.board / "UP/GAME.ZIP", {'z', 'i', 'p'});

  posix::PosixHostOptions options;
  // canonical() fails on a path that does not exist, so this has to follow the making of the
  // directories.
  options.driveRoots['C' - 'A'] = fs::canonical(place.board).string();
  options.lockTimeout = std::chrono::milliseconds(100);
  testing::TestHost host(place.board, options);
  const testing::RunResult result = testing::RunIn(host, input.commandTail);

  if (!fuzz::EndingAgrees(result.outcome, result.output)) std::abort();
  if (host.openFiles() != 0) std::abort();
  if (!OnlyTheBoardBesideTheSentinel(place)) std::abort();
  return 0;
}
