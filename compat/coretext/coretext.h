// The font and typesetting core under our CoreText layer: faces found with
// fontconfig or read from font data with FreeType, shaping with HarfBuzz,
// bidirectional order and line-break opportunities with ICU, glyph
// bounds, outlines and images. Geometry is in points at the font's size
// with y upwards, as the CoreText calls answer it.
//
// Not thread-safe: the text system calls the layer under its one lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace compat::coretext {

// Starts FreeType and fontconfig once per process; the empty string on
// success, else what failed. Later calls give the first answer.
std::string Start();
// Tests: makes the next start-up fail at "freetype" or "fontconfig", as
// if that library could not start, and forgets an earlier start-up.
void FailStartForTest(std::string_view library);

// Symbolic trait bits.
inline constexpr uint32_t kItalicTrait = 1u << 0;
inline constexpr uint32_t kBoldTrait = 1u << 1;
inline constexpr uint32_t kMonoSpaceTrait = 1u << 10;
inline constexpr uint32_t kColorGlyphsTrait = 1u << 13;

// The platform's weight trait (-1..1) of a CSS/OpenType weight (100..900),
// and back.
double WeightTrait(double cssWeight);
double CSSWeight(double weightTrait);

struct Face;
using FacePtr = std::shared_ptr<const Face>;

// One face of a font file or of font data in memory.
struct Face {
  std::string family, style, path;
  int index = 0;
  double weight = 0;  // weight trait
  bool italic = false, mono = false, color = false;
  unsigned upem = 1000;
  std::shared_ptr<const std::string> data;  // font data read from memory
  struct native;
  std::shared_ptr<native> n;
  uint32_t Traits() const;
  bool Covers(char32_t r) const;
  ~Face();
};

// Opens face `index` of a font file (cached per path and index).
FacePtr FaceAt(const std::string& path, int index);
// The face fontconfig gives for a PostScript (or family) name; another
// font when none bears it, null when fontconfig has none at all.
FacePtr FaceNamed(const std::string& name);
// The face's PostScript name; empty when it has none.
std::string PostScriptName(const Face& f);
// The glyph of a character in the face; 0 when it has none.
uint32_t GlyphOf(const Face& f, char32_t c);

struct Descriptor;
using DescPtr = std::shared_ptr<const Descriptor>;

// Font attributes: a family and traits to match, or a face already found;
// a cascade list and OpenType feature settings.
struct Descriptor {
  std::string family;
  std::optional<double> weight;      // weight trait
  std::optional<uint32_t> symbolic;  // symbolic traits
  FacePtr face;
  std::vector<DescPtr> cascade;
  std::optional<std::vector<std::pair<uint32_t, int64_t>>> features;
};

// The face fontconfig gives for the descriptor's family and traits, or
// null; with keepFamily the match must carry the asked family name
// (compared without case).
DescPtr MatchDescriptor(const Descriptor& d, bool keepFamily);
// One descriptor per face of font data (every face of a collection); empty
// when the data is no font FreeType reads.
std::vector<DescPtr> DescriptorsFromData(std::string_view data);
// The installed family names, sorted and without repeats.
std::vector<std::string> FamilyNames();

struct Rect {
  double x = 0, y = 0, w = 0, h = 0;
};
struct Matrix {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
};
struct PathElement {
  int kind = 0;  // 0 move, 1 line, 2 quadratic, 3 cubic, 4 close
  double pts[6] = {0, 0, 0, 0, 0, 0};
};

class Font;
using FontPtr = std::shared_ptr<const Font>;

class Font {
 public:
  FacePtr face;
  double size = 12;
  Matrix matrix;
  std::vector<DescPtr> cascade;
  std::vector<std::pair<uint32_t, int64_t>> features;

  double Ascent() const;
  double Descent() const;
  double Leading() const;
  double UnderlinePosition() const;
  double UnderlineThickness() const;
  double XHeight() const;
  unsigned UnitsPerEm() const { return face->upem; }
  uint32_t Traits() const { return face->Traits(); }
  // The raw bytes of an SFNT table, or empty.
  std::string Table(uint32_t tag) const;
  // Glyph id of a character in this face, 0 when it has none.
  uint32_t GlyphFor(char32_t r) const;
  // Ink box of a glyph, y upwards; zero size when it has no ink.
  Rect Bounds(uint32_t glyph) const;
  // The outline of a glyph; empty when it has none.
  std::vector<PathElement> Path(uint32_t glyph) const;
  // Equal fonts: same face, size, matrix, cascade and features.
  bool Equal(const Font& o) const;
  size_t Hash() const;
  // Points per font unit.
  double Scale() const { return size / double(face->upem); }
};

// A font of a descriptor at a size (0: 12), with an optional matrix; null
// when no face matches.
FontPtr CreateFont(const Descriptor& d, double size, const Matrix* m);
// The user-interface font (sans-serif) or the monospaced one at a weight
// trait.
FontPtr SystemFont(double size, double weight, bool mono);
// A copy whose symbolic traits (within mask) become value: the same family's
// face with those traits, or null when there is none.
FontPtr CopyWithSymbolicTraits(const FontPtr& f, double size, const Matrix* m, uint32_t value,
                               uint32_t mask);
// A copy with a new size (0: the same), matrix and added attributes (cascade
// list, features).
FontPtr CopyWithAttributes(const FontPtr& f, double size, const Matrix* m, const Descriptor* d);

// A face that draws r: for emoji shown as emoji a colour face first; then
// the font's own, its cascade list, and the installed face fontconfig
// finds; null when none does. With made, a font equal to one made there
// by an earlier call is taken from it, and a new one is added to it.
FontPtr FallbackFor(const FontPtr& f, char32_t r, bool emoji, std::vector<FontPtr>* made = nullptr);

// ---- typesetting ----

// Attributes of a range of the text.
struct Attrs {
  FontPtr font;  // null: the user-interface font at 12 points
  double tracking = 0;
  bool kernOff = false;
  std::string lang;
  // An inline object: one glyph per character of this width.
  bool object = false;
  double objWidth = 0, objAscent = 0, objDescent = 0;
  // The caller's own index of these attributes.
  int source = 0;
};
struct AttrRange {
  long start = 0, len = 0;
  Attrs attrs;
};
struct ParaStyle {
  bool rtl = false;
  double tabInterval = 0;  // 0: the default of 28 points
};

// An allocator whose containers leave elements made without a value
// uninitialised: arrays sized only to be filled whole at once then grow
// without first being zeroed.
template <class T>
struct UninitAllocator : std::allocator<T> {
  UninitAllocator() noexcept = default;
  template <class U>
  UninitAllocator(const UninitAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... A>
  void construct(U* p, A&&... a) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
  }
};

struct Run {
  FontPtr font;
  int source = 0;
  long start = 0, len = 0;
  bool rtl = false;
  std::vector<uint16_t> glyphs;
  struct Point {
    double x, y;
    bool operator==(const Point&) const = default;
  };
  std::vector<Point, UninitAllocator<Point>> positions;
  struct Size {
    double width, height;  // height is always 0
    bool operator==(const Size&) const = default;
  };
  std::vector<Size, UninitAllocator<Size>> advances;
  std::vector<long> indices;
};
struct Line {
  long start = 0, len = 0;
  std::vector<Run> runs;  // in visual order
  double width = 0;
};

class Typesetter {
 public:
  Typesetter(std::u16string text, std::vector<AttrRange> ranges, ParaStyle para);
  ~Typesetter();
  Typesetter(const Typesetter&) = delete;
  Typesetter& operator=(const Typesetter&) = delete;

  // UTF-16 units from start that fill at most width on one line, ending at
  // a line-break opportunity when one fits (at least one character).
  long SuggestLineBreak(long start, double width);
  // The line of the given UTF-16 range, runs in visual order; null when the
  // range is outside the text.
  std::shared_ptr<const Line> CreateLine(long start, long len);
  const std::u16string& Text() const { return text_; }

  struct item;
  struct impl;

 private:
  std::u16string text_;
  std::unique_ptr<impl> p_;
};

// ---- glyph images ----

// A bitmap the caller owns: 1 byte of coverage per pixel, or 4 bytes of
// premultiplied R, G, B, A; rows top down.
struct Canvas {
  uint8_t* pix = nullptr;
  int w = 0, h = 0, stride = 0;
  bool rgba = false;
};
// Draws glyphs with their origins at (x, y) in points (y up from the
// canvas's bottom edge), scaled by scale pixels per point, in the given
// colour (0..1 each; coverage canvases take only the alpha).
void DrawGlyphs(const Font& f, const uint16_t* glyphs, const std::pair<double, double>* pos,
                size_t n, double scale, Canvas& c, const double rgba[4]);

}  // namespace compat::coretext
