#include "internal/logic/shortcuts.h"

#include <string_view>

namespace nadro::logic {

namespace {

namespace keys = ruvo::ui::keys;

// The named toolkit keys with their key text and physical code.
struct KeyName {
  ruvo::ui::KeyboardKey key;
  std::string_view name;
  std::string_view code;
};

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
  if (key >= keys::A && key <= keys::Z) {
    char upper = char('A' + (key - keys::A));
    k.Key = std::string(1, k.ShiftKey ? upper : char(upper - 'A' + 'a'));
    k.Code = std::string("Key") + upper;
    k.KeyCode = upper;
    return k;
  }
  if (key >= keys::Digit0 && key <= keys::Digit9) {
    char digit = char('0' + (key - keys::Digit0));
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
  k.Key = "Unidentified";
  return k;
}

}  // namespace nadro::logic
