/*
 * Turns terminal rows into cached drawing records of backgrounds, decorations, box characters and
 * placed glyphs. layout derives the cell grid from the font, and glyph placement depends on those
 * sizes. syncRows then takes over colours and contrast and has updateRows reuse each record that
 * still fits, building the others. buildRow resolves styles and passes stretches of text through
 * shapeRun, place and shape, which keep their results in LRU caches. A font change empties those
 * caches and the rows; a colour or contrast change drops only the rows, because cached glyphs
 * carry no colour.
 */
#include "ruvo/plugins/terminal/row.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "base/utf/utf.h"
#include "ruvo/plugins/terminal/box.h"

namespace ruvo::plugins::terminal {

void rowCache::reset() {
  // The old key and hash stay in the record, but sameRow ignores them while ok is false.
  ok = false;
  bgs.clear();
  runs.clear();
  decos.clear();
  boxes.clear();
  holders.clear();
  selA = selB = 0;
  sel = false;
  wide.clear();
  filled = false;
}

namespace {

const std::array<double, 256>& linear() {
  static const std::array<double, 256> t = [] {
    std::array<double, 256> a{};
    for (int i = 0; i < 256; i++) {
      double c = i / 255.0;
      // The sRGB decoding curve: linear near black, a power above it. Level 10 (0.039) takes the
      // linear branch and level 11 (0.043) the power one.
      a[i] = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    }
    return a;
  }();
  return t;
}

// The order of the arguments does not matter. Black and white give 1.05 / 0.05 = 21, the largest
// ratio, and equal colours give 1.
double ratioOf(double a, double b) { return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05); }

ui::Color rgb(vt::RGB c) { return ui::RGB(c.R, c.G, c.B); }

}  // namespace

double luminance(ui::Color c) {
  const auto& l = linear();
  // The weights add up to 1, so the result lies between 0 and 1. Alpha plays no part.
  return 0.2126 * l[c.R] + 0.7152 * l[c.G] + 0.0722 * l[c.B];
}

double contrastRatio(ui::Color a, ui::Color b) { return ratioOf(luminance(a), luminance(b)); }

ui::Color contrasted(float minimum, ui::Color fg, ui::Color bg) {
  double lb = luminance(bg);
  if (ratioOf(luminance(fg), lb) >= minimum) return fg;
  // The ratios pure white and pure black would reach on this background. On black they are 21 and
  // 1, so the text is pushed towards white.
  double white = 1.05 / (lb + 0.05), black = (lb + 0.05) / 0.05;
  ui::Color target = white > black ? ui::RGB(255, 255, 255) : ui::RGB(0, 0, 0);
  // Halves the interval eight times, down to 1/256, to find the smallest mix that is readable
  // enough. hi is either a mix that passed or still 1, so a minimum that cannot be reached ends in
  // the full target colour.
  float lo = 0, hi = 1;
  for (int i = 0; i < 8; i++) {
    float mid = (lo + hi) / 2;
    if (ratioOf(luminance(fg.Mix(target, mid)), lb) >= minimum) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  return fg.Mix(target, hi);
}

const std::vector<ui::Glyph>* lru::get(const std::string& key) {
  auto it = m_.find(key);
  if (it == m_.end()) return nullptr;
  // splice moves the node without invalidating iterators, so the one stored in the map stays good.
  list_.splice(list_.begin(), list_, it->second);
  return &it->second->g;
}

const std::vector<ui::Glyph>& lru::put(const std::string& key, std::vector<ui::Glyph> g) {
  if (auto* have = get(key)) {
    // get has just moved this entry to the front, so front() and *have are the same glyphs.
    list_.front().g = std::move(g);
    return *have;
  }
  if (m_.size() >= cap_ && !list_.empty()) {
    // The map entry goes first because its key is read from the list node that is popped next.
    m_.erase(list_.back().k);
    list_.pop_back();
  }
  list_.push_front(lruEntry{key, std::move(g)});
  m_.emplace(list_.front().k, list_.begin());
  return list_.front().g;
}

void lru::clear() {
  m_.clear();
  list_.clear();
}

const placedRuns* placedLru::get(const std::string& key) {
  auto it = m_.find(key);
  if (it == m_.end()) return nullptr;
  list_.splice(list_.begin(), list_, it->second);
  return &it->second->runs;
}

const placedRuns& placedLru::put(const std::string& key, placedRuns runs) {
  size_t n = 0;
  for (const auto& r : runs) n += r->glyphs.size();
  // An empty result still counts as one glyph, so the cap also bounds how many of those can pile
  // up.
  n = std::max<size_t>(n, 1);
  if (get(key)) {
    // Takes off the old size before the shared line below adds the new one, or a replaced entry
    // would be counted twice.
    glyphs_ -= list_.front().glyphs;
    list_.front().runs = std::move(runs);
    list_.front().glyphs = n;
  } else {
    list_.push_front(entry{key, std::move(runs), n});
    m_.emplace(list_.front().k, list_.begin());
  }
  glyphs_ += n;
  // Drops the oldest entries until the glyph total fits. With a cap of 100, adding 50 to an entry
  // of 60 evicts the older one. The newest always stays, even if it is over the cap alone, so the
  // returned reference is valid.
  while (glyphs_ > cap_ && list_.size() > 1) {
    glyphs_ -= list_.back().glyphs;
    m_.erase(list_.back().k);
    list_.pop_back();
  }
  return list_.front().runs;
}

void placedLru::clear() {
  m_.clear();
  list_.clear();
  glyphs_ = 0;
}

ui::Color view::color(const vt::Color& c, ui::Color def) const {
  switch (c.Kind) {
    case 1:
      return rgb(colors.Palette[c.Index]);
    case 2:
      return rgb(c.RGB);
    default:
      return def;
  }
}

resolved view::resolve(const vt::Style& st) const {
  ui::Color dfg = rgb(colors.Foreground), dbg = rgb(colors.Background);
  resolved r;
  r.fg = color(st.FG, dfg);
  r.hasBg = st.BG.Kind == 1 || st.BG.Kind == 2;
  r.bg = color(st.BG, dbg);
  r.hasUl = st.UnderlineColor.Kind == 1 || st.UnderlineColor.Kind == 2;
  r.ul = color(st.UnderlineColor, dfg);
  if (st.Inverse) {
    // The defaults are already filled in, so inverse also works on cells with no colours of their
    // own. Their background is now the default foreground and has to be painted, hence hasBg.
    std::swap(r.fg, r.bg);
    r.hasBg = true;
    r.inverse = true;
  }
  // Kept before the contrast step: buildRow draws symbol shapes in this unadjusted colour.
  r.shapeFg = r.fg;
  // Runs after the swap, so the text is measured against the background it will sit on.
  if (contrast > 1) r.fg = contrasted(contrast, r.fg, r.bg);
  if (st.Faint) {
    // Halves the alpha rounding up, so 255 becomes 128.
    r.fg.A = uint8_t((r.fg.A + 1) / 2);
    r.shapeFg.A = uint8_t((r.shapeFg.A + 1) / 2);
  }
  // Bit 0 is bold and bit 1 italic, the same numbering layout uses to fill fonts; bold italic is
  // 3.
  r.variant = (st.Bold ? 1 : 0) + (st.Italic ? 2 : 0);
  r.invisible = st.Invisible;
  r.underline = st.Underline;
  r.strike = st.Strikethrough;
  r.overline = st.Overline;
  return r;
}

namespace {

// Extends the record's last decoration when it ends at x with the same
// kind and colour, else appends one.
void addDeco(rowCache& r, int x, int c, int kind, ui::Color col) {
  if (!r.decos.empty()) {
    // Underlined cells at columns 3 and 4 in one colour become a single span from 3 to 5.
    deco& d = r.decos.back();
    if (d.x1 == x && d.kind == kind && d.c == col) {
      d.x1 = x + c;
      return;
    }
  }
  r.decos.push_back({x, x + c, kind, col});
}

bool symbolRange(char32_t ch) {
  // Box drawing and block elements, a private-use stretch, and the legacy computing symbols.
  return (ch >= 0x2500 && ch <= 0x259F) || (ch >= 0xE0B0 && ch <= 0xE0D7) || (ch >= 0x1FB00 && ch <= 0x1FBFF);
}

}  // namespace

namespace {

// Clamped before conversion: a cell or grid size fits 16 bits.
int pixels(double v, int hi) {
  // Written as a negation so that NaN also ends up as 1; a cell size is later used as a divisor
  // and must not be 0.
  if (!(v >= 1)) return 1;
  return v >= hi ? hi : int(v);
}

}  // namespace

void view::layout(float width, float height, float s, const Font& option, Padding padding) {
  if (!(s > 0) || !std::isfinite(s)) s = 1;
  fontKey k = option.key(s);
  // Only a changed key repeats the font work. The window size and padding below are applied on
  // every call.
  if (!(k == font)) {
    font = k;
    scale = s;
    for (int v = 0; v < 4; v++) {
      ui::Font& f = fonts[size_t(v)];
      f = ui::Font{};
      f.Family = k.family;
      f.Size = k.size;
      // Bold adds 300 but stays between 700 and 900: 300 becomes 700, 500 becomes 800 and 800
      // becomes 900.
      f.Weight = (v & 1) ? std::min(std::max(k.weight + 300, 700), 900) : k.weight;
      f.Italic = (v & 2) != 0;
      f.Features = k.features;
      f.Thicken = k.thicken;
    }
    ui::FontMetrics m = metrics ? metrics(fonts[0]) : fonts[0].Metrics();
    std::string ascii;
    for (char c = 0x20; c <= 0x7E; c++) ascii += c;
    // The widest advance among the printable ASCII glyphs sets the cell width.
    float maxAdv = 0;
    for (const ui::Glyph& g : shaper ? shaper(ascii, fonts[0]) : ui::Shape(ascii, fonts[0]))
      maxAdv = std::max(maxAdv, g.Advance);
    const double ds = s;
    // fitW leaves out the cellWidth factor, so stretching the cells does not change which glyphs
    // place squeezes. Taking off 0.05 before rounding up stops a tiny excess from costing a pixel:
    // 8.03 gives 8, not 9.
    fitW = pixels(std::ceil(ds * maxAdv - 0.05), 65535);
    cellW = pixels(std::ceil(ds * maxAdv * k.cellWidth - 0.05), 65535);
    cellH = pixels(std::ceil(ds * k.lineHeight * (double(m.Ascent) + m.Descent + m.LineGap) - 0.05), 65535);
    // Splits the spare height evenly above and below the text. With ascent 12, descent 4 and a
    // cell of 20 at scale 1, the baseline is 12 + 4 / 2 = 14.
    double b = std::round(ds * m.Ascent + (cellH - ds * (double(m.Ascent) + m.Descent)) / 2);
    baseline = std::isfinite(b) ? int(std::clamp(b, -65535.0, 65535.0)) : 0;
    // All three hold glyphs of the old font. Empty lines also make the next syncRows do a full
    // update.
    shaped.clear();
    placed.clear();
    lines.clear();
  }
  size = {width, height};
  float px = 6, py = 4;
  // The default padding applies only when both values are 0; a padding of {10, 0} really has no
  // vertical part.
  if (padding.X != 0 || padding.Y != 0) {
    px = std::max(padding.X, 0.0f);
    py = std::max(padding.Y, 0.0f);
  }
  auto device = [s](float v) {
    double d = std::round(double(v) * s);
    // Clamped first, since converting an out-of-range double to an integer is undefined.
    return std::isfinite(d) ? int64_t(std::clamp(d, -1e12, 1e12)) : int64_t(0);
  };
  ox = int(std::min<int64_t>(device(px), 65535));
  oy = int(std::min<int64_t>(device(py), 65535));
  // Integer division drops a partial column: 806 pixels with a padding of 6 and cells of 10 give
  // 794 / 10 = 79. A window too small for its padding still gets one column.
  cols = pixels(double((device(width) - 2 * int64_t(ox)) / cellW), 65535);
  rows = pixels(double((device(height) - 2 * int64_t(oy)) / cellH), 65535);
}

void view::buildRow(rowCache& r, const vt::RenderState& rs, const std::vector<vt::Cell>& cells, int ncols) {
  r.reset();
  r.ok = true;
  r.filled = true;
  auto [a, b, present] = rs.RowSelection();
  r.selA = a;
  r.selB = b;
  r.sel = present;

  const ui::Color dfg = rgb(colors.Foreground), dbg = rgb(colors.Background);
  resolved plain;
  plain.fg = plain.shapeFg = plain.ul = dfg;
  plain.bg = dbg;
  styles_.clear();
  runCps_.clear();
  runCols_.clear();
  runWidths_.clear();
  int runVariant = 0;
  ui::Color runColor;

  size_t n = std::min(cells.size(), size_t(std::max(ncols, 0)));
  for (size_t i = 0; i < n; i++) {
    const vt::Cell& cell = cells[i];
    // These cells add nothing themselves; the cell with Wide 1 already covers two columns.
    if (cell.Wide == 2 || cell.Wide == 3) continue;
    const int x = int(i);
    int c = 1;
    if (cell.Wide == 1) {
      c = 2;
      r.wide.push_back(uint16_t(x));
    }

    resolved st = plain;
    if (cell.Style != 0) {
      // Each style is resolved once per row and found again by a linear search.
      auto it = std::find_if(styles_.begin(), styles_.end(), [&](auto& p) { return p.first == cell.Style; });
      if (it == styles_.end()) {
        styles_.emplace_back(cell.Style, resolve(rs.CellStyle(x)));
        it = styles_.end() - 1;
      }
      st = it->second;
    }
    if (cell.HasBackground) {
      // The cell's own background replaces the style's. With Palette set, its R value is a palette
      // index and not a colour.
      st.bg = cell.Palette ? rgb(colors.Palette[cell.Background.R]) : rgb(cell.Background);
      st.hasBg = true;
    }
    // filled survives only if no visited cell shows the default background.
    if (!st.hasBg || st.bg == dbg) r.filled = false;
    if (st.hasBg && st.bg != dbg) {
      if (!r.bgs.empty() && r.bgs.back().x1 == x && r.bgs.back().c == st.bg) {
        r.bgs.back().x1 = x + c;
        // The flag starts out true for an inverse cell and is lost once the span grows past that
        // cell.
        r.bgs.back().cursor = false;
      } else {
        r.bgs.push_back({x, x + c, st.bg, st.inverse});
      }
    }
    if (st.underline != 0) addDeco(r, x, c, st.underline, st.hasUl ? st.ul : st.fg);
    if (st.strike) addDeco(r, x, c, decoStrike, st.fg);
    if (st.overline) addDeco(r, x, c, decoOverline, st.fg);

    char32_t ch = char32_t(cell.Codepoint);
    // A hidden cell loses only its character; its background and lines are already recorded above.
    if (ch == 0 || st.invisible) ch = ' ';
    if (ch == kPlaceholder) {
      graphemes.clear();
      if (cell.Grapheme) rs.CellGraphemes(x, graphemes);
      std::span<const uint32_t> marks(graphemes);
      // The first code point is the placeholder itself, so only the marks after it are passed on.
      // The empty check is needed because subspan(1) on an empty span is undefined.
      addHolder(r.holders, x, readHolder(marks.empty() ? marks : marks.subspan(1), rs.CellStyle(x)));
      ch = ' ';
    }
    ui::Color fg = st.fg;
    if (symbolRange(ch)) {
      fg = st.shapeFg;
      // Box characters are recorded separately, and a space takes their place in the run so that
      // no glyph is drawn as well.
      if (boxDrawn(ch)) {
        r.boxes.push_back({x, ch, fg});
        ch = ' ';
      }
    }

    if (!runCps_.empty() && (st.variant != runVariant || fg != runColor)) {
      // A space shows no ink, so it joins the current run whatever its style. Red "ab", a blue
      // space and red "cd" are shaped as one run.
      if (ch != ' ') {
        shapeRun(r, runCps_, runCols_, runWidths_, runVariant, runColor);
        runCps_.clear();
        runCols_.clear();
        runWidths_.clear();
      }
    }
    if (runCps_.empty()) {
      runVariant = st.variant;
      runColor = fg;
    }
    if (cell.Grapheme && ch != ' ') {
      graphemes.clear();
      rs.CellGraphemes(x, graphemes);
      // Every code point of a grapheme gets the same column, but only the first carries the width,
      // so place counts the cell once.
      for (size_t k = 0; k < graphemes.size(); k++) {
        runCps_.push_back(char32_t(graphemes[k]));
        runCols_.push_back(uint16_t(x));
        runWidths_.push_back(uint8_t(k == 0 ? c : 0));
      }
    } else {
      runCps_.push_back(ch);
      runCols_.push_back(uint16_t(x));
      runWidths_.push_back(uint8_t(c));
    }
  }
  // Flushes the last run; one that is empty or all spaces is dropped inside.
  shapeRun(r, runCps_, runCols_, runWidths_, runVariant, runColor);
}

void view::shapeRun(rowCache& r, const std::vector<char32_t>& cps, const std::vector<uint16_t>& cols,
                    const std::vector<uint8_t>& widths, int variant, ui::Color c) {
  // Trailing spaces are cut off before the key is made, so runs that differ only there share one
  // cache entry.
  size_t n = cps.size();
  while (n > 0 && cps[n - 1] == ' ') n--;
  if (n == 0) return;
  // The same cells at the same columns place the same glyphs: the runs
  // placed before are shared, whatever their colour.
  placedKey_.clear();
  placedKey_.push_back(char(uint8_t(variant)));
  for (size_t i = 0; i < n; i++) {
    const uint32_t cp = uint32_t(cps[i]);
    // Seven bytes for each code point: four for its value, two for the column and one for the
    // width. The fixed size keeps different runs from producing the same key.
    const char cell[7] = {char(uint8_t(cp)),        char(uint8_t(cp >> 8)),      char(uint8_t(cp >> 16)),
                          char(uint8_t(cp >> 24)),  char(uint8_t(cols[i])),      char(uint8_t(cols[i] >> 8)),
                          char(widths[i])};
    placedKey_.append(cell, sizeof cell);
  }
  const placedRuns* runs = placed.get(placedKey_);
  if (!runs) runs = &placed.put(placedKey_, place(cps, cols, widths, n, variant));
  // The glyphs are shared through the pointer and the colour is added for each use.
  for (const auto& p : *runs) r.runs.push_back({p, c});
}

placedRuns view::place(const std::vector<char32_t>& cps, const std::vector<uint16_t>& cols,
                       const std::vector<uint8_t>& widths, size_t n, int variant) {
  const float s = scale > 0 ? scale : 1;
  // Cell sizes are in device pixels, while glyph positions are in units before scaling.
  const float cw = float(cellW) / s, fit = float(fitW) / s;
  const float mid = (float(baseline) - float(cellH) / 2) / s;

  placedRuns out;
  // The cached entry, copied only before a squeezed group is shaped below
  // (which may evict it).
  const std::vector<ui::Glyph>* run = &shape(cps.data(), n, variant, 1);
  auto cur = std::make_shared<placedRun>();
  // Keeps a glyph's cluster inside the run, as it indexes cols and widths.
  const auto clusterOf = [n](const ui::Glyph& g) { return size_t(std::clamp(g.Cluster, 0, int(n) - 1)); };

  for (size_t gi = 0; gi < run->size();) {
    const size_t first = clusterOf((*run)[gi]);
    const uint16_t column = cols[first];
    size_t gj = gi;
    size_t last = first;
    float minX = (*run)[gi].X, maxX = (*run)[gi].X + (*run)[gi].Advance;
    // Gathers the glyphs that belong to one starting column, such as a letter and its accents, to
    // be placed as a unit.
    for (; gj < (*run).size() && cols[clusterOf((*run)[gj])] == column; gj++) {
      const ui::Glyph& g = (*run)[gj];
      size_t cl = clusterOf(g);
      minX = std::min(minX, g.X);
      maxX = std::max(maxX, g.X + g.Advance);
      // A ligature stands for several code points, so the group grows to cover them: one glyph for
      // two narrow characters is centred over two cells.
      last = std::max(last, std::min(n - 1, cl + size_t(std::max(g.Runes, 1)) - 1));
    }
    size_t lo = std::min(first, last);
    int cells = 0;
    for (size_t k = lo; k <= last; k++) cells += widths[k];
    cells = std::max(cells, 1);

    const ui::Glyph* gb = (*run).data() + gi;
    size_t gn = gj - gi;
    float dy = 0;
    float width = maxX - minX;
    if (width > 0) {
      float ratio = fit * float(cells) / width;
      // Glyphs up to about 5% too wide are left alone, and none shrinks below half size. With a
      // fit of 10, a width of 16 is shaped again at 0.625, and a width of 25 at 0.5 instead of
      // 0.4.
      if (ratio < 0.95f) {
        float f = std::max(ratio, 0.5f);
        // The next shape call may evict the entry run points to, so the run is copied once and gb
        // is moved to the copy.
        if (run != &runCopy_) {
          runCopy_ = *run;
          run = &runCopy_;
          gb = runCopy_.data() + gi;
        }
        groupGlyphs_ = shape(cps.data() + lo, last - lo + 1, variant, f);
        // Scales around the middle of the cell: with the baseline 4 below the middle and a factor
        // of 0.5, it moves up by 2.
        dy = -(1 - f) * mid;
        if (!groupGlyphs_.empty()) {
          gb = groupGlyphs_.data();
          gn = groupGlyphs_.size();
          minX = gb[0].X;
          maxX = gb[0].X + gb[0].Advance;
          for (size_t k = 0; k < gn; k++) {
            minX = std::min(minX, gb[k].X);
            maxX = std::max(maxX, gb[k].X + gb[k].Advance);
          }
        }
      }
    }
    float offset = (cw * float(cells) - (maxX - minX)) / 2;
    // A shift of less than half a device pixel is dropped, so glyphs that nearly fill their cells
    // start at the cell edge.
    if (std::fabs(offset) < 0.5f / s) offset = 0;
    // A placed run has a single dy, so a group with another one starts a new run.
    if (dy != cur->dy) {
      if (cur->glyphs.empty()) {
        cur->dy = dy;
      } else {
        out.push_back(std::move(cur));
        cur = std::make_shared<placedRun>();
        cur->dy = dy;
      }
    }
    for (size_t k = 0; k < gn; k++) {
      ui::Glyph g = gb[k];
      // Positions come from the column and not from the shaped advances, so rounding errors do not
      // add up along the row.
      g.X = cw * float(column) + offset + (g.X - minX);
      cur->glyphs.push_back(std::move(g));
      cur->cols.push_back(column);
    }
    gi = gj;
  }
  if (!cur->glyphs.empty()) out.push_back(std::move(cur));
  return out;
}

const std::vector<ui::Glyph>& view::shape(const char32_t* cps, size_t n, int variant, float factor) {
  shapeKey_.clear();
  shapeKey_.push_back(char(uint8_t(variant)));
  uint32_t bits;
  std::memcpy(&bits, &factor, 4);
  // The factor's raw bits go into the key, giving each squeezed size its own entry.
  for (int i = 0; i < 4; i++) shapeKey_.push_back(char(uint8_t(bits >> (8 * i))));
  for (size_t i = 0; i < n; i++) base::utf::AppendRune(shapeKey_, cps[i]);
  if (const auto* g = shaped.get(shapeKey_)) return *g;
  ui::Font f = fonts[size_t(variant & 3)];
  f.Size *= factor;
  // Skips the variant byte and the four factor bytes. The view points into shapeKey_, which must
  // stay unchanged until shaping is done.
  std::string_view text = std::string_view(shapeKey_).substr(5);
  auto glyphs = shaper ? shaper(text, f) : ui::Shape(text, f);
  // The reference belongs to the cache and may be gone after a later shape call, so callers copy
  // what they need to keep.
  return shaped.put(shapeKey_, std::move(glyphs));
}

namespace {

void put32(std::string& b, uint32_t v) {
  for (int i = 0; i < 4; i++) b.push_back(char(uint8_t(v >> (8 * i))));
}
void putColor(std::string& b, const vt::Color& c) {
  b.push_back(char(c.Kind));
  b.push_back(char(c.Index));
  b.push_back(char(c.RGB.R));
  b.push_back(char(c.RGB.G));
  b.push_back(char(c.RGB.B));
}

void appendStyle(std::string& b, const vt::Style& st) {
  putColor(b, st.FG);
  putColor(b, st.BG);
  putColor(b, st.UnderlineColor);
  uint8_t f = uint8_t(st.Bold) | uint8_t(st.Italic) << 1 | uint8_t(st.Faint) << 2 | uint8_t(st.Blink) << 3 |
              uint8_t(st.Inverse) << 4 | uint8_t(st.Invisible) << 5 | uint8_t(st.Strikethrough) << 6 |
              uint8_t(st.Overline) << 7;
  b.push_back(char(f));
  put32(b, uint32_t(st.Underline));
}

// A keyed 64-bit hash (FNV-1a steps over words from a random per-process
// seed, finished with a 64-bit mix), so row keys do not collide by
// construction; equal hashes are checked against the keys.
uint64_t keyHash(const std::string& k) {
  static const uint64_t seed = [] {
    std::random_device rd;
    return (uint64_t(rd()) << 32) ^ rd();
  }();
  uint64_t h = 0xcbf29ce484222325ull ^ seed;
  // Eight bytes a step, each word mixed in before the next; the length is
  // mixed in too, so a key and the same key with zeros after it differ.
  size_t i = 0;
  for (; i + 8 <= k.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, k.data() + i, 8);
    h = (h ^ w) * 0x100000001b3ull;
    h ^= h >> 29;
  }
  for (; i < k.size(); i++) h = (h ^ uint8_t(k[i])) * 0x100000001b3ull;
  h ^= uint64_t(k.size()) * 0x9e3779b97f4a7c15ull;
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  return h;
}

bool sameColors(const vt::Colors& a, const vt::Colors& b) {
  return a.Background == b.Background && a.Foreground == b.Foreground && a.Cursor == b.Cursor &&
         a.HasCursor == b.HasCursor && a.Palette == b.Palette;
}

}  // namespace

// Writes what the row's look depends on into key, so equal keys mean a record can be reused.
// Palette and contrast are left out; syncRows drops all rows when they change.
void view::rowKey(const vt::RenderState& rs, const std::vector<vt::Cell>& cells, int ncols) {
  size_t n = std::min(cells.size(), size_t(std::max(ncols, 0)));
  keyStyles.clear();
  auto [a, b, present] = rs.RowSelection();
  // Blank cells at the end are not written. The cell count n is in the header, so rows of
  // different lengths still differ.
  size_t last = n;
  while (last > 0 && cells[last - 1] == vt::Cell{}) last--;
  // Cells are written through a pointer into room made for the common
  // cell; a style's first use or a grapheme makes more room first.
  constexpr size_t kCell = 11;
  // The header is four 32-bit values and a flag, 17 bytes. A common cell is 4 for the code point,
  // 1 for Wide, 1 for flags, 3 for the background and 2 for the style.
  key.resize(17 + kCell * last);
  char* w = key.data();
  auto room = [&](size_t more) {
    const size_t used = size_t(w - key.data());
    if (used + more > key.size()) key.resize(std::max(key.size() * 2, used + more));
    // resize may move the buffer, so the write pointer is worked out again from its offset.
    w = key.data() + used;
  };
  auto p32 = [&](uint32_t v) {
    for (int i = 0; i < 4; i++) *w++ = char(uint8_t(v >> (8 * i)));
  };
  p32(uint32_t(ncols));
  p32(uint32_t(n));
  p32(uint32_t(a));
  p32(uint32_t(b));
  *w++ = char(present ? 1 : 0);
  for (size_t i = 0; i < last; i++) {
    const vt::Cell& c = cells[i];
    // Room for this cell and every one after it at the common size.
    room(kCell * (last - i));
    p32(uint32_t(c.Codepoint));
    *w++ = char(c.Wide);
    *w++ = char(uint8_t(c.Grapheme) | uint8_t(c.HasBackground) << 1 | uint8_t(c.Palette) << 2);
    *w++ = char(c.Background.R);
    *w++ = char(c.Background.G);
    *w++ = char(c.Background.B);
    uint16_t ref = 0;
    bool first = false;
    if (c.Style != 0) {
      // Styles are numbered by first use in the row, so style ids 7, 7, 3 are written as 1, 1, 2.
      // Rows that look alike match even if their ids differ.
      auto it = std::find(keyStyles.begin(), keyStyles.end(), c.Style);
      if (it != keyStyles.end()) {
        ref = uint16_t(it - keyStyles.begin() + 1);
      } else {
        keyStyles.push_back(c.Style);
        ref = uint16_t(keyStyles.size());
        first = true;
      }
    }
    *w++ = char(uint8_t(ref));
    *w++ = char(uint8_t(ref >> 8));
    if (first) {
      const size_t used = size_t(w - key.data());
      // appendStyle adds at the end of the string, so the unused room is cut off first and given
      // back afterwards.
      key.resize(used);
      appendStyle(key, rs.CellStyle(int(i)));
      const size_t now = key.size();
      key.resize(now + kCell * (last - i));
      w = key.data() + now;
    }
    if (c.Grapheme) {
      graphemes.clear();
      rs.CellGraphemes(int(i), graphemes);
      room(4 * (graphemes.size() + 1) + kCell * (last - i));
      p32(uint32_t(graphemes.size()));
      for (uint32_t cp : graphemes) p32(cp);
    }
  }
  // Cuts off unused room, whose leftover bytes would make equal rows compare as different.
  key.resize(size_t(w - key.data()));
}

int view::sameRow(const std::vector<rowCache>& prev, int i, uint64_t h, const std::string& k) const {
  // taken keeps two identical rows from claiming the same record. The cheap hash comparison comes
  // before the full key.
  auto match = [&](size_t j) { return !taken[j] && prev[j].ok && prev[j].hash == h && prev[j].key == k; };
  // The row's own old place is tried first; the search after it finds rows that moved, as in
  // scrolling.
  if (i >= 0 && size_t(i) < prev.size() && match(size_t(i))) return i;
  for (size_t j = 0; j < prev.size(); j++)
    if (match(j)) return int(j);
  return -1;
}

bool view::updateRows(vt::RenderState& rs, bool full, int ncols, int nrows) {
  std::vector<rowCache>& prev = lines;
  const size_t want = size_t(std::max(nrows, 0));
  if (spare.size() < want) spare.resize(want);
  spare.resize(want);
  taken.assign(prev.size(), false);
  bool changed = false;
  size_t i = 0;
  rs.Rows();
  for (; i < want && rs.NextRow(); i++) {
    // A clean row keeps its record without building a key, unless a row above has already claimed
    // that record.
    if (!full && i < prev.size() && prev[i].ok && !taken[i] && !rs.RowDirty()) {
      std::swap(prev[i], spare[i]);
      taken[i] = true;
      continue;
    }
    changed = true;
    const std::vector<vt::Cell>& cells = rs.RowCells();
    rowKey(rs, cells, ncols);
    uint64_t h = keyHash(key);
    int j = sameRow(prev, int(i), h, key);
    if (j >= 0) {
      // Swapping avoids copying the glyph lists. What lands in prev is an old spare, which taken
      // keeps from being matched.
      std::swap(prev[size_t(j)], spare[i]);
      taken[size_t(j)] = true;
      continue;
    }
    buildRow(spare[i], rs, cells, ncols);
    spare[i].key = key;
    spare[i].hash = h;
    rowsBuilt++;
  }
  // Rows the render state did not deliver are left empty instead of showing old content.
  for (; i < want; i++) spare[i].reset();
  // The former records become the spares for the next update. prev refers to lines, so this has to
  // come last.
  std::swap(lines, spare);
  return changed;
}

bool view::syncRows(vt::RenderState& rs, float minimumContrast) {
  vt::Colors c = rs.Colors();
  auto [ncols, nrows] = rs.Size();
  // Colours and contrast are baked into the records but missing from the row keys, so a change
  // must empty lines or stale colours would be reused.
  if (!sameColors(c, colors) || minimumContrast != contrast || size_t(std::max(nrows, 0)) != lines.size()) {
    lines.clear();
  }
  bool full = lines.empty() || rs.Dirty() == 2;
  // Stored before updateRows, because resolving styles reads both values.
  colors = c;
  contrast = minimumContrast;
  cursor = rs.Cursor();
  bool changed = updateRows(rs, full, ncols, nrows);
  // Comes after updateRows, which still needs the dirty marks to tell which rows to skip.
  rs.Clean();
  return changed;
}

}  // namespace ruvo::plugins::terminal
