/*
 * Handles text selection over the rows of a scrolling document, with links, numbered comment
 * marks, search matches, a context menu and a floating "Comment" chip. Each frame runs in order:
 * Begin resolves the selection and marks against Doc, the row builders make the text elements, and
 * End frees unused layouts and adds the chip. While painting, each piece of text records its
 * window box between the two draw callbacks of Surface, which then publish the lists. Input
 * arrives between frames and is matched against the boxes published last, so it acts on what is on
 * screen.
 */
#include "internal/selection/controller.h"

#include <algorithm>
#include <cmath>

#include "base/utf/utf.h"
#include "internal/icons/icons.h"
#include "internal/kit/basic.h"
#include "internal/theme/fonts.h"
#include "ruvo/ui/glyphs.h"
#include "ruvo/ui/paint.h"
#include "ruvo/ui/paintspace.h"

namespace nadro::selection {

namespace platform = ruvo::platform;
namespace keys = ruvo::platform::keys;
// Counts on the letter key codes being consecutive, starting at A.
constexpr platform::Key kKeyC = keys::A + 2;

Colors ColorsOf(const theme::Theme& t) {
  Colors c;
  c.Selection = t.UI().Selection;
  c.Mark = t.Accent.Alpha(0.16f);
  c.MarkLine = t.Accent.Alpha(0.7f);
  c.MarkActive = t.Accent.Alpha(0.3f);
  c.MarkLineActive = t.Accent;
  c.Badge = t.Accent;
  c.BadgeText = t.BgDeep;
  c.ChipBg = t.BgCard;
  c.ChipBorder = t.Ink.Alpha(0.1f);
  c.ChipText = t.Ink;
  c.ChipHover = t.Accent;
  c.ChipIcon = t.Accent;
  c.ChipHint = t.InkFaint;
  c.Find = t.SyntaxYellow.Alpha(0.22f);
  c.FindCurrent = t.SyntaxOrange.Alpha(0.45f);
  c.FindLine = t.SyntaxOrange;
  return c;
}

// Numbers follow the order in which anchored quotes first appear, and quotes with the same ID
// share one. A quote with a Transcript that isn't Anchored gets 0 from the map's default, which
// paintPiece takes as no badge. Anchored a, unanchored b and anchored c give 1, 0 and 2.
std::vector<Mark> MarksOf(const std::vector<logic::QuoteComment>& quotes, std::string_view activeID) {
  std::unordered_map<std::string, int> numbers;
  int next = 1;
  for (const logic::QuoteComment& q : quotes)
    if (q.Anchored() && !numbers.count(q.ID)) numbers[q.ID] = next++;
  std::vector<Mark> out;
  for (const logic::QuoteComment& q : quotes)
    if (q.Transcript) out.push_back({q.ID, *q.Transcript, q.ID == activeID, numbers[q.ID]});
  return out;
}

namespace {

// The right and bottom edges are excluded, so a point on the border of two adjoining boxes belongs
// to one of them only.
bool contains(const ui::Rect& r, float x, float y) { return x >= r.X && y >= r.Y && x < r.X + r.W && y < r.Y + r.H; }

// The box a draw callback is given (in the painter's coordinates, local
// to the element) in window coordinates, where input finds it. Inside a
// faded box the painter draws into the box's layer, whose coordinates are
// not the window's.
ui::Rect toWindow(const ui::Painter& p, ui::Rect r) { return ui::WindowRect(p, r); }

}  // namespace

ui::Time Controller::now() const { return Now ? Now() : base::RealClock().Now(); }

// Must run before the frame's rows are built: they read chipOK, chip and marks, and they set
// anchor and foundOK again, which are reset here.
void Controller::Begin(ui::Context& ctx) {
  c = ctx;
  svc = ctx.Services();
  anchor = {};
  foundOK = false;
  // Comes before the selection is resolved, because scrolling under a held pointer changes Sel;
  // the other way round the frame would paint the old range.
  if (dragging) autoScroll(ctx);

  selOK = false;
  if (Doc) {
    // A selection may run backwards. Ordered puts its ends in document order and gives their row
    // indices; when it has no result, nothing is highlighted and no chip shows.
    if (auto o = Sel.Ordered(*Doc)) {
      sel = {o->start, o->end, o->si, o->ei, {}};
      selOK = true;
    }
  }
  marks.clear();
  if (Doc)
    for (const Mark& m : Marks) {
      // Marks are resolved anew each frame, since the document may have changed. One whose anchor
      // no longer resolves is left out and stays in Marks.
      auto s = Resolve(*Doc, m.Anchor);
      if (!s) continue;
      auto o = s->Ordered(*Doc);
      if (!o) continue;
      marks.push_back({o->start, o->end, o->si, o->ei, m});
    }

  chipOK = false;
  // selOK is set only with a Doc, so Doc can be dereferenced from here on.
  if (!selOK || dragging || !OnQuote) return;
  // The place of the chip is worked out again only when the selection or the length of the
  // document changes, not in each frame.
  if (!(Sel == chipFor) || Doc->Len() != chipDoc) {
    chipFor = Sel;
    chipDoc = Doc->Len();
    chip = LastText(*Doc, sel.start, sel.end);
    // The last text has to lie after the start; otherwise the range holds nothing to quote and no
    // chip is offered.
    chipQuotable = Compare(*Doc, sel.start, chip) < 0;
  }
  if (!chipQuotable) return;
  // Looks for the chip's place among the pieces painted last, so a selection whose end has
  // scrolled out of sight shows no chip.
  for (const placed& p : painted) {
    if (p.row != chip.Row || chip.Off < p.base || chip.Off > p.base + p.l->Len()) continue;
    Layout::CaretPos cp = p.l->Caret(chip.Off - p.base);
    float top = p.r.Y + cp.Top, bottom = top + cp.H;
    // Covered is taken off the bottom of the view: with a view from 0 to 600 and 80 covered, the
    // caret's top must be above 520.
    if (bottom > view.Y && top < view.Y + view.H - Covered) {
      chipOK = true;
      break;
    }
  }
}

// Call it after Begin, which stores the context the menu needs. The callbacks keep a pointer to
// this controller, so it must outlive the element.
ui::Element Controller::Surface(const ui::Element& e) {
  e.Focusable().FocusRing(false).Cursor(hoverLink && !dragging ? ui::Cursor::PointingHand : ui::Cursor::IBeam);
  if (OnType) e.TextCaret({});
  // Draw runs before the children paint and DrawOver after them. The pieces in between therefore
  // fill empty lists, and input never sees a half-filled one.
  e.Draw([this](ui::Painter& p, ui::Rect r) {
    view = toWindow(p, r);
    painting.clear();
    hotPainting.clear();
    sidePainting.clear();
    spotPainting.clear();
  });
  e.DrawOver([this](ui::Painter&, ui::Rect r) {
    std::swap(painted, painting);
    std::swap(hot, hotPainting);
    std::swap(side, sidePainting);
    std::swap(spots, spotPainting);
    // The rows were laid out for the width returned by Width(). If the surface turns out to have
    // another one, a new frame is requested to lay them out again. 0 means Width() wasn't used.
    if (builtW != 0 && r.W != builtW) svc.Invalidate();
  });
  ui::InputFunc menuInput;
  if (c) menuInput = kit::ContextMenuInput(*c, e, [this](kit::Menu& m) { menu(m); });
  e.HandleInput([this, menuInput](const ui::InputEvent& ev) {
    // Notes the row and spot under the pointer before the menu's own handler sees the press, as
    // menu() reads them. A control-click counts as a secondary press. Event positions are relative
    // to the surface, so the view's origin is added.
    if (ev.Kind == ui::InputPointerDown &&
        (ev.Button == 1 || (ev.Button == 0 && (ev.Mods & platform::ModControl))))
      secondary(ev.X + view.X, ev.Y + view.Y);
    if (menuInput && menuInput(ev)) return true;
    return input(ev);
  });
  return e;
}

// Prefers the width painted last; the proposed one serves only until there has been a paint.
float Controller::Width(float proposed) {
  builtW = view.W > 0 ? view.W : proposed;
  return builtW;
}

ui::Element Controller::Text(ui::Context& ctx, const std::string& row, int base, const LayoutPtr& l) {
  const ui::Theme* t = ctx.Theme();
  return LinkedText(ctx, row, base, l, t ? t->Text : ui::Color{0, 0, 0, 255}, {});
}

ui::Element Controller::TextIn(ui::Context& ctx, const std::string& row, int base, const LayoutPtr& l,
                               ui::Color text) {
  return LinkedText(ctx, row, base, l, text, {});
}

ui::Element Controller::LinkedText(ui::Context& ctx, const std::string& row, int base, const LayoutPtr& l,
                                   ui::Color text, std::vector<Link> links) {
  ui::Element b = ui::Box(ctx).Width(std::ceil(l->Width)).Height(l->Height).Shrink(0);
  b.Role(ui::Role::RoleText).Label(l->shaped->Text());
  // These bounds come from an earlier layout and have no height until the element has been laid
  // out once, which the search match below checks for.
  ui::Rect committed = b.Bounds();
  b.Draw([this, row, base, l, text, links = std::move(links)](ui::Painter& p, ui::Rect r) {
    painting.push_back({row, base, l, toWindow(p, r), links});
    // Lines outside the painter's clip cannot show. The clip is taken in the
    // painter's own coordinates: inside a layer (a faded ancestor paints its
    // content into one) they are the layer's, not the window's, so a band
    // worked out from the surface's window box would drop the wrong lines.
    ui::Rect vis = p.Visible();
    paintPiece(p, row, base, *l, r.X, r.Y, text, vis.Y, vis.Y + vis.H);
  });
  int n = l->Len();
  // The end is exclusive, so a match that starts on the border of two pieces belongs to the later
  // one. An empty piece counts as one long, so it can still hold a match at its base.
  if (Current.Row == row && Current.R.A >= base && Current.R.A < base + std::max(n, 1) && committed.H > 0) {
    Layout::CaretPos cp = l->Caret(Current.R.A - base);
    foundAt = {committed.X + cp.X, committed.Y + cp.Top, 1, cp.H};
    foundFor = Current;
    foundOK = true;
    foundLong = false;
  }
  // Both ends are inclusive here, as the selection may end right after the last character. The
  // chip is attached to an invisible box the size of a caret at that place.
  if (chipOK && chip.Row == row && chip.Off >= base && chip.Off <= base + n) {
    Layout::CaretPos cp = l->Caret(chip.Off - base);
    b.Children([&] {
      anchor = ui::Box(ctx).Absolute().Left(cp.X).Top(cp.Top).Size(1, cp.H).PassThrough();
    });
  }
  return b;
}

ui::Element Controller::LinkedText(ui::Context& ctx, const std::string& row, int base, const Laid& l, ui::Color text,
                                   std::vector<Link> links) {
  // Text with a single layout takes the simple path. The rest handles long text cut into pieces,
  // of which only those in view are painted.
  if (l.One || !l.Many) return LinkedText(ctx, row, base, l.One, text, std::move(links));
  const LongPtr& g = l.Many;
  // Tells End that this block is still in use, so that its pieces are kept.
  if (std::find(longsBuilt.begin(), longsBuilt.end(), g) == longsBuilt.end()) longsBuilt.push_back(g);
  g->LayAhead();
  // The size is read just below and already includes what LayAhead changed, so the result is not
  // needed here.
  g->Moved();
  ui::Element e = ui::Box(ctx).Width(std::ceil(g->Width())).Height(g->Height()).Shrink(0);
  e.Role(ui::Role::RoleText).Label(g->Label());
  ui::Rect committed = e.Bounds();
  e.Draw([this, row, base, g, text, links = std::move(links)](ui::Painter& p, ui::Rect r) {
    ui::Rect vis = p.Visible();
    auto seen = g->See(vis.Y, vis.H, r.Y, r.H);
    if (!seen) return;
    auto [y0, y1] = *seen;
    // Only pieces in the visible band are recorded, each with its own base, so hit testing treats
    // them like separate short texts.
    g->EachIn(y0, y1, [&](int i, const LayoutPtr& l, float y) {
      auto [from, to] = g->Range(i);
      // Links are cut to the piece and made relative to it. A link from 180 to 230 becomes 80 to
      // 100 in the piece covering 100 to 200, and 0 to 30 in the one covering 200 to 300.
      std::vector<Link> mine;
      for (const Link& k : links)
        if (k.B > from && k.A < to) mine.push_back({std::max(k.A, from) - from, std::min(k.B, to) - from, k.URL, k.Copy});
      ui::Rect at{r.X, r.Y + y, std::ceil(l->Width), l->Height};
      painting.push_back({row, base + from, l, toWindow(p, at), std::move(mine)});
      paintPiece(p, row, base + from, *l, at.X, at.Y, text, vis.Y, vis.Y + vis.H);
    });
    // Painting can lay out pieces and so move others. The element's size was fixed before that, so
    // another frame is needed.
    if (g->Moved()) svc.Invalidate();
  });
  // The caret places asked for below lay out the one piece they are in.
  auto caret = [&](int off) {
    int i = g->PieceAt(off);
    LayoutPtr l = g->Piece(i);
    Layout::CaretPos cp = l->Caret(off - g->Range(i).first);
    cp.Top += g->Top(i);
    return cp;
  };
  int n = g->Len();
  if (Current.Row == row && Current.R.A >= base && Current.R.A < base + std::max(n, 1) && committed.H > 0) {
    Layout::CaretPos cp = caret(Current.R.A - base);
    foundAt = {committed.X + cp.X, committed.Y + cp.Top, 1, cp.H};
    foundFor = Current;
    foundOK = true;
    foundLong = true;
  }
  if (chipOK && chip.Row == row && chip.Off >= base && chip.Off <= base + n) {
    Layout::CaretPos cp = caret(chip.Off - base);
    e.Children([&] { anchor = ui::Box(ctx).Absolute().Left(cp.X).Top(cp.Top).Size(1, cp.H).PassThrough(); });
  }
  // The caret lookups above can lay out a piece too, after the height has already been read.
  if (g->Moved()) svc.Invalidate();
  return e;
}

namespace {

// Records the element's window box each time it paints. An element that isn't painted leaves no
// box, so input can't hit it.
ui::Element marker(const ui::Element& e, std::function<void(ui::Rect)> rec) {
  return e.DrawOver([rec = std::move(rec)](ui::Painter& p, ui::Rect r) { rec(toWindow(p, r)); });
}

}  // namespace

// A primary press inside such a box is left to the element: input() returns false and no selection
// starts.
ui::Element Controller::Hot(const ui::Element& e) {
  return marker(e, [this](ui::Rect r) { hotPainting.push_back(r); });
}

// The id is handed to SpotMenu when a secondary press falls inside the box.
ui::Element Controller::Spot(const ui::Element& e, const std::string& id) {
  return marker(e, [this, id](ui::Rect r) { spotPainting.push_back({id, r}); });
}

ui::Element Controller::HotSpot(const ui::Element& e, const std::string& id) {
  return marker(e, [this, id](ui::Rect r) {
    hotPainting.push_back(r);
    spotPainting.push_back({id, r});
  });
}

// Over such a box a mainly vertical wheel movement is applied to the main Scroll by input().
ui::Element Controller::Sideways(const ui::Element& e) {
  return marker(e, [this](ui::Rect r) { sidePainting.push_back(r); });
}

std::vector<Painted> Controller::Painted() const {
  std::vector<selection::Painted> out;
  out.reserve(painted.size());
  for (const placed& p : painted) out.push_back({p.row, p.base, p.l, p.r});
  return out;
}

// The box counts only for the match it was measured for. After Current changes there is no answer
// until a frame has built the piece holding the new match.
std::optional<ui::Rect> Controller::FoundAt() const {
  if (foundOK && foundFor == Current) return foundAt;
  return std::nullopt;
}

// Gives the part of a range inside one piece, in the piece's own offsets; equal numbers mean none.
// An end of n + 1 says the range goes on past the piece. With 120 to 180 selected, the piece at
// 100 of length 50 gives 20 to 51, and the next one at 150 gives 0 to 30.
std::pair<int, int> Controller::clip(const resolved& rg, int r, int base, int n) const {
  if (r < rg.si || r > rg.ei) return {0, 0};
  int lo = r == rg.si ? rg.start.Off : 0;
  int hi = r == rg.ei ? rg.end.Off : Doc->Runes(r);
  if ((r == rg.ei && lo >= hi) || base >= hi || base + n < lo) return {0, 0};
  int from = std::max(lo - base, 0);
  int to = hi - base <= n ? hi - base : n + 1;
  return {from, to};
}

// Search matches come first, then marks, then the selection, all in offsets of the piece.
std::vector<Highlight> Controller::highlights(const std::string& row, int r, int base, int n) const {
  std::vector<Highlight> hl;
  if (auto it = Found.find(row); it != Found.end()) {
    for (const Range& h : findIn(it->second, base, base + n)) {
      Highlight o{std::max(h.A - base, 0), std::min(h.B - base, n), Colors.Find, {}, 0};
      if (Current.Row == row && Current.R == h) o = {o.A, o.B, Colors.FindCurrent, Colors.FindLine, 2};
      hl.push_back(o);
    }
  }
  for (const resolved& m : marks) {
    auto [a, b] = clip(m, r, base, n);
    if (a >= b) continue;
    if (m.mark.Active)
      hl.push_back({a, b, Colors.MarkActive, Colors.MarkLineActive, 2});
    else
      hl.push_back({a, b, Colors.Mark, Colors.MarkLine, 1.5f});
  }
  if (selOK) {
    auto [a, b] = clip(sel, r, base, n);
    if (a < b) hl.push_back({a, b, Colors.Selection, {}, 0});
  }
  return hl;
}

void Controller::paintPiece(ui::Painter& p, const std::string& row, int base, const Layout& l, float x, float y,
                            ui::Color text, float top, float bottom) {
  // Without a Doc, or for a row the Doc doesn't know, the text itself isn't painted either, so
  // each row built here must be in the Doc.
  if (!Doc) return;
  auto [r, ok] = Doc->Index(row);
  if (!ok) return;
  int n = l.Len();
  std::vector<Highlight> hl = highlights(row, r, base, n);
  l.Draw(p, x, y, text, hl, top, bottom);

  for (const resolved& m : marks) {
    // The badge belongs to the start of the mark, so pieces further along a long mark get none.
    if (m.mark.Number == 0 || m.si != r || m.start.Off < base || m.start.Off > base + n) continue;
    Layout::CaretPos cp = l.Caret(m.start.Off - base);
    float cx = x + cp.X, cy = y + cp.Top + 3;
    p.Fill({cx - 6.5f, cy - 6.5f, 13, 13}, Colors.Badge, 6.5f);
    ui::Font f;
    f.Size = theme::FS(9);
    f.Weight = 600;
    std::vector<ui::Glyph> g = ui::Shape(std::to_string(m.mark.Number), f);
    // The width is the right end of the furthest glyph, used to centre numbers of one or more
    // digits.
    float w = 0;
    for (const ui::Glyph& gl : g) w = std::max(w, gl.X + gl.Advance);
    ui::FontMetrics fm = f.Metrics();
    // Glyphs are placed by their baseline. With an ascent of 8 and a descent of 2 it lies 3 below
    // the centre, so the text reaches 5 up and 5 down.
    p.Glyphs(g, cx - w / 2, cy + (fm.Ascent - fm.Descent) / 2, Colors.BadgeText);
  }
}

// Must run after all rows are built: a long block not yet built would lose its pieces, and the
// chip would have no anchor.
void Controller::End(ui::Context& ctx) {
  // A long block not built this frame has scrolled away (or gone): its
  // laid pieces go.
  for (const LongPtr& g : longs)
    if (std::find(longsBuilt.begin(), longsBuilt.end(), g) == longsBuilt.end()) g->Release();
  // This frame's blocks become the list the next End compares with.
  longs.swap(longsBuilt);
  longsBuilt.clear();
  // The anchor is valid only if the piece holding the chip's place was built in this frame.
  if (!chipOK || !anchor.Valid()) return;
  selection::Colors col = Colors;
  ui::Overlay(ctx, [&] {
    ui::Element row = ui::Row(ctx);
    bool hovered = row.Hovered();
    row.AttachTo(anchor, ui::AnchorBottomRight, ui::AnchorTopRight)
        .Margin({6, 0, 0, 0})
        .Height(28)
        .Gap(6)
        .AlignItems(ui::Align(1))
        .Padding({0, 10, 0, 8})
        .Radius({999})
        .Background(col.ChipBg)
        .Border(1, col.ChipBorder)
        .Shadow(0, 8, 24, 0, {0, 0, 0, 64})
        .Cursor(ui::Cursor::PointingHand)
        .Role(ui::Role::RoleButton)
        .Label("Comment");
    row.Children([&] {
      kit::Icon(ctx, icons::Quote, 12, col.ChipIcon);
      ui::Text(ctx, "Comment").FontSize(theme::FS(11.5f)).TextColor(hovered ? col.ChipHover : col.ChipText);
      // Names the key that input() accepts for the same quote().
      ui::Text(ctx, "C").Font("system-ui").FontSize(theme::FS(10.5f)).TextColor(col.ChipHint).SingleLine();
    });
    if (row.Clicked()) quote();
  });
}

void Controller::quote() {
  if (!OnQuote || !Doc) return;
  // If nothing is left after normalizing, the selection is kept and OnQuote isn't called.
  auto q = logic::NormalizeQuote(Sel.SelectedText(*Doc));
  if (!q) return;
  logic::QuoteComment qc;
  qc.ID = logic::randomUUID();
  qc.Quote = *q;
  // The anchor has to be taken before Sel is cleared below.
  qc.Transcript = Sel.AnchorOf(*Doc);
  Sel = {};
  // Keeps a second press of C from quoting again before the next Begin.
  chipOK = false;
  OnQuote(std::move(qc));
}

void Controller::copy() {
  if (!Doc) return;
  std::string t = Sel.SelectedText(*Doc);
  // An empty selection leaves the clipboard as it is.
  if (!t.empty()) svc.WriteClipboard(t);
}

// ---- input ----

std::optional<Controller::hitResult> Controller::hit(float x, float y) const {
  // This is the only case without a result; otherwise the nearest piece is used, however far away
  // the point is. The result points into painted, so it must be used before the next paint.
  if (painted.empty()) return std::nullopt;
  // A pointer dragged above or below the view counts as being at its edge, so the selection
  // reaches the outermost visible line.
  y = std::max(view.Y + 1, std::min(y, view.Y + view.H - 1));
  const placed* best = nullptr;
  float bestScore = 0;
  for (const placed& p : painted) {
    float dy = std::max({p.r.Y - y, y - (p.r.Y + p.r.H), 0.0f});
    float dx = std::max({p.r.X - x, x - (p.r.X + p.r.W), 0.0f});
    // Vertical distance outweighs horizontal: a piece level with the pointer but 600 to the side
    // scores 600, while one directly below by a single unit scores 10000.
    float score = dy * 10000 + dx;
    if (!best || score < bestScore) best = &p, bestScore = score;
  }
  // A zero-height layout puts the upper bound below the lower: 0 wins.
  float ly = std::max(0.0f, std::min(y - best->r.Y, best->l->Height - 0.01f));
  float lx = x - best->r.X;
  return hitResult{best, {best->row, best->base + best->l->IndexAt(lx, ly)}};
}

std::optional<Link> Controller::linkAt(float x, float y) const {
  for (const placed& p : painted) {
    if (p.links.empty() || !contains(p.r, x, y)) continue;
    for (const Link& k : p.links) {
      // A link counts only if it can be acted on: one that copies needs OnCopy, any other needs
      // OpenLink.
      if (!k.Copy.empty() ? !OnCopy : !OpenLink) continue;
      // A link that wraps has several boxes, in the piece's coordinates, so the point is made
      // relative to the piece.
      for (const ui::Rect& r : p.l->Rects(k.A, k.B))
        if (contains(r, x - p.r.X, y - p.r.Y)) return k;
    }
  }
  return std::nullopt;
}

void Controller::press(const placed& piece, const Point& at, int count, bool shift) {
  // Extends the existing selection: its fixed end stays, and dragging goes on by character.
  if (shift && Sel.Active) {
    Sel.Focus = at;
    unit = 1;
    return;
  }
  // With no selection to extend, the place of the last plain click serves as the fixed end.
  if (shift && hasCaret) {
    Sel = {caret, at, true};
    unit = 1;
    return;
  }
  if (count <= 1) {
    Sel = {at, at, true};
    caret = at;
    hasCaret = true;
    unit = 1;
    return;
  }
  // Two clicks select a word; three or more select a line of code or a whole piece.
  unit = std::min(count, 3);
  auto [s, e] = unitAt(piece, at, unit);
  Sel = {s, e, true};
  // The unit clicked first is kept, so dragging in either direction never drops it.
  dragA = s;
  dragB = e;
}

std::pair<Point, Point> Controller::unitAt(const placed& piece, const Point& at, int u) const {
  int n = piece.l->Len();
  int off = at.Off - piece.base;
  int a = 0, b = n;
  if (u == 2) {
    std::tie(a, b) = piece.l->WordAt(off);
  } else if (piece.l->shaped->Kind() == kCodeBlock) {
    // In a code block the unit is one line without its line break: in "ab\ncd", offset 3 gives 3
    // to 5, and offset 2, on the break itself, gives 0 to 2.
    const std::u32string& r = piece.l->shaped->runes;
    int i = std::clamp(off, 0, n);
    a = i;
    while (a > 0 && r[size_t(a - 1)] != U'\n') a--;
    b = i;
    while (b < n && r[size_t(b)] != U'\n') b++;
  }
  return {{piece.row, piece.base + a}, {piece.row, piece.base + b}};
}

void Controller::dragTo() {
  auto h = hit(ptrX, ptrY);
  if (!h) return;
  if (unit == 1) {
    Sel.Focus = h->at;
    return;
  }
  auto [s, e] = unitAt(*h->piece, h->at, unit);
  // Dragging back turns the selection around the first unit. After a double-click on the word at
  // 10 to 15, moving to a word at 3 to 7 selects from 15 back to 3; moving to one at 20 to 24
  // selects 10 to 24.
  if (Doc && Compare(*Doc, s, dragA) < 0) {
    Sel = {dragB, s, true};
  } else {
    Sel = {dragA, e, true};
    if (Doc && Compare(*Doc, e, dragB) < 0) Sel.Focus = dragB;
  }
}

// Called from Begin in each frame of a drag. Within 8 of the top or bottom edge, or beyond it, the
// document scrolls, faster the further out the pointer is.
void Controller::autoScroll(ui::Context& ctx) {
  if (view.H <= 0) return;
  float d;
  if (ptrY < view.Y + 8)
    d = ptrY - (view.Y + 8);
  else if (ptrY > view.Y + view.H - 8)
    d = ptrY - (view.Y + view.H - 8);
  else {
    // Forgets the last time, so the next scroll doesn't count the pause as elapsed time.
    tick = {};
    return;
  }
  ui::Time t = ctx.Now();
  double dt = 1.0 / 60;
  // A frame's time is kept between 1/240 and 1/20 of a second, so a stalled frame doesn't cause a
  // large jump.
  if (tick != ui::Time{}) dt = std::clamp(std::chrono::duration<double>(t - tick).count(), 1.0 / 240, 0.05);
  tick = t;
  // 30 outside the band gives 600 per second, or 10 in a sixtieth of a second. The limit of 4000
  // is reached at 200.
  double speed = std::clamp(20.0 * d, -4000.0, 4000.0);
  if (Scroll) Scroll->Y = float(std::max(0.0, double(Scroll->Y) + speed * dt));
  // A pointer held still sends no events, so the next step has to be requested here, and the
  // selection is then taken again from the same position.
  ctx.AnimationFrame();
  dragTo();
}

void Controller::secondary(float x, float y) {
  menuRow.clear();
  menuSpot.clear();
  for (const placed& p : painted) {
    // A margin of 16 around the text counts as well, so a press just beside a row still finds it.
    // Further away menuRow stays empty.
    if (x >= p.r.X - 16 && x <= p.r.X + p.r.W + 16 && y >= p.r.Y - 16 && y <= p.r.Y + p.r.H + 16) {
      menuRow = p.row;
      break;
    }
  }
  // Goes backwards, so where spots overlap the one recorded last is chosen.
  for (size_t i = spots.size(); i-- > 0;) {
    const ui::Rect& r = spots[i].r;
    if (x >= r.X && x <= r.X + r.W && y >= r.Y && y <= r.Y + r.H) {
      menuSpot = spots[i].id;
      break;
    }
  }
}

void Controller::menu(kit::Menu& m) {
  if (SpotMenu && !menuSpot.empty()) {
    SpotMenu(menuSpot, m);
    m.Separator();
  }
  // Also covers a missing Doc, which is why SelectionMenu's text below can dereference it whenever
  // none is false.
  bool none = !Doc || Sel.Empty();
  kit::MenuItem cp;
  cp.Label = "Copy";
  cp.Icon = icons::Copy;
  cp.Disabled = none;
  cp.Do = [this] { copy(); };
  m.Add(cp);
  if (OnQuote) {
    kit::MenuItem q;
    q.Label = "Comment";
    q.Icon = icons::Quote;
    q.Disabled = none;
    q.Do = [this] { quote(); };
    m.Add(q);
  }
  if (SelectionMenu) SelectionMenu(none ? std::string() : Sel.SelectedText(*Doc), m);
  m.Separator();
  kit::MenuItem all;
  all.Label = "Select All";
  all.Do = [this] {
    if (Doc) Sel = SelectAll(*Doc);
  };
  m.Add(all);
  if (RowMenu) RowMenu(menuRow, m);
}

bool Controller::input(const ui::InputEvent& e) {
  float x = e.X + view.X, y = e.Y + view.Y;
  // Only these four modifiers are compared; any other bit in the event would break the exact
  // comparisons below.
  platform::Modifiers mods = e.Mods & (platform::ModShift | platform::ModControl | platform::ModOption |
                                       platform::ModCommand);
  switch (e.Kind) {
    case ui::InputKeyDown:
      // With OnType set the key is let through and arrives as text, where the same test for the
      // chip is made before typing.
      if ((mods == 0 || mods == platform::ModShift) && e.Key == kKeyC && chipOK && !OnType) {
        quote();
        return true;
      }
      if (mods == platform::ModCommand && e.Key == keys::A) {
        if (Doc) Sel = SelectAll(*Doc);
        return true;
      }
      if (mods == platform::ModCommand && e.Key == kKeyC) {
        copy();
        return true;
      }
      // Escape is used up only if there is a selection to clear; otherwise it is passed on.
      if (mods == 0 && e.Key == keys::Escape && !Sel.Empty()) {
        Sel = {};
        return true;
      }
      return false;
    case ui::InputText:
      if ((e.Text == "c" || e.Text == "C") && chipOK) {
        quote();
        return true;
      }
      // Typing drops the selection and passes the text to OnType. This comes after the check for
      // C, so a visible chip wins over typing.
      if (OnType && !e.Text.empty()) {
        Sel = {};
        OnType(e.Text);
        return true;
      }
      return false;
    case ui::InputCommand:
      if (e.Text == "copy") {
        copy();
        return true;
      }
      if (e.Text == "selectAll") {
        if (Doc) Sel = SelectAll(*Doc);
        return true;
      }
      return false;
    case ui::InputPointerDown: {
      if (e.Button != 0) return false;
      for (const ui::Rect& r : hot)
        if (contains(r, x, y)) return false;
      ui::Time t = now();
      int count = 1;
      // A press within 500 ms and less than 5 away from the last one adds to the count, whatever
      // was counted before.
      if (lastAt != ui::Time{} && t - lastAt < std::chrono::milliseconds(500) && std::abs(x - lastX) < 5 &&
          std::abs(y - lastY) < 5)
        count = clicks + 1;
      // The larger of this count and the event's own is used. The event's is limited to 1000
      // before it is narrowed to int.
      count = std::max<int>(count, int(std::min<int64_t>(e.Clicks, 1000)));
      lastAt = t;
      lastX = x;
      lastY = y;
      clicks = count;
      bool shift = mods & platform::ModShift;
      pressLink.reset();
      // Only remembered here: the link is followed on release, so that a press can still turn into
      // a drag. Multiple and shift clicks never follow one.
      if (count == 1 && !shift) pressLink = linkAt(x, y);
      auto h = hit(x, y);
      if (!h) {
        Sel = {};
        return true;
      }
      press(*h->piece, h->at, count, shift);
      dragging = true;
      // autoScroll and dragTo read this position, and a frame may come before the first move.
      ptrX = x;
      ptrY = y;
      tick = {};
      return true;
    }
    case ui::InputPointerUp: {
      if (!dragging) return false;
      dragging = false;
      std::optional<Link> k = std::move(pressLink);
      pressLink.reset();
      if (!k) return true;
      // If text was selected meanwhile, the press was a selection and the link isn't followed.
      if (!Sel.Empty()) return true;
      Sel = {};
      if (!k->Copy.empty()) {
        svc.WriteClipboard(k->Copy);
        if (OnCopy) OnCopy(k->Copy);
      } else if (OpenLink) {
        OpenLink(k->URL);
      }
      return true;
    }
    case ui::InputPointerMove: {
      if (dragging) {
        ptrX = x;
        ptrY = y;
        // Moving more than 4 in either direction gives up the link for good, even if the pointer
        // comes back.
        if (pressLink && (std::abs(x - lastX) > 4 || std::abs(y - lastY) > 4)) pressLink.reset();
        dragTo();
        return true;
      }
      auto k = linkAt(x, y);
      // Links that copy don't get the hand cursor. Surface sets the cursor while building, so a
      // new frame is requested, but only when the value changes.
      bool hover = k && k->Copy.empty();
      if (hover != hoverLink) {
        hoverLink = hover;
        svc.Invalidate();
      }
      return false;
    }
    case ui::InputScroll: {
      // Called for every scroll event, including those passed on below.
      if (OnScroll) OnScroll();
      // Sideways movement, by shift or by direction, is left to the box under the pointer.
      if ((mods & platform::ModShift) || std::abs(e.DY) <= std::abs(e.DX)) return false;
      for (const ui::Rect& r : side)
        if (contains(r, x, y)) {
          // Keeps the position between 0 and MaxY; a negative MaxY counts as 0, because clamp
          // needs its bounds in order.
          if (Scroll) Scroll->Y = std::clamp(Scroll->Y + e.DY, 0.0f, std::max(Scroll->MaxY, 0.0f));
          return true;
        }
      return false;
    }
    default:
      return false;
  }
}

}  // namespace nadro::selection
