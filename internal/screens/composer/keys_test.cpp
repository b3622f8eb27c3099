/*
 * Drives the composer's key handling without a window: made-up key events go through takeKey and
 * applyKeys, or through takeSearchKey and applySearchKeys while the history search is open. The
 * tests then look at the draft, the selected match and the messages handed to Send. Sending
 * finishes through the fixture's queue, so a test that sends has to run that queue until Sending
 * is false. A fake clock decides when an Enter after a composition counts again.
 */
#include <gtest/gtest.h>

#include "internal/screens/composer/composer.h"
#include "internal/screens/composer/composer_test_fixture.h"

namespace nadro::screens::composer {
namespace {

namespace keys = ruvo::platform::keys;
using ruvo::platform::ModCommand;
using ruvo::platform::ModControl;
using ruvo::platform::ModOption;
using ruvo::platform::ModShift;

// The letter helper in keys.cpp is local to that file, so the codes are worked out here the same
// way.
constexpr ruvo::platform::Key kR = keys::A + ('r' - 'a');
constexpr ruvo::platform::Key kG = keys::A + ('g' - 'a');
constexpr ruvo::platform::Key kP = keys::A + ('p' - 'a');
constexpr ruvo::platform::Key kN = keys::A + ('n' - 'a');

ui::InputEvent key(ruvo::platform::Key k, ruvo::platform::Modifiers m = 0) {
  ui::InputEvent ev;
  ev.Kind = ui::InputKeyDown;
  ev.Key = k;
  ev.Mods = m;
  return ev;
}

// The clock moves only when a test advances it. mu guards sent, since Send may run on another
// thread than the test reading it.
struct Keys : ComposerFixture {
  base::FakeClock clock;
  std::mutex mu;
  std::vector<Message> sent;
  int interrupts = 0;

  Options opts() {
    Options o = options();
    o.Clock = &clock;
    o.Send = [this](const base::Context&, const Message& m) {
      std::lock_guard lock(mu);
      sent.push_back(m);
      return base::Error();
    };
    return o;
  }
  // One key as the text area hands it over, then the build's act on it.
  bool press(Composer& c, ui::InputEvent ev) {
    bool taken = c.takeKey(ev);
    c.applyKeys();
    return taken;
  }
  size_t sentCount() {
    std::lock_guard lock(mu);
    return sent.size();
  }
};

// Calls takeKey alone, so this checks the decision and not the action that would follow.
TEST_F(Keys, WhichKeysAreTaken) {
  struct Case {
    const char* name;
    ui::InputEvent ev;
    bool interrupt;  // an Interrupt handler is set
    bool walkable;   // the draft is empty, so Up can recall
    bool taken;
  };
  std::vector<Case> cases = {
      {"Enter", key(keys::Enter), false, false, true},
      {"Ctrl+Enter (Command on Linux)", key(keys::Enter, ModCommand), false, false, true},
      {"Control+Enter", key(keys::Enter, ModControl), false, false, true},
      {"Shift+Enter breaks the line", key(keys::Enter, ModShift), false, false, false},
      {"Alt+Enter", key(keys::Enter, ModOption), false, false, false},
      {"Escape without interrupt", key(keys::Escape), false, false, false},
      {"Escape with interrupt", key(keys::Escape), true, false, true},
      {"Tab without a menu", key(keys::Tab), false, false, false},
      {"Left without the picker", key(keys::Left), false, false, false},
      {"Up with text", key(keys::Up), false, false, false},
      {"Up with an empty draft", key(keys::Up), false, true, true},
      {"Down while not walking", key(keys::Down), false, true, false},
      {"Ctrl+R", key(kR, ModCommand), false, false, true},
      {"Shift+Ctrl+R", key(kR, ModCommand | ModShift), false, false, false},
      {"key up", [] {
         auto e = key(keys::Enter);
         e.Kind = ui::InputKeyUp;
         return e;
       }(), false, false, false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Options o = opts();
    if (tc.interrupt) o.Interrupt = [] {};
    Composer c(o);
    // The case name serves as session and draft key. The fixture's history and settings outlive
    // each composer, so a shared key would let one case see another's text.
    history->Record(tc.name, "earlier");
    c.SetDraftKey(tc.name);
    // Text that no walk put there makes stepSentHistory refuse, which leaves Up to the editor.
    if (!tc.walkable) c.Type("typed");
    EXPECT_EQ(c.takeKey(tc.ev), tc.taken);
  }
}

TEST_F(Keys, EnterOfACompositionNeitherSendsNorBreaksTheLine) {
  Composer c(opts());
  c.SetDraftKey("k");
  c.Type("日本");
  c.setComposing(true);
  EXPECT_TRUE(c.takeKey(key(keys::Enter))) << "taken, so no line break";
  EXPECT_FALSE(c.takeKey(key(keys::Up))) << "other keys go to the input method";
  c.setComposing(false);
  // Still inside the guard's wait after a composition: at 49 ms Enter is swallowed, and the one
  // further millisecond below makes 50 and lets it send.
  clock.Advance(std::chrono::milliseconds(49));
  EXPECT_TRUE(press(c, key(keys::Enter)));
  ui.Drain();
  EXPECT_FALSE(c.Sending());
  EXPECT_EQ(sentCount(), 0u);
  clock.Advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(press(c, key(keys::Enter)));
  EXPECT_TRUE(c.Sending());
  ASSERT_TRUE(ui.RunUntil([&] { return !c.Sending(); }));
  EXPECT_EQ(sentCount(), 1u);
}

// Now is set only when both hold: SendNow on the composer and a Ctrl or Command Enter. Either one
// alone still sends, as an ordinary message.
TEST_F(Keys, SendNowNeedsTheAgentAndCtrl) {
  Composer c(opts());
  c.SetDraftKey("k");
  struct Case {
    bool sendNow;
    ruvo::platform::Modifiers mods;
    bool now;
  } cases[] = {{false, ModCommand, false}, {true, 0, false}, {true, ModCommand, true}, {true, ModControl, true}};
  for (const auto& tc : cases) {
    c.SendNow = tc.sendNow;
    c.Type("go");
    press(c, key(keys::Enter, tc.mods));
    ASSERT_TRUE(ui.RunUntil([&] { return !c.Sending(); }));
    std::lock_guard lock(mu);
    EXPECT_EQ(sent.back().Now, tc.now);
  }
}

TEST_F(Keys, WalkThroughSentMessages) {
  for (const char* t : {"one", "two", "three"}) history->Record("k", t);
  // Must not turn up below, as the walk reads only the history of the current draft key.
  history->Record("other", "elsewhere");
  Composer c(opts());
  c.SetDraftKey("k");
  struct Step {
    ruvo::platform::Key k;
    bool taken;
    const char* draft;
  } steps[] = {
      {keys::Up, true, "three"}, {keys::Up, true, "two"},   {keys::Down, true, "three"},
      {keys::Down, true, ""},    {keys::Down, false, ""},  {keys::Up, true, "three"},
      {keys::Up, true, "two"},   {keys::Up, true, "one"},  {keys::Up, false, "one"},
  };
  // With three entries walkIndex_ goes 2, 1, 2, -1. The next Down is refused since no walk is on,
  // then Up gives 2, 1, 0, and the last Up finds nothing older and leaves "one" in place.
  for (const auto& s : steps) {
    SCOPED_TRACE(std::string("to ") + s.draft);
    EXPECT_EQ(press(c, key(s.k)), s.taken);
    EXPECT_EQ(c.Draft(), s.draft);
  }
  EXPECT_EQ(c.setTo(), 3) << "the caret goes to the end";
  // A recalled text is stored as the draft of its key, just as typed text would be.
  EXPECT_EQ(settings->Get("nadro.draft.k").first, "one");
}

TEST_F(Keys, AnEditedRecallBlocksTheWalk) {
  for (const char* t : {"one", "two", "three"}) history->Record("k", t);
  Composer c(opts());
  c.SetDraftKey("k");
  press(c, key(keys::Up));
  press(c, key(keys::Up));
  ASSERT_EQ(c.Draft(), "two");
  // The draft is now "two!" while walkShown_ is still "two", so both directions refuse and the
  // edit is kept.
  c.Type("!");
  EXPECT_FALSE(press(c, key(keys::Up))) << "the editor moves the caret instead";
  EXPECT_FALSE(press(c, key(keys::Down)));
  EXPECT_EQ(c.Draft(), "two!");
  // Another draft and back: the walk has ended.
  c.SetDraftKey("other");
  c.SetDraftKey("k");
  EXPECT_EQ(c.walkIndex(), -1) << "a key change ends the walk";
}

TEST_F(Keys, HistorySearch) {
  for (const char* t : {"deploy staging", "fix the build", "deploy prod", "unrelated"}) history->Record("k", t);
  Composer c(opts());
  c.SetDraftKey("k");
  c.Type("my draft");
  ASSERT_TRUE(press(c, key(kR, ModCommand)));
  ASSERT_TRUE(c.HistorySearchOpen());
  c.setSearchQuery("deploy");
  // Matches come newest first, so index 0 is "deploy prod" and Up moves on to the older "deploy
  // staging" at 1. The call also fills the list that HistoryIndex clamps against.
  EXPECT_EQ(c.searchMatches(), (std::vector<std::string>{"deploy prod", "deploy staging"}));
  struct Step {
    ui::InputEvent ev;
    int index;
  } steps[] = {
      {key(keys::Down), 0},        // at the first: stays
      {key(keys::Up), 1},          // the second
      {key(keys::Up), 1},          // stops at the last
      {key(kN, ModCommand), 0},    // Ctrl+N back
      {key(kP, ModCommand), 1},    // Ctrl+P further
      {key(kR, ModControl), 1},
  };
  for (const auto& s : steps) {
    ASSERT_TRUE(c.takeSearchKey(s.ev));
    // False means the search is still open; only a key that closes it gives true.
    EXPECT_FALSE(c.applySearchKeys());
    EXPECT_EQ(c.HistoryIndex(), s.index);
  }
  c.setSearchQuery("deploy p");
  c.searchMatches();
  EXPECT_EQ(c.HistoryIndex(), 0) << "a new query selects the first match";
  // Two matches again with the selection back at 0, so a single Up reaches index 1 and Enter picks
  // "deploy staging".
  c.setSearchQuery("deploy");
  c.takeSearchKey(key(keys::Up));
  c.applySearchKeys();
  c.takeSearchKey(key(keys::Enter));
  EXPECT_TRUE(c.applySearchKeys());
  EXPECT_FALSE(c.HistorySearchOpen());
  EXPECT_EQ(c.Draft(), "deploy staging");

  // No match: Enter closes and keeps the draft; Ctrl+G too.
  for (auto close : {key(keys::Enter), key(kG, ModCommand), key(keys::Escape)}) {
    // Makes the draft differ each round, so the comparison below can't pass on text left by the
    // round before.
    c.Type(" more");
    std::string before = c.Draft();
    press(c, key(kR, ModCommand));
    // Matches nothing, so Enter takes the same way out as Escape and Ctrl+G: close without
    // applying.
    c.setSearchQuery("zzz");
    c.searchMatches();
    ASSERT_TRUE(c.takeSearchKey(close));
    EXPECT_TRUE(c.applySearchKeys());
    EXPECT_FALSE(c.HistorySearchOpen());
    EXPECT_EQ(c.Draft(), before);
  }
  EXPECT_FALSE(c.takeSearchKey(key(keys::Left))) << "closed";
}

}  // namespace
}  // namespace nadro::screens::composer
