// Colours, gradients, the theme palette and the system preferences a theme
// follows. Painting reads them; the toolkit core stores them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "ruvo/ui/color.h"

namespace ruvo::ui {

// The colour blended from c toward o by the fraction f (0 gives c).
inline Color Mix(Color c, Color o, float f) { return c.Mix(o, f); }

struct Point {
  float X = 0, Y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Rect {
  float X = 0, Y = 0, W = 0, H = 0;
  // X ≤ x < X + W and Y ≤ y < Y + H; false with a not-a-number value.
  bool Contains(float x, float y) const { return X <= x && Y <= y && x < X + W && y < Y + H; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct GradientStop {
  ui::Color Color;
  float At = 0;
  friend bool operator==(const GradientStop&, const GradientStop&) = default;
};
using StopList = std::shared_ptr<const std::vector<GradientStop>>;

struct LinearGradient {
  Color From, To;
  float Angle = 0, Start = 0, End = 0;
  bool Oklab = false;
  StopList Stops;
};
struct ConicGradient {
  StopList Stops;
  Point Center;
  float Angle = 0;
  bool Oklab = false;
};
struct RadialGradient {
  StopList Stops;
  Point Center;
  float Radius = 0;
  bool Oklab = false;
};

enum class BorderStyle : uint8_t { BorderSolid = 0, BorderDashed = 1 };
using enum BorderStyle;
// An alignment of children, lines or text; AlignUnset leaves it to the
// parent or the default.
enum class Align : uint8_t {
  AlignStart = 0, AlignCenter = 1, AlignEnd = 2, AlignStretch = 3, AlignSpaceBetween = 4,
  AlignSpaceAround = 5, AlignSpaceEvenly = 6, AlignBaseline = 7, AlignUnset = 8,
};
using enum Align;
// A pointer shape, by the platform's cursor values.
enum class Cursor : uint8_t {
  Arrow = 0, PointingHand = 1, IBeam = 2, OpenHand = 3, ResizeLeftRight = 4, ResizeUpDown = 5,
  NotAllowed = 8, Crosshair = 9, Grab = 10, Grabbing = 11, ResizeUp = 12, ResizeRight = 13,
  ResizeDown = 14, ResizeLeft = 15, ColumnResize = 16, RowResize = 17, VerticalIBeam = 18,
  DragCopy = 19, DragLink = 20, ContextualMenu = 21, Progress = 23, Wait = 24, Help = 25, Cell = 26,
  ZoomIn = 27, ZoomOut = 28, Move = 29, NoDrop = 30,
};

struct Theme;

struct ScrollbarStyle {
  float TrackWidth = 0, ThumbWidth = 0, Radius = 0;
  bool Square = false, Flush = false;
  float MinLength = 0;
  Color Track, Thumb, Hover, Active;
  // The complete style: every unset value taken from the theme (a null
  // theme acts as the zero theme).
  ScrollbarStyle Resolve(const Theme* t) const;
  friend bool operator==(const ScrollbarStyle&, const ScrollbarStyle&) = default;
};

enum class PointerAccuracy : uint8_t { None = 0, Coarse = 1, Fine = 2 };

// The system preferences as the host reports them.
struct Preferences {
  Color Accent;
  bool ReduceMotion = false, ReduceTransparency = false, HighContrast = false;
  float TextScale = 1;
  PointerAccuracy Pointer = PointerAccuracy::None, AnyPointer = PointerAccuracy::None;
  bool NoHover = false, NoAnyHover = false;
  bool Hover() const { return !NoHover; }
  bool AnyHover() const { return !NoAnyHover; }
  friend bool operator==(const Preferences&, const Preferences&) = default;
};

// The title-bar band and the insets content avoids, in points.
struct TitleBar {
  float Height = 0, Left = 0, Right = 0, Bottom = 0;
  friend bool operator==(const TitleBar&, const TitleBar&) = default;
};

struct Theme;
struct followedTheme;

struct Theme {
  bool Dark = false, DisableAutoDimming = false;
  Color Background, Surface, SurfaceHover, SurfacePressed, Border, Text, TextMuted, Accent,
      AccentHover, AccentPressed, AccentText, InactiveAccent, Danger, Warning, Success, Selection,
      Focus;
  float FocusRingWidth = 0, FocusRingOffset = 0;
  Color Inverse, InverseText, Scrollbar;
  float ScrollbarWidth = 0;
  ui::ScrollbarStyle ScrollbarStyle;
  float Radius = 0, Spacing = 0, FontSize = 0;
  std::string Font;
  int64_t TooltipDelay = 0;  // nanoseconds
  // The theme before and after it last followed the preferences.
  std::shared_ptr<const followedTheme> followed;

  // A copy with the accent c (when c is not transparent).
  Theme WithAccent(Color c) const;
  // A copy that follows the preferences, undoing an earlier following.
  Theme WithPreferences(const Preferences& p) const;
  // n spacing units (4 points when Spacing is not positive).
  float Space(float n) const;
  // n times the base font size (13 when FontSize is not positive).
  float Rem(float n) const;
  // The accent shown while the window is inactive: InactiveAccent, else
  // AccentText mixed toward its contrast colour.
  Color inactiveAccent() const;

  void setAccent(Color c);
  void follow(const Preferences& p);
  void unfollow(const followedTheme& f);
};

struct followedTheme {
  Theme from, to;
};

Theme LightTheme();
Theme DarkTheme();

}  // namespace ruvo::ui
