// The description lists an import reads follow the rule of every file the
// tools read: a link another user planted is never followed.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/board_files.h"
#include "import/import_run.h"
#include "support/text_field.h"
#include "testing/entry_layout.h"
#include "testing/test_board.h"
#include "testing/test_host.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using testing::BytesOf;

// Gives the import a description list that is a symbolic link to a private file, once owned by uid
// 65534 and once by the user running the test, then looks in the new catalogue entry for the
// private text. Both list names take both turns on a fresh board, and only the link's owner
// differs between them.
TEST(PlantedLists, AListThatIsAnotherUsersLinkIsNeverRead) {
  if (geteuid() != 0) GTEST_SKIP() << "planting a link as another user needs root";
  for (const char* list : {"FILES.BBS", "DESCRIPT.ION"}) {
    for (const bool planted : {true, false}) {
      SCOPED_TRACE(std::string(list) + (planted ? " planted by nobody" : " made by this user"));
      testing::TestBoard board;
      testing::TempDir incoming, secrets;
      board::WriteBytes(incoming.path() / "GAME.ZIP", BytesOf("PK"));
      const fs::path secret = secrets.path() / "PRIVATE";
      board::WriteBytes(secret, BytesOf("GAME.ZIP A SECRET LINE\r\n"));
      chmod(secret.c_str(), 0600);
      fs::create_symlink(secret, incoming.path() / list);
      if (planted) {
        // lchown changes the link itself; chown would follow it and give away the target, leaving
        // the link root's own.
        ASSERT_EQ(lchown((incoming.path() / list).c_str(), 65534, 65534), 0);
      }

      std::vector<std::string> args = {"quillet-import", "--description", "no list", "GAMES",
                                       fs::canonical(incoming.path()).string()};
      std::vector<char*> argv;
      for (std::string& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      const HostMaker maker = [&](HostOptions options) {
        return std::shared_ptr<Host>(std::make_shared<testing::TestHost>(board.root(), options));
      };
      RunImport(static_cast<int>(args.size()), argv.data(), HostOptions{}, {}, maker);
      std::fflush(stdout);

      const auto catalogue = board.Get("DB\\GAMES.DAT");
      // One record of 582 bytes means that GAME.ZIP alone was catalogued and the link was not
      // taken for an upload; entry 0 can then be decoded.
      ASSERT_EQ(catalogue.size(), 582u);
      const std::string description = TrimText(testing::DecodeEntry(catalogue, 0).shortDescription);
      // The check works both ways: this user's own link must be followed, so the test cannot pass
      // merely because lists are not read at all.
      EXPECT_EQ(description.find("SECRET") != std::string::npos, !planted) << description;
    }
  }
}

}  // namespace
}  // namespace quillet
