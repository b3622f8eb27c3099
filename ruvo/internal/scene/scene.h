// Scene: one frame's display list, drawn by every renderer.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "ruvo/internal/scene/affine.h"
#include "ruvo/internal/scene/geom.h"
#include "ruvo/internal/scene/image.h"

namespace ruvo::scene {

class Atlas;

// A gradient stop.
struct Stop {
  struct Color Color;
  float At = 0;
  friend bool operator==(const Stop&, const Stop&) = default;
};

// The most stops an op or clip reads.
inline constexpr int kMaxStops = 32;

// The stops [r0, r1) of a list, at most 32; nothing for an invalid range.
std::span<const Stop> StopRange(std::span<const Stop> stops, int32_t r0, int32_t r1);

// Text coverage parameters of a frame.
struct TextParams {
  std::array<float, 4> GammaRatios{};
  float Contrast = 0;
  float SubpixelContrast = 0;
  friend bool operator==(const TextParams&, const TextParams&) = default;
};

enum WideSet : uint8_t { WideColor = 1, WideColor2 = 2, WideBorder = 4 };

// Float colours of one op for wide-gamut targets.
struct WideColors {
  std::array<float, 4> Color{}, Color2{}, Border{};
  uint8_t Set = 0;
  friend bool operator==(const WideColors&, const WideColors&) = default;
};

// One placed glyph image.
struct Glyph {
  Affine Transform;
  float X = 0, Y = 0, W = 0, H = 0;
  uint16_t U = 0, V = 0, UW = 0, VH = 0;
  struct Color Color;
  uint16_t Wide = 0;
  bool Colored = false;
  bool Subpixel = false;
  bool Thin = false;
  friend bool operator==(const Glyph&, const Glyph&) = default;
};

enum Kind : uint8_t {
  KindFill = 0,
  KindShadow = 1,
  KindGlyphs = 2,
  KindImage = 3,
  KindPushClip = 4,
  KindPopClip = 5,
  KindEffect = 6,
  KindHole = 7,
  KindSpinner = 8,
  KindPulse = 9,
};

enum Paint : uint8_t {
  PaintSolid = 0,
  PaintLinear = 1,
  PaintLinearOklab = 2,
  PaintStripes = 3,
  PaintStops = 4,
  PaintStopsOklab = 5,
  PaintConic = 6,
  PaintConicOklab = 7,
  PaintRadial = 8,
  PaintRadialOklab = 9,
};

// Modes 4 to 9 read the op's stops.
inline bool HasStops(uint8_t p) { return p >= PaintStops && p <= PaintRadialOklab; }

// One drawing operation; a plain record copied by value.
struct Op {
  uint8_t Kind = KindFill;
  struct Rect Rect;
  Affine Transform;
  std::array<float, 4> Radii{};
  bool Continuous = false;
  struct Color Color;
  uint8_t Paint = PaintSolid;
  struct Color Color2;
  uint16_t Wide = 0;
  std::array<float, 4> Gradient{};
  std::array<float, 4> Border{};
  struct Color BorderColor;
  bool Dashed = false;
  bool BorderPaint = false;
  bool Inset = false;
  float Blur = 0;
  struct Rect Cast;
  std::array<float, 4> CastRadii{};
  int32_t Start = 0, End = 0;
  std::array<int32_t, 2> Stops{};
  std::shared_ptr<struct Image> Image;
  struct Rect Src;
  bool Grayscale = false;
  bool Pixelated = false;
  float Opacity = 0;
};

// The frame's display list.
struct Scene {
  int64_t Width = 0, Height = 0;
  float Scale = 1;
  float Zoom = 1;
  Color Clear;
  struct Color Background;
  std::vector<Op> Ops;
  std::vector<Glyph> Glyphs;
  std::vector<Stop> Stops;
  std::vector<EffectOp> Effects;
  std::vector<uint32_t> Words;
  std::vector<WideColors> Wide;  // at most 65535 entries
  TextParams Text;
  std::shared_ptr<Atlas> MaskAtlas, ColorAtlas;
  std::vector<std::shared_ptr<struct Image>> Canvases;
  IntPoint Drawn;
  // A scene made from the one before it by making some ops again in their
  // places: Serial names this scene (0: unnamed), Follows the scene it was
  // made from, and Remade the ranges [from, to) of the ops made again, in
  // order. Every other op is as it was there, and so is every entry of the
  // lists that it names: the lists only grew. Follows 0 promises nothing.
  uint64_t Serial = 0, Follows = 0;
  std::vector<std::array<int32_t, 2>> Remade;

  // Starts a frame: size and clear colour, Drawn (0, 0), every list emptied
  // (storage kept), Serial and Follows 0; Scale, Zoom, Background, Text and
  // the atlases stay.
  void Reset(int64_t width, int64_t height, struct Color clear);

  // Calls f once per canvas image the frame depends on, nested canvases
  // before the canvas that holds them.
  void EachCanvas(const std::function<void(const std::shared_ptr<struct Image>&)>& f) const;
  // f for the canvas image of every image op, then the canvases among the
  // images of every effect op.
  void eachShown(const std::function<void(const std::shared_ptr<struct Image>&)>& f) const;

  // BackdropOf limited to the Drawn size when that is not (0, 0).
  Backdrop BackdropOf(int64_t w, int64_t h, const struct Rect& r, float blur) const;
  Backdrop EffectBackdrop(const EffectOp& e, int64_t w, int64_t h, const struct Rect& r) const;

  // The glyphs [start, end) when that range lies in the list, else nothing.
  std::span<const Glyph> GlyphRange(int32_t start, int32_t end) const;
  // The wide colours of a 1-based index, or null.
  const WideColors* WideAt(uint16_t index) const;
};

// A Serial for a new scene: never 0, never given out before in this process.
uint64_t NewSerial();

bool HasBorder(const Op& op);
// The radii unchanged, or all four negated for continuous corners.
std::array<float, 4> Corners(const std::array<float, 4>& radii, bool continuous);
std::array<float, 4> FitRadii(const Rect& rect, const std::array<float, 4>& radii);
std::pair<Rect, std::array<float, 4>> InnerRadii(const Rect& rect, const std::array<float, 4>& radii,
                                                 const std::array<float, 4>& border);
float TextCoverage(float a, float contrast, float boost, const std::array<float, 3>& c,
                   const std::array<float, 4>& g);
std::array<float, 3> SubpixelCoverage(float contrast, float boost, const std::array<float, 3>& cov,
                                      const std::array<float, 3>& c, const std::array<float, 4>& g);
float PulseOpacity(float t, float low);
float easeInOut(float x);

// Oklab of an 8-bit colour in 32-bit arithmetic (alpha ignored).
std::array<float, 3> Oklab(Color c);
float toLinear(float x);

}  // namespace ruvo::scene
