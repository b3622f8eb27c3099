// Turning one screen row into cached draw records: merged background spans,
// shaped glyph runs placed in the cell grid, decorations and cells drawn as
// shapes, with the colour rules of a cell (palette, inverse, faint,
// invisible, minimum contrast) and bounded caches of shaped runs and of
// runs placed on their columns.
#pragma once

#include <array>
#include <memory>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "ruvo/plugins/terminal/internal/vt/render.h"
#include "ruvo/plugins/terminal/holder.h"
#include "ruvo/plugins/terminal/links.h"
#include "ruvo/plugins/terminal/terminal.h"
#include "ruvo/ui/scrollbar.h"
#include "ruvo/ui/theme.h"
#include "ruvo/ui/color.h"
#include "ruvo/ui/glyphs.h"

namespace ruvo::plugins::terminal {

struct bgSpan {
  int x0 = 0, x1 = 0;  // first column, end column (exclusive)
  ui::Color c;
  bool cursor = false;  // started by an inverse cell and never extended
  bool operator==(const bgSpan&) const = default;
};

// Glyphs shaped and placed on their columns: what a run of cells draws,
// whatever its colour.
struct placedRun {
  std::vector<ui::Glyph> glyphs;  // X relative to the grid's left edge, points
  std::vector<uint16_t> cols;     // the column of each glyph's cluster
  float dy = 0;                   // added to the baseline, points
};

// A run of one colour, its placed glyphs shared with the view's cache of
// placed runs (and with every row drawing the same cells at the same
// columns).
struct glyphRun {
  std::shared_ptr<const placedRun> placed;
  ui::Color c;
  const std::vector<ui::Glyph>& glyphs() const { return placed->glyphs; }
  const std::vector<uint16_t>& cols() const { return placed->cols; }
  float dy() const { return placed->dy; }
};

inline constexpr int DASHED = 5;
inline constexpr int decoStrike = 10, decoOverline = 11;

struct deco {
  int x0 = 0, x1 = 0;
  int kind = 0;  // underline style 1..5, decoStrike, decoOverline
  ui::Color c;
  bool operator==(const deco&) const = default;
};

struct boxCell {
  int x = 0;
  char32_t r = 0;
  ui::Color c;
  bool operator==(const boxCell&) const = default;
};

// One viewport row ready to draw.
struct rowCache {
  bool ok = false;
  std::vector<bgSpan> bgs;
  std::vector<glyphRun> runs;
  std::vector<deco> decos;
  std::vector<boxCell> boxes;
  std::vector<holderRun> holders;
  int selA = 0, selB = 0;
  bool sel = false;
  std::vector<uint16_t> wide;
  bool filled = false;
  std::string key;
  uint64_t hash = 0;

  // Empties the record; the lists keep their storage for the next build.
  void reset();
};

// A cell style resolved for drawing.
struct resolved {
  ui::Color fg, bg, ul, shapeFg;
  bool hasBg = false, hasUl = false;
  int variant = 0;  // bit 0 bold, bit 1 italic
  bool inverse = false, invisible = false;
  int underline = 0;
  bool strike = false, overline = false;
};

// The relative luminance of an sRGB colour, and the contrast ratio of two.
double luminance(ui::Color c);
double contrastRatio(ui::Color a, ui::Color b);

// fg, mixed towards black or white just enough to reach the ratio against
// bg (eight bisection steps); unchanged when it already does.
ui::Color contrasted(float minimum, ui::Color fg, ui::Color bg);

// The placed runs of one run of cells (a squeezed glyph starts another),
// keyed by the cells' code points, columns and widths and the variant.
using placedRuns = std::vector<std::shared_ptr<const placedRun>>;

// The cache of placed runs, least recently used evicted first, bounded by
// the glyphs it holds (an entry of none counts as one).
class placedLru {
 public:
  explicit placedLru(size_t capGlyphs) : cap_(capGlyphs) {}
  // The runs of key (now the most recently used), or null.
  const placedRuns* get(const std::string& key);
  // Adds key, evicting the least recently used entries while over the cap;
  // the newest entry always stays.
  const placedRuns& put(const std::string& key, placedRuns runs);
  size_t size() const { return m_.size(); }
  size_t glyphs() const { return glyphs_; }
  void clear();

 private:
  struct entry {
    std::string k;
    placedRuns runs;
    size_t glyphs = 0;
  };
  size_t cap_, glyphs_ = 0;
  std::list<entry> list_;  // most recently used first
  std::unordered_map<std::string_view, std::list<entry>::iterator> m_;
};

// The cache of shaped runs, least recently used evicted first.
class lru {
 public:
  explicit lru(size_t cap = 4096) : cap_(cap) {}
  // The cached glyphs of key (now the most recently used), or null.
  const std::vector<ui::Glyph>* get(const std::string& key);
  // Adds key, evicting the least recently used entry when full.
  const std::vector<ui::Glyph>& put(const std::string& key, std::vector<ui::Glyph> g);
  size_t size() const { return m_.size(); }
  void clear();

 private:
  struct lruEntry {
    std::string k;
    std::vector<ui::Glyph> g;
  };
  size_t cap_;
  std::list<lruEntry> list_;  // most recently used first
  std::unordered_map<std::string_view, std::list<lruEntry>::iterator> m_;
};

// A cursor as drawn: its rectangle in points, whether it is filled under
// the text, and its colours.
struct cursorBox {
  ui::Rect r;
  bool solid = false;
  ui::Color c, text;
  int col = 0;
};

namespace vt {
class KeyEncoder;
class MouseEncoder;
class Gesture;
}

// A key press waiting for its text (deferred), consumed by a hook or a
// binding (taken), or already sent with its own text (sent).
struct pendingKey {
  int32_t key = 0;
  uint32_t unshifted = 0;
  Modifiers mods = 0;
  bool repeat = false, taken = false, sent = false;
};

// An image placement drawn this frame: the source rectangle in image
// pixels, the destination in device pixels from the grid's corner.
struct shownImage {
  std::shared_ptr<ui::Bitmap> bmp;
  ui::Rect src;
  float x = 0, y = 0, w = 0, h = 0;
  int32_t z = 0;
  int layer = 0;
};
struct cachedImage {
  uint64_t gen = 0;
  std::shared_ptr<ui::Bitmap> bmp;
  bool seen = false;
};

// The painter's state of one session's view.
struct view {
  view();
  ~view();
  view(view&&) noexcept;
  view& operator=(view&&) noexcept;
  // The session painted (not owned; the session outlives its view).
  Terminal* t = nullptr;
  ui::Services services;
  std::shared_ptr<const Theme> theme;
  std::array<float, 2> size{};
  fontKey font;
  std::array<ui::Font, 4> fonts;  // regular, bold, italic, bold italic
  float scale = 1;
  int cellW = 1, cellH = 1, baseline = 0, fitW = 1;
  int ox = 0, oy = 0;
  int cols = 1, rows = 1;
  vt::Colors colors;
  float contrast = 1;
  vt::CursorState cursor;
  std::array<uint64_t, 3> scrollbar{};
  std::vector<rowCache> lines;
  lru shaped{4096};
  // Runs placed on the grid of the current font and cell; emptied with
  // shaped. About four full screens of 200 columns by 70 rows.
  placedLru placed{1 << 16};
  std::vector<rowCache> spare;
  std::vector<bool> taken;
  std::string key;
  std::vector<uint16_t> keyStyles;
  std::vector<uint32_t> graphemes;
  std::string preedit;
  bool focused = false;
  base::Clock::time_point blinkStart{};
  base::Timer blink;
  bool inView = false, barHover = false, barHeld = false;
  ui::ScrollbarStyle barStyle;
  std::vector<linkSpan> hover;
  // The grid geometry of the last paint, written under the session lock:
  // HoveredLink reads it from other threads, while layout writes the fields
  // above without the lock.
  struct {
    float scale = 0;
    int cellW = 0, cellH = 0, ox = 0, oy = 0;
  } shownGrid;
  bool ticking = false;
  std::vector<matchSpan> matches;
  std::vector<vt::Selection> matchBuf;

  // The element's draw callback: lays the grid out for the rectangle
  // (points), brings the row cache up to the session's screen and draws it.
  void paint(ui::Painter& p, ui::Rect r);
  // Draws the frame from the cached state at time now.
  void draw(ui::Painter& p, ui::Rect r, base::Clock::time_point now);
  // Arms the blink timer: the session repaints after d.
  void blinkIn(base::Clock::duration d);
  // The cursor of this frame, or none (hidden, blinked off, composing).
  std::optional<cursorBox> cursorRect(float gx, float gy, float cw, float ch, base::Clock::time_point now) const;
  void drawText(ui::Painter& p, const rowCache& row, float gx, float top, float cw, float ch, ui::Color over) const;
  void drawDeco(ui::Painter& p, float gx, float top, float cw, int x0, int x1, int kind, ui::Color c) const;
  void drawPreedit(ui::Painter& p, float gx, float gy, float cw, float ch);
  void drawScrollbar(ui::Painter& p, ui::Rect r) const;
  void extendPadding(ui::Painter& p, ui::Rect r, float gx, float gy, float cw, float ch) const;
  // The search highlight and its text colour, for the current match or not.
  std::pair<ui::Color, ui::Color> searchColors(bool selected) const;
  // The element's side (view.cpp).
  std::string lang;
  std::shared_ptr<const Theme> applied;
  std::unique_ptr<vt::KeyEncoder> keys;
  std::optional<pendingKey> pending;
  int64_t preeditCaret = 0;
  std::array<int, 2> caretCell{};
  ui::Cursor pointerAt = ui::Cursor::IBeam;
  bool tracking = false;
  int modeShape = 8, modeOSC = 0;
  terminal::SearchStatus searched;
  bool bound = false;
  std::unique_ptr<vt::MouseEncoder> mouse;
  std::unique_ptr<vt::Gesture> gesture;
  bool selecting = false, reporting = false, extending = false;
  std::array<float, 2> pointer{};
  std::string copying;
  RightClickAction rightClick = 0;
  bool rightClickSet = false;
  float scrolled = 0, zoomed = 0;
  bool scrollZoom = false;

  // Pointer input (view.cpp): presses, releases and moves; the program's
  // mouse reports; the wheel.
  bool pointerEvent(const ui::InputEvent& e);
  bool report(const ui::InputEvent& e);
  bool scroll(const ui::InputEvent& e);
  void autoscroll();
  // The scrollbar along the right edge (session lock held).
  bool overBar = false;
  float barGrab = 0;
  bool overScrollbar(float x, float y) const;
  bool scrollbarEvent(const ui::InputEvent& e);
  void dragScrollbar(float y);
  // The toolkit geometry of the bar for the emulator's scrollbar.
  ui::Scrollbar barGeometry(const vt::Scrollbar& sb) const;
  // The cell under a point (points, element-relative), clamped to the grid.
  std::pair<int, int> cellAt(float x, float y) const;

  // The per-frame bookkeeping of the element.
  void build(ui::Context& c, ui::Element& e);
  // Frees the library handles and stops the blink timer.
  void release();
  // The pointer shape for the program's mouse state and the modifiers.
  ui::Cursor pointerShape(const vt::Terminal& term, Modifiers mods);
  // Keyboard input (consumed or not).
  bool input(const ui::InputEvent& e);
  bool keyDown(const ui::InputEvent& e);
  bool keyUp(const ui::InputEvent& e);
  void typed(const std::string& text);
  void sendKey(int action, int32_t key, Modifiers mods, Modifiers consumed, const std::string& text,
               uint32_t unshifted, bool composing);
  bool encodeKey(int action, int32_t key, Modifiers mods, Modifiers consumed, const std::string& text,
                 uint32_t unshifted, bool composing, bool scroll);
  void sendText(const std::string& text);
  bool perform(Action a, bool performable);
  bool copy(bool clearAfter);
  bool paste();
  void clearSelection();
  void selectAll();
  void zoom(int64_t steps, bool reset);
  bool scrollBack(Action a);
  bool clearScreen();
  // The time now on the session's clock.
  base::Clock::time_point now() const;

  // The context menu: Copy, Paste, Select All, Clear.
  void menu(ui::Menu& m);
  ui::MenuItem& menuItem(ui::Menu& m, const std::string& label, Action a);

  // Links under the pointer (view.cpp); the emulator's lock is held.
  std::string hoverLink, opening;
  bool hoverPath = false, openingPath = false, linkPress = false;
  std::vector<linkRow> linkText;
  struct {
    uint64_t changes = 0;
    vt::Scrollbar bar;
    bool ok = false;
  } linkState;
  struct foundLink {
    std::vector<linkSpan> spans;
    std::string target;
    bool path = false;
  };
  foundLink linkUnder(Modifiers mods, float x, float y);
  foundLink linkAt(int col, int row);
  const std::vector<linkRow>& linkRows();
  std::string hyperlinkAt(int col, int row) const;
  linkSpan hyperlinkRun(const std::string& target, int col, int row, int first, int end) const;
  std::vector<linkSpan> hyperlinkSpans(const std::string& target, int col, int row);
  // Opens the link taken by a click, after the event.
  void open(const std::string& target, bool path);

  // Clipboard reads of the program waiting for the user (view.cpp).
  std::shared_ptr<clipboardRequest> clipPrompt;
  bool clipOpen = false;
  void answerReads(ui::Context& c);
  bool answerRead(ui::Context& c, const std::shared_ptr<clipboardRequest>& r);
  int readAnswer(const std::shared_ptr<clipboardRequest>& r) const;
  void finishRead(const std::shared_ptr<clipboardRequest>& r, bool allow);
  std::string readMessage(const clipboardRequest& r) const;

  std::vector<shownImage> images;
  std::map<uint32_t, cachedImage> bitmaps;
  // Placements shown through placeholder cells, by image id.
  std::map<uint32_t, std::vector<virtualImage>> virtuals;
  // Rebuilds images from the library's placements (session and render
  // locks held, output not held).
  void readImages(const vt::Terminal& term);
  // The bitmap of an image, made again when its generation changed.
  std::shared_ptr<ui::Bitmap> bitmap(const vt::Terminal& term, uint32_t id);
  void drawImages(ui::Painter& p, int layer, float gx, float gy);
  // Draws the placeholder runs of every cached row for a layer.
  void drawHolders(ui::Painter& p, int layer, float gx, float gy);

  // Options read under the session lock for this paint.
  bool transparent = false;
  PaddingColor paddingColor = 0;

  // Shapes a text with a font; ui::Shape unless a test replaces it.
  std::function<std::vector<ui::Glyph>(std::string_view, const ui::Font&)> shaper;

  // Font metrics; ui::Font::Metrics unless a test replaces it.
  std::function<ui::FontMetrics(const ui::Font&)> metrics;

  // Works out the fonts, cell geometry, padding and grid for a rectangle
  // (points) at a scale from the font option (zoomed size already in) and
  // the padding option. A new font key empties the caches.
  void layout(float width, float height, float s, const Font& option, Padding padding);

  // Brings the row cache up to the render state after its update: drops
  // every row when the colours, the contrast or the row count changed,
  // rebuilds what changed, and marks the render state clean; whether any
  // row was rebuilt or moved.
  bool syncRows(vt::RenderState& rs, float minimumContrast);
  // Rebuilds or moves rows into place; whether anything changed.
  bool updateRows(vt::RenderState& rs, bool full, int ncols, int nrows);
  // The index of an untaken previous row with this key, or -1.
  int sameRow(const std::vector<rowCache>& prev, int i, uint64_t h, const std::string& k) const;
  // The bytes that describe everything the row draws, into key.
  void rowKey(const vt::RenderState& rs, const std::vector<vt::Cell>& cells, int ncols);
  // Rows built since the view was made (rows moved or kept not counted).
  uint64_t rowsBuilt = 0;

  // Fills r from the render state positioned at the row.
  void buildRow(rowCache& r, const vt::RenderState& rs, const std::vector<vt::Cell>& cells, int ncols);
  resolved resolve(const vt::Style& st) const;
  void shapeRun(rowCache& r, const std::vector<char32_t>& cps, const std::vector<uint16_t>& cols,
                const std::vector<uint8_t>& widths, int variant, ui::Color c);
  const std::vector<ui::Glyph>& shape(const char32_t* cps, size_t n, int variant, float factor);
  // Shapes the first n cells of a run and places their glyphs on their
  // columns: one placed run, and another wherever a squeezed glyph moves
  // the baseline.
  placedRuns place(const std::vector<char32_t>& cps, const std::vector<uint16_t>& cols,
                   const std::vector<uint8_t>& widths, size_t n, int variant);

 private:
  ui::Color color(const vt::Color& c, ui::Color def) const;
  std::string shapeKey_, placedKey_;
  std::vector<ui::Glyph> runCopy_, groupGlyphs_;
  std::vector<std::pair<uint16_t, resolved>> styles_;
  std::vector<char32_t> runCps_;
  std::vector<uint16_t> runCols_;
  std::vector<uint8_t> runWidths_;
};

}  // namespace ruvo::plugins::terminal
