// The process-wide text system: fonts, styled spans, the layout cache,
// paragraph layout, caret geometry, decorations, grapheme and word
// boundaries and the two glyph atlases shared by every window.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/error.h"
#include "ruvo/internal/scene/atlas.h"
#include "ruvo/text_params.h"

namespace ruvo::text {

class engine;
class shapingKeeper;
class fontForgetter;
class System;
struct cached;

// A resolved font; one record per distinct engine font, compared by identity.
struct Font {
  float Size = 0, Ascent = 0, Descent = 0, LineGap = 0;
  void* native = nullptr;
  std::shared_ptr<const void> data;
  bool shaded = false, thin = false, thickens = false, color = false;
  float underlineTop = 0, underlineThick = 0, strikeTop = 0, strikeThick = 0;
};
using FontPtr = std::shared_ptr<const Font>;

struct FontFamily {
  std::string Name;
  bool Monospaced = false;
  bool Registered = false;
  friend bool operator==(const FontFamily&, const FontFamily&) = default;
};

// A positioned glyph. Its font is lent, not owned: the glyph store (or the
// shaped run) holding the glyph keeps a reference to every font its glyphs
// name, so copying a glyph costs no reference count.
struct Glyph {
  const text::Font* Font = nullptr;
  uint32_t ID = 0;
  float Size = 0;
  float X = 0, Y = 0;
  float Advance = 0;
  int Cluster = 0;
  int Runes = 0;
  bool RTL = false;
  bool Object = false;
};

// The glyphs of one paragraph's lines and the fonts they name: one reference
// per font, held as long as any line (or copy of a line) shares the store.
struct GlyphStore : std::vector<Glyph> {
  using std::vector<Glyph>::vector;
  std::vector<FontPtr> fonts;
  // Keeps f for the store's glyphs (once however often it is lent).
  void Keep(const FontPtr& f) {
    if (!f) return;
    for (const FontPtr& k : fonts)
      if (k == f) return;
    fonts.push_back(f);
  }
  // The reference the store holds to f; null when it holds none.
  const FontPtr& Owner(const Font* f) const {
    static const FontPtr none;
    for (const FontPtr& k : fonts)
      if (k.get() == f) return k;
    return none;
  }
};

// A slice of a glyph store shared by the lines of one paragraph.
class GlyphSlice {
 public:
  GlyphSlice() = default;
  GlyphSlice(std::shared_ptr<GlyphStore> store, size_t off, size_t len)
      : store_(std::move(store)), off_(off), len_(len) {}
  size_t size() const { return len_; }
  bool empty() const { return len_ == 0; }
  const Glyph& operator[](size_t i) const { return (*store_)[off_ + i]; }
  Glyph& operator[](size_t i) { return (*store_)[off_ + i]; }
  const Glyph* begin() const { return len_ ? store_->data() + off_ : nullptr; }
  const Glyph* end() const { return len_ ? store_->data() + off_ + len_ : nullptr; }
  Glyph* begin() { return len_ ? store_->data() + off_ : nullptr; }
  Glyph* end() { return len_ ? store_->data() + off_ + len_ : nullptr; }
  // A private copy of the slice (the line no longer shares the store), with
  // the fonts of the store.
  GlyphSlice Own() const {
    auto s = std::make_shared<GlyphStore>(begin(), end());
    if (store_) s->fonts = store_->fonts;
    return GlyphSlice(s, 0, len_);
  }
  size_t capacity() const { return len_; }
  // An owning reference to the font of a glyph of this slice, for what
  // keeps it past the slice; null for a glyph without one.
  const FontPtr& Owner(const Font* f) const {
    static const FontPtr none;
    return store_ && f ? store_->Owner(f) : none;
  }

 private:
  std::shared_ptr<GlyphStore> store_;
  size_t off_ = 0, len_ = 0;
};

struct CaretPosition {
  int Index = 0;
  uint8_t Affinity = 0;  // 0 downstream, 1 upstream
  friend bool operator==(const CaretPosition&, const CaretPosition&) = default;
};

struct caretStop {
  CaretPosition position;
  float x = 0;
  int arrival = 0;
};

struct Range {
  int Start = 0, End = 0;
  friend bool operator==(const Range&, const Range&) = default;
};

struct Rect {
  float X = 0, Y = 0, W = 0, H = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct Line {
  float X = 0, Y = 0, Width = 0, Height = 0, Baseline = 0, Ascent = 0, Descent = 0;
  int Start = 0, End = 0;
  bool RTL = false;
  GlyphSlice Glyphs;
  // Caret data, filled on first use under the owning layout's lock.
  mutable std::vector<float> carets, upstream;
  mutable std::vector<caretStop> stops;
  mutable bool stopsMade = false;
  float padding = 0;
};

struct ParamsHash {
  size_t operator()(const Params& p) const;
};

std::string EncodeSpans(const std::vector<Span>& spans);
std::vector<Span> DecodeSpans(std::string_view b);

// A laid-out text. Shared: never changed after it is handed out, except for
// the caret data that queries fill in under the layout's own lock.
class Layout {
 public:
  ruvo::text::Params Params;
  std::vector<char32_t> Runes;
  std::vector<Line> Lines;
  float Width = 0, Height = 0;
  bool Truncated = false;

  Layout() = default;
  Layout(const Layout& o);
  Layout& operator=(const Layout& o);

  // Caret x, line top and line height of rune index i.
  struct CaretBox {
    float x = 0, y = 0, h = 0;
  };
  CaretBox Caret(int i) const;
  CaretBox CaretAt(CaretPosition pos) const;
  CaretPosition PositionAt(float x, float y) const;
  CaretPosition MoveCaret(CaretPosition pos, int n) const;
  std::vector<Range> SelectionRanges(CaretPosition a, CaretPosition b) const;
  int LineAt(int i) const;
  int IndexAt(float x, float y) const;
  std::vector<Rect> Selection(int start, int end) const;
  std::vector<Rect> SelectionOn(int start, int end, bool continues) const;
  std::vector<Rect> SelectionVisual(int start, int end, bool continues) const;
  std::vector<Rect> AppendSelection(std::vector<Rect> dst, int start, int end, bool continues) const;

  // Visual caret stops of a line (computed once).
  std::vector<caretStop> visualStopsForTest(int row) const;

 private:
  friend class System;
  int lineOf(int i) const;
  int caretLine(int i, uint8_t affinity) const;
  const std::vector<float>& lineCarets(const Line& l) const;
  const std::vector<caretStop>& visualStops(int row) const;
  CaretBox caretAtLocked(CaretPosition pos) const;
  const std::vector<int>& graphemes() const;

  mutable std::mutex caretMu_;
  mutable std::vector<int> boundaries;
};
using LayoutPtr = std::shared_ptr<const Layout>;

// Grapheme boundaries and the engine's own word rule over one text.
class Boundaries {
 public:
  Boundaries();
  ~Boundaries();
  Boundaries(const Boundaries&) = delete;
  Boundaries& operator=(const Boundaries&) = delete;

  void Reset(const std::vector<char32_t>& runes);
  std::vector<int> GraphemeOffsets() const { return graphemes; }
  int NextGrapheme(int i) const;
  int PrevGrapheme(int i) const;
  int NextWord(int i) const;
  int PrevWord(int i) const;
  std::pair<int, int> WordAt(int i) const;

 private:
  struct segmenter;
  std::unique_ptr<segmenter> seg;
  const std::vector<char32_t>* runes = nullptr;
  std::vector<int> graphemes;
};

bool IsWordRune(char32_t r);
bool StandsAlone(char32_t r);
bool WordBoundary(char32_t a, char32_t b);

// Decorations.
using Decoration = uint8_t;  // 0 underline skipping ink, 1 line-through, 2 solid underline
struct LineStyle {
  float Thick = 0;
  float Offset = 0;
  bool HasOffset = false;
};
struct Stroke {
  float X0 = 0, X1 = 0, Top = 0, Bottom = 0;
  friend bool operator==(const Stroke&, const Stroke&) = default;
};

// Glyph images in the atlases.
using Shade = uint8_t;
struct GlyphImage {
  bool OK = false, Colored = false, Subpixel = false, Thin = false;
  uint16_t X = 0, Y = 0, W = 0, H = 0;
  float Left = 0, Top = 0;
  friend bool operator==(const GlyphImage&, const GlyphImage&) = default;
};

struct TextParams {
  float GammaRatios[4] = {0, 0, 0, 0};
  float Contrast = 0, SubpixelContrast = 0;
};

// Linear light of each 8-bit sRGB component (a table made at start-up).
const std::array<float, 256>& LinearTable();
// Position (1 to 16) of an ASCII code in "0123456789.,+-%$", else 0.
uint8_t NumberIndex(char32_t r);

struct atlasEntry {
  GlyphImage img;
  uint64_t used = 0;
};

struct glyphKey {
  const Font* font = nullptr;
  uint32_t id = 0, scale = 0;
  uint8_t subX = 0;
  Shade shade = 0;
  bool subpixel = false;
  uint16_t stroke = 0, shadow = 0;
  friend bool operator==(const glyphKey&, const glyphKey&) = default;
};
struct glyphKeyHash {
  size_t operator()(const glyphKey& k) const;
};
struct placeKey {
  const Font* font = nullptr;
  uint32_t scale = 0;
  bool subpixel = false;
  friend bool operator==(const placeKey&, const placeKey&) = default;
};
struct placeKeyHash {
  size_t operator()(const placeKey& k) const;
};
struct placement {
  int n = 1;
  bool round = false;
};
struct runKey {
  const Font* font = nullptr;
  std::string key;
  friend bool operator==(const runKey&, const runKey&) = default;
};
struct runKeyHash {
  size_t operator()(const runKey& k) const;
};

struct markKey {
  Style style;
  std::string text;
  bool rtl = false, space = false;
  friend bool operator==(const markKey&, const markKey&) = default;
};
struct markKeyHash {
  size_t operator()(const markKey& k) const;
};

struct styleKeyHash {
  size_t operator()(const Style& s) const;
};

struct shapedLine;
struct bitmap;
struct decoRange;

class System {
 public:
  ~System();
  System(const System&) = delete;
  System& operator=(const System&) = delete;

  void SetFontRendering(std::string a, std::string b, std::string c);
  void SetUIFamily(std::string family);
  void SetLanguage(std::string lang);
  std::string Language();
  void UseJustify();
  void UsePretty();
  void UseTabSize();
  void UseTruncateMiddle();
  base::Error RegisterFont(std::string_view data, std::string_view name);
  std::vector<FontFamily> FontFamilies();
  void Preload();
  struct MetricsResult {
    float ascent = 0, descent = 0, height = 0;
  };
  MetricsResult Metrics(const Style& s);
  uint64_t Generation();
  uint64_t LayoutsMade();

  LayoutPtr LayoutFrom(const LayoutPtr& prev, const Params& p);
  LayoutPtr Layout(const Params& p);
  LayoutPtr Shape(const Params& p);
  void ReleaseShaping();
  void EndFrame();

  // Decorations.
  std::vector<Stroke> Decorate(const LayoutPtr& l, int row, int i, int j, Decoration d, float x,
                               float y, float scale, LineStyle style);

  // Glyph runs and shared ink.
  bool JoinsGlyphs();
  bool Shares(const GlyphImage& a, float ax, float ay, const GlyphImage& b, float bx, float by);
  GlyphImage GlyphRun(const FontPtr& font, const std::vector<uint32_t>& ids,
                      const std::vector<float>& xs, Shade shade, bool subpixel, float scale);

  // Atlases.
  void BeginFrame();
  bool Full();
  void MakeRoom();
  uint64_t TransientUses();
  GlyphImage Glyph(const FontPtr& font, uint32_t id, Shade shade, bool subpixel, float scale, float x);
  // Glyph, also naming the entry that holds the answer (null when none does:
  // the atlas had no room this frame). A name stays good while neither atlas
  // nor the Generation changes; Keep marks the entries named as used in this
  // frame, as Glyph does, so a caller that remembers answers across frames
  // keeps their images from MakeRoom's eviction. Keep takes the Generation
  // and the atlases' generations the names were good in, and does nothing
  // when one has changed since.
  GlyphImage Glyph(const FontPtr& font, uint32_t id, Shade shade, bool subpixel, float scale, float x,
                   const void*& entry);
  void Keep(const std::vector<const void*>& entries, uint64_t generation, uint64_t maskAtlas, uint64_t colorAtlas);
  GlyphImage StrokeGlyph(const FontPtr& font, uint32_t id, Shade shade, bool subpixel, float scale,
                         float x, float width);
  GlyphImage ShadowGlyph(const FontPtr& font, uint32_t id, Shade shade, bool subpixel, float scale,
                         float x, float blur);
  float Origin(const FontPtr& font, bool subpixel, float scale, float x);
  // How pen positions of a font at a scale are quantised for glyph images:
  // n positions per pixel, rounded to the nearest (the last carrying into
  // the next pixel) or truncated. Glyph asks for the same image for pens
  // of one pixel fraction position.
  struct Positions {
    int n = 1;
    bool round = false;
  };
  Positions Placement(const FontPtr& font, bool subpixel, float scale);
  float Baseline(float y);
  ruvo::text::TextParams TextParams();
  struct MaskPixels {
    int w = 0, h = 0;
    std::vector<uint8_t> pix;
  };
  // The atlas image of the mask named key, drawn by draw on a miss. A mask
  // is first drawn into this frame's transient space and kept in the atlas
  // once it is asked for again in a later frame; kept asks to keep it at
  // once, for a caller that knows it will come back to it (after more than
  // the few frames a transient mask is remembered).
  GlyphImage Mask(uint64_t key, const std::function<MaskPixels()>& draw, bool kept = false);
  void Unkeep(const std::vector<uint64_t>& keys);

  std::shared_ptr<scene::Atlas> MaskAtlas, ColorAtlas;

  // The font of a style (Family, Size, Weight, Italic) as the engine
  // resolves it; none when the engine has no such font.
  FontPtr FontOf(const Style& s);

  // Counters for tests and statistics.
  uint64_t Failed();
  uint64_t Frame();
  size_t CachedLayouts();
  int64_t CachedBytes();

 private:
  System();
  friend System& SharedSystem();
  friend std::unique_ptr<System> newSystemWith(std::unique_ptr<engine> e);
  friend struct hyphens;
  friend class systemAccess;

  struct policy;
  engine& eng();
  FontPtr font(const Style& s);
  MetricsResult metricsOf(const FontPtr& f, const Style& s);
  void flushLayouts();
  void flushFonts();
  void endFrameLocked();
  void endFrameLayouts();

  // Layout cache (layout.cpp).
  void useLayout(cached* e);
  void unlink(cached* e);
  void evictOldest();
  std::unique_ptr<cached> layout(const Params& p);
  std::vector<Line> paragraph(std::vector<Line> lines, const std::vector<Span>& spans,
                              const std::vector<char32_t>& runes, int start, int end, int allowed,
                              bool more, float& y, float ascent, float descent, float height,
                              const Params& p, const Style& shapeStyle, bool& truncated);
  float markWidth(const Style& s, std::string_view text, bool rtl);
  float tabStopOf(const Style& s);
  std::vector<float>& clusterAdvances(const std::vector<char32_t>& runes, const Style& s,
                                      const std::vector<Span>& spans, bool rtl);
  std::vector<shapedLine> breakLines(const std::vector<char32_t>& runes, const Style& style,
                                     const std::vector<Span>& spans, bool rtl, float width,
                                     float indent, bool noBreak, struct hyphens* hy);
  std::vector<shapedLine> balance(std::vector<shapedLine> lines, const std::vector<char32_t>& runes,
                                  const Style& style, const std::vector<Span>& spans, bool rtl,
                                  float width, float indent, bool noBreak, struct hyphens* hy);
  std::vector<shapedLine> prettyLines(std::vector<shapedLine> lines,
                                      const std::vector<char32_t>& runes, const Style& style,
                                      const std::vector<Span>& spans, bool rtl, float width,
                                      float indent, bool noBreak, struct hyphens* hy);
  shapedLine ellipsize(const std::vector<char32_t>& runes, const std::vector<Span>& spans, int start,
                       bool rtl, float width, const Params& p, const Style& style);
  bool ellipsizeMiddle(const std::vector<char32_t>& runes, const std::vector<Span>& spans, int start,
                       bool rtl, float width, const Params& p, const Style& style, shapedLine& out);

  // Atlases (raster.cpp).
  struct placed {
    int k = 0, n = 1, carry = 0;
  };
  placed place(const FontPtr& f, bool subpixel, float scale, float x);
  GlyphImage glyph(const FontPtr& f, uint32_t id, Shade shade, bool subpixel, uint16_t stroke,
                   uint16_t shadow, float scale, float x, const void** entry = nullptr);
  GlyphImage rasterize(const FontPtr& f, uint32_t id, Shade shade, bool subpixel, float scale,
                       float frac);
  GlyphImage rasterizeFiltered(const FontPtr& f, uint32_t id, Shade shade, float scale, float frac,
                               float stroke, float blur);
  std::tuple<int, int, bool> alloc(int which, int w, int h);
  void makeRoom(int which, int64_t want, int wantW, int wantH, bool growFirst);

  std::mutex mu;
  std::unique_ptr<engine> eng_;
  // What the engine keeps between frames, found once per engine: every
  // frame's end asks it.
  const engine* keptOf = nullptr;
  shapingKeeper* keeper = nullptr;
  fontForgetter* forgetter = nullptr;
  void findKept();
  std::string uiFamily;
  std::optional<std::array<std::string, 3>> rendering;
  std::vector<FontFamily> families;
  bool listed = false;
  uint64_t familiesGen = 0;
  std::string lang;
  std::unordered_map<Style, FontPtr, styleKeyHash> fonts;
  std::unordered_map<Params, std::unique_ptr<cached>, ParamsHash> layouts;
  cached* oldest = nullptr;
  cached* newest = nullptr;
  int64_t layoutBytes = 0;
  uint64_t frame = 0;
  uint64_t made = 0;
  uint64_t gen = 0;
  std::unordered_map<glyphKey, atlasEntry, glyphKeyHash> glyphs;
  std::unordered_map<placeKey, placement, placeKeyHash> places;
  std::unordered_map<runKey, atlasEntry, runKeyHash> runs;
  std::unordered_map<uint64_t, atlasEntry> masks;
  std::unordered_map<uint64_t, GlyphImage> transient;
  std::unordered_map<uint64_t, uint64_t> recent;
  uint64_t transientUses = 0;
  bool full[2] = {false, false};
  int64_t want[2] = {0, 0};
  int wantSize[2][2] = {{0, 0}, {0, 0}};
  uint64_t failed = 0;
  std::unordered_set<glyphKey, glyphKeyHash> outGlyphs;
  std::unordered_set<runKey, runKeyHash> outRuns;
  std::unordered_set<uint64_t> outMasks;
  bool subpixel = false;
  int rooms = 0;
  std::vector<int> starts;
  std::vector<float> advances;
  std::vector<char32_t> ellipsized;
  std::unordered_map<markKey, float, markKeyHash> marks;
  bool justify = false, pretty = false, tabs = false, middle = false;
};

// The one text system of the process, created on first use.
System& SharedSystem();

}  // namespace ruvo::text
