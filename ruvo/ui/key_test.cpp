/*
 * Sends synthetic key presses and edit commands to a test window and checks who gets each one: a
 * value drag, a hook on the text input, the editor, a window shortcut or the host. The field
 * fixture rebuilds its view from plain members, so a test changes those members, settles the
 * window so that they take effect, sends an event and then reads the text, the caret and the
 * recorded shortcuts. Shortcuts are polled while the view is built, so a hit shows in the recorded
 * list and not in the event's return value. Tests with a table make a fresh window for each row,
 * so rows cannot influence each other.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ruvo/ui/fixture_test.h"
#include "ruvo/ui/internal.h"

namespace ruvo::ui {
namespace {

using K = platform::SurfaceEventKind;
namespace keys = platform::keys;
constexpr platform::Modifiers Cmd = platform::ModCommand, Shift = platform::ModShift;
// Relies on the letter keys having consecutive codes: letter('c') is keys::A + 2. The argument
// must be a lowercase letter.
constexpr platform::Key letter(char c) { return platform::Key(keys::A + (c - 'a')); }

// A text input over a string, with the options a test sets, and window
// shortcuts on the keys a test names.
struct Field : Window {
  std::string text = "hello";
  bool readOnly = false, password = false;
  std::function<bool(TextKey&)> onKey;
  // Read again on each build, so a test may replace the list after construction and settle.
  std::vector<std::pair<platform::Modifiers, platform::Key>> shortcuts;
  // A hit is stored as the modifier bits and the key code in decimal, joined by a plus sign, so
  // that a whole list can be compared at once.
  std::vector<std::string> fired;
  uint64_t field = 0;

  // The view captures this, so a fixture must not be copied or moved once it is built.
  Field() : Window(300, 100) {
    view = [this](Context& c) {
      Element in = TextInputBase(c, &text).ReadOnly(readOnly);
      if (password) in.Password();
      if (onKey) in.OnTextKey(onKey);
      field = in.ID();
      for (auto [m, k] : shortcuts)
        if (c.Shortcut(m, k)) fired.push_back(std::to_string(m) + "+" + std::to_string(k));
    };
    // The first settle builds the view, which is what fills in the field's ID; focusing before it
    // would name element 0.
    t->settle();
    peer().focus(field);
    t->settle();
  }
  // The lookup is dereferenced unchecked, so the field must have been built and have its state by
  // now.
  editor* ed() { return rt().states.find(field)->editor.get(); }
  // The answer is that of the key-down alone. The key-up is sent before settling, so the window
  // settles after a complete press.
  bool key(platform::Modifiers m, platform::Key k) {
    platform::SurfaceEvent e;
    e.Kind = K::KeyDown;
    e.Mods = m, e.Key = k;
    bool took = t->Event(e);
    e.Kind = K::KeyUp;
    t->Event(e);
    t->settle();
    return took;
  }
  // With the default kind the command is carried out; with EditCommandQuery the result says
  // whether it is enabled.
  bool command(const std::string& name, K kind = K::EditCommand) {
    platform::SurfaceEvent e;
    e.Kind = kind;
    e.Text = name;
    bool r = t->Event(e);
    t->settle();
    return r;
  }
};

TEST(KeyRouting, EscapeCancelsAValueDragFirst) {
  struct cs {
    const char* name;
    bool active, native, canceled;
    platform::Modifiers mods;
    bool consumed, escapes;
  };
  for (cs k : {cs{"in-window drag", true, false, false, 0, true, false},
               cs{"platform drag", true, true, false, 0, true, false},
               cs{"already cancelled", true, false, true, 0, false, true},
               cs{"Shift+Escape", true, false, false, Shift, false, false},
               cs{"no drag", false, false, false, 0, false, true}}) {
    SCOPED_TRACE(k.name);
    Window w;
    w.t->settle();
    valueDrag& d = w.peer().drag();
    // The nonzero target gives the later check for 0 something to detect.
    d.active = k.active, d.native = k.native, d.canceled = k.canceled, d.over = 7;
    platform::SurfaceEvent e;
    e.Kind = K::KeyDown;
    e.Mods = k.mods, e.Key = keys::Escape;
    EXPECT_EQ(w.t->Event(e), k.consumed);
    w.t->settle();
    // The in-window drag goes from false to true, the platform drag consumes the key but stays
    // false, and a drag already cancelled stays true.
    EXPECT_EQ(d.canceled, k.canceled || (k.consumed && !k.native));
    if (k.consumed && !k.native) { EXPECT_EQ(d.over, 0u); }
    // An unclaimed plain Escape that nothing took reaches the host.
    EXPECT_EQ(w.host().escapes, k.escapes ? 1 : 0);
  }
}

TEST(KeyRouting, TextKeyHookSeesKeysThatDoNotType) {
  struct cs {
    const char* name;
    platform::Modifiers m;
    platform::Key k;
    bool shortcut;  // a window shortcut registered on the key
    bool hook;      // the hook sees it
  };
  for (cs k : {cs{"Up", 0, keys::Up, false, true},
               cs{"Enter, which the editor takes, over a shortcut", 0, keys::Enter, true, true},
               cs{"F5 unclaimed", 0, platform::Key(keys::F1 + 4), false, true},
               cs{"F5 claimed by a shortcut", 0, platform::Key(keys::F1 + 4), true, false},
               cs{"a typing key", 0, letter('a'), false, false},
               cs{"Shift and a typing key", Shift, letter('a'), false, false},
               cs{"Cmd+S", Cmd, letter('s'), false, true}}) {
    SCOPED_TRACE(k.name);
    Field w;
    std::vector<platform::Key> seen;
    // The hook claims whatever it is shown, so a key that still changed the text or fired a
    // shortcut would prove that the hook was bypassed.
    w.onKey = [&](TextKey& t) {
      seen.push_back(t.Key);
      return true;
    };
    if (k.shortcut) w.shortcuts.push_back({k.m, k.k});
    w.t->settle();
    bool took = w.key(k.m, k.k);
    EXPECT_EQ(seen.size(), k.hook ? 1u : 0u);
    if (k.hook) { EXPECT_TRUE(took); }
    // Taken by the hook: the editor and shortcuts never see it.
    if (k.hook) { EXPECT_TRUE(w.fired.empty()); }
    if (k.hook) { EXPECT_EQ(w.text, "hello"); }
  }
}

TEST(KeyRouting, TheEditorTakesTheKeysItWantsBeforeShortcuts) {
  Field w;
  // The caret at the end, as a new input has it.
  ASSERT_EQ(w.ed()->caret, 5);
  // Cmd+A is wanted by the editor as well, while Tab and Cmd+S are not, so the list covers both
  // outcomes.
  w.shortcuts = {{Cmd, letter('a')}, {0, keys::Tab}, {Cmd, letter('s')}};
  w.t->settle();
  EXPECT_TRUE(w.key(0, keys::Left));
  EXPECT_EQ(w.ed()->caret, 4);
  // With the caret at 4, between the second l and the o, Backspace removes that l.
  EXPECT_TRUE(w.key(0, keys::Backspace));
  EXPECT_EQ(w.text, "helo");
  // Select all is the editor's, though a window shortcut names it.
  EXPECT_TRUE(w.key(Cmd, letter('a')));
  EXPECT_EQ(w.ed()->anchor, 0);
  EXPECT_EQ(w.ed()->caret, 4);
  EXPECT_TRUE(w.fired.empty());
  // Keys the editor leaves go on to shortcuts.
  EXPECT_FALSE(w.key(Cmd, letter('s')));
  EXPECT_FALSE(w.key(0, keys::Tab));
  // Both presses answered false and still fired: the return value does not tell whether a shortcut
  // matched.
  EXPECT_EQ(w.fired.size(), 2u);
  // A read-only editor only moves and selects.
  w.readOnly = true;
  w.t->settle();
  w.fired.clear();
  EXPECT_FALSE(w.key(0, keys::Backspace));
  EXPECT_EQ(w.text, "helo");
}

TEST(KeyRouting, EditCommandsReachTheEditorOrBecomeKeys) {
  struct cs {
    const char* name;
    bool readOnly;
    std::string command;
    std::string text;           // the text afterwards
    std::vector<std::string> fired;  // shortcuts the command reached as a key
  };
  // Built the same way as the fixture records a hit, so the two strings compare equal.
  const std::string cmdV = std::to_string(Cmd) + "+" + std::to_string(letter('v'));
  const std::string cmdZ = std::to_string(Cmd) + "+" + std::to_string(letter('z'));
  for (const cs& k : std::vector<cs>{
           {"undo in an editor", false, "undo", "hello", {}},
           {"delete of the whole text", false, "delete", "", {}},
           {"paste into a read-only editor becomes Cmd+V", true, "paste", "hello", {cmdV}},
           {"undo in a read-only editor becomes Cmd+Z", true, "undo", "hello", {cmdZ}},
           {"select all stays with a read-only editor", true, "selectAll", "hello", {}},
       }) {
    SCOPED_TRACE(k.name);
    Field w;
    w.readOnly = k.readOnly;
    w.shortcuts = {{Cmd, letter('v')}, {Cmd, letter('z')}, {Cmd, letter('a')}};
    w.t->settle();
    // Everything selected first.
    w.ed()->anchor = 0;
    // Delete needs this selection to empty the text. The other commands must leave the text alone
    // even though all of it is selected.
    w.ed()->caret = w.ed()->length();
    EXPECT_TRUE(w.command(k.command));
    EXPECT_EQ(w.text, k.text);
    EXPECT_EQ(w.fired, k.fired);
  }
}

TEST(KeyRouting, CommandEnabledAsksTheEditor) {
  struct cs {
    const char* name;
    bool readOnly, password, select;
    std::string command;
    bool shortcut;  // a window shortcut on the command's key
    bool want;
  };
  for (cs k : {cs{"copy with a selection", false, false, true, "copy", false, true},
               cs{"copy without one", false, false, false, "copy", false, false},
               cs{"copy from a password field", false, true, true, "copy", false, false},
               cs{"undo with no history", false, false, false, "undo", false, false},
               cs{"paste", false, false, false, "paste", false, true},
               cs{"select all", false, false, false, "selectAll", false, true},
               cs{"read-only copy", true, false, true, "copy", false, true},
               cs{"read-only paste answers by its shortcut", true, false, false, "paste", true, true},
               cs{"read-only paste without one", true, false, false, "paste", false, false},
               cs{"an unknown command", false, false, true, "transpose", false, false}}) {
    SCOPED_TRACE(k.name);
    Field w;
    w.readOnly = k.readOnly;
    w.password = k.password;
    if (k.shortcut) w.shortcuts = {{Cmd, letter('v')}};
    w.t->settle();
    // Putting the anchor on the caret makes an empty selection, which is what disables copy in the
    // second row.
    w.ed()->anchor = k.select ? 0 : w.ed()->caret;
    EXPECT_EQ(w.command(k.command, K::EditCommandQuery), k.want);
  }
}

}  // namespace
}  // namespace ruvo::ui
