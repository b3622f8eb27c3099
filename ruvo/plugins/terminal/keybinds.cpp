/*
 * Answers key questions for the terminal from two kinds of data: binding lists built on request
 * and fixed tables made once. A chord takes the first path: keybinds lays a session's bindings
 * over the "darwin" defaults, and lookupKeybind searches the result. A key or typed character
 * takes the other: keyTable, keyOfRune and shiftedKeys read the static tables, with ctrlFallback
 * working on the library codes they give. The functions hold no state between calls beyond the
 * constant tables.
 */
#include "ruvo/plugins/terminal/keybinds.h"

#include <array>

namespace ruvo::plugins::terminal {
namespace {

namespace k = platform::keys;
constexpr Modifiers S = platform::ModShift, C = platform::ModControl, Cmd = platform::ModCommand;
// Takes only lower-case letters: letter('c') is k::A + 2.
constexpr Key letter(char c) { return Key(k::A + (c - 'a')); }

// Indexed by toolkit key code; 1 to 75.
const std::array<LibraryKey, 76>& table() {
  // Built on the first call and shared afterwards. Slot 0 is left as zeros because key 0 means no
  // key.
  static const std::array<LibraryKey, 76> t = [] {
    std::array<LibraryKey, 76> t{};
    t[k::Enter] = {58, '\r'};
    t[k::Escape] = {120, 0};
    t[k::Backspace] = {53, 0};
    t[k::Tab] = {64, '\t'};
    t[k::Space] = {63, ' '};
    t[k::Delete] = {68, 0};
    t[k::Insert] = {72, 0};
    t[k::Home] = {71, 0};
    t[k::End] = {69, 0};
    t[k::PageUp] = {74, 0};
    t[k::PageDown] = {73, 0};
    t[k::Left] = {76, 0};
    t[k::Right] = {77, 0};
    t[k::Up] = {78, 0};
    t[k::Down] = {75, 0};
    // Both sides run in step, so F1 is 121 and F12 is 132. The toolkit codes must stay consecutive
    // for this and the two loops below.
    for (int i = 0; i < 12; i++) t[k::F1 + i] = {121 + i, 0};
    t[k::Minus] = {46, '-'};
    t[k::Equals] = {16, '='};
    t[k::Comma] = {5, ','};
    t[k::Period] = {47, '.'};
    t[k::Slash] = {50, '/'};
    t[k::Semicolon] = {49, ';'};
    t[k::Apostrophe] = {48, '\''};
    t[k::LeftBracket] = {3, '['};
    t[k::RightBracket] = {4, ']'};
    t[k::Backslash] = {2, '\\'};
    t[k::Grave] = {1, '`'};
    t[k::ContextMenu] = {55, 0};
    for (int i = 0; i < 10; i++) t[k::Digit0 + i] = {6 + i, uint32_t('0' + i)};
    for (int i = 0; i < 26; i++) t[k::A + i] = {20 + i, uint32_t('a' + i)};
    return t;
  }();
  return t;
}

struct Shifted {
  uint32_t r;
  Key key;
};
// The bare numbers are toolkit digit keys: 40 is Digit0 and 41 is Digit1, so ')' maps to 40 and
// '!' to 41.
constexpr Shifted kShifted[] = {
    {'!', 41},         {'@', 42},        {'#', 43},        {'$', 44},          {'%', 45},
    {'^', 46},         {'&', 47},        {'*', 48},        {'(', 49},          {')', 40},
    {'_', k::Minus},   {'+', k::Equals}, {'<', k::Comma},  {'>', k::Period},   {'?', k::Slash},
    {':', k::Semicolon}, {'"', k::Apostrophe}, {'{', k::LeftBracket}, {'}', k::RightBracket},
    {'|', k::Backslash}, {'~', k::Grave},
};

}  // namespace

std::vector<Keybind> defaultKeybinds(std::string_view os) {
  if (os == "darwin")
    return {
        {Cmd, letter('c'), ActionCopy, false},
        {Cmd, letter('v'), ActionPaste, false},
        {Cmd, letter('a'), ActionSelectAll, false},
        {Cmd, letter('k'), ActionClearScreen, true},
        {Cmd, k::Equals, ActionZoomIn, false},
        {Cmd | S, k::Equals, ActionZoomIn, false},
        {Cmd, k::Minus, ActionZoomOut, false},
        {Cmd, k::Digit0, ActionZoomReset, false},
        {Cmd, k::PageUp, ActionScrollPageUp, true},
        {Cmd, k::PageDown, ActionScrollPageDown, true},
        {Cmd, k::Home, ActionScrollToTop, true},
        {Cmd, k::End, ActionScrollToBottom, true},
        {S, k::PageUp, ActionScrollPageUp, true},
        {S, k::PageDown, ActionScrollPageDown, true},
    };
  // These nine chords are shared by every system other than "darwin"; Windows adds nine more for
  // 18, the rest add four for 13.
  std::vector<Keybind> out = {
      {C | S, letter('c'), ActionCopy, false},    {C | S, letter('v'), ActionPaste, false},
      {C, k::Insert, ActionCopy, false},          {S, k::Insert, ActionPaste, false},
      {C | S, letter('a'), ActionSelectAll, false}, {C, k::Equals, ActionZoomIn, false},
      {C | S, k::Equals, ActionZoomIn, false},    {C, k::Minus, ActionZoomOut, false},
      {C, k::Digit0, ActionZoomReset, false},
  };
  if (os == "windows") {
    out.insert(out.end(), {
                              {C, letter('c'), ActionCopy, true},
                              {C, letter('v'), ActionPaste, true},
                              {C | S, letter('k'), ActionClearScreen, true},
                              {S, k::PageUp, ActionScrollPageUp, true},
                              {S, k::PageDown, ActionScrollPageDown, true},
                              {C | S, k::PageUp, ActionScrollPageUp, true},
                              {C | S, k::PageDown, ActionScrollPageDown, true},
                              {C | S, k::Home, ActionScrollToTop, true},
                              {C | S, k::End, ActionScrollToBottom, true},
                          });
  } else {
    // Any name other than "darwin" and "windows" lands here, an empty one included.
    out.insert(out.end(), {
                              {S, k::PageUp, ActionScrollPageUp, true},
                              {S, k::PageDown, ActionScrollPageDown, true},
                              {S, k::Home, ActionScrollToTop, true},
                              {S, k::End, ActionScrollToBottom, true},
                          });
  }
  return out;
}

std::vector<Keybind> keybinds(const KeybindOptions& o) {
  // The base is the "darwin" list whatever system this runs on.
  std::vector<Keybind> list = o.NoDefaultKeybinds ? std::vector<Keybind>{} : defaultKeybinds("darwin");
  for (const Keybind& b : o.Keybinds) {
    // Erasing before appending leaves one entry per overridden chord, so the later of two session
    // bindings for a chord wins. An overridden default moves to the end of the list.
    std::erase_if(list, [&](const Keybind& e) { return e.Mods == b.Mods && e.Key == b.Key; });
    // Action 0 only erases. ActionNone is 1, so it stays in the list as a binding that
    // lookupKeybind finds.
    if (b.Action != 0) list.push_back(b);
  }
  return list;
}

// Modifiers must be equal, not merely included: Cmd+Shift+C does not find Cmd+C. The result points
// into binds and dies with any change to that vector.
const Keybind* lookupKeybind(const std::vector<Keybind>& binds, Modifiers mods, Key key) {
  for (const Keybind& b : binds)
    if (b.Mods == mods && b.Key == key) return &b;
  return nullptr;
}

std::optional<LibraryKey> keyTable(Key key) {
  if (key == 0 || key >= table().size()) return std::nullopt;
  return table()[key];
}

std::optional<Key> shiftedKeys(uint32_t r) {
  for (const Shifted& s : kShifted)
    if (s.r == r) return s.key;
  return std::nullopt;
}

RuneKey keyOfRune(uint32_t r) {
  // Both tables hold ASCII characters only, so nothing above 0x7F can match.
  if (r >= 0x80) return {};
  // Upper case is folded for the search, and r != l later reports the shift: 'A' finds {20, 'a'}
  // with shifted true.
  uint32_t l = (r >= 'A' && r <= 'Z') ? r + ('a' - 'A') : r;
  for (Key key = 1; key < table().size(); key++) {
    const LibraryKey& e = table()[key];
    // The 0x20 limit keeps '\r' and '\t' from finding Enter and Tab, and a zero rune from matching
    // keys without a code point. Space is therefore matched by its key.
    if ((l > 0x20 && e.codepoint == l) || (r == 0x20 && key == k::Space))
      return {e.key, e.codepoint, r != l};
  }
  // '!' gives key 41, whose table entry yields {7, '1', true}.
  if (auto key = shiftedKeys(r)) {
    const LibraryKey& e = table()[*key];
    return {e.key, e.codepoint, true};
  }
  return {};
}

std::optional<uint8_t> ctrlFallback(int32_t libraryKey) {
  switch (libraryKey) {
    case 28: return 0x09;  // I
    case 32: return 0x0D;  // M
    case 3: return 0x1B;   // [
  }
  return std::nullopt;
}

}  // namespace ruvo::plugins::terminal
