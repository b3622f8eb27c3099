// Selectable text: a styled block is shaped once into clusters (Shape) and
// wrapped to a width into lines (Wrap); the lines answer hit tests, carets,
// selection rectangles, word and paragraph units and paint themselves with
// highlights. Offsets count code points of the block's text; geometry is in
// points relative to the layout's top-left corner.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ruvo/ui/glyphs.h"
#include "ruvo/ui/ui.h"

namespace nadro::selection {

namespace ui = ruvo::ui;

struct Style {
  std::string Font = {};
  float Size = 0;     // 0 means 13
  float Leading = 0;  // line height as a multiple of the size; 0 means 1.5
  friend bool operator==(const Style&, const Style&) = default;
};

using BlockKind = uint8_t;
inline constexpr BlockKind kCodeBlock = 1;

// An inline box standing in the text in place of one span.
struct Object {
  int Span = 0;
  float W = 0;
  float Ascent = 0, Descent = 0;
  std::shared_ptr<const ui::Bitmap> Image = nullptr;
  float ImageX = 0, ImageY = 0, ImageW = 0, ImageH = 0;
  friend bool operator==(const Object&, const Object&) = default;  // images by identity
};

struct Block {
  BlockKind Kind = 0;
  std::vector<ui::Span> Spans;
  std::vector<Object> Objects;
  // Nonzero, it names the spans: blocks of one Id have the same spans, so
  // a long block's texts need not be compared (nor even given, where a
  // cache says it holds the block; see Cache::Holds).
  uint64_t Id = 0;
  std::string Text() const;
};

// The source of glyphs and font metrics. Cluster and Runes of the glyphs
// count code points of the given string.
class Shaper {
 public:
  virtual ~Shaper() = default;
  virtual ui::FontMetrics Metrics(const ui::Font& f) = 0;
  virtual std::vector<ui::Glyph> Shape(std::string_view text, const ui::Font& f) = 0;
};

// The toolkit's Metrics and Shape.
class systemShaper final : public Shaper {
 public:
  ui::FontMetrics Metrics(const ui::Font& f) override;
  std::vector<ui::Glyph> Shape(std::string_view text, const ui::Font& f) override;
};

// What Draw paints over a code-point range.
struct Highlight {
  int A = 0, B = 0;
  ui::Color Fill;
  ui::Color Underline;
  float Thick = 0;
};

// A run of code points that wrapping never splits. Its glyphs are the range
// [g0, g0 + gn) of the shaped text's one glyph array.
struct cluster {
  int start = 0, end = 0;
  float adv = 0;
  int span = 0;
  float key = 0;
  uint32_t g0 = 0, gn = 0;
  int obj = 0;  // 1 + object index, 0 for none
  bool rtl = false, space = false, newline = false;
};

struct lineBreak {
  int at = 0;
  bool mandatory = false;
};

struct box {
  float X = 0, W = 0;
  int Start = 0, N = 0;
  bool RTL = false;
};
struct glyphRun {
  int span = 0;
  std::vector<ui::Glyph> glyphs;
};
struct spanBg {
  float X = 0, W = 0;
  ui::Color c;
};
struct placedObj {
  float X = 0;
  int obj = 0;
};

struct Line {
  int Start = 0, End = 0;
  float Y = 0, W = 0, H = 0, Base = 0;
  std::vector<box> boxes;
  std::vector<glyphRun> runs;
  std::vector<spanBg> bgs;
  std::vector<placedObj> objs;
};

class Layout;
using LayoutPtr = std::shared_ptr<const Layout>;
class Shaped;
using ShapedPtr = std::shared_ptr<const Shaped>;

// A block shaped into clusters; immutable but for the word boundaries and
// the extent, filled on first use.
class Shaped : public std::enable_shared_from_this<Shaped> {
 public:
  int Len() const { return int(runes.size()); }
  float LineHeight() const { return lineH; }
  // (minimum width, natural width).
  std::pair<float, float> Extent() const;
  LayoutPtr Wrap(float width) const;
  std::pair<int, int> WordAt(int i) const;
  std::pair<int, int> ParagraphAt(int i) const;
  BlockKind Kind() const { return kind; }
  // The runes in UTF-8, made on first use.
  const std::string& Text() const;
  // The memory it holds, itself included (the fonts its glyphs share left
  // out), as of now: the word boundaries and the text count once made.
  size_t Bytes() const;

  BlockKind kind = 0;
  Block block;
  Style given, style;
  std::u32string runes;
  std::vector<cluster> clusters;
  std::vector<ui::Glyph> glyphs;
  std::vector<int> ofRune;
  std::vector<uint8_t> grapheme;
  std::vector<lineBreak> breaks;
  std::vector<float> prefix;
  float lineH = 0, baseline = 0, ascent = 0, descent = 0;
  mutable std::optional<std::vector<int>> words;
  mutable std::optional<std::pair<float, float>> extent;
  mutable std::optional<std::string> text;

  // The glyphs of cluster k.
  std::span<const ui::Glyph> glyphsOf(size_t k) const { return {glyphs.data() + clusters[k].g0, clusters[k].gn}; }
  const Object* objectOf(const cluster& c) const {
    return c.obj > 0 ? &block.Objects[size_t(c.obj - 1)] : nullptr;
  }
};

// A shaped text wrapped to a width.
class Layout {
 public:
  ShapedPtr shaped;
  std::vector<Line> Lines;  // at least one
  float Width = 0, Height = 0;
  float wrap = 0;  // 0 or less: unwrapped

  int Len() const { return shaped->Len(); }
  // The memory the lines hold, the layout included and its shaping left
  // out.
  size_t Bytes() const;
  float LineHeight() const { return shaped->LineHeight(); }
  std::pair<float, float> Extent() const { return shaped->Extent(); }
  LayoutPtr Wrap(float width) const { return shaped->Wrap(width); }
  std::pair<int, int> WordAt(int i) const { return shaped->WordAt(i); }
  std::pair<int, int> ParagraphAt(int i) const { return shaped->ParagraphAt(i); }

  int IndexAt(float x, float y) const;
  struct CaretPos {
    float X = 0, Top = 0, H = 0;
  };
  CaretPos Caret(int i) const;
  std::vector<ui::Rect> Rects(int a, int b) const;
  // Paints at (x, y); lines outside [top, bottom] (painter coordinates) are
  // left out, underlines are not.
  void Draw(ui::Painter& p, float x, float y, ui::Color text, const std::vector<Highlight>& hl, float top,
            float bottom) const;

  // The index of the line whose rectangle starts at y (the line at a
  // rectangle's top), or the last line.
  size_t lineAtTop(float y) const;
};

ShapedPtr Shape(const Block& block, const Style& style, Shaper& shaper);

}  // namespace nadro::selection
