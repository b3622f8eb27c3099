// Keyboard shortcuts: the fifteen app-wide actions with their default and
// user-chosen chords, the chords kept for the system, and the translations
// between the toolkit's keys, a browser-style key record and a chord.
//
// The app runs the macOS key tables: the platform layer delivers the physical
// Ctrl key as Command, so chords are read with the macOS rules (Command is
// the main modifier, Control never forms a chord) but shown with the Linux
// key names and order ("Ctrl", "Alt", "Shift").
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/callback_list.h"
#include "base/json/json.h"
#include "internal/logic/storage.h"
#include "ruvo/ui/keyboard.h"

namespace nadro::logic {

// A key press in the form of a browser keyboard event.
struct KeyLike {
  std::string Key;   // the character produced or the key's name
  std::string Code;  // the physical key's name ("KeyA", "Enter")
  bool MetaKey = false;
  bool CtrlKey = false;
  bool AltKey = false;
  bool ShiftKey = false;
  int KeyCode = 0;  // 65-90 letters, 48-57 digits, else 0
  bool IsComposing = false;

  bool operator==(const KeyLike&) const = default;
};

// The toolkit key press as a browser key record: letters, digits and F1-F12
// are computed, the named keys come from the key table, anything else is
// "Unidentified".
KeyLike KeyLikeFromUI(ruvo::ui::Modifiers mods, ruvo::ui::KeyboardKey key);

// The reading rules of the build: macOS (Command is the main modifier).
inline constexpr bool kMacKeys = true;

using ShortcutAction = std::string;

// A key with its modifiers. Mod is the main modifier (Command on macOS).
struct Chord {
  bool Mod = false;
  bool Alt = false;
  bool Shift = false;
  std::string Key;

  bool operator==(const Chord&) const = default;
  static constexpr auto JsonMembers() {
    namespace j = base::json;
    return j::Fields("Chord", j::Field("mod", &Chord::Mod), j::Field("alt", &Chord::Alt),
                     j::Field("shift", &Chord::Shift), j::Field("key", &Chord::Key));
  }
};

using Bindings = std::map<ShortcutAction, Chord, std::less<>>;
using ShortcutOverrides = std::map<ShortcutAction, Chord, std::less<>>;

struct ShortcutActionInfo {
  std::string_view Action;
  std::string_view LabelKey;
  Chord Default;
};
// The fifteen actions in their fixed order.
const std::vector<ShortcutActionInfo>& ShortcutActions();

struct ReservedChord {
  logic::Chord Chord;
  std::string LabelKey;
};
// The forty chords no action may take, in their fixed order.
const std::vector<ReservedChord>& ReservedChords();

struct ShortcutConflict {
  ShortcutAction Action;  // empty for a reserved chord
  std::string LabelKey;
  bool operator==(const ShortcutConflict&) const = default;
};

// The store of the user's bindings over the settings key "nadro.shortcuts".
class Shortcuts {
 public:
  explicit Shortcuts(KV& kv);
  // The effective table; never changed once handed out.
  std::shared_ptr<const logic::Bindings> Bindings() const;
  // Binds the action; none, or the action's default chord, removes the
  // user's override.
  void SetBinding(std::string_view action, std::optional<Chord> chord);
  void ResetAllBindings();
  // Called after every change, on the thread that made it.
  std::function<void()> Subscribe(std::function<void()> fn);
  std::optional<ShortcutAction> ActionForEvent(const KeyLike& k, bool mac) const;
  std::optional<ShortcutAction> ActionForKey(ruvo::ui::Modifiers mods, ruvo::ui::KeyboardKey key) const;

 private:
  void commit(ShortcutOverrides next);

  mutable std::mutex mu_;
  KV& kv_;
  ShortcutOverrides overrides_;
  std::shared_ptr<const logic::Bindings> bindings_;
  base::CallbackList<void()> listeners_;
};

std::unique_ptr<Shortcuts> NewShortcuts(KV& kv);

ShortcutOverrides ParseShortcutOverrides(std::string_view text);
Bindings ResolveBindings(const ShortcutOverrides& overrides);
bool IsBindableChord(const Chord& c);
std::optional<ShortcutConflict> FindConflict(const Bindings& b, std::string_view recording, const Chord& c);
bool ChordsEqual(const Chord& a, const Chord& b);
std::optional<Chord> ChordFromEvent(const KeyLike& k, bool mac);
std::string NormalizeKey(const KeyLike& k, bool mac);
std::string LayoutKey(std::string_view key, std::string_view code);
// The stored value as a chord: an object with the booleans "mod", "alt",
// "shift" and a non-empty string "key".
std::optional<Chord> isChord(const base::json::Value& v);

struct UIKey {
  ruvo::ui::Modifiers Mods = 0;
  ruvo::ui::KeyboardKey Key = 0;
};
// The toolkit key of a chord; none for keys the toolkit cannot name (an
// upper-case letter, "+", a non-Latin character).
std::optional<UIKey> ChordToUI(const Chord& c);

// The display parts, modifiers first, key last, with the Linux names:
// "Ctrl", "Alt", "Shift" in that order.
std::vector<std::string> FormatChord(const Chord& c);
// The same with the macOS symbols and order ("⌥", "⇧", "⌘") when mac is set.
std::vector<std::string> FormatChordFor(const Chord& c, bool mac);
// The main modifier's label, for the message that a chord needs it.
std::string_view MainModifierLabel();

}  // namespace nadro::logic
