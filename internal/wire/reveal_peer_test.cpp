// Revealing a file asks the desktop's file manager on the session bus: a
// recording FileManager1 on the test's private bus takes the call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/wire/file_manager_for_test.h"
#include "internal/wire/rail.h"
#include "testing/display/display.h"

namespace nadro::wire {
namespace {

TEST(RevealInFileManager, AsksTheFileManagerOnTheSessionBus) {
  auto& session = testkit::display::Shared();
  if (!session.Ok()) GTEST_SKIP() << "no Xvfb";
  // Nobody owns the name yet: the reveal fails, so the menu can say so.
  EXPECT_TRUE(RevealInFileManager("/tmp/a file.txt"));
  {
    RecordingFileManager fm;
    ASSERT_TRUE(fm.Ready());
    struct Case {
      std::string path;
      bool ok;
      std::string uri;
    } cases[] = {
        {"/tmp/a file.txt", true, "file:///tmp/a%20file.txt"},
        {"/home/u/src/main.c", true, "file:///home/u/src/main.c"},
        {"relative/x", false, ""},
        {"", false, ""},
    };
    size_t want = 0;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.path);
      base::Error err = RevealInFileManager(c.path);
      EXPECT_EQ(!err, c.ok) << err.Message();
      if (!c.ok) continue;
      auto calls = fm.Calls();
      ASSERT_EQ(calls.size(), ++want);
      EXPECT_EQ(calls.back().first, std::vector<std::string>{c.uri});
      EXPECT_EQ(calls.back().second, "");
    }
    EXPECT_EQ(fm.Calls().size(), want);
  }
}

}  // namespace
}  // namespace nadro::wire
