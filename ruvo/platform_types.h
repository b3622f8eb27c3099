// The plain values the platform contract shares with the toolkit's public
// face: pointer kinds, keys and modifiers, text ranges, rectangles, the
// user's regional settings and the accessibility tree. Values only; the
// contract's interfaces stay in ruvo/internal/platform.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ruvo::platform {

class WebView;

enum class PointerKind : uint8_t { Mouse = 0, Pen = 1, Touch = 2 };

// Held modifiers.
using Modifiers = uint8_t;
inline constexpr Modifiers ModShift = 1, ModControl = 2, ModOption = 4, ModCommand = 8;

// A logical key.
using Key = uint16_t;
namespace keys {
inline constexpr Key None = 0, Enter = 1, Escape = 2, Backspace = 3, Tab = 4, Space = 5,
                     Delete = 6, Insert = 7, Home = 8, End = 9, PageUp = 10, PageDown = 11,
                     Left = 12, Right = 13, Up = 14, Down = 15, F1 = 16, F12 = 27, Minus = 28,
                     Equals = 29, Comma = 30, Period = 31, Slash = 32, Semicolon = 33,
                     Apostrophe = 34, LeftBracket = 35, RightBracket = 36, Backslash = 37,
                     Grave = 38, ContextMenu = 39, Digit0 = 40, Digit9 = 49, A = 50, Z = 75, Back = 76,
                     Forward = 77;
}  // namespace keys

// The physical key as a USB HID keyboard usage.
using KeyCode = uint16_t;

struct RectF {
  double X = 0, Y = 0, W = 0, H = 0;
  // Half-open: the right and bottom edges are outside.
  bool Contains(double x, double y) const { return X <= x && x < X + W && Y <= y && y < Y + H; }
  bool operator==(const RectF&) const = default;
};

struct TextRange {
  int64_t Start = 0, End = 0;
  bool operator==(const TextRange&) const = default;
};

struct Region {
  std::string Locale;
  int64_t FirstWeekday = 0;
  int64_t HourCycle = 0;
  bool operator==(const Region&) const = default;
};

// Accessibility.
using AccessRole = uint8_t;
using AccessStates = uint32_t;
inline constexpr AccessStates AccessFocusable = 0x1, AccessDisabled = 0x2,
                              AccessChecked = 0x4,  // on; selected for rows and cells
                              AccessMixed = 0x8, AccessExpanded = 0x20, AccessMultiline = 0x40,
                              AccessSecure = 0x80, AccessReadOnly = 0x100, AccessSelectable = 0x200,
                              AccessOffscreen = 0x400, AccessMultiSelectable = 0x800,
                              AccessSegment = 0x1000, AccessSearchField = 0x2000,
                              AccessInvalid = 0x4000, AccessSortedAscending = 0x8000,
                              AccessSortedDescending = 0x10000, AccessExpandable = 0x20000,
                              AccessVertical = 0x40000, AccessBusy = 0x80000,
                              AccessSortedOther = 0x100000, AccessHorizontal = 0x200000;
// The actions a node offers.
using AccessActions = uint8_t;
inline constexpr AccessActions AccessCanPress = 0x1, AccessCanFocus = 0x2, AccessCanIncrement = 0x4,
                               AccessCanDecrement = 0x8, AccessCanSetValue = 0x10,
                               AccessCanScrollIntoView = 0x20, AccessCanExpand = 0x40;

enum class AccessCurrent : uint8_t { None = 0, True = 1, Page = 2, Step = 3, Location = 4, Date = 5, Time = 6 };
enum class AccessAutoComplete : uint8_t { None = 0, Inline = 1, List = 2, Both = 3 };
enum class AccessPopup : uint8_t { None = 0, Menu = 1, Listbox = 2, Tree = 3, Grid = 4, Dialog = 5 };

struct AccessTextRun {
  int64_t Start = 0, End = 0;
  std::string Family;
  float Size = 0;
  int64_t Weight = 0;
  bool Italic = false, Underline = false, Strikethrough = false;
  std::array<uint8_t, 4> Color{}, Background{};
  std::string Link;
  int64_t Heading = 0;
};

struct AccessNode {
  uint64_t ID = 0;
  int64_t Parent = 0;
  AccessRole Role = 0;
  std::string Label, Value;
  RectF Bounds;
  AccessStates States = 0;
  double Min = 0, Max = 0, Now = 0, Step = 0;
  int64_t SelStart = 0, SelEnd = 0;
  std::string Placeholder, Description, KeyShortcuts;
  int64_t Level = 0;
  AccessCurrent Current = AccessCurrent::None;
  AccessAutoComplete AutoComplete = AccessAutoComplete::None;
  int64_t PosInSet = 0, SetSize = 0, RowCount = 0, ColCount = 0, RowIndex = 0, ColIndex = 0,
          RowSpan = 0, ColSpan = 0;
  AccessActions Actions = 0;
  std::string RoleDescription;
  std::vector<uint64_t> Controls, DescribedBy, ErrorMessage;
  AccessPopup HasPopup = AccessPopup::None;
  std::shared_ptr<platform::WebView> WebView;
  std::vector<AccessTextRun> TextRuns;
};

struct AccessTree {
  std::vector<AccessNode> Nodes;
  uint64_t Focus = 0;
  std::vector<std::string> Announcements, Alerts;
  std::string Selected;
};

}  // namespace ruvo::platform
