/*
 * Pins the key tables and binding rules with table-driven cases, each loop labelling its failures
 * by the case. The binding tests go from the default lists through the session merge to lookups of
 * whole chords. The key tests then check the translation table, the reverse lookup from
 * characters, and the control bytes. No test depends on another.
 */
#include "ruvo/plugins/terminal/keybinds.h"

#include <gtest/gtest.h>

namespace ruvo::plugins::terminal {
namespace {

namespace k = platform::keys;
constexpr Modifiers S = platform::ModShift, C = platform::ModControl, A = platform::ModOption,
                    Cmd = platform::ModCommand;
constexpr Key letter(char c) { return Key(k::A + (c - 'a')); }

TEST(Keybinds, Defaults) {
  // The counts guard against a lost or doubled entry: nine shared chords plus nine for Windows
  // make 18, plus four for other systems make 13. The first and last entries pin the order.
  struct {
    const char* os;
    size_t count;
    Keybind first, last;
  } cases[] = {
      {"darwin", 14, {Cmd, letter('c'), ActionCopy, false}, {S, k::PageDown, ActionScrollPageDown, true}},
      {"windows", 18, {C | S, letter('c'), ActionCopy, false}, {C | S, k::End, ActionScrollToBottom, true}},
      {"linux", 13, {C | S, letter('c'), ActionCopy, false}, {S, k::End, ActionScrollToBottom, true}},
  };
  for (auto& c : cases) {
    auto d = defaultKeybinds(c.os);
    ASSERT_EQ(d.size(), c.count) << c.os;
    EXPECT_EQ(d.front(), c.first) << c.os;
    EXPECT_EQ(d.back(), c.last) << c.os;
  }
  auto d = defaultKeybinds("darwin");
  // These two are checked by position, so inserting a default ahead of them breaks the test even
  // when the new binding is right.
  EXPECT_EQ(d[3], (Keybind{Cmd, letter('k'), ActionClearScreen, true}));
  EXPECT_EQ(d[5], (Keybind{Cmd | S, k::Equals, ActionZoomIn, false}));
}

TEST(Keybinds, Merge) {
  auto defaults = defaultKeybinds("darwin");
  struct {
    const char* name;
    KeybindOptions opts;
    Modifiers mods;
    Key key;
    std::optional<Keybind> want;
    // Expected length after the merge, starting from 14 defaults: a replacement keeps 14, a
    // removal gives 13, and a new chord bound twice gives 15, not 16.
    size_t size;
  } cases[] = {
      {"none replaces copy", {{{Cmd, letter('c'), ActionNone, false}}, false}, Cmd, letter('c'),
       Keybind{Cmd, letter('c'), ActionNone, false}, 14},
      {"action 0 removes clear", {{{Cmd, letter('k'), 0, false}}, false}, Cmd, letter('k'), std::nullopt, 13},
      {"the later of two wins",
       {{{C, letter('x'), ActionCopy, false}, {C, letter('x'), ActionPaste, true}}, false}, C, letter('x'),
       Keybind{C, letter('x'), ActionPaste, true}, 15},
      {"no defaults", {{}, true}, Cmd, letter('c'), std::nullopt, 0},
      {"no defaults, own binding", {{{A, k::Up, ActionScrollToTop, false}}, true}, A, k::Up,
       Keybind{A, k::Up, ActionScrollToTop, false}, 1},
  };
  for (auto& c : cases) {
    auto list = keybinds(c.opts);
    EXPECT_EQ(list.size(), c.size) << c.name;
    const Keybind* b = lookupKeybind(list, c.mods, c.key);
    // The pointer is turned into an optional so that a missing binding compares equal to nullopt
    // and a found one is compared field by field.
    EXPECT_EQ(b ? std::optional(*b) : std::nullopt, c.want) << c.name;
  }
  // A replaced chord moves to the end; the others keep their order.
  auto list = keybinds({{{Cmd, letter('c'), ActionNone, false}}, false});
  EXPECT_EQ(list.back(), (Keybind{Cmd, letter('c'), ActionNone, false}));
  // Copy was defaults[0], so with it moved to the end the old second entry now leads.
  EXPECT_EQ(list.front(), defaults[1]);
}

// The keys a Linux user presses reach the macOS bindings through the
// platform layer's translation while a terminal takes control keys raw: Ctrl
// and Ctrl+Shift+letter become Control and Command; Alt becomes Option.
TEST(Keybinds, LinuxChordsInATerminal) {
  // Models that translation for the test: Ctrl+Shift turns into Cmd alone, while Shift, Ctrl or
  // Alt on its own passes through. Ctrl+Shift+PageUp thus looks up Cmd+PageUp.
  auto translate = [](Modifiers physical) -> Modifiers {
    if ((physical & C) && (physical & S)) return Modifiers((physical & ~(C | S)) | Cmd);
    return physical;
  };
  auto binds = keybinds({});
  struct {
    const char* pressed;
    Modifiers physical;
    Key key;
    // Since ActionNone is 1, a want of 0 can only mean that the lookup found nothing.
    Action want;  // 0: no binding, the key goes to the program
  } cases[] = {
      {"Ctrl+Shift+C", C | S, letter('c'), ActionCopy},
      {"Ctrl+Shift+V", C | S, letter('v'), ActionPaste},
      {"Ctrl+Shift+A", C | S, letter('a'), ActionSelectAll},
      {"Ctrl+Shift+K", C | S, letter('k'), ActionClearScreen},
      {"Ctrl+Shift+PageUp", C | S, k::PageUp, ActionScrollPageUp},
      {"Ctrl+Shift+Home", C | S, k::Home, ActionScrollToTop},
      {"Shift+PageDown", S, k::PageDown, ActionScrollPageDown},
      {"Ctrl+C", C, letter('c'), 0},
      {"Ctrl+V", C, letter('v'), 0},
      {"Alt+B", A, letter('b'), 0},
  };
  for (auto& c : cases) {
    const Keybind* b = lookupKeybind(binds, translate(c.physical), c.key);
    EXPECT_EQ(b ? b->Action : 0, c.want) << c.pressed;
  }
}

TEST(Keys, Table) {
  int entries = 0;
  // Counts accepted codes, which are 1 to 75. It checks the range only, because keyTable returns a
  // value for a slot inside it even if that slot was never filled.
  for (Key key = 0; key < 200; key++) entries += keyTable(key).has_value();
  EXPECT_EQ(entries, 75);
  struct {
    Key key;
    LibraryKey want;
  } cases[] = {
      {k::Enter, {58, '\r'}},   {k::Escape, {120, 0}},     {k::Tab, {64, '\t'}},
      {k::Down, {75, 0}},       {k::F1, {121, 0}},         {k::F12, {132, 0}},
      {k::Grave, {1, '`'}},     {k::ContextMenu, {55, 0}}, {k::Digit0, {6, '0'}},
      {k::Digit9, {15, '9'}},   {k::A, {20, 'a'}},         {k::Z, {45, 'z'}},
      {k::Apostrophe, {48, '\''}},
  };
  for (auto& c : cases) EXPECT_EQ(keyTable(c.key), c.want) << c.key;
  EXPECT_FALSE(keyTable(0));
  // 76 is the table's size and so the first code past its end.
  EXPECT_FALSE(keyTable(76));
}

TEST(Keys, KeyOfRune) {
  // Covers each route through keyOfRune: folded letters, the space special case, shifted symbols,
  // and the rejections. '\r' and '\t' have code points in the table yet must give zeros, and 0x80
  // is the first rune beyond ASCII.
  struct {
    uint32_t r;
    RuneKey want;
  } cases[] = {
      {'A', {20, 'a', true}}, {'a', {20, 'a', false}}, {' ', {63, ' ', false}}, {'!', {7, '1', true}},
      {')', {6, '0', true}},  {'~', {1, '`', true}},   {'|', {2, '\\', true}}, {'5', {11, '5', false}},
      {'\r', {}},             {'\t', {}},              {0xE9, {}},             {0x80, {}},
  };
  for (auto& c : cases) EXPECT_EQ(keyOfRune(c.r), c.want) << c.r;
}

TEST(Keys, CtrlFallback) {
  // Going through keyTable ties the literal codes in ctrlFallback to the table: renumbering the
  // letters in one place alone fails here.
  EXPECT_EQ(ctrlFallback(keyTable(letter('i'))->key), 0x09);
  EXPECT_EQ(ctrlFallback(keyTable(letter('m'))->key), 0x0D);
  EXPECT_EQ(ctrlFallback(keyTable(k::LeftBracket)->key), 0x1B);
  EXPECT_FALSE(ctrlFallback(keyTable(letter('c'))->key));
}

}  // namespace
}  // namespace ruvo::plugins::terminal
