// The grid painter: one paint of a session's screen inside its element.

#include <algorithm>
#include <chrono>
#include <cmath>

#include "ruvo/internal/scene/image.h"
#include "ruvo/plugins/terminal/box.h"
#include "ruvo/plugins/terminal/font.h"
#include "ruvo/plugins/terminal/internal/vt/images.h"
#include "ruvo/plugins/terminal/internal/vt/terminal.h"
#include "ruvo/plugins/terminal/row.h"
#include "ruvo/ui/paint.h"
#include "ruvo/ui/path.h"
#include "ruvo/ui/geom.h"
#include "ruvo/ui/scrollbar.h"

namespace ruvo::plugins::terminal {

using namespace std::chrono_literals;

namespace {

// Half of the blink period. The cursor shows for the first 600 ms after blinkStart, is hidden for
// the next 600 ms, and so on.
constexpr auto kBlinkHalf = 600ms;
constexpr auto kHoldLimit = 1s;
// The synchronized output mode, which a program sets to hold the screen while it draws. paint
// clears it itself once a hold outlasts kHoldLimit.
constexpr vt::Mode kSyncOutput = 2026;

ui::Color opaque(vt::RGB c) { return ui::RGB(c.R, c.G, c.B); }

// Alpha is left out of the comparison, so colours that differ only in opacity count as the same.
bool sameRGB(ui::Color a, ui::Color b) { return a.R == b.R && a.G == b.G && a.B == b.B; }

ui::Color hex(const char* s) { return ui::parseHex(s).first; }

// Rounds to the nearest integer, halves away from zero.
double roundHalf(double v) { return std::round(v); }

}  // namespace

// Returns the cached bitmap while the emulator reports the same generation for the id, and decodes
// the image again when the generation changes. Null means there is nothing to draw. A failed
// decode leaves no cache entry, so the next call tries again.
std::shared_ptr<ui::Bitmap> view::bitmap(const vt::Terminal& term, uint32_t id) {
  const uint64_t gen = term.ImageGeneration(id);
  if (gen == 0) return nullptr;
  // c refers into the map, so each failure path below erases the entry and returns at once. Using
  // c after the erase would read a destroyed element.
  cachedImage& c = bitmaps[id];
  if (!c.bmp || c.gen != gen) {
    auto [img, ok] = term.Image(id);
    if (!ok) {
      bitmaps.erase(id);
      return nullptr;
    }
    // A limit of zero or less, or a view without a session, falls back to defaultImageLimit.
    const int64_t limit = t ? t->opts_.ImageLimit : 0;
    std::vector<uint8_t> px = decoded(img, limit > 0 ? uint64_t(limit) : defaultImageLimit);
    if (px.empty() || img.Width <= 0 || img.Height <= 0) {
      bitmaps.erase(id);
      return nullptr;
    }
    auto pic = std::make_shared<scene::Picture>();
    pic->Bounds = scene::IntRect::Of(0, 0, img.Width, img.Height);
    pic->Format = scene::PictureFormat::NRGBA;
    pic->Stride = img.Width * 4;
    pic->Pix = std::move(px);
    c.bmp = ui::NewBitmap(std::shared_ptr<const scene::Picture>(std::move(pic)));
    c.gen = gen;
  }
  // Marks the entry as used in this pass. readImages drops the entries that stay unmarked.
  c.seen = true;
  return c.bmp;
}

// Rebuilds the list of images to draw from the emulator's placements, so the caller must hold the
// session lock. It works as mark and sweep over the bitmap cache: clear the marks, let bitmap()
// set them, then erase what no placement asked for.
void view::readImages(const vt::Terminal& term) {
  images.clear();
  virtuals.clear();
  for (auto& [id, c] : bitmaps) c.seen = false;
  term.Placements([&](const vt::Placement& p) {
    // A virtual placement has no position of its own. It is kept by image id, and drawHolders
    // draws the parts that placeholder cells in the rows ask for.
    if (p.Virtual) {
      if (auto bmp = bitmap(term, p.ImageID)) {
        auto [w, h] = bmp->Size();
        virtuals[p.ImageID].push_back({p.ID, bmp, w, h, p.ParamCols, p.ParamRows, imageLayer(p.Z)});
      }
      return;
    }
    // This return comes before bitmap(), so an image whose placements are all out of view loses
    // its cached bitmap and is decoded again when it comes back.
    if (!p.Visible || p.Width <= 0 || p.Height <= 0 || p.SrcW <= 0 || p.SrcH <= 0) return;
    auto bmp = bitmap(term, p.ImageID);
    if (!bmp) return;
    // Positions and sizes are device pixels from the grid's corner. With 8-pixel cells, column 3
    // and an offset of 2 give x = 26. drawImages divides by the scale.
    images.push_back({bmp, {float(p.SrcX), float(p.SrcY), float(p.SrcW), float(p.SrcH)},
                      float(p.XOffset) + float(p.Col) * float(cellW), float(p.YOffset) + float(p.Row) * float(cellH),
                      float(p.Width), float(p.Height), p.Z, imageLayer(p.Z)});
  });
  std::erase_if(bitmaps, [](const auto& e) { return !e.second.seen; });
  // The sort is stable, so images of equal z keep the order in which the emulator listed them.
  std::stable_sort(images.begin(), images.end(), [](const shownImage& a, const shownImage& b) { return a.z < b.z; });
}

// Draws one of three layers: 0 goes under the cell backgrounds, 1 under the text and 2 over the
// text. draw calls it once for each, at the matching point of the frame.
void view::drawImages(ui::Painter& p, int layer, float gx, float gy) {
  const float s = scale;
  bool any = false;
  for (const shownImage& im : images) any = any || im.layer == layer;
  for (const auto& [id, list] : virtuals)
    for (const virtualImage& v : list) any = any || v.layer == layer;
  if (!any) return;
  // The clip keeps an image that reaches past the last row or column out of the padding.
  p.Clip({gx, gy, float(cols) * float(cellW) / s, float(rows) * float(cellH) / s}, 0, [&] {
    for (const shownImage& im : images)
      if (im.layer == layer) p.ImageRegion(im.bmp.get(), im.src, {gx + im.x / s, gy + im.y / s, im.w / s, im.h / s});
    drawHolders(p, layer, gx, gy);
  });
}

// Draws the image parts named by the placeholder runs in the cached rows. A run whose image or
// placement is gone is skipped, which leaves just the cell background showing.
void view::drawHolders(ui::Painter& p, int layer, float gx, float gy) {
  if (virtuals.empty()) return;
  const double s = scale;
  for (size_t i = 0; i < lines.size(); i++) {
    for (const holderRun& run : lines[i].holders) {
      auto it = virtuals.find(run.image);
      if (it == virtuals.end()) continue;
      const virtualImage* e = holderEntry(it->second, run.placement);
      if (!e || e->layer != layer) continue;
      const holderArea a = holderRegion(run, *e, cellW, cellH);
      if (!a.visible) continue;
      p.ImageRegion(e->bmp.get(), {float(a.sx), float(a.sy), float(a.sw), float(a.sh)},
                    {gx + float((a.dx + double(run.x) * cellW) / s), gy + float((a.dy + double(i) * cellH) / s),
                     float(a.dw / s), float(a.dh / s)});
    }
  }
}

// Arms the single timer that asks for a repaint when the blink phase turns. It fires once, and the
// repaint that follows computes the next delay and arms it again. The callback holds the session
// pointer, not the view.
void view::blinkIn(base::Clock::duration d) {
  if (!t) return;
  if (!blink) {
    Terminal* s = t;
    blink = s->timers_.AfterFunc(d, [s] { s->repaint(); });
  } else {
    blink.Reset(d);
  }
}

void view::paint(ui::Painter& p, ui::Rect r) {
  if (!t) return;
  Terminal& s = *t;
  s.markShown();
  p.Live();

  Font f;
  Padding pad;
  float contrastOpt = 0;
  {
    // The options are copied under the lock and the lock is released, so that layout runs without
    // it. The session's own font size, when set, wins over the one in the options.
    std::lock_guard l(s.mu_);
    f = s.opts_.Font;
    if (s.fontSize_ > 0) f.Size = s.fontSize_;
    pad = s.opts_.Padding;
    transparent = s.opts_.Transparent;
    paddingColor = s.opts_.PaddingColor;
    contrastOpt = s.opts_.MinimumContrast;
    theme = s.curTheme_;
  }
  if (!theme) theme = fallbackTheme(false);
  layout(r.W, r.H, p.Scale(), f, pad);

  std::unique_lock l(s.mu_);
  shownGrid = {scale, cellW, cellH, ox, oy};
  // A session without an emulator, such as a closed one, still paints the theme's background.
  if (!s.term_) {
    l.unlock();
    if (!transparent) p.Fill(r, theme->Background);
    return;
  }
  s.viewResize({cols, rows, cellW, cellH});
  if (ticking && gesture) autoscroll();
  const base::Clock::time_point now = s.clock_.Now();
  // A hold the program never ends stops freezing the screen after 1 s.
  // Setting the mode off reports the end of the hold, which takes the render
  // lock itself, so it happens before that lock is taken here.
  if (auto [held, since] = s.hold(); held && now - since > kHoldLimit) {
    s.term_->SetMode(kSyncOutput, false);
    std::lock_guard rl(s.rmu_);
    s.held_ = false;
  }
  // The session lock is taken first and the render lock second, here and in the block above. The
  // render lock then stays held until drawing ends, because syncRows reads the render state.
  std::unique_lock rl(s.rmu_);
  const bool held = s.held_;
  if (!s.rs_) {
    rl.unlock();
    l.unlock();
    if (!transparent) p.Fill(r, theme->Background);
    return;
  }
  vt::RenderState& rs = *s.rs_;
  bool began = false;
  // During a hold the render state and the images are not refreshed, so the screen keeps its
  // earlier snapshot.
  if (!held) began = !rs.BeginUpdate(*s.term_);
  vt::Scrollbar sb = s.term_->Scrollbar();
  scrollbar = {sb.Total, sb.Offset, sb.Len};
  barStyle = ui::ScrollbarStyle{}.Resolve(&p.CurrentTheme());
  auto [tcols, trows] = s.term_->Size();
  s.viewportMatches(matches, matchBuf, tcols, trows);
  if (!held) readImages(*s.term_);
  // The emulator is not read past this point. Releasing the session lock here means EndUpdate and
  // the drawing do not keep others waiting for it.
  l.unlock();
  if (began) rs.EndUpdate();

  const bool hovered = !hover.empty();
  vt::CursorState cur = rs.Cursor();
  if (focused && cur.Visible && cur.Blinking) {
    // The remainder is the time spent in the current half. 700 ms after blinkStart it is 100 ms,
    // so the timer is set for 500 ms. A blinkStart later than now gives a negative remainder,
    // which the next line moves into range.
    auto phase = (now - blinkStart) % std::chrono::duration_cast<base::Clock::duration>(kBlinkHalf);
    if (phase < base::Clock::duration::zero()) phase += kBlinkHalf;
    blinkIn(kBlinkHalf - phase);
  }
  // A change under a hovered link: the rebuild finds the link anew.
  if (syncRows(rs, contrastOpt) && hovered) services.Invalidate();
  draw(p, r, now);
}

// Returns the background first and the text colour second. A theme colour with zero alpha counts
// as unset and gets the built-in default.
std::pair<ui::Color, ui::Color> view::searchColors(bool selected) const {
  if (selected) {
    ui::Color bg = theme->SearchSelected.A ? theme->SearchSelected : hex("#f2a57e");
    ui::Color fg = theme->SearchSelectedText.A ? theme->SearchSelectedText : hex("#000000");
    return {bg, fg};
  }
  ui::Color bg = theme->Search.A ? theme->Search : hex("#ffe082");
  ui::Color fg = theme->SearchText.A ? theme->SearchText : hex("#000000");
  return {bg, fg};
}

// Works out the cursor's box, colours and column, or nothing when it is out of view, hidden by the
// program or by the blink, or replaced by a composition. solid tells draw to fill the box before
// the text instead of drawing it after.
std::optional<cursorBox> view::cursorRect(float gx, float gy, float cw, float ch,
                                          base::Clock::time_point now) const {
  if (!cursor.InView || !cursor.Visible || !preedit.empty()) return std::nullopt;
  if (focused && cursor.Blinking) {
    auto phase = (now - blinkStart) % std::chrono::duration_cast<base::Clock::duration>(2 * kBlinkHalf);
    if (phase < base::Clock::duration::zero()) phase += 2 * kBlinkHalf;
    // The phase here runs over the full 1200 ms: at 700 ms the cursor is hidden, at 1300 ms the
    // phase is 100 ms and it shows. An unfocused view skips this test, so its cursor stays steady.
    if (phase >= kBlinkHalf) return std::nullopt;
  }
  cursorBox b;
  if (colors.HasCursor) b.c = opaque(colors.Cursor);
  else if (theme->Cursor.A) b.c = theme->Cursor;
  else b.c = opaque(colors.Foreground);
  b.text = theme->CursorText.A ? theme->CursorText : opaque(colors.Background);
  int col = cursor.X;
  // On the second cell of a wide character the cursor moves back to the first. The lookup in the
  // row's wide columns then finds it and makes the box two cells wide.
  if (cursor.WideTail && col > 0) col--;
  b.col = col;
  int wide = 1;
  if (cursor.Y >= 0 && size_t(cursor.Y) < lines.size()) {
    const auto& w = lines[size_t(cursor.Y)].wide;
    if (std::find(w.begin(), w.end(), uint16_t(col)) != w.end()) wide = 2;
  }
  const float left = gx + float(col) * cw, top = gy + float(cursor.Y) * ch;
  // The bar and underline are 1.5 points thick, rounded to whole device pixels and at least one: 2
  // pixels at scale 1, 3 pixels at scale 2.
  const float th = float(std::max(1.0, roundHalf(1.5 * scale))) / scale;
  int style = cursor.Style;
  if (!focused && style == 1) style = 3;
  switch (style) {
    case 0:
      b.r = {left, top, th, ch};
      break;
    case 2:
      b.r = {left, top + ch - th, cw * float(wide), th};
      break;
    case 3:
      b.r = {left, top, cw * float(wide), ch};
      break;
    default:
      b.r = {left, top, cw * float(wide), ch};
      b.solid = true;
  }
  return b;
}

// Draws one line over columns x0 up to but not including x1. Thickness and underline offset are
// rounded to whole device pixels, at least one. A 13-point font at scale 2 gives 26/14, so 2
// pixels thick, and 26/10, so 3 pixels below the baseline.
void view::drawDeco(ui::Painter& p, float gx, float top, float cw, int x0, int x1, int kind, ui::Color c) const {
  const double s = scale, F = font.size;
  const float left = gx + cw * float(x0), right = gx + cw * float(x1), width = right - left;
  const float yb = top + float(baseline) / scale;
  const float t = float(std::max(1.0, roundHalf(F * s / 14))) / scale;
  const float u = yb + float(std::max(1.0, roundHalf(F * s / 10))) / scale;
  switch (kind) {
    case 2:
      p.Fill({left, u - t, width, t}, c);
      p.Fill({left, u + t, width, t}, c);
      break;
    case 3: {
      // A curly underline has eight straight segments per cell and one full wave per cell, so two
      // cells take 16. A span under an eighth of a cell becomes a plain line.
      int n = int(std::trunc(8 * width / cw));
      if (n < 1 || !std::isfinite(width)) {
        p.Fill({left, u, width, t}, c);
        break;
      }
      ui::Path path;
      path.MoveTo(left, u);
      const float step = width / float(n);
      for (int k = 1; k <= n; k++)
        path.LineTo(left + float(k) * step,
                    u + 1.5f * t * float(std::sin(2 * M_PI * double(k) * double(step) / double(cw))));
      p.StrokePath(path, t, c);
      break;
    }
    case 4:
      // Dots are t wide and start every 2t. The min trims the last one at the span's end: with t =
      // 2 and a width of 9, dots start at 0, 4 and 8, and the last is 1 wide.
      for (float x = left; x < right; x += 2 * t) p.Fill({x, u, std::min(t, right - x), t}, c);
      break;
    case DASHED:
      for (float x = left; x < right; x += cw / 2) p.Fill({x, u, std::min(cw / 4, right - x), t}, c);
      break;
    case decoStrike:
      p.Fill({left, yb - 0.3f * float(F), width, t}, c);
      break;
    case decoOverline:
      p.Fill({left, top, width, t}, c);
      break;
    default:
      p.Fill({left, u, width, t}, c);
  }
}

// An over colour with zero alpha means each glyph, box and decoration keeps its own colour.
// Otherwise over replaces them all.
void view::drawText(ui::Painter& p, const rowCache& row, float gx, float top, float cw, float ch,
                    ui::Color over) const {
  const bool o = over.A != 0;
  const float base = top + float(baseline) / scale;
  for (const glyphRun& run : row.runs)
    if (!run.glyphs().empty()) p.Glyphs(run.glyphs(), gx, base + run.dy(), o ? over : run.c);
  for (const boxCell& b : row.boxes) drawBox(p, b.r, gx + float(b.x) * cw, top, cw, ch, o ? over : b.c);
  for (const deco& d : row.decos) drawDeco(p, gx, top, cw, d.x0, d.x1, d.kind, o ? over : d.c);
}

// Carries the backgrounds at the grid's edges out into the padding. With paddingColor 2 every row
// takes part, with other values only rows marked filled. The first and last rows also fill the
// bands above and below, corners included.
void view::extendPadding(ui::Painter& p, ui::Rect r, float gx, float gy, float cw, float ch) const {
  const float gright = gx + cw * float(cols), rright = r.X + r.W;
  auto takes = [&](const rowCache& row) { return paddingColor == 2 || row.filled; };
  // The spans that reach the grid's edges, lone inverse cells left out.
  auto edge = [](const bgSpan& b) { return !b.cursor; };
  for (size_t i = 0; i < lines.size() && int(i) < rows; i++) {
    const rowCache& row = lines[i];
    if (!takes(row) || row.bgs.empty()) continue;
    const float top = gy + float(i) * ch;
    const bgSpan& first = row.bgs.front();
    const bgSpan& last = row.bgs.back();
    if (first.x0 == 0 && r.X < gx && edge(first)) p.Fill({r.X, top, gx - r.X, ch}, first.c);
    if (last.x1 >= cols && rright > gright && edge(last)) p.Fill({gright, top, rright - gright, ch}, last.c);
  }
  auto band = [&](const rowCache& row, float y0, float y1) {
    for (const bgSpan& b : row.bgs) {
      if (!edge(b)) continue;
      float x0 = b.x0 == 0 ? r.X : gx + cw * float(b.x0);
      float x1 = b.x1 >= cols ? rright : gx + cw * float(b.x1);
      p.Fill({x0, y0, x1 - x0, y1 - y0}, b.c);
    }
  };
  if (lines.empty()) return;
  if (r.Y < gy && takes(lines.front())) band(lines.front(), r.Y, gy);
  const float gbottom = gy + ch * float(rows), rbottom = r.Y + r.H;
  const size_t lastRow = std::min(lines.size(), size_t(rows)) - 1;
  if (rbottom > gbottom && takes(lines[lastRow])) band(lines[lastRow], gbottom, rbottom);
}

void view::drawPreedit(ui::Painter& p, float gx, float gy, float cw, float ch) {
  std::vector<ui::Glyph> g = shaper ? shaper(preedit, fonts[0]) : ui::Shape(preedit, fonts[0]);
  float w = 0;
  // The width is the furthest right edge of any glyph, which need not belong to the last one.
  for (const ui::Glyph& x : g) w = std::max(w, x.X + x.Advance);
  const float left = gx + float(cursor.X) * cw, top = gy + float(cursor.Y) * ch;
  const ui::Color fg = opaque(colors.Foreground);
  p.Fill({left, top, w, ch}, opaque(colors.Background));
  p.Glyphs(g, left, top + float(baseline) / scale, fg);
  p.Fill({left, top + ch - 1 / scale, w, 1 / scale}, fg);
}

void view::drawScrollbar(ui::Painter& p, ui::Rect r) const {
  // A bar being dragged stays visible even after the pointer has left the view.
  if (!inView && !barHeld) return;
  ui::Scrollbar b;
  b.Box = r;
  b.View = float(scrollbar[2]);
  b.Content = float(scrollbar[0]);
  b.Offset = float(scrollbar[1]);
  b.Style = barStyle;
  ui::ScrollbarState st;
  st.Dragging = barHeld;
  st.Hovered = barHover;
  st.Color = opaque(colors.Foreground);
  p.Scrollbar(b, st);
}

void view::draw(ui::Painter& p, ui::Rect r, base::Clock::time_point now) {
  const float s = scale;
  // The element's corner is rounded to a whole device pixel before the padding offset is added,
  // which keeps cell edges sharp. At scale 2, r.X = 10.3 becomes 21 pixels, and with ox = 8 the
  // grid starts at 29 pixels, or 14.5 points.
  const float gx = float(ox + roundHalf(double(r.X) * s)) / s;
  const float gy = float(oy + roundHalf(double(r.Y) * s)) / s;
  const float cw = float(cellW) / s, ch = float(cellH) / s;
  // Every row index below is checked against this count, since the cached rows and the grid's row
  // count can differ.
  const int nrows = int(std::min(lines.size(), size_t(std::max(rows, 0))));

  const ui::Color bg = opaque(colors.Background), fg = opaque(colors.Foreground);
  // A transparent view leaves out the fill only while the background is still the theme's. A
  // background colour set by the program is painted.
  if (!(transparent && sameRGB(bg, theme->Background))) p.Fill(r, bg);
  if (paddingColor != 0) extendPadding(p, r, gx, gy, cw, ch);
  const ui::Color selection = theme->Selection.A ? theme->Selection : ui::Color{fg.R, fg.G, fg.B, 0x4d};
  drawImages(p, 0, gx, gy);

  for (int i = 0; i < nrows; i++) {
    const rowCache& row = lines[size_t(i)];
    const float top = gy + float(i) * ch;
    // Background spans end before x1, while selection and match spans include their last column,
    // hence the + 1 in their widths.
    for (const bgSpan& b : row.bgs) p.Fill({gx + float(b.x0) * cw, top, float(b.x1 - b.x0) * cw, ch}, b.c);
    if (row.sel) p.Fill({gx + float(row.selA) * cw, top, float(row.selB - row.selA + 1) * cw, ch}, selection);
  }
  for (const matchSpan& m : matches) {
    if (m.y < 0 || m.y >= nrows) continue;
    p.Fill({gx + float(m.x0) * cw, gy + float(m.y) * ch, float(m.x1 - m.x0 + 1) * cw, ch},
           searchColors(m.selected).first);
  }

  drawImages(p, 1, gx, gy);
  std::optional<cursorBox> cur = cursorRect(gx, gy, cw, ch, now);
  if (cur && cur->solid) p.Fill(cur->r, cur->c);

  std::vector<matchSpan> rowMatches;
  for (int i = 0; i < nrows; i++) {
    const rowCache& row = lines[size_t(i)];
    const float top = gy + float(i) * ch;
    rowMatches.clear();
    for (const matchSpan& m : matches)
      if (m.y == i) rowMatches.push_back(m);
    // Draws the whole row clipped to one vertical strip, so a glyph that crosses a highlight's
    // edge changes colour exactly there. The clip takes the element's full height, so parts of
    // glyphs that reach beyond the row are not cut off.
    auto strip = [&](float x0, float x1, ui::Color over) {
      if (x1 <= x0) return;
      p.Clip({x0, r.Y, x1 - x0, r.H}, 0, [&] { drawText(p, row, gx, top, cw, ch, over); });
    };
    if (!rowMatches.empty()) {
      // The walk from left to right needs the matches in column order. A match over columns 5 to
      // 10 gives three strips: up to column 5 in the row's colours, 5 to 11 in the search colour,
      // and the rest in the row's colours.
      std::sort(rowMatches.begin(), rowMatches.end(),
                [](const matchSpan& a, const matchSpan& b) { return a.x0 < b.x0; });
      float x = r.X;
      for (const matchSpan& m : rowMatches) {
        const float a = gx + float(m.x0) * cw, b = gx + float(m.x1 + 1) * cw;
        strip(x, a, {});
        strip(a, b, searchColors(m.selected).second);
        x = std::max(x, b);
      }
      strip(x, r.X + r.W, {});
    } else if (row.sel && theme->SelectionText.A) {
      const float a = gx + float(row.selA) * cw, b = gx + float(row.selB + 1) * cw;
      strip(r.X, a, {});
      strip(a, b, theme->SelectionText);
      strip(b, r.X + r.W, {});
    } else {
      drawText(p, row, gx, top, cw, ch, {});
    }
  }

  drawImages(p, 2, gx, gy);
  for (const linkSpan& h : hover) {
    if (h.row < 0 || h.row >= nrows) continue;
    const rowCache& row = lines[size_t(h.row)];
    // The underline of a hovered link takes the colour of the first glyph found inside the link,
    // or the default foreground when it has none.
    ui::Color c = fg;
    bool found = false;
    for (const glyphRun& run : row.runs) {
      for (uint16_t col : run.cols())
        if (int(col) >= h.x0 && int(col) < h.x1) {
          c = run.c;
          found = true;
          break;
        }
      if (found) break;
    }
    drawDeco(p, gx, gy + float(h.row) * ch, cw, h.x0, h.x1, 1, c);
  }

  if (cur && !cur->solid && cur->r.W > 0) {
    // A hollow block, and a block cursor of an unfocused view, is a
    // one-device-pixel outline.
    if (cursor.Style != 1 && cursor.Style != 3) p.Fill(cur->r, cur->c);
    else p.fill(cur->r.X, cur->r.Y, cur->r.W, cur->r.H, 1 / s, {}, ui::Color{}, cur->c);
  }
  // The solid block was filled under the text, so the character in it is drawn again in the
  // cursor's text colour. Glyphs are matched by column, and cur->col is already the first cell of
  // a wide character.
  if (cur && cur->solid && cursor.Y >= 0 && cursor.Y < nrows) {
    const rowCache& row = lines[size_t(cursor.Y)];
    const float top = gy + float(cursor.Y) * ch;
    const float base = top + float(baseline) / s;
    p.Clip(cur->r, 0, [&] {
      for (const glyphRun& run : row.runs) {
        std::vector<ui::Glyph> g;
        for (size_t k = 0; k < run.glyphs().size() && k < run.cols().size(); k++)
          if (int(run.cols()[k]) == cur->col) g.push_back(run.glyphs()[k]);
        if (!g.empty()) p.Glyphs(g, gx, base + run.dy(), cur->text);
      }
      for (const boxCell& b : row.boxes)
        if (b.x == cur->col) drawBox(p, b.r, gx + float(b.x) * cw, top, cw, ch, cur->text);
    });
  }
  if (focused && !preedit.empty()) drawPreedit(p, gx, gy, cw, ch);
  drawScrollbar(p, r);
}

}  // namespace ruvo::plugins::terminal
