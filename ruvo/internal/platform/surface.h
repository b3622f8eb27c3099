// The platform contract for native content: the drawing Surface, the events
// it delivers, keys and modifiers, text input, accessibility and drags.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ruvo/internal/platform/webview.h"
#include "ruvo/internal/platform/drag.h"
#include "ruvo/platform_types.h"

namespace ruvo::platform {

struct SurfaceNative {
  NativeHandle HWND = 0;
  bool Composed = false;
  NativeHandle View = 0, Layer = 0, Widget = 0, GLArea = 0, Canvas = 0;
};

enum class SurfaceEventKind : uint8_t {
  Frame = 0,
  Redraw = 1,
  PointerMove = 2,
  PointerPress = 3,
  PointerRelease = 4,
  PointerCancel = 5,
  PointerLeave = 6,
  Scroll = 7,
  Magnify = 8,
  KeyDown = 9,
  KeyUp = 10,
  ModifiersChanged = 11,
  PhysicalKeyDown = 12,
  PhysicalKeyUp = 13,
  TextInsert = 14,
  TextCompose = 15,
  Focus = 16,
  Blur = 17,
  EditCommand = 18,
  EditCommandQuery = 19,
  FileDragOver = 20,
  FileDragLeave = 21,
  FileDrop = 22,
  AccessibilityStarted = 23,
  AccessibilityAction = 24,
  Shown = 25,
  Hidden = 26,
  DataDragOver = 27,
  DataDragLeave = 28,
  DataDrop = 29,
  Reserved30 = 30,
  WebViewPress = 31,
  WebViewTabOut = 32,     // keyboard focus left an embedded web view by Tab
  WebViewUnhandledKey = 33,  // a key that an embedded page did not handle
};

// The pointer's shape; values 6, 7 and 22 have no macOS cursor of their own.
using Cursor = uint8_t;
namespace cursors {
inline constexpr Cursor Arrow = 0, PointingHand = 1, IBeam = 2, OpenHand = 3, ResizeLeftRight = 4,
                        ResizeUpDown = 5, NotAllowed = 8, Crosshair = 9, Grab = 10, Grabbing = 11,
                        ResizeUp = 12, ResizeRight = 13, ResizeDown = 14, ResizeLeft = 15,
                        ColumnResize = 16, RowResize = 17, VerticalIBeam = 18, DragCopy = 19,
                        DragLink = 20, ContextualMenu = 21, Progress = 23, Wait = 24, Help = 25,
                        Cell = 26, ZoomIn = 27, ZoomOut = 28, Move = 29, NoDrop = 30;
}  // namespace cursors

// What assistive technology asks of a node: set value carries the whole new
// text, select text range the offsets From and To, insert text the text
// that replaces the selection.
using AccessActionKind = uint8_t;
inline constexpr AccessActionKind AccessActionPress = 0, AccessActionFocus = 1,
                                  AccessActionIncrement = 2, AccessActionDecrement = 3,
                                  AccessActionSetValue = 4, AccessActionScrollIntoView = 5,
                                  AccessActionExpand = 6, AccessActionCollapse = 7,
                                  AccessActionSelectText = 8, AccessActionInsertText = 9;

// DataDragEvent: ruvo/internal/platform/drag.h

struct SurfaceEvent {
  SurfaceEventKind Kind = SurfaceEventKind::Frame;
  double X = 0, Y = 0;
  int64_t Button = 0;
  int64_t Clicks = 0;
  double DX = 0, DY = 0;
  bool Precise = false;
  bool Momentum = false;
  double Scale = 0;
  PointerKind Pointer = PointerKind::Mouse;
  double Pressure = 0;
  platform::Key Key = 0, PhysicalKey = 0;
  KeyCode Code = 0;
  Modifiers Mods = 0;
  bool Repeat = false;
  std::string Text;
  int64_t Caret = 0;
  bool Replace = false;
  int64_t From = 0, To = 0;
  std::vector<std::string> Files;
  std::shared_ptr<DataDragEvent> Drag;
  uint64_t ID = 0;
  AccessActionKind Action = 0;
  std::shared_ptr<platform::WebView> WebView;
  bool Paced = false;
};

// The edit-command names, which menus with these roles also use for their
// automatic enabling.
bool IsEditCommand(std::string_view name);
const std::vector<std::string>& EditCommands();

struct TextSelection {
  TextRange Range;
  bool Reversed = false;
  int64_t Caret() const { return Reversed ? Range.Start : Range.End; }
};

// Implemented by content that edits text; ranges are in UTF-16 units, an
// absent range means the current selection or marked text.
class TextInputClient {
 public:
  virtual ~TextInputClient() = default;
  struct Bounds {
    RectF Rect;
    TextRange Actual;
    bool Found = false;
  };
  virtual Bounds BoundsForRange(TextRange r) = 0;
  virtual std::pair<int64_t, bool> IndexForPoint(double x, double y) = 0;
  virtual std::pair<TextRange, bool> MarkedRange() = 0;
  virtual void ReplaceText(std::optional<TextRange> r, const std::string& text) = 0;
  virtual TextSelection Selection() = 0;
  virtual void SetMarkedText(std::optional<TextRange> r, const std::string& text,
                             TextRange selected) = 0;
  virtual std::pair<std::string, TextRange> TextForRange(TextRange r) = 0;
  virtual void UnmarkText() = 0;
};

struct TextInputState {
  bool Active = false;
  RectF Caret;
  std::string Text;
  int64_t Start = 0, End = 0;
  std::shared_ptr<TextInputClient> Client;
  bool NoInputMethod = false;
  // The input takes Ctrl chords as control keys (a terminal): the desktop
  // keeps Ctrl as Control and passes Ctrl+Shift as the Command chord.
  bool ControlKeysRaw = false;
};

std::string_view String(AccessCurrent c);
std::string_view String(AccessAutoComplete c);
std::string_view String(AccessPopup c);

// Role queries.
bool RoleTabular(AccessRole r);
bool RoleRanged(AccessRole r);
struct LiveSetting {
  std::string_view Politeness;  // empty: not a live region
  bool Atomic = false;
};
LiveSetting RoleLive(AccessRole r);
// The macOS accessibility role and subrole a role value stands for.
std::pair<std::string_view, std::string_view> RoleAX(AccessRole r);
inline constexpr int kAccessRoleCount = 62;

struct GlassPlacement {
  uint64_t ID = 0;
  RectF Frame, Clip;
  std::array<double, 4> Radii{};
  double CornerRadius = 0;
  int64_t Style = 0;
  std::optional<Color> Tint;
};

// DragRequest: ruvo/internal/platform/drag.h
struct WindowOptions;
class WindowHandler;

class Surface {
 public:
  virtual ~Surface() = default;
  virtual void CancelDataDrag() = 0;
  virtual SurfaceNative Native() = 0;
  virtual base::Result<std::shared_ptr<platform::WebView>> NewWebView(const WindowOptions& options,
                                                                     WindowHandler* handler) = 0;
  virtual void PlaceWebViews(const std::vector<WebViewPlacement>& placements) = 0;
  // BGRA, premultiplied, rows of stride bytes; ignored unless width and
  // height are non-zero and the buffer holds stride × height bytes.
  virtual void PresentPixels(const uint8_t* pixels, size_t len, int64_t stride, int64_t width,
                             int64_t height) = 0;
  virtual double RefreshRate() = 0;
  virtual void RequestFrame() = 0;
  virtual void SetCursor(platform::Cursor c) = 0;
  virtual void SetDropFormats(const std::vector<std::string>& formats) = 0;
  virtual void SetTextInput(const TextInputState& state) = 0;
  struct SizeInfo {
    double Width = 0, Height = 0, Scale = 1;
  };
  virtual SizeInfo Size() = 0;
  virtual void StartDataDrag(const DragRequest& request) = 0;
  virtual void UpdateAccessibility(const AccessTree& tree) = 0;
};

// Whether a software frame of these dimensions may be shown.
bool PixelsPresentable(size_t len, int64_t stride, int64_t width, int64_t height);

// Optional surface extensions, found by dynamic_cast.
class BackgroundSurface {
 public:
  virtual ~BackgroundSurface() = default;
  virtual void SetBackground(Color c) = 0;
};
class DamageSurface {
 public:
  virtual ~DamageSurface() = default;
  virtual void PresentDamage(const uint8_t* pixels, size_t len, int64_t stride, int64_t width,
                             int64_t height, const std::vector<Rect>& changed) = 0;
};
// Memory a software frame can be drawn straight into, so that presenting
// it copies nothing.
struct FrameMemory {
  uint8_t* Pixels = nullptr;  // null: the surface has none to lend
  size_t Len = 0;
  int64_t Stride = 0;
  // It still holds what was drawn into it when it was last lent (nothing
  // else has written it since); else its pixels are anything.
  bool Kept = false;
};
class FrameMemorySurface {
 public:
  virtual ~FrameMemorySurface() = default;
  // The memory of a width × height frame that the next frame may be drawn
  // into, then presented with PresentDamage from that same memory; {} when
  // there is none for that size. It may be written until that present (or
  // the next call).
  virtual FrameMemory DrawingMemory(int64_t width, int64_t height) = 0;
  // Presents the frame drawn into that memory, changed in the rectangles
  // (device pixels; none: all of it); opaque says that every pixel in them
  // has alpha 255, else some may not.
  virtual void PresentDrawn(const std::vector<Rect>& changed, bool opaque) = 0;
};
class FirstFrameSurface {
 public:
  virtual ~FirstFrameSurface() = default;
  virtual void FirstFrame() = 0;
};
class FrameRateSurface {
 public:
  virtual ~FrameRateSurface() = default;
  virtual void SetFrameRate(double fps) = 0;
};
class GlassSurface {
 public:
  virtual ~GlassSurface() = default;
  virtual bool NativeGlassSupported() = 0;
  virtual void PlaceGlass(const std::vector<GlassPlacement>& placements) = 0;
};
class IdleSurface {
 public:
  virtual ~IdleSurface() = default;
  virtual void Idle() = 0;
};
class ImmediateFrameSurface {
 public:
  virtual ~ImmediateFrameSurface() = default;
  virtual void FramesAtOnce() = 0;
};
// Takes the keyboard back from an embedded web view of the window that holds
// it, so typed keys reach the content again; nothing when none holds it.
class KeyboardSurface {
 public:
  virtual ~KeyboardSurface() = default;
  virtual void TakeKeyboard() = 0;
};
class MaterialSurface {
 public:
  virtual ~MaterialSurface() = default;
  virtual bool ShowsMaterial() = 0;
};
class MaximizeButtonSurface {
 public:
  virtual ~MaximizeButtonSurface() = default;
  virtual void SetMaximizeButton(RectF r) = 0;
};
class OccludableSurface {
 public:
  virtual ~OccludableSurface() = default;
  virtual bool Occluded() = 0;
};
class PacedSurface {
 public:
  virtual ~PacedSurface() = default;
  virtual void FrameNow() = 0;
};
class RefreshSurface {
 public:
  virtual ~RefreshSurface() = default;
  virtual void AwaitRefresh() = 0;
};
class ViewSurface {
 public:
  virtual ~ViewSurface() = default;
  virtual base::Result<std::shared_ptr<platform::WebView>> EmbedView(NativeHandle view) = 0;
};
class WideGamutSurface {
 public:
  virtual ~WideGamutSurface() = default;
  virtual bool WideGamut() = 0;
};

// Counts repeated presses: a press of the same button within 500 ms and 4
// points of the previous one continues its count, anything else starts at 1.
struct ClickCounter {
  uint32_t ms = 0;
  double x = 0, y = 0;
  int64_t button = -1;
  int64_t count = 0;
  // The click count of a press at time ms (milliseconds, wrapping).
  int64_t press(uint32_t atMs, double px, double py, int64_t btn);
};

// The logical key of a typed character (letters case-blind, digits and the
// US punctuation keys); 0 for anything else.
Key KeyForRune(char32_t r);

struct FlagsChange {
  KeyCode Code = 0;
  bool Down = false;
  bool operator==(const FlagsChange&) const = default;
};
// The HID usage of a macOS virtual key code (0 for codes without one).
KeyCode MacKeyCodeToHID(uint16_t macKeyCode);
// For a macOS flags-changed event: the modifier key concerned and whether it
// is now down; Code 0 when the key is not a modifier.
FlagsChange MacFlagsChanged(uint16_t macKeyCode, uint64_t flags);
// Modifiers from macOS modifier flags.
inline Modifiers MacModifiers(uint64_t flags) { return static_cast<Modifiers>((flags >> 17) & 0xF); }

// The byte offset in UTF-8 text of a UTF-16 offset; an offset inside a
// surrogate pair maps to its character's start, one past the end to the
// text's length.
size_t UTF16ByteOffset(std::string_view text, int64_t n);

}  // namespace ruvo::platform
