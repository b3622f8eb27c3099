/*
 * Follows a key press on its way to an action. A toolkit modifier byte and key number become a
 * browser-style KeyLike, ChordFromEvent reduces that to a Chord, and the store looks the chord up
 * in a table of defaults with stored overrides laid on top. Tests that need a store build their
 * own MapStorage, so no binding carries over from one test to the next. The key numbers run 1 to
 * 15 for named keys, 16 to 27 for F1 to F12, 28 to 39 for punctuation and the menu key, 40 to 49
 * for digits and 50 to 75 for letters.
 */
#include "internal/logic/shortcuts.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/logic/memkv_test.h"

namespace nadro::logic {
namespace {

// Toolkit key codes are written as numbers here so the constants they are
// built from are checked too.

TEST(KeyLikeFromUI, LettersDigitsAndFunctionKeys) {
  // keyCode holds the browser's legacy number: 65 to 90 for letters in either case, 48 to 57 for
  // digits, and 0 for function keys, which get none here.
  struct Case {
    uint8_t mods;
    uint16_t key;
    std::string want, code;
    int keyCode;
  };
  const Case cases[] = {
      {0, 50, "a", "KeyA", 65},
      {1, 50, "A", "KeyA", 65},
      {0, 60, "k", "KeyK", 75},
      {1, 60, "K", "KeyK", 75},
      {0, 75, "z", "KeyZ", 90},
      {1, 75, "Z", "KeyZ", 90},
      {2, 67, "r", "KeyR", 82},  // Control does not change the letter
      {0, 40, "0", "Digit0", 48},
      {1, 40, "0", "Digit0", 48},  // Shift does not change a digit
      {0, 45, "5", "Digit5", 53},
      {1, 49, "9", "Digit9", 57},
      {0, 16, "F1", "F1", 0},
      {0, 20, "F5", "F5", 0},
      {1, 25, "F10", "F10", 0},
      {0, 27, "F12", "F12", 0},
  };
  for (const Case& c : cases) {
    // mods is a uint8_t, which a stream would print as a character, hence the cast to int.
    SCOPED_TRACE(testing::Message() << "mods " << int(c.mods) << " key " << c.key);
    KeyLike k = KeyLikeFromUI(c.mods, c.key);
    EXPECT_EQ(k.Key, c.want);
    EXPECT_EQ(k.Code, c.code);
    EXPECT_EQ(k.KeyCode, c.keyCode);
    EXPECT_FALSE(k.IsComposing);
  }

  // Every letter, digit and function key, against the browser's values.
  for (int i = 0; i < 26; i++) {
    // Key 50 + i is the letter at offset i, so i = 25 gives key 75, "z" or "Z" by Shift, with code
    // "KeyZ" and key code 90 in both cases.
    KeyLike lower = KeyLikeFromUI(0, uint16_t(50 + i)), upper = KeyLikeFromUI(1, uint16_t(50 + i));
    EXPECT_EQ(lower.Key, std::string(1, char('a' + i)));
    EXPECT_EQ(upper.Key, std::string(1, char('A' + i)));
    EXPECT_EQ(lower.Code, upper.Code);
    EXPECT_EQ(lower.Code, "Key" + std::string(1, char('A' + i)));
    EXPECT_EQ(lower.KeyCode, 65 + i);
    EXPECT_EQ(upper.KeyCode, 65 + i);
  }
  for (int i = 0; i < 10; i++) {
    // Shift is held on purpose: key 45 must still give "5", "Digit5" and 53, not the symbol
    // printed above the digit.
    KeyLike d = KeyLikeFromUI(1, uint16_t(40 + i));
    EXPECT_EQ(d.Key, std::to_string(i));
    EXPECT_EQ(d.Code, "Digit" + std::to_string(i));
    EXPECT_EQ(d.KeyCode, 48 + i);
  }
  for (int i = 1; i <= 12; i++) {
    // Function keys start one past 15, so i = 1 is key 16 and i = 12 is key 27, right before the
    // punctuation block.
    KeyLike f = KeyLikeFromUI(0, uint16_t(15 + i));
    EXPECT_EQ(f.Key, "F" + std::to_string(i));
    EXPECT_EQ(f.Code, f.Key);
    EXPECT_EQ(f.KeyCode, 0);
  }
}

TEST(KeyLikeFromUI, KeyTable) {
  struct Case {
    uint16_t key;
    std::string want, code;
  };
  // These are the keys that follow no arithmetic rule: 1 to 15 and 28 to 39. With the function
  // keys, digits and letters of the test above they cover 1 to 75 without a gap.
  const Case cases[] = {
      {1, "Enter", "Enter"},
      {2, "Escape", "Escape"},
      {3, "Backspace", "Backspace"},
      {4, "Tab", "Tab"},
      {5, " ", "Space"},
      {6, "Delete", "Delete"},
      {7, "Insert", "Insert"},
      {8, "Home", "Home"},
      {9, "End", "End"},
      {10, "PageUp", "PageUp"},
      {11, "PageDown", "PageDown"},
      {12, "ArrowLeft", "ArrowLeft"},
      {13, "ArrowRight", "ArrowRight"},
      {14, "ArrowUp", "ArrowUp"},
      {15, "ArrowDown", "ArrowDown"},
      {28, "-", "Minus"},
      {29, "=", "Equal"},
      {30, ",", "Comma"},
      {31, ".", "Period"},
      {32, "/", "Slash"},
      {33, ";", "Semicolon"},
      {34, "'", "Quote"},
      {35, "[", "BracketLeft"},
      {36, "]", "BracketRight"},
      {37, "\\", "Backslash"},
      {38, "`", "Backquote"},
      {39, "ContextMenu", "ContextMenu"},
  };
  // 15 named keys plus 12 in the second block make 27, so a row dropped by accident stops the
  // build instead of quietly shrinking the test.
  static_assert(std::size(cases) == 27);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "key " << c.key);
    // 15 sets all four modifier bits. Punctuation keeps its unshifted character, so key 32 stays
    // "/" with Shift held.
    for (uint8_t mods : {0, 1, 15}) {
      KeyLike k = KeyLikeFromUI(mods, c.key);
      EXPECT_EQ(k.Key, c.want);
      EXPECT_EQ(k.Code, c.code);
      EXPECT_EQ(k.KeyCode, 0);
    }
  }
}

// 0 and 76 sit just outside the known range at either end. An unknown key still yields a KeyLike
// with its modifiers decoded, which is why Shift is passed and expected back.
TEST(KeyLikeFromUI, UnknownKeys) {
  for (uint16_t key : {0, 76, 100, 0xFFFF}) {
    SCOPED_TRACE(testing::Message() << "key " << key);
    KeyLike k = KeyLikeFromUI(1, key);
    EXPECT_EQ(k.Key, "Unidentified");
    EXPECT_EQ(k.Code, "");
    EXPECT_EQ(k.KeyCode, 0);
    EXPECT_TRUE(k.ShiftKey);
  }
}

TEST(KeyLikeFromUI, ModifierBits) {
  struct Case {
    uint8_t mods;
    bool meta, ctrl, alt, shift;
  };
  // The bits are 1 for Shift, 2 for Control, 4 for Alt and 8 for Meta, so 10 is Meta with Control.
  // 0xF0 shows that the upper four bits are ignored.
  const Case cases[] = {
      {0, false, false, false, false}, {1, false, false, false, true}, {2, false, true, false, false},
      {4, false, false, true, false},  {8, true, false, false, false}, {10, true, true, false, false},
      {15, true, true, true, true},    {0xF0, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mods " << int(c.mods));
    KeyLike k = KeyLikeFromUI(c.mods, 1);
    // The fields are filled by position: key, code, meta, ctrl, alt, shift, key code, composing.
    // Reordering KeyLike would silently swap the booleans here.
    KeyLike want{"Enter", "Enter", c.meta, c.ctrl, c.alt, c.shift, 0, false};
    EXPECT_EQ(k, want);
  }
}


using Parts = std::vector<std::string>;

// Builds a chord with the main modifier held, the form that can trigger an action. The Chord
// fields are given by position as mod, alt, shift, key.
Chord M(std::string key, bool alt = false, bool shift = false) { return Chord{true, alt, shift, std::move(key)}; }

TEST(Shortcuts, DefaultsAndStoredOverrides) {
  testkv::MapStorage kv;
  auto sc = NewShortcuts(kv);
  auto b = sc->Bindings();
  // An empty store must give exactly the table that ResolveBindings makes from no overrides.
  EXPECT_EQ(*b, ResolveBindings({}));
  ASSERT_EQ(b->size(), 15u);
  EXPECT_EQ(b->at("jump"), M("k"));
  EXPECT_EQ(b->at("collapseTree"), M("ArrowUp", true, true));
  EXPECT_EQ(FormatChordFor(b->at("jump"), true), (Parts{"⌘", "K"}));
  EXPECT_EQ(FormatChord(b->at("jump")), (Parts{"Ctrl", "K"}));

  // Counts notifications; each SetBinding and ResetAllBindings below adds one while the
  // subscription lasts.
  int calls = 0;
  auto unsub = sc->Subscribe([&] { calls++; });
  sc->SetBinding("jump", M("u"));
  // The stored text holds the overrides alone, not the whole table, and is compared character for
  // character because a later store has to read it back.
  EXPECT_EQ(kv.m.at("nadro.shortcuts"), R"({"jump":{"mod":true,"alt":false,"shift":false,"key":"u"}})");
  EXPECT_EQ(sc->Bindings()->at("jump"), M("u"));
  EXPECT_EQ(b->at("jump"), M("k"));  // a table handed out earlier stays as it was
  sc->SetBinding("settings", M(";", true));
  EXPECT_EQ(kv.m.at("nadro.shortcuts"), R"({"jump":{"mod":true,"alt":false,"shift":false,"key":"u"},)"
                                        R"("settings":{"mod":true,"alt":true,"shift":false,"key":";"}})");
  sc->SetBinding("jump", M("k"));  // back to the default: no override
  // nullopt drops the override. As "jump" is back at its default too, nothing is left to store,
  // and the key is removed rather than written as an empty object.
  sc->SetBinding("settings", std::nullopt);
  EXPECT_EQ(kv.m.count("nadro.shortcuts"), 0u);
  // Four SetBinding calls have run since subscribing, and the two that removed an override count
  // as well.
  EXPECT_EQ(calls, 4);
  sc->SetBinding("toggleRail", M("y"));
  // A new store reads what the first one wrote.
  auto again = NewShortcuts(kv);
  EXPECT_EQ(again->Bindings()->at("toggleRail"), M("y"));
  sc->ResetAllBindings();
  EXPECT_EQ(kv.m.count("nadro.shortcuts"), 0u);
  EXPECT_EQ(*sc->Bindings(), ResolveBindings({}));
  unsub();
  sc->SetBinding("jump", M("u"));
  // toggleRail and the reset brought the count from 4 to 6; the SetBinding after unsub() must not
  // add a seventh.
  EXPECT_EQ(calls, 6);
}

// Parsing works entry by entry: one bad entry is dropped and its neighbours survive, while text
// that is not a JSON object gives no overrides at all.
TEST(Shortcuts, ParseDropsWhatIsNotAChord) {
  struct Case {
    std::string text;
    ShortcutOverrides want;
  };
  // In the last case "nope" is no known action, "jump" lacks shift, "commands" has an empty key
  // and "toggleRail" has a string for mod. "toggleView" passes although its mod is false, because
  // parsing checks the shape of a chord and not whether it can fire.
  const Case cases[] = {
      {"", {}},
      {"not json", {}},
      {"[1,2]", {}},
      {R"({"jump":{"mod":true,"alt":false,"shift":false,"key":"u"}})", {{"jump", M("u")}}},
      {R"({"nope":{"mod":true,"alt":false,"shift":false,"key":"u"},)"
       R"("jump":{"mod":true,"alt":false,"key":"u"},)"
       R"("commands":{"mod":true,"alt":false,"shift":false,"key":""},)"
       R"("toggleRail":{"mod":"yes","alt":false,"shift":false,"key":"x"},)"
       R"("toggleView":{"mod":false,"alt":true,"shift":true,"key":"F5"}})",
       {{"toggleView", Chord{false, true, true, "F5"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseShortcutOverrides(c.text), c.want);
    testkv::MapStorage kv;
    kv.m["nadro.shortcuts"] = c.text;
    auto b = NewShortcuts(kv)->Bindings();
    // The same text read through a store must leave the default in place wherever the override was
    // dropped, so the "jump" entry without shift still resolves to the main modifier with K.
    EXPECT_EQ(b->at("jump"), c.want.count("jump") ? c.want.at("jump") : M("k"));
    EXPECT_EQ(b->at("commands"), M("p", false, true));
  }
}

// Takes the key code before the modifiers, whereas KeyLike stores it after them; the modifier
// order is meta, ctrl, alt, shift in both.
KeyLike press(std::string key, std::string code, int keyCode = 0, bool meta = false, bool ctrl = false,
              bool alt = false, bool shift = false) {
  return KeyLike{std::move(key), std::move(code), meta, ctrl, alt, shift, keyCode, false};
}

TEST(Shortcuts, ChordFromEvent) {
  struct Case {
    std::string name;
    KeyLike k;
    bool mac;
    std::optional<Chord> want;
  };
  // Apart from the flag this is an ordinary Cmd+K, so a missing chord can be due to IsComposing
  // alone.
  KeyLike composing = press("k", "KeyK", 75, true);
  composing.IsComposing = true;
  // A digit comes from the physical code, so "!" on Digit1 gives "1". A letter code supplies the
  // letter when the typed character is not Latin or Alt changed it: "π" on KeyP gives "p". Other
  // codes keep the character, as with "¶" on Semicolon. The main modifier is Meta on macOS and
  // Control elsewhere, and holding the other one yields no chord. Key code 229 is refused even
  // with a usable key.
  const Case cases[] = {
      {"Cmd+Shift+1 on any layout", press("!", "Digit1", 49, true, false, false, true), true, M("1", false, true)},
      {"Cmd+Shift+1, AZERTY", press("1", "Digit1", 49, true, false, false, true), true, M("1", false, true)},
      {"numpad digit", press("7", "Numpad7", 103, true), true, M("7")},
      {"Cmd+Opt+P types π", press("π", "KeyP", 80, true, false, true), true, M("p", true)},
      {"Ctrl+Alt+P elsewhere: the physical key", press("π", "KeyP", 80, false, true, true), false, M("p", true)},
      {"Ctrl+Alt+; elsewhere keeps the character", press("¶", "Semicolon", 0, false, true, true), false, M("¶", true)},
      {"Cyrillic к on K", press("к", "KeyK", 75, true), true, M("k")},
      {"Greek on a non-letter code", press("λ", "Semicolon", 0, true), true, M("λ")},
      {"Latin é kept", press("É", "KeyE", 69, true), true, M("é")},
      {"shifted letter lower-cased", press("K", "KeyK", 75, true, false, false, true), true, M("k", false, true)},
      {"named key", press("Enter", "Enter", 0, true, false, false, true), true, M("Enter", false, true)},
      {"Control on macOS", press("k", "KeyK", 75, false, true), true, std::nullopt},
      {"Meta elsewhere", press("k", "KeyK", 75, true), false, std::nullopt},
      {"Control elsewhere is the main modifier", press("k", "KeyK", 75, false, true), false, M("k")},
      {"Shift alone", press("Shift", "ShiftLeft", 16, false, false, false, true), true, std::nullopt},
      {"dead key", press("Dead", "BracketLeft", 219, true), true, std::nullopt},
      {"unidentified", press("Unidentified", "", 0, true), true, std::nullopt},
      {"composing", composing, true, std::nullopt},
      {"IME key code", press("k", "KeyK", 229, true), true, std::nullopt},
      {"no key", press("", "", 0, true), true, std::nullopt},
      {"plain key", press("x", "KeyX", 88), true, Chord{false, false, false, "x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ChordFromEvent(c.k, c.mac), c.want);
  }
}

// Covers both entrances to the lookup: ActionForEvent takes a browser-style event and a macOS
// flag, ActionForKey takes toolkit numbers.
TEST(Shortcuts, ActionForEventAndKey) {
  testkv::MapStorage kv;
  auto sc = NewShortcuts(kv);
  EXPECT_EQ(sc->ActionForEvent(press("k", "KeyK", 75, true), true), "jump");
  // With the macOS flag set, Control+K is not the main modifier and so matches nothing.
  EXPECT_EQ(sc->ActionForEvent(press("k", "KeyK", 75, false, true), true), std::nullopt);
  EXPECT_EQ(sc->ActionForEvent(press("b", "KeyB", 66, true, false, true), true), "toggleSidebar");
  // Ctrl+K on Linux arrives as Command.
  EXPECT_EQ(sc->ActionForKey(ruvo::ui::ModCommand, 60), "jump");
  // Control as its own bit is not the main modifier on the toolkit path; Command has to be set.
  EXPECT_EQ(sc->ActionForKey(ruvo::ui::ModControl, 60), std::nullopt);
  // Key 1 is Enter, so this is the main modifier with Shift and Enter.
  EXPECT_EQ(sc->ActionForKey(ruvo::ui::ModCommand | ruvo::ui::ModShift, 1), "maximize");
  EXPECT_EQ(sc->ActionForKey(ruvo::ui::ModCommand, 30), "settings");
  // A binding without the main modifier never fires.
  sc->SetBinding("jump", Chord{false, false, false, "k"});
  // The override replaces the default instead of adding to it, so neither plain K nor Command+K
  // reaches "jump" any more.
  EXPECT_EQ(sc->ActionForKey(0, 60), std::nullopt);
  EXPECT_EQ(sc->ActionForKey(ruvo::ui::ModCommand, 60), std::nullopt);
  // Two actions on one chord: the first in list order.
  sc->SetBinding("settings", M("j"));
  // Key 59 is 50 + 9, the letter "j". toggleView holds that chord by default and comes before
  // settings in the list, so it wins.
  EXPECT_EQ(sc->ActionForKey(ruvo::ui::ModCommand, 59), "toggleView");
}

TEST(Shortcuts, BindableAndConflicts) {
  auto b = ResolveBindings({});
  // recording is the action whose new chord is being chosen; its own present chord must not count
  // as a conflict.
  struct Case {
    std::string recording;
    Chord c;
    bool bindable;
    std::optional<ShortcutConflict> want;
  };
  // A conflict with another action carries that action's id, one with a reserved chord an empty
  // id, and both carry a label key. Shift alone decides between the two ArrowUp rows: without it
  // the chord is reserved, with it the chord belongs to collapseTree. Chords that cannot be bound
  // report no conflict.
  const Case cases[] = {
      {"commands", M("k"), true, ShortcutConflict{"jump", "settings.shortcutJump"}},
      {"jump", M("k"), true, std::nullopt},
      {"jump", M("q"), true, ShortcutConflict{"", "settings.shortcutReservedSystem"}},
      {"jump", M("5"), true, ShortcutConflict{"", "settings.shortcutHostTabs"}},
      {"jump", M("Tab", false, true), true, ShortcutConflict{"", "settings.shortcutReservedSystem"}},
      {"jump", M("ArrowUp", true), true, ShortcutConflict{"", "desktopSidebar.shortcutPrevRow"}},
      {"jump", M("ArrowUp", true, true), true, ShortcutConflict{"collapseTree", "settings.shortcutCollapseTree"}},
      {"jump", M("Shift"), false, std::nullopt},
      {"jump", M("AltGraph"), false, std::nullopt},
      {"jump", Chord{false, false, false, "k"}, false, std::nullopt},
      {"jump", M("y"), true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recording + " " + c.c.Key);
    EXPECT_EQ(IsBindableChord(c.c), c.bindable);
    EXPECT_EQ(FindConflict(b, c.recording, c.c), c.want);
  }
  // Pins the length of the reserved list, so adding or removing a reserved chord means changing
  // this number too.
  EXPECT_EQ(ReservedChords().size(), 40u);
  EXPECT_EQ(MainModifierLabel(), "Ctrl");
}

TEST(Shortcuts, ChordToUIRoundTrips) {
  struct Case {
    Chord c;
    std::optional<uint16_t> key;
  };
  // Rows with {} name keys the toolkit has no number for. Capital "K" is among them because chords
  // hold letters in lower case, and "+" because the table knows that key as "=".
  const Case cases[] = {
      {M("a"), 50},     {M("z", true, true), 75}, {M("0"), 40},       {M("9"), 49},
      {M(","), 30},     {M("Enter"), 1},          {M(" "), 5},        {M("ArrowDown"), 15},
      {M("F1"), 16},    {M("F12"), 27},           {M("F13"), {}},     {M("+"), {}},
      {M("K"), {}},     {M("к"), {}},             {M("Unidentified"), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.c.Key);
    auto u = ChordToUI(c.c);
    // Stops the test on a mismatch; otherwise c.key could be dereferenced while empty two lines
    // down.
    ASSERT_EQ(u.has_value(), c.key.has_value());
    if (!u) continue;
    EXPECT_EQ(u->Key, *c.key);
    // Pressing what ChordToUI names gives the chord back.
    EXPECT_EQ(ChordFromEvent(KeyLikeFromUI(u->Mods, u->Key), kMacKeys), c.c);
  }
  auto comma = ChordToUI(M(","));
  // Exactly one bit is expected: the main modifier becomes Command, with no Alt or Shift added.
  EXPECT_EQ(comma->Mods, ruvo::ui::ModCommand);
}

TEST(Shortcuts, FormatChord) {
  struct Case {
    Chord c;
    Parts mac, linux;
  };
  // The mac order is Alt, Shift, Command and then the key; the other order is Ctrl, Alt, Shift and
  // then the key. Letters are shown in capitals, "é" included, and a chord without modifiers is
  // just its key.
  const Case cases[] = {
      {M("k"), {"⌘", "K"}, {"Ctrl", "K"}},
      {M("ArrowUp", true, true), {"⌥", "⇧", "⌘", "↑"}, {"Ctrl", "Alt", "Shift", "↑"}},
      {M(" "), {"⌘", "space"}, {"Ctrl", "space"}},
      {M("Escape", false, true), {"⇧", "⌘", "esc"}, {"Ctrl", "Shift", "esc"}},
      {M("F5"), {"⌘", "F5"}, {"Ctrl", "F5"}},
      {M("é", true), {"⌥", "⌘", "É"}, {"Ctrl", "Alt", "É"}},
      {M("Home"), {"⌘", "Home"}, {"Ctrl", "Home"}},
      {Chord{false, false, false, "x"}, {"X"}, {"X"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.c.Key);
    EXPECT_EQ(FormatChordFor(c.c, true), c.mac);
    EXPECT_EQ(FormatChord(c.c), c.linux);
  }
}

TEST(Shortcuts, LayoutKey) {
  struct Case {
    std::string key, code, want;
  };
  // A non-Latin letter takes the Latin one from a code of the form "Key" plus a capital, so "ф" on
  // KeyA becomes "a". Digit1 and the misspelt "Keya" do not qualify and leave it alone. "ä" is
  // Latin already and stays even on KeyA, and longer names such as "Enter" pass through unchanged.
  const Case cases[] = {
      {"Enter", "Enter", "Enter"}, {"ф", "KeyA", "a"}, {"Ф", "KeyA", "a"}, {"ω", "KeyW", "w"},
      {"ф", "Digit1", "ф"},        {"ф", "Keya", "ф"}, {"Ä", "Quote", "ä"}, {"ä", "KeyA", "ä"},
      {"Q", "KeyQ", "q"},          {"1", "Digit1", "1"}, {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + " " + c.code);
    EXPECT_EQ(LayoutKey(c.key, c.code), c.want);
  }
}

}  // namespace
}  // namespace nadro::logic
