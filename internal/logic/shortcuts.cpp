/*
 * Translates key presses into chords, matches chords to actions and keeps the user's own bindings.
 * A toolkit key becomes a KeyLike, ChordFromEvent normalises it into a Chord, and ActionForEvent
 * looks that chord up in the effective table. This table is the defaults overlaid with the
 * overrides; commit rebuilds it as a new immutable object on every change, stores the overrides
 * and then tells the listeners. A mutex guards the overrides and the table pointer.
 */
#include "internal/logic/shortcuts.h"

#include <string_view>

#include <unicode/uscript.h>

#include "base/unicode.h"
#include "base/utf/utf.h"

namespace nadro::logic {

namespace {

namespace keys = ruvo::ui::keys;

// The named toolkit keys with their key text and physical code.
struct KeyName {
  ruvo::ui::KeyboardKey key;
  // The text that a Chord carries in Key and that is stored with it.
  std::string_view name;
  std::string_view code;
};

// Read in both directions: by key in KeyLikeFromUI and by name in ChordToUI, so both columns must
// stay free of duplicates. Punctuation has its unshifted text, and Shift does not change it: Shift
// with the Equals key gives "=" with ShiftKey set, not "+".
constexpr KeyName kKeyTable[] = {
    {keys::Enter, "Enter", "Enter"},
    {keys::Escape, "Escape", "Escape"},
    {keys::Backspace, "Backspace", "Backspace"},
    {keys::Tab, "Tab", "Tab"},
    {keys::Space, " ", "Space"},
    {keys::Delete, "Delete", "Delete"},
    {keys::Insert, "Insert", "Insert"},
    {keys::Home, "Home", "Home"},
    {keys::End, "End", "End"},
    {keys::PageUp, "PageUp", "PageUp"},
    {keys::PageDown, "PageDown", "PageDown"},
    {keys::Left, "ArrowLeft", "ArrowLeft"},
    {keys::Right, "ArrowRight", "ArrowRight"},
    {keys::Up, "ArrowUp", "ArrowUp"},
    {keys::Down, "ArrowDown", "ArrowDown"},
    {keys::Minus, "-", "Minus"},
    {keys::Equals, "=", "Equal"},
    {keys::Comma, ",", "Comma"},
    {keys::Period, ".", "Period"},
    {keys::Slash, "/", "Slash"},
    {keys::Semicolon, ";", "Semicolon"},
    {keys::Apostrophe, "'", "Quote"},
    {keys::LeftBracket, "[", "BracketLeft"},
    {keys::RightBracket, "]", "BracketRight"},
    {keys::Backslash, "\\", "Backslash"},
    {keys::Grave, "`", "Backquote"},
    {keys::ContextMenu, "ContextMenu", "ContextMenu"},
};

}  // namespace

KeyLike KeyLikeFromUI(ruvo::ui::Modifiers mods, ruvo::ui::KeyboardKey key) {
  KeyLike k;
  k.ShiftKey = (mods & ruvo::ui::ModShift) != 0;
  k.CtrlKey = (mods & ruvo::ui::ModControl) != 0;
  k.AltKey = (mods & ruvo::ui::ModOption) != 0;
  k.MetaKey = (mods & ruvo::ui::ModCommand) != 0;
  // The range tests and offsets here and below need the toolkit's letters, digits and function
  // keys to be numbered consecutively.
  if (key >= keys::A && key <= keys::Z) {
    char upper = char('A' + (key - keys::A));
    // Shift alone decides the case. Shift+B gives Key "B", Code "KeyB" and KeyCode 66.
    k.Key = std::string(1, k.ShiftKey ? upper : char(upper - 'A' + 'a'));
    k.Code = std::string("Key") + upper;
    k.KeyCode = upper;
    return k;
  }
  if (key >= keys::Digit0 && key <= keys::Digit9) {
    char digit = char('0' + (key - keys::Digit0));
    // Shift leaves the digit as it is, so Shift+1 gives "1" and not the symbol on the key.
    k.Key = std::string(1, digit);
    k.Code = std::string("Digit") + digit;
    k.KeyCode = digit;
    return k;
  }
  if (key >= keys::F1 && key <= keys::F12) {
    k.Key = "F" + std::to_string(key - keys::F1 + 1);
    k.Code = k.Key;
    return k;
  }
  for (const KeyName& n : kKeyTable) {
    if (n.key == key) {
      k.Key = n.name;
      k.Code = n.code;
      return k;
    }
  }
  // ChordFromEvent rejects this name, so an unknown key never triggers an action.
  k.Key = "Unidentified";
  return k;
}


namespace {

constexpr std::string_view kShortcutsKey = "nadro.shortcuts";

// Builds a chord that has the main modifier set, as all default and reserved chords do.
Chord M(std::string key, bool alt = false, bool shift = false) { return Chord{true, alt, shift, std::move(key)}; }

// Keys that cannot be the main key of a chord; pressing one alone yields none.
constexpr std::string_view kModifierNames[] = {"Meta", "Control", "Alt", "Shift", "CapsLock", "Fn", "AltGraph"};

bool isModifierName(std::string_view k) {
  for (auto n : kModifierNames)
    if (n == k) return true;
  return false;
}

struct DisplayName {
  std::string_view key, shown;
};
// Keys displayed as a symbol or word instead of their stored name.
constexpr DisplayName kDisplayNames[] = {
    {"ArrowUp", "↑"},  {"ArrowDown", "↓"}, {"ArrowLeft", "←"},  {"ArrowRight", "→"}, {"Enter", "↵"},
    {"Escape", "esc"}, {"Backspace", "⌫"}, {"Delete", "⌦"}, {"Tab", "⇥"},        {" ", "space"},
};

std::string upper(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    auto r = base::utf::DecodeRune(s, i);
    base::utf::AppendRune(out, base::ToUpper(r.r));
    i += size_t(r.size);
  }
  return out;
}

// Counts UTF-16 units, not bytes, so "é" is single although it takes two bytes in UTF-8.
bool singleUnit(std::string_view s) { return base::utf::UTF16Len(s) == 1; }

}  // namespace

// The order matters: when two actions hold the same chord, the earlier one wins in ActionForEvent
// and is the one FindConflict reports. The action names are also the member names in the stored
// JSON, so renaming one drops the user's binding for it.
const std::vector<ShortcutActionInfo>& ShortcutActions() {
  static const std::vector<ShortcutActionInfo> table = {
      {"jump", "settings.shortcutJump", M("k")},
      {"commands", "settings.shortcutCommands", M("p", false, true)},
      {"toggleView", "settings.shortcutToggleView", M("j")},
      {"toggleRail", "settings.shortcutToggleRail", M("b")},
      {"toggleSidebar", "settings.shortcutToggleSidebar", M("b", true)},
      {"toggleSidebarMode", "settings.shortcutToggleSidebarMode", M("e")},
      {"railWeb", "settings.shortcutRailWeb", M("1", true)},
      {"railFiles", "settings.shortcutRailFiles", M("2", true)},
      {"railDiff", "settings.shortcutRailDiff", M("3", true)},
      {"maximize", "settings.shortcutMaximize", M("Enter", false, true)},
      {"togglePreview", "settings.shortcutTogglePreview", M("p", true)},
      {"focusInput", "settings.shortcutFocusInput", M("i")},
      {"collapseTree", "settings.shortcutCollapseTree", M("ArrowUp", true, true)},
      {"expandTree", "settings.shortcutExpandTree", M("ArrowDown", true, true)},
      {"settings", "settings.shortcutSettings", M(",")},
  };
  return table;
}

// Chords are compared with all their modifiers, so reserving Mod+P leaves Mod+Shift+P free for
// "commands" and Mod+Alt+P for "togglePreview".
const std::vector<ReservedChord>& ReservedChords() {
  static const std::vector<ReservedChord> table = [] {
    std::vector<ReservedChord> t;
    for (char d = '1'; d <= '9'; d++) t.push_back({M(std::string(1, d)), "settings.shortcutHostTabs"});
    t.push_back({M("t"), "settings.shortcutNewHostTab"});
    t.push_back({M("w"), "settings.shortcutCloseHostTab"});
    t.push_back({M("["), "settings.shortcutBack"});
    t.push_back({M("]"), "settings.shortcutForward"});
    for (const char* k : {"q", "n", "r", "l", "a", "c", "v", "x", "z", "f", "p", "s", "h", "m", "+", "-", "=", "0"})
      t.push_back({M(k), "settings.shortcutReservedSystem"});
    for (const Chord& c : {M("z", false, true), M("[", false, true), M("]", false, true), M("Tab"),
                           M("Tab", false, true)})
      t.push_back({c, "settings.shortcutReservedSystem"});
    t.push_back({M("ArrowLeft", true), "desktopTabs.shortcutPrevInGroup"});
    t.push_back({M("ArrowRight", true), "desktopTabs.shortcutNextInGroup"});
    t.push_back({M("ArrowUp", true), "desktopSidebar.shortcutPrevRow"});
    t.push_back({M("ArrowDown", true), "desktopSidebar.shortcutNextRow"});
    return t;
  }();
  return table;
}

bool ChordsEqual(const Chord& a, const Chord& b) { return a == b; }

std::optional<Chord> isChord(const base::json::Value& v) {
  if (!v.is_object()) return std::nullopt;
  const auto *mod = v.Find("mod"), *alt = v.Find("alt"), *shift = v.Find("shift"), *key = v.Find("key");
  if (!mod || !alt || !shift || !key) return std::nullopt;
  // All four members must be present with the right type. There are no defaults for missing ones,
  // and other members are ignored.
  if (!mod->is_bool() || !alt->is_bool() || !shift->is_bool() || !key->is_string() || key->string().empty())
    return std::nullopt;
  return Chord{mod->bool_value(), alt->bool_value(), shift->bool_value(), key->string()};
}

// Text that is not a JSON object gives no overrides. Within an object, entries are judged one by
// one, so an unknown action or a malformed chord is dropped while the others still apply.
ShortcutOverrides ParseShortcutOverrides(std::string_view text) {
  ShortcutOverrides out;
  if (text.empty()) return out;
  auto v = base::json::Parse(text);
  if (!v.ok() || !v->is_object()) return out;
  for (const auto& [name, value] : v->object()) {
    bool known = false;
    for (const auto& a : ShortcutActions()) known = known || a.Action == name;
    if (!known) continue;
    if (auto c = isChord(value)) out[name] = *c;
  }
  return out;
}

Bindings ResolveBindings(const ShortcutOverrides& overrides) {
  Bindings b;
  // Defaults go in first so that the overrides can replace them and every action has a chord.
  for (const auto& a : ShortcutActions()) b[std::string(a.Action)] = a.Default;
  for (const auto& [action, chord] : overrides) b[action] = chord;
  return b;
}

// Shift+Enter is refused for lack of the main modifier, and Mod with only Shift held for lack of a
// real key.
bool IsBindableChord(const Chord& c) { return c.Mod && !isModifierName(c.Key); }

std::optional<ShortcutConflict> FindConflict(const Bindings& b, std::string_view recording, const Chord& c) {
  for (const auto& a : ShortcutActions()) {
    // The action being recorded is skipped, so entering its present chord again is no conflict.
    // Recording Mod+B for "jump" reports "toggleRail" under the default bindings.
    if (a.Action == recording) continue;
    auto it = b.find(a.Action);
    if (it != b.end() && it->second == c) return ShortcutConflict{std::string(a.Action), std::string(a.LabelKey)};
  }
  // Actions are searched before reserved chords; the empty action name tells the caller which kind
  // was found.
  for (const auto& r : ReservedChords())
    if (r.Chord == c) return ShortcutConflict{"", r.LabelKey};
  return std::nullopt;
}

std::string LayoutKey(std::string_view key, std::string_view code) {
  // Names such as "ArrowUp" keep their capitals, as the tables spell them that way.
  if (base::utf::UTF16Len(key) > 1) return std::string(key);
  if (!key.empty()) {
    char32_t r = base::utf::DecodeRune(key).r;
    UErrorCode err = U_ZERO_ERROR;
    bool latin = uscript_getScript(UChar32(r), &err) == USCRIPT_LATIN;
    // On a non-Latin layout the physical key stands in: "ф" with code "KeyA" becomes "a". Latin
    // letters such as "é" stay what the layout produced.
    if (base::IsLetter(r) && !latin && code.size() == 4 && code.substr(0, 3) == "Key" && code[3] >= 'A' &&
        code[3] <= 'Z')
      return std::string(1, char(code[3] - 'A' + 'a'));
  }
  // Shift is kept in its own flag, so "K" and "k" must give the same key.
  return base::ToLower(key);
}

std::string NormalizeKey(const KeyLike& k, bool mac) {
  // True for the prefix plus exactly one digit: "Numpad1" passes, "NumpadAdd" does not.
  auto digitAfter = [&](std::string_view prefix) {
    return k.Code.size() == prefix.size() + 1 && std::string_view(k.Code).substr(0, prefix.size()) == prefix &&
           k.Code.back() >= '0' && k.Code.back() <= '9';
  };
  // Digits come from the physical key, so "!" typed with "Digit1" still gives "1", and the number
  // pad equals the top row.
  if (digitAfter("Digit") || digitAfter("Numpad")) return std::string(1, k.Code.back());
  // On macOS, Option changes the character produced, such as "π" for P, so the key code is used
  // instead: 80 - 65 + 'a' is "p". This has to come before LayoutKey, which would read that
  // character.
  if (mac && k.MetaKey && k.AltKey && k.KeyCode >= 65 && k.KeyCode <= 90) return std::string(1, char(k.KeyCode - 65 + 'a'));
  return LayoutKey(k.Key, k.Code);
}

std::optional<Chord> ChordFromEvent(const KeyLike& k, bool mac) {
  if (k.IsComposing || k.KeyCode == 229 || isModifierName(k.Key) || k.Key == "Unidentified") return std::nullopt;
  // The platform's other modifier rejects the press instead of being ignored, so Control+Command+K
  // on macOS does not count as Mod+K.
  if (mac ? k.CtrlKey : k.MetaKey) return std::nullopt;
  std::string key = NormalizeKey(k, mac);
  // "Dead" is the name of a key that waits for the next one to form an accented character.
  if (key.empty() || key == "Dead") return std::nullopt;
  // Mod may be false here; callers that need it check for it themselves.
  return Chord{mac ? k.MetaKey : k.CtrlKey, k.AltKey, k.ShiftKey, key};
}

// The way back from ChordFromEvent. Key must have its normalised form, which is why only
// lower-case letters are matched.
std::optional<UIKey> ChordToUI(const Chord& c) {
  UIKey u;
  if (c.Shift) u.Mods |= ruvo::ui::ModShift;
  if (c.Alt) u.Mods |= ruvo::ui::ModOption;
  if (c.Mod) u.Mods |= kMacKeys ? ruvo::ui::ModCommand : ruvo::ui::ModControl;
  const std::string& k = c.Key;
  if (k.size() == 1 && k[0] >= 'a' && k[0] <= 'z') {
    u.Key = ruvo::ui::KeyboardKey(keys::A + (k[0] - 'a'));
    return u;
  }
  if (k.size() == 1 && k[0] >= '0' && k[0] <= '9') {
    u.Key = ruvo::ui::KeyboardKey(keys::Digit0 + (k[0] - '0'));
    return u;
  }
  for (const KeyName& n : kKeyTable)
    if (n.name == k) {
      u.Key = n.key;
      return u;
    }
  for (int i = 1; i <= 12; i++)
    if (k == "F" + std::to_string(i)) {
      u.Key = ruvo::ui::KeyboardKey(keys::F1 + (i - 1));
      return u;
    }
  return std::nullopt;
}

std::vector<std::string> FormatChordFor(const Chord& c, bool mac) {
  std::string key = c.Key;
  bool named = false;
  for (const auto& d : kDisplayNames)
    if (d.key == c.Key) {
      key = d.shown;
      named = true;
    }
  // Only single characters are raised, so "k" shows as "K" while "F5" and "PageUp" stay as stored.
  if (!named && singleUnit(c.Key)) key = upper(c.Key);
  // Mod+Shift+P gives ⇧, ⌘, P with mac set and Ctrl, Shift, P without.
  std::vector<std::string> parts;
  if (mac) {
    if (c.Alt) parts.push_back("⌥");
    if (c.Shift) parts.push_back("⇧");
    if (c.Mod) parts.push_back("⌘");
  } else {
    if (c.Mod) parts.push_back("Ctrl");
    if (c.Alt) parts.push_back("Alt");
    if (c.Shift) parts.push_back("Shift");
  }
  parts.push_back(key);
  return parts;
}

std::vector<std::string> FormatChord(const Chord& c) { return FormatChordFor(c, false); }

// Must read the same as the main modifier's text in FormatChordFor without mac.
std::string_view MainModifierLabel() { return "Ctrl"; }

Shortcuts::Shortcuts(KV& kv) : kv_(kv) {
  // An empty text gives no overrides, which leaves the defaults in force.
  overrides_ = ParseShortcutOverrides(kv_.Get(kShortcutsKey).first);
  bindings_ = std::make_shared<const logic::Bindings>(ResolveBindings(overrides_));
}

std::unique_ptr<Shortcuts> NewShortcuts(KV& kv) { return std::make_unique<Shortcuts>(kv); }

std::shared_ptr<const Bindings> Shortcuts::Bindings() const {
  // The lock covers only the copy of the pointer. The table behind it is const, so a caller can go
  // on reading it while another thread puts a new one in place.
  std::lock_guard lock(mu_);
  return bindings_;
}

void Shortcuts::commit(ShortcutOverrides next) {
  {
    // Memory and store change under one lock, so the stored text follows the same order of changes
    // as the table.
    std::lock_guard lock(mu_);
    overrides_ = std::move(next);
    bindings_ = std::make_shared<const logic::Bindings>(ResolveBindings(overrides_));
    // With no overrides left the settings key is removed, not stored as an empty object.
    if (overrides_.empty()) {
      kv_.Delete(kShortcutsKey);
    } else if (auto text = base::json::Marshal(overrides_); text.ok()) {
      kv_.Set(kShortcutsKey, *text);
    }
  }
  // Runs after the lock is released: a listener that calls Bindings() would otherwise lock the
  // same non-recursive mutex again.
  listeners_.Notify();
}

void Shortcuts::SetBinding(std::string_view action, std::optional<Chord> chord) {
  ShortcutOverrides next;
  {
    std::lock_guard lock(mu_);
    next = overrides_;
  }
  const Chord* def = nullptr;
  for (const auto& a : ShortcutActions())
    if (a.Action == action) def = &a.Default;
  // A chord equal to the default is not stored: setting "jump" to Mod+K removes its override. No
  // chord does the same.
  if (chord && !(def && *def == *chord)) next[std::string(action)] = *chord;
  else next.erase(std::string(action));
  commit(std::move(next));
}

void Shortcuts::ResetAllBindings() { commit({}); }

std::function<void()> Shortcuts::Subscribe(std::function<void()> fn) { return listeners_.Subscribe(std::move(fn)); }

std::optional<ShortcutAction> Shortcuts::ActionForEvent(const KeyLike& k, bool mac) const {
  auto c = ChordFromEvent(k, mac);
  // Presses without the main modifier, such as ordinary typing, end here before the table is
  // consulted.
  if (!c || !c->Mod) return std::nullopt;
  // Holding the pointer keeps the table alive during the loop, even if commit replaces it
  // meanwhile.
  auto b = Bindings();
  for (const auto& a : ShortcutActions()) {
    auto it = b->find(a.Action);
    if (it != b->end() && it->second == *c) return std::string(a.Action);
  }
  return std::nullopt;
}

// Command with B becomes Key "b" with MetaKey set, then the chord Mod+B, and by default the action
// "toggleRail".
std::optional<ShortcutAction> Shortcuts::ActionForKey(ruvo::ui::Modifiers mods, ruvo::ui::KeyboardKey key) const {
  return ActionForEvent(KeyLikeFromUI(mods, key), kMacKeys);
}

}  // namespace nadro::logic
