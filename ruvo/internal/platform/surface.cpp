#include "ruvo/internal/platform/surface.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "base/utf/utf.h"

namespace ruvo::platform {

const std::vector<std::string>& EditCommands() {
  static const std::vector<std::string> names = {"undo",   "redo",
                                                 "cut",    "copy",
                                                 "paste",  "pasteAndMatchStyle",
                                                 "delete", "selectAll"};
  return names;
}

bool IsEditCommand(std::string_view name) {
  const auto& names = EditCommands();
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::string_view String(AccessCurrent c) {
  switch (c) {
    case AccessCurrent::True: return "true";
    case AccessCurrent::Page: return "page";
    case AccessCurrent::Step: return "step";
    case AccessCurrent::Location: return "location";
    case AccessCurrent::Date: return "date";
    case AccessCurrent::Time: return "time";
    default: return "";
  }
}

std::string_view String(AccessAutoComplete c) {
  switch (c) {
    case AccessAutoComplete::Inline: return "inline";
    case AccessAutoComplete::List: return "list";
    case AccessAutoComplete::Both: return "both";
    default: return "";
  }
}

std::string_view String(AccessPopup c) {
  switch (c) {
    case AccessPopup::Menu: return "menu";
    case AccessPopup::Listbox: return "listbox";
    case AccessPopup::Tree: return "tree";
    case AccessPopup::Grid: return "grid";
    case AccessPopup::Dialog: return "dialog";
    default: return "";
  }
}

bool RoleTabular(AccessRole r) { return r == 21 || r == 53 || r == 54; }
bool RoleRanged(AccessRole r) { return r == 7 || r == 8 || r == 34 || r == 35; }

LiveSetting RoleLive(AccessRole r) {
  switch (r) {
    case 20: return {"polite", true};
    case 45: return {"polite", false};
    case 47: return {"assertive", true};
    default: return {};
  }
}

std::pair<std::string_view, std::string_view> RoleAX(AccessRole r) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, kAccessRoleCount> t = {{
      {"AXGroup", ""},                                // 0
      {"AXStaticText", ""},                           // 1
      {"AXButton", ""},                               // 2
      {"AXLink", ""},                                 // 3
      {"AXCheckBox", ""},                             // 4
      {"AXRadioButton", ""},                          // 5
      {"AXCheckBox", "AXSwitch"},                     // 6
      {"AXSlider", ""},                               // 7
      {"AXProgressIndicator", ""},                    // 8
      {"AXTextField", ""},                            // 9
      {"AXImage", ""},                                // 10
      {"AXTable", ""},                                // 11
      {"AXScrollArea", ""},                           // 12
      {"AXGroup", "AXDialog"},                        // 13
      {"AXPopover", ""},                              // 14
      {"AXHelpTag", ""},                              // 15
      {"AXPopUpButton", ""},                          // 16
      {"AXTabGroup", ""},                             // 17
      {"AXRadioButton", "AXTabButton"},               // 18
      {"AXSplitter", ""},                             // 19
      {"AXGroup", "AXApplicationStatus"},             // 20
      {"AXTable", ""},                                // 21
      {"AXRow", "AXTableRow"},                        // 22
      {"AXCell", ""},                                 // 23
      {"AXCell", ""},                                 // 24
      {"AXOutline", ""},                              // 25
      {"AXRow", "AXOutlineRow"},                      // 26
      {"AXRow", "AXTableRow"},                        // 27
      {"AXMenuButton", ""},                           // 28
      {"AXToolbar", ""},                              // 29
      {"AXRadioGroup", ""},                           // 30
      {"AXCheckBox", "AXToggle"},                     // 31
      {"AXComboBox", ""},                             // 32
      {"AXDisclosureTriangle", ""},                   // 33
      {"AXLevelIndicator", ""},                       // 34
      {"AXIncrementor", ""},                          // 35
      {"AXColorWell", ""},                            // 36
      {"AXGroup", "AXApplicationAlertDialog"},        // 37
      {"AXMenu", ""},                                 // 38
      {"AXMenuBar", ""},                              // 39
      {"AXMenuItem", ""},                             // 40
      {"AXMenuItem", ""},                             // 41
      {"AXMenuItem", ""},                             // 42
      {"AXHeading", ""},                              // 43
      {"AXGroup", "AXLandmarkRegion"},                // 44
      {"AXGroup", "AXApplicationLog"},                // 45
      {"AXGroup", "AXApplicationTimer"},              // 46
      {"AXGroup", "AXApplicationAlert"},              // 47
      {"AXSplitter", ""},                             // 48
      {"AXCell", ""},                                 // 49
      {"AXGroup", "AXLandmarkSearch"},                // 50
      {"AXGroup", "AXDocumentArticle"},               // 51
      {"AXGroup", "AXLandmarkNavigation"},            // 52
      {"AXTable", ""},                                // 53
      {"AXTable", ""},                                // 54
      {"AXGroup", "AXDeleteStyleGroup"},              // 55
      {"AXGroup", "AXInsertStyleGroup"},              // 56
      {"AXGroup", ""},                                // 57
      {"AXGroup", "AXLandmarkMain"},                  // 58
      {"AXGroup", "AXLandmarkBanner"},                // 59
      {"AXGroup", "AXLandmarkContentInfo"},           // 60
      {"AXGroup", "AXLandmarkComplementary"},         // 61
  }};
  if (r >= t.size()) return {"AXGroup", ""};
  return t[r];
}

bool PixelsPresentable(size_t len, int64_t stride, int64_t width, int64_t height) {
  if (width <= 0 || height <= 0 || stride < width * 4) return false;
  // stride × height, computed without overflow.
  if (static_cast<uint64_t>(stride) > UINT64_MAX / static_cast<uint64_t>(height)) return false;
  return static_cast<uint64_t>(len) >= static_cast<uint64_t>(stride) * static_cast<uint64_t>(height);
}

Key KeyForRune(char32_t r) {
  if (r >= 'a' && r <= 'z') return static_cast<Key>(keys::A + (r - 'a'));
  if (r >= 'A' && r <= 'Z') return static_cast<Key>(keys::A + (r - 'A'));
  if (r >= '0' && r <= '9') return static_cast<Key>(keys::Digit0 + (r - '0'));
  switch (r) {
    case ' ': return keys::Space;
    case '\'': return keys::Apostrophe;
    case ',': return keys::Comma;
    case '-': return keys::Minus;
    case '.': return keys::Period;
    case '/': return keys::Slash;
    case ';': return keys::Semicolon;
    case '=': return keys::Equals;
    case '[': return keys::LeftBracket;
    case '\\': return keys::Backslash;
    case ']': return keys::RightBracket;
    case '`': return keys::Grave;
    default: return keys::None;
  }
}

namespace {

// macOS virtual key codes 0-126 to USB HID keyboard usages.
constexpr std::array<uint8_t, 127> kMacToHID = {
    0x04, 0x16, 0x07, 0x09, 0x0B, 0x0A, 0x1D, 0x1B,  // 0x00 A S D F H G Z X
    0x06, 0x19, 0x64, 0x05, 0x14, 0x1A, 0x08, 0x15,  // 0x08 C V § B Q W E R
    0x1C, 0x17, 0x1E, 0x1F, 0x20, 0x21, 0x23, 0x22,  // 0x10 Y T 1 2 3 4 6 5
    0x2E, 0x26, 0x24, 0x2D, 0x25, 0x27, 0x30, 0x12,  // 0x18 = 9 7 - 8 0 ] O
    0x18, 0x2F, 0x0C, 0x13, 0x28, 0x0F, 0x0D, 0x34,  // 0x20 U [ I P Return L J '
    0x0E, 0x33, 0x31, 0x36, 0x38, 0x11, 0x10, 0x37,  // 0x28 K ; \ , / N M .
    0x2B, 0x2C, 0x35, 0x2A, 0x00, 0x29, 0xE7, 0xE3,  // 0x30 Tab Space ` Backspace - Esc RCmd Cmd
    0xE1, 0x39, 0xE2, 0xE0, 0xE5, 0xE6, 0xE4, 0x00,  // 0x38 Shift Caps Opt Ctrl RShift ROpt RCtrl Fn
    0x6C, 0x63, 0x00, 0x55, 0x00, 0x57, 0x00, 0x53,  // 0x40 F17 KP. - KP* - KP+ - KPClear
    0x80, 0x81, 0x7F, 0x54, 0x58, 0x00, 0x56, 0x6D,  // 0x48 VolUp VolDown Mute KP/ KPEnter - KP- F18
    0x6E, 0x67, 0x62, 0x59, 0x5A, 0x5B, 0x5C, 0x5D,  // 0x50 F19 KP= KP0 KP1 KP2 KP3 KP4 KP5
    0x5E, 0x5F, 0x6F, 0x60, 0x61, 0x89, 0x87, 0x85,  // 0x58 KP6 KP7 F20 KP8 KP9 Yen _ KP,
    0x3E, 0x3F, 0x40, 0x3C, 0x41, 0x42, 0x91, 0x44,  // 0x60 F5 F6 F7 F3 F8 F9 Eisu F11
    0x90, 0x68, 0x6B, 0x69, 0x00, 0x43, 0x65, 0x45,  // 0x68 Kana F13 F16 F14 - F10 Menu F12
    0x00, 0x6A, 0x49, 0x4A, 0x4B, 0x4C, 0x3D, 0x4D,  // 0x70 - F15 Help Home PgUp FwdDel F4 End
    0x3B, 0x4E, 0x3A, 0x50, 0x4F, 0x51, 0x52,        // 0x78 F2 PgDn F1 Left Right Down Up
};

struct ModFlags {
  KeyCode code;
  uint64_t own, generic, other;
};

constexpr std::array<ModFlags, 8> kModFlags = {{
    {0xE0, 0x1, 0x40000, 0x2000},     // left Control
    {0xE1, 0x2, 0x20000, 0x4},        // left Shift
    {0xE2, 0x20, 0x80000, 0x40},      // left Option
    {0xE3, 0x8, 0x100000, 0x10},      // left Command
    {0xE4, 0x2000, 0x40000, 0x1},     // right Control
    {0xE5, 0x4, 0x20000, 0x2},        // right Shift
    {0xE6, 0x40, 0x80000, 0x20},      // right Option
    {0xE7, 0x10, 0x100000, 0x8},      // right Command
}};

}  // namespace

KeyCode MacKeyCodeToHID(uint16_t macKeyCode) {
  if (macKeyCode >= kMacToHID.size()) return 0;
  return kMacToHID[macKeyCode];
}

FlagsChange MacFlagsChanged(uint16_t macKeyCode, uint64_t flags) {
  KeyCode code = MacKeyCodeToHID(macKeyCode);
  if (code == 0x39) return {0x39, true};
  for (const auto& m : kModFlags) {
    if (m.code != code) continue;
    bool down = (flags & m.own) != 0 || ((flags & m.generic) != 0 && (flags & m.other) == 0);
    return {code, down};
  }
  return {0, false};
}

int64_t ClickCounter::press(uint32_t atMs, double px, double py, int64_t btn) {
  const bool repeat = count > 0 && btn == button && static_cast<uint32_t>(atMs - ms) <= 500 &&
                      std::abs(px - x) <= 4 && std::abs(py - y) <= 4;
  count = repeat ? count + 1 : 1;
  ms = atMs;
  x = px;
  y = py;
  button = btn;
  return count;
}

size_t UTF16ByteOffset(std::string_view text, int64_t n) {
  size_t i = 0;
  while (i < text.size()) {
    base::utf::Rune r = base::utf::DecodeRune(text, i);
    int64_t units = r.r >= 0x10000 ? 2 : 1;
    if (n < units) return i;
    n -= units;
    i += static_cast<size_t>(r.size);
  }
  return text.size();
}

}  // namespace ruvo::platform
