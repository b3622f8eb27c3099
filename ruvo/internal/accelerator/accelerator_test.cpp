/*
 * Runs Parse over a table of accepted texts, checking modifier bits and key name, and over a table
 * of refused ones, checking the exact message. Two more tests check that a key error keeps its
 * cause and that Has answers for single bits. Rewording an error in Parse or its helpers therefore
 * needs the same change here.
 */
#include "ruvo/internal/accelerator/accelerator.h"

#include <gtest/gtest.h>

namespace ruvo::accelerator {
namespace {

struct Good {
  const char* text;
  const char* platform;
  Modifiers mods;
  const char* key;
};

// The rows set the rules side by side: CmdOrCtrl follows the platform, a doubled plus at the end
// names the plus key, repeated modifiers give one bit, and a lone key leaves the modifiers 0.
TEST(Parse, Accepted) {
  const Good cases[] = {
      {"CmdOrCtrl+Z", "darwin", Command, "z"},
      {"CmdOrCtrl+Z", "linux", Control, "z"},
      {"CommandOrControl+Z", "windows", Control, "z"},
      {"Shift+Alt+CmdOrCtrl+V", "darwin", Shift | Alt | Command, "v"},
      {"CmdOrCtrl+Plus", "darwin", Command, "+"},
      {"CmdOrCtrl++", "darwin", Command, "+"},
      {"+", "darwin", 0, "+"},
      {"Cmd+{", "darwin", Command, "{"},
      {"Cmd+|", "darwin", Command, "|"},
      {"ctrl + shift + f12", "darwin", Control | Shift, "F12"},
      {"Cmd+F1", "darwin", Command, "F1"},
      {"Cmd+F24", "darwin", Command, "F24"},
      {"Cmd+Num7", "darwin", Command, "Num7"},
      {"Cmd+numlock", "darwin", Command, "NumLock"},
      {"Esc", "darwin", 0, "Escape"},
      {"Escape", "darwin", 0, "Escape"},
      {"Cmd+Cmd+Meta+Super+Win+K", "darwin", Command, "k"},
      {"Option+AltGr+Control+Return", "darwin", Alt | Control, "Enter"},
      {"Alt+Shift+Cmd+S", "darwin", Alt | Shift | Command, "s"},
      {"CmdOrCtrl+-", "darwin", Command, "-"},
      {"Ctrl+Cmd+F", "darwin", Control | Command, "f"},
      {"Cmd+\xC3\x84", "darwin", Command, "\xC3\xA4"},  // one non-ASCII rune, lower-cased
      {"Shift+PageDown", "darwin", Shift, "PageDown"},
      {"Cmd+MediaPlayPause", "darwin", Command, "MediaPlayPause"},
      {" Cmd+A ", "darwin", Command, "a"},
  };
  for (const Good& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = Parse(c.text, c.platform);
    // Leaves the test on an error, since the lines below read the value.
    ASSERT_TRUE(r.ok()) << r.error().Message();
    EXPECT_EQ(r->Mods, c.mods);
    EXPECT_EQ(r->Key, c.key);
  }
}

// "++" is refused although "+" and "CmdOrCtrl++" are accepted: its last part is the plus key, but
// the part before it is empty.
TEST(Parse, Refused) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "accelerator: empty accelerator"},
      {"  ", "accelerator: empty accelerator"},
      {"Cmd+F25", "accelerator: unknown key \"F25\" in \"Cmd+F25\""},
      {"Cmd+F0", "accelerator: unknown key \"F0\" in \"Cmd+F0\""},
      {"Cmd+F05", "accelerator: unknown key \"F05\" in \"Cmd+F05\""},
      {"Cmd+F1x", "accelerator: unknown key \"F1x\" in \"Cmd+F1x\""},
      {"Cmd+Shift", "accelerator: unknown key \"Shift\" in \"Cmd+Shift\""},
      {"Cmd+NumX", "accelerator: unknown key \"NumX\" in \"Cmd+NumX\""},
      {"Hyper+K", "accelerator: unknown modifier \"Hyper\" in \"Hyper+K\""},
      {"Cmd++Shift", "accelerator: invalid accelerator \"Cmd++Shift\""},
      {"Cmd+", "accelerator: invalid accelerator \"Cmd+\""},
      {"++", "accelerator: invalid accelerator \"++\""},
      {"Cmd+ +K", "accelerator: invalid accelerator \"Cmd+ +K\""},
  };
  for (const auto& [text, msg] : cases) {
    SCOPED_TRACE(text);
    auto r = Parse(text, "darwin");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Message(), msg);
  }
}

TEST(Parse, KeyErrorIsWrapped) {
  auto r = Parse("Cmd+Bogus", "darwin");
  ASSERT_FALSE(r.ok());
  base::Error cause = r.error().Unwrap();
  ASSERT_TRUE(cause);
  // The cause holds only the inner message, without the prefix and full text that Parse puts
  // around it.
  EXPECT_EQ(cause.Message(), "unknown key \"Bogus\"");
}

TEST(Accelerator, Has) {
  // Mods is 1 | 8 = 9. Both 9 & 4 and 9 & 2 give 0, so Alt and Control are absent.
  Accelerator a{Command | Shift, "z"};
  EXPECT_TRUE(a.Has(Command));
  EXPECT_TRUE(a.Has(Shift));
  EXPECT_FALSE(a.Has(Alt));
  EXPECT_FALSE(a.Has(Control));
}

}  // namespace
}  // namespace ruvo::accelerator
