// The font-engine contract of the text system, the records that cross it,
// and the helpers engines share.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ruvo/internal/text/text.h"

namespace ruvo::text {

// A run holds the reference to its font that its glyphs lend.
struct shapedRun {
  FontPtr font;
  int start = 0, end = 0;
  std::vector<Glyph> glyphs;
};

// Every glyph of a line names the font of one of its runs (glyphs may move
// between the runs of their line) or one of lent: the fonts of glyphs put
// into the line from shaping of their own (a hyphen's).
struct shapedLine {
  int start = 0, end = 0;
  std::vector<shapedRun> runs;
  int mark = 0;
  std::vector<FontPtr> lent;
};

struct bitmap {
  int left = 0, top = 0, w = 0, h = 0;
  std::vector<uint8_t> pix;
  bool color = false, subpixel = false;
};

struct decoRange {
  const Layout* l = nullptr;
  const Line* line = nullptr;
  int i = 0, j = 0;
  FontPtr font;
  float x = 0, y = 0, shift = 0, scale = 1;
  Decoration d = 0;
  bool solid = false;
  float offset = 0;
  bool hasOffset = false;
};

// Every font engine offers these operations; the system calls them with its
// lock held (except the deferred family lister).
class engine {
 public:
  virtual ~engine() = default;
  virtual std::vector<FontFamily> appFamilies() = 0;
  virtual float baseline(float y) = 0;
  virtual std::vector<Stroke> decorate(const decoRange& r) = 0;
  virtual FontPtr font(const Style& s) = 0;
  virtual bitmap glyph(const FontPtr& f, uint32_t id, Shade shade, bool subpixel, float scale,
                       float subX) = 0;
  virtual bool join() = 0;
  virtual std::pair<int, bool> positions(const FontPtr& f, bool subpixel, float scale) = 0;
  virtual base::Error registerFont(std::string_view data, std::string_view name) = 0;
  virtual void resetScratch() = 0;
  virtual std::vector<shapedLine> shape(const std::vector<char32_t>& runes, const Style& style,
                                        const std::vector<Span>& spans, float width, bool rtl,
                                        bool noBreak) = 0;
  // A lister run without the system lock, or an empty function.
  virtual std::function<std::vector<FontFamily>()> systemFamilies() = 0;
  virtual std::pair<TextParams, bool> textParams() = 0;
};

// Optional capabilities.
class uiFamilySetter {
 public:
  virtual ~uiFamilySetter() = default;
  virtual void setUIFamily(const std::string& family) = 0;
};
class fontRenderer {
 public:
  virtual ~fontRenderer() = default;
  virtual void setFontRendering(const std::string& a, const std::string& b, const std::string& c) = 0;
};
class shapingKeeper {
 public:
  virtual ~shapingKeeper() = default;
  virtual void endFrame() = 0;
  virtual void releaseShaping() = 0;
};
class fontForgetter {
 public:
  virtual ~fontForgetter() = default;
  virtual int fontCount() = 0;
  virtual void forgetFonts() = 0;
  virtual void releaseFonts() = 0;
};

// Reusable shaping lists that engines embed.
struct shapeScratch {
  std::vector<Glyph> glyphs;
  std::vector<shapedRun> runs;
  std::vector<shapedLine> lines;
  void resetScratch();
};

// Native font handles of fonts no longer referenced, queued from any thread
// and released by the engine under the system lock.
class deadFonts {
 public:
  void add(void* native);
  void releaseDead(const std::function<void(void*)>& release);
  size_t pending();

 private:
  std::mutex mu_;
  std::vector<void*> list_;
};
struct nativeFonts {
  std::shared_ptr<deadFonts> dead;
  deadFonts& get() {
    if (!dead) dead = std::make_shared<deadFonts>();
    return *dead;
  }
  // A shared font whose native handle is queued here when the last
  // reference to it goes, on whatever thread that happens.
  FontPtr track(Font f) {
    get();
    std::shared_ptr<deadFonts> d = dead;
    return FontPtr(new Font(std::move(f)), [d](const Font* p) {
      if (p->native) d->add(p->native);
      delete p;
    });
  }
};

// The engine that draws nothing: every rune an empty glyph of half the size.
std::unique_ptr<engine> newStubEngine();
// Makes the platform engine, or an error when there is none.
using engineFactory = std::function<std::pair<std::unique_ptr<engine>, base::Error>()>;
void setEngineFactory(engineFactory f);

// A system of its own with the given engine (tests and benchmarks).
std::unique_ptr<System> newSystemWith(std::unique_ptr<engine> e);

std::string generic(std::string_view family);
std::vector<std::pair<uint32_t, uint32_t>> features(std::string_view list);
std::vector<std::string> familyList(std::string_view family);
int spanIndex(const std::vector<Span>& spans, int i);
const Span* spanAt(const std::vector<Span>& spans, int i);
void appendUTF16(std::u16string& units, std::vector<int>& index, const std::vector<char32_t>& runes);
bool writesHan(std::string_view lang);
bool languageShapes(const std::vector<char32_t>& runes, std::string_view lang);
std::string primaryTag(std::string_view code);

// Spans cut to the rune range [a, b) and renumbered from a.
std::vector<Span> cutSpans(const std::vector<Span>& spans, int a, int b);

// Unicode helpers.
bool isSpaceRune(char32_t r);  // any Unicode white space
bool isRTLScript(char32_t r);
bool isRTL(const char32_t* r, size_t n, bool fallback);
bool isHanKana(char32_t r);  // Han, Hiragana, Katakana, Bopomofo
bool isScript(char32_t r, int icuScript);

// Line breaking helpers (wrap.cpp).
struct hyphens {
  engine* e = nullptr;
  Style style;
  std::vector<Span> spans;
  // The hyphen's glyphs per span and the fonts they name.
  struct shaped {
    std::vector<Glyph> glyphs;
    std::vector<FontPtr> fonts;
  };
  std::unordered_map<int, shaped> glyphs;
  std::vector<bool> opps;
  bool oppsMade = false;

  bool opportunity(const std::vector<char32_t>& runes, int pos);
  const std::vector<Glyph>& at(int i);
  // Lends line the fonts of the hyphen's glyphs at i.
  void lend(int i, shapedLine& line);
  float lineWidth(int start, int end, const std::vector<shapedRun>& runs, int mark,
                  const std::vector<char32_t>& runes, int i);
  std::vector<Glyph> glyphsAt(int i, bool rtl, float x);
  shapedLine place(shapedLine line, const std::vector<char32_t>& runes, bool hyphenate, bool rtl);
};
std::pair<float, float> paddedWidth(int start, int end, const std::vector<shapedRun>& runs, int mark,
                                    const std::vector<char32_t>& runes, const std::vector<Span>& spans);
void padLine(Line& line, const std::vector<Span>& spans, int base);
void inVisualOrder(shapedLine& line, int c);
std::pair<float, bool> justifyLine(Line& line, const std::vector<char32_t>& runes, float width);
bool stretches(char32_t r);

// Boundaries helpers (word.cpp).
struct lineSegmenter;
struct lineSegmenterFree {
  void operator()(lineSegmenter* s) const;
};
using lineSegmenterPtr = std::unique_ptr<lineSegmenter, lineSegmenterFree>;
lineSegmenterPtr newLineSegmenter();
std::vector<bool>& lineBreaks(lineSegmenter* seg, std::vector<bool>& buf,
                              const std::vector<char32_t>& runes);
bool keepsWords(std::string_view code);
bool keepsAnyWords(std::string_view code, const std::vector<Span>& spans);
bool keepWordsWhole(std::vector<bool>& breaks, const std::vector<char32_t>& runes,
                    std::string_view code, const std::vector<Span>& spans);
bool wordInside(char32_t r);
bool plainWord(const std::vector<char32_t>& runes);
bool sameLines(const std::vector<shapedLine>& a, const std::vector<shapedLine>& b);

// Decoration helpers (decoration.cpp).
struct segment {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
struct interval {
  float lo = 0, hi = 0;
  friend bool operator==(const interval&, const interval&) = default;
};
bool skipsInk(char32_t r);
struct bandResult {
  bool found = false;
  double minX = 0, maxX = 0;
};
bandResult bandX(const std::vector<segment>& segs, double lo, double hi);
std::vector<interval> cut(std::vector<interval> gaps, float x0, float x1, float min);

// Atlas filters (raster.cpp).
bitmap blurBitmap(const bitmap& src, float sigma);
bitmap strokeBitmap(const bitmap& src, float r);

// Glyph runs (join.cpp).
bitmap addGlyphs(const std::vector<GlyphImage>& imgs, const std::vector<float>& xs, double floor0,
                 const scene::Atlas& mask, const scene::Atlas& color);

// Numeric fast path (numbers.cpp).
struct numberGlyph {
  FontPtr font;
  uint32_t id = 0;
  float advance = 0;
  bool known = false, usable = false;
};
struct numberPair {
  float advance = 0;
  bool known = false, usable = false;
};
using oneShaper = std::function<std::vector<shapedLine>(const std::vector<char32_t>&, const Style&)>;
struct numberFont {
  numberGlyph glyphs[16];
  numberPair pairs[16][16];
  uint64_t lines = 0, checked = 0;
  bool disagreed = false;

  const numberGlyph& glyph(int k, const Style& s, const oneShaper& shape1);
  const numberPair& pair(int a, int b, const Style& s, const oneShaper& shape1);
  std::pair<FontPtr, bool> measure(const std::vector<char32_t>& runes, const Style& s,
                                   const oneShaper& shape1, float width);
  void put(const std::vector<char32_t>& runes, Glyph* glyphs);
  std::optional<std::vector<shapedLine>> check(const std::vector<shapedLine>& fast,
                                               const std::vector<char32_t>& runes, const Style& s,
                                               const oneShaper& full);
};
bool mayBeNumber(const std::vector<char32_t>& runes, const Style& s, const std::vector<Span>& spans,
                 bool rtl);
bool sameNumber(const std::vector<shapedLine>& a, const std::vector<shapedLine>& b);

// Test access to a system's internals.
class systemAccess {
 public:
  explicit systemAccess(System& s) : s_(s) {}
  std::mutex& mu() { return s_.mu; }
  engine* eng() { return s_.eng_.get(); }
  size_t fontCacheSize() { return s_.fonts.size(); }
  size_t glyphCacheSize() { return s_.glyphs.size(); }
  size_t marksSize() { return s_.marks.size(); }
  size_t placesSize() { return s_.places.size(); }
  size_t runsSize() { return s_.runs.size(); }
  FontPtr font(const Style& st) {
    std::lock_guard<std::mutex> g(s_.mu);
    return s_.font(st);
  }
  std::vector<shapedLine> breakLines(const std::vector<char32_t>& runes, const Style& style,
                                     const std::vector<Span>& spans, bool rtl, float width,
                                     float indent, bool noBreak, hyphens* hy) {
    std::lock_guard<std::mutex> g(s_.mu);
    return s_.breakLines(runes, style, spans, rtl, width, indent, noBreak, hy);
  }
  uint64_t frame() { return s_.frame; }

 private:
  System& s_;
};

}  // namespace ruvo::text
