/*
 * Turns a set of file diffs into a flat list of rows (headers, gaps, code lines, notes) and draws
 * them in one or two columns. State changes such as new items, annotations or gap expansion just
 * set dirty, and View, Rows or ScrollToLine then call build() before reading rows. View must run
 * before rows are drawn, because it sets the palette, cell sizes and split mode that the row
 * painters read. Line painting also records row positions in the shared drag state and updates the
 * selection on clicks.
 */
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include <fmt/format.h>

#include "internal/kit/plain.h"
#include "internal/screens/codeview/cards.h"
#include "internal/screens/codeview/fileview.h"
#include "internal/screens/codeview/model.h"
#include "internal/screens/codeview/palette.h"
#include "internal/theme/fonts.h"

namespace nadro::codeview {

namespace {

namespace platform = ruvo::platform;
using theme::kMono;

// Index into the two-element docs arrays, where 0 holds the old text and 1 the new.
size_t sideIx(Side s) { return s == Side::Old ? 0 : 1; }

// The list identity of a row.
ui::Key rowKey(const drow& r) {
  // The kind sits in the low 8 bits and the file index starts at bit 8, so kind 1 in file 2 gives
  // 1 + 512 = 513. Header and empty rows need nothing more to be told apart.
  uint64_t k = uint64_t(r.kind) | uint64_t(uint32_t(r.file)) << 8;
  if (r.kind == rowHeader || r.kind == rowEmpty) return ui::Key(static_cast<unsigned long long>(k));
  auto pack = [](const cell& c) { return uint64_t(4) * uint64_t(uint32_t(c.num)) + uint64_t(c.side); };
  if (r.kind == rowGap)
    return ui::Key(fmt::format("{}:{}", k, r.gap));
  // Both cells take part, so a split row that gets a different partner has a new identity. The
  // left cell's kind separates rows whose numbers and sides agree.
  return ui::Key(fmt::format("{}:{}:{}:{}", k, pack(r.a), pack(r.b), int(r.a.kind)));
}

// Maps the status text of a section item to its dot colour. A string outside the listed ones gets
// the dim ink rather than failing.
ui::Color statusDot(const theme::Theme& t, std::string_view s) {
  if (s == "added" || s == "untracked") return t.DiffAdd;
  if (s == "deleted") return t.DiffDel;
  if (s == "modified" || s == "renamed") return t.AccentDim;
  return t.InkDim;
}

}  // namespace

// Tests whether a line lies between start and end in display order, ends included. The ends may
// come in either order: with positions 12 and 7, a line at 9 is inside. A start line of 0 means
// there is no selection, and a line from another file is rejected.
bool inRange(const LineRef& line, const LineRef& start, const LineRef& end,
             const std::function<std::optional<int>(const LineRef&)>& order) {
  if (start.Line == 0 || line.File != start.File) return false;
  auto l = order(line), a = order(start), b = order(end);
  if (l && a && b) return std::min(*a, *b) <= *l && *l <= std::max(*a, *b);
  // If one of the three lines has no position, for example because it has no row, no span can be
  // computed. Just the two end lines themselves then count as selected.
  return (line.Side == start.Side && line.Line == start.Line) || line == end;
}

DiffView::DiffView() : list(std::make_unique<ui::ListState>()), drag(std::make_shared<rangeDrag>()) {}

// A null runner is allowed; the view then has no task scope and does no background highlighting.
// Rows are not built here, as SetItems leaves the view dirty.
std::unique_ptr<DiffView> NewDiffViewItems(const std::vector<DiffItem>& items, base::Runner* runner) {
  auto v = std::make_unique<DiffView>();
  if (runner) v->tasks = runner->Scope();
  v->SetItems(items);
  DiffView* raw = v.get();
  // The callbacks hold a raw pointer to the view, which owns the list they are stored in. Moving
  // the returned unique_ptr keeps the object's address. Key expects an index within rows, while
  // Header checks its range.
  v->list->Key = [raw](int64_t i) { return rowKey(raw->rows[size_t(i)]); };
  v->list->Header = [raw](int64_t i) {
    return i >= 0 && size_t(i) < raw->rows.size() && raw->rows[size_t(i)].kind == rowHeader;
  };
  return v;
}

// Replaces the files but carries expanded gaps over for items with the same non-empty ID. Of
// several old items sharing an ID, the last one supplies the state.
void DiffView::SetItems(const std::vector<DiffItem>& items) {
  std::unordered_map<std::string, const fileState*> old;
  for (const fileState& f : files)
    if (!f.item.ID.empty()) old[f.item.ID] = &f;
  std::vector<fileState> next;
  next.reserve(items.size());
  for (const DiffItem& it : items) {
    fileState st = newFileState(it.Diff);
    st.item = it;
    // Gaps are matched by position, so the counts must agree, and each gap must also keep its
    // size. With old sizes 10 and 40 and new sizes 10 and 35, the first gap's expansion is copied
    // and the second keeps its fresh state.
    if (auto o = old.find(it.ID); !it.ID.empty() && o != old.end() && o->second->gaps.size() == st.gaps.size()) {
      for (size_t g = 0; g < st.gaps.size(); g++) {
        if (st.gaps[g].size != o->second->gaps[g].size) continue;
        st.gaps[g].fromStart = o->second->gaps[g].fromStart;
        st.gaps[g].fromEnd = o->second->gaps[g].fromEnd;
      }
    }
    next.push_back(std::move(st));
  }
  // The map above points into the old vector, so the swap has to wait until the loop is done.
  // Clearing started makes the next View prime the new documents.
  files = std::move(next);
  started = false;
  dirty = true;
}

std::vector<DiffItem> DiffView::Items() const {
  std::vector<DiffItem> out;
  for (const fileState& f : files) out.push_back(f.item);
  return out;
}

// Replaces the whole annotation set, with duplicate lines collapsing into one. Marking the view
// dirty is needed because notes take up rows of their own.
void DiffView::SetAnnotations(const std::vector<LineRef>& lines) {
  notes = std::set<LineRef>(lines.begin(), lines.end());
  dirty = true;
}

int DiffView::Rows() {
  if (dirty) build();
  return int(rows.size());
}

// Reveals count more lines of a gap, from its end when up is true and otherwise from its start; a
// negative count opens it fully. Indexes out of range are ignored. The sum is taken in 64 bits and
// capped at the gap size: 40 shown plus 20 in a gap of 50 gives 50.
void DiffView::Expand(int file, int g, int count, bool up) {
  if (file < 0 || size_t(file) >= files.size()) return;
  auto& gaps = files[size_t(file)].gaps;
  if (g < 0 || size_t(g) >= gaps.size()) return;
  gap& gp = gaps[size_t(g)];
  if (count < 0)
    gp.fromStart = gp.size;
  else if (up)
    gp.fromEnd = int(std::min<int64_t>(int64_t(gp.fromEnd) + count, gp.size));
  else
    gp.fromStart = int(std::min<int64_t>(int64_t(gp.fromStart) + count, gp.size));
  dirty = true;
}

// Scrolls to a line, opening the gap that hides it if it has no row yet. Returns false when the
// line still cannot be found, in which case the list does not move.
bool DiffView::ScrollToLine(LineRef ref) {
  if (dirty) build();
  auto found = order(ref);
  if (!found && ref.File >= 0 && size_t(ref.File) < files.size()) {
    auto& gaps = files[size_t(ref.File)].gaps;
    for (gap& gp : gaps) {
      if (!gp.expandable) continue;
      const int64_t first = ref.Side == Side::New ? gp.new_ : gp.old;
      if (ref.Line < first || ref.Line >= first + gp.size) continue;
      // The whole gap is opened, and the rows are rebuilt at once because the lookup that follows
      // needs the new positions.
      gp.fromStart = gp.size;
      build();
      found = order(ref);
      if (found) break;
    }
  }
  if (!found) return false;
  list->ScrollTo(*found, 1);
  return true;
}

// Width of the line number gutter in character cells, shared by all files so that the columns line
// up. At least three digits are reserved plus three cells: a digit count of 5 gives 8 cells, and
// one of 2 gives 6.
int DiffView::gutterCells() const {
  int64_t largest = 1;
  for (const fileState& f : files) {
    largest = std::max<int64_t>({largest, f.docs[0]->Len(), f.docs[1]->Len()});
    // Without the full old text, the document lengths may fall short of the real line numbers, so
    // the hunk headers are consulted too.
    if (!f.f.OldLines) {
      // Header counts come from remote patches: add in 64 bits.
      for (const Hunk& h : f.f.Hunks)
        largest = std::max({largest, int64_t(h.OldStart) + h.OldCount, int64_t(h.NewStart) + h.NewCount});
    }
  }
  return std::max(digits(largest), 3) + 3;
}

ui::Element DiffView::View(ui::Context& c, const Palette& palette) {
  // Character widths are measured once and kept for later passes.
  if (ch == 0) {
    metrics m = measure(c);
    ch = m.ch, numCh = m.numCh;
  }
  pal = &palette;
  if (width == 0) width = c.Size().first;
  // Mode 1 forces two columns and mode 2 forces one; other values choose two from a width of 820
  // up. A change of layout needs a rebuild, because rows pair their cells differently in the two
  // layouts.
  const bool wantSplit = Mode == 1 || (Mode != 2 && width >= 820);
  if (wantSplit != split || dirty) {
    split = wantSplit;
    build();
  }
  // Runs once per set of items. The first files are primed here so that the opening screen has
  // colours at once, and the rest is left to the background task.
  if (!started) {
    started = true;
    int64_t seen = 0;
    for (const fileState& f : files) {
      // The budget is checked before each file, so it can be overshot. With hunks totalling 40, 30
      // and 50 lines, the first two files are primed and the third is not, as 70 exceeds 60.
      if (seen > 60) break;
      f.docs[0]->Prime(60);
      f.docs[1]->Prime(60);
      for (const Hunk& h : f.f.Hunks) seen += int64_t(h.Lines.size());
    }
    // The task holds its own references to the documents and the window's
    // services: SetItems may replace the file list while it runs.
    std::vector<std::array<std::shared_ptr<highlight::Doc>, 2>> docs;
    for (const fileState& f : files) docs.push_back({f.docs[0], f.docs[1]});
    ui::Services s = c.Services();
    if (tasks) tasks->Start([docs = std::move(docs), s](const base::Context& ctx) {
      for (const auto& d : docs) {
        // Cancellation is noticed between files, not in the middle of one. Asking for a redraw
        // after each file lets its colours appear without waiting for the others.
        if (ctx.Done()) return;
        d[0]->Prime(d[0]->Len());
        d[1]->Prime(d[1]->Len());
        s.Invalidate();
      }
    });
  }
  const float gutter = float(gutterCells()) * numCh;
  // Positions from the previous pass are dropped before the list is drawn; line() adds the current
  // ones.
  drag->spans.clear();
  ui::Element l = ui::List(c, list.get(), int64_t(rows.size()), {[this, &c, gutter](int64_t i) { row(c, i, gutter); }});
  l.Grow(1).Background(palette.Bg).Label("Diff");
  // Widest line per column for the horizontal limit.
  int widest[2] = {0, 0};
  // In split view each column has its own scroll limit. In the unified view both texts share
  // column 0, so the wider one decides.
  for (const fileState& f : files) {
    if (split) {
      widest[0] = std::max(widest[0], f.docs[0]->MaxCols);
      widest[1] = std::max(widest[1], f.docs[1]->MaxCols);
    } else {
      widest[0] = std::max({widest[0], f.docs[0]->MaxCols, f.docs[1]->MaxCols});
    }
  }
  // Handles sideways scrolling and declines other input. With wrapping on there is nothing to
  // scroll. The layout values are captured by copy, so the handler uses those of the pass that
  // created it.
  l.HandleInput([sx = scrollX, wrap = Wrap, sp = split, w = width, gutter, ch = ch, widest0 = widest[0],
                 widest1 = widest[1]](const ui::InputEvent& ev) {
    if (ev.Kind != ui::InputScroll || wrap) return false;
    const bool shift = ev.Mods & platform::ModShift;
    float amount = ev.DX;
    // Shift turns a plain vertical wheel into horizontal movement.
    if (shift && ev.DX == 0) amount = ev.DY;
    if (amount == 0) return false;
    // A mostly vertical gesture is declined: DX 3 with DY 10 does not move the columns unless
    // shift is held.
    if (std::fabs(amount) < std::fabs(ev.DY) && !shift) return false;
    const int col = sp && ev.X > w * 0.5f ? 1 : 0;
    // The offset stops where the widest line ends, plus two spare cells. With width 1000, gutter
    // 60, split view, ch 7 and 100 columns, 440 is visible of 714, so the offset runs from 0 to
    // 274. Content narrower than the view stays at 0.
    const float visible = sp ? w * 0.5f - gutter : w - gutter;
    const float content = ch * float((col == 0 ? widest0 : widest1) + 2);
    (*sx)[size_t(col)] = std::clamp((*sx)[size_t(col)] + amount, 0.0f, std::max(0.0f, content - visible));
    return true;
  });
  // The laid-out width replaces the initial window width and decides the layout on the next call,
  // not on this one.
  if (float bw = l.Bounds().W; bw > 0) width = bw;
  return l;
}

// Sends a row to the painter for its kind. An index outside rows draws nothing.
void DiffView::row(ui::Context& c, int64_t i, float gutter) {
  if (i < 0 || size_t(i) >= rows.size()) return;
  const drow& r = rows[size_t(i)];
  const Palette& P = *pal;
  switch (r.kind) {
    case rowHeader:
      header(c, r);
      return;
    case rowGap:
      separator(c, r);
      return;
    case rowLine:
      line(c, i, gutter);
      return;
    case rowNote:
      note(c, r, gutter);
      return;
    case rowEmpty:
      ui::Box(c).Padding({8, 16}).Background(P.Bg).Children([&] {
        ui::Text(c, files[size_t(r.file)].f.Binary ? "Binary file changed" : "No text changes")
            .Font(kMono)
            .FontSize(12)
            .TextColor(P.HeaderDim);
      });
      return;
    case rowNoNewline:
      noNewline(c, r, gutter);
      return;
  }
}

void DiffView::header(ui::Context& c, const drow& r) {
  const fileState& fs = files[size_t(r.file)];
  // A non-empty chip selects the section style, which takes its names and status from the item
  // instead of the parsed diff.
  if (!fs.item.Chip.empty()) return sectionHeader(c, r);
  const theme::Theme& t = theme::Of(c);
  const Palette& P = *pal;
  const FileDiff& f = fs.f;
  ui::Row(c)
      .Height(34)
      .AlignItems(ui::AlignCenter)
      .Gap(8)
      .Padding({0, 16})
      .Background(P.Header)
      .BorderWidth({0, 0, 1, 0})
      .BorderColor(P.HeaderBorder)
      .Children([&] {
        ui::Box(c).Size(8, 8).Radius({4}).Shrink(0).Background(
            f.Status == Status::Added ? t.DiffAdd : f.Status == Status::Deleted ? t.DiffDel : t.AccentDim);
        // A deleted file is shown under its old name, as is one whose new name is empty.
        const std::string& name =
            f.Status == Status::Deleted || f.NewName.empty() ? f.OldName : f.NewName;
        ui::Text(c, kit::Name(name)).Font(kMono).FontSize(theme::FS(11.5f)).TextColor(P.HeaderText).SingleLine().Shrink(1).MinWidth(0);
        if (f.Status == Status::Renamed)
          ui::Text(c, "← " + kit::Name(f.OldName))
              .Font(kMono)
              .FontSize(theme::FS(10.5f))
              .TextColor(P.HeaderDim)
              .SingleLine()
              .Shrink(1)
              .MinWidth(0);
        ui::Spacer(c).Grow(1);
        ui::Text(c, fmt::format("+{}", f.Added)).Font(kMono).FontSize(theme::FS(11)).TextColor(t.DiffAdd).Shrink(0);
        ui::Text(c, fmt::format("\u2212{}", f.Deleted)).Font(kMono).FontSize(theme::FS(11)).TextColor(t.DiffDel).Shrink(0);
      });
}

void DiffView::sectionHeader(ui::Context& c, const drow& r) {
  const DiffItem& it = files[size_t(r.file)].item;
  const theme::Theme& t = theme::Of(c);
  ui::Row(c)
      .Height(34)
      .AlignItems(ui::AlignCenter)
      .Gap(8)
      .Padding({0, 16})
      .Background(t.BgDeep)
      .Font(theme::SansFamily())
      .BorderWidth({0, 0, 1, 0})
      .BorderColor(t.LineSoft)
      .Children([&] {
        ui::Box(c).Size(8, 8).Radius({4}).Shrink(0).Background(statusDot(t, it.Status));
        ui::Text(c, kit::Name(it.Path)).Font(kMono).FontSize(theme::FS(11.5f)).TextColor(t.InkMid).SingleLine().Shrink(1).MinWidth(0);
        if (!it.OldPath.empty())
          ui::Text(c, "← " + kit::Name(it.OldPath))
              .Font(kMono)
              .FontSize(theme::FS(10.5f))
              .TextColor(t.InkDim)
              .SingleLine()
              .Shrink(1)
              .MinWidth(0);
        ui::Spacer(c).Grow(1);
        ui::Row(c).Shrink(0).Radius({6}).Border(1, t.Line).Background(t.BgCard).Padding({1, 6}).Children([&] {
          ui::Text(c, it.Chip).FontSize(theme::FS(10)).TextColor(t.InkDim).SingleLine();
        });
      });
}

// Draws the bar for hidden lines with its expand controls. Clicks change the gap and set dirty
// instead of rebuilding here, since r refers to an element of rows that is still being drawn.
void DiffView::separator(ui::Context& c, const drow& r) {
  const Palette& P = *pal;
  gap& gp = files[size_t(r.file)].gaps[size_t(r.gap)];
  std::string text = fmt::format("{} unmodified line{}", r.hidden, r.hidden == 1 ? "" : "s");
  ui::Row(c).Height(32).AlignItems(ui::AlignStretch).Background(P.Separator).Children([&] {
    auto button = [&](std::string_view label, std::string_view glyph, const std::function<void()>& act) {
      ui::Element b = ui::ButtonBase(c)
                          .Width(32)
                          .Shrink(0)
                          .Center()
                          .Label(label)
                          .FocusRing(false)
                          .BorderWidth({0, 2, 0, 0})
                          .BorderColor(P.Bg);
      b.Background(b.Hovered() ? MixLab(P.Separator, P.Fg, 0.9f) : P.Separator);
      b.Children([&] { ui::Text(c, glyph).FontSize(theme::FS(12)).TextColor(P.SeparatorFg); });
      if (b.Clicked()) {
        act();
        dirty = true;
      }
    };
    if (gp.expandable) {
      // Stepwise buttons appear while more lines are hidden than one step reveals; otherwise a
      // single button opens the rest. A negative Expansion always lands in the first branch, where
      // reveal() opens the whole gap.
      if (r.hidden > Expansion) {
        auto reveal = [&](bool up) {
          if (Expansion < 0)
            gp.fromStart = gp.size;
          else if (up)
            gp.fromEnd = int(std::min<int64_t>(int64_t(gp.fromEnd) + Expansion, gp.size));
          else
            gp.fromStart = int(std::min<int64_t>(int64_t(gp.fromStart) + Expansion, gp.size));
        };
        // Expanding down continues the code above the gap, so the first gap does not offer it. A
        // trailing gap has no code below it to extend upwards from.
        if (r.gap > 0) button("Expand down", "↓", [&] { reveal(false); });
        if (!gp.trailing) button("Expand up", "↑", [&] { reveal(true); });
      } else {
        button("Expand all", "↕", [&] { gp.fromStart = gp.size; });
      }
    }
    ui::Element txt = ui::Box(c).AlignSelf(ui::AlignCenter).Padding({0, ch});
    const bool hov = gp.expandable && txt.Hovered();
    txt.Children([&] {
      ui::Element e = ui::Text(c, text).FontSize(theme::FS(12)).TextColor(P.SeparatorFg);
      if (hov) e.Underline();
    });
    if (gp.expandable) {
      txt.Cursor(ui::Cursor::PointingHand);
      if (txt.Clicked()) {
        gp.fromStart = gp.size;
        dirty = true;
      }
    }
  });
}

// Returns the coloured runs for a cell, or null for an empty one. The pointer may refer to the
// document, to the row's cache or to a buffer reused by later calls, so it should be used right
// away.
const std::vector<ui::Span>* DiffView::codeSpans(drow& r, const cell& k, int column) {
  if (k.kind == 0) return nullptr;
  fileState& fs = files[size_t(r.file)];
  const Palette& P = *pal;
  auto syntax = std::const_pointer_cast<highlight::Theme>(P.Syntax);  // Spans only reads it
  const cell* use = &k;
  auto at = fs.docLine(k.side, k.num);
  if (!at && k.kind == ' ') {
    // A context line reads the same on both sides, so if its own document lacks it, the partner
    // cell's document is used.
    use = column == 0 ? &r.b : &r.a;
    if (use->kind) at = fs.docLine(use->side, use->num);
  }
  if (!at) {
    // With no document line available, the text is drawn in one run of the foreground colour.
    static thread_local std::vector<ui::Span> plain(1);
    plain[0].Color = P.Fg;
    return &plain;
  }
  highlight::Doc& doc = *fs.docs[sideIx(use->side)];
  const std::vector<ui::Span>& spans = doc.Spans(*at, syntax);
  // Word-level emphasis applies to a removed line paired with an added one in split view. Lines at
  // or past Ready() are returned as they are, so that runs without final colours do not get into
  // the cache.
  if (!split || r.a.kind != '-' || r.b.kind != '+' || *at >= doc.Ready()) return &spans;
  const uint64_t palID = uint64_t(reinterpret_cast<uintptr_t>(pal));
  // Cached runs contain palette colours, so switching to another palette object discards both
  // columns.
  if (r.emphPal != palID) {
    r.emph[0].clear();
    r.emph[1].clear();
    r.emphPal = palID;
  }
  auto& cached = r.emph[size_t(column)];
  if (!cached.empty()) return &cached;
  const cell& other = column == 0 ? r.b : r.a;
  auto ot = fs.docLine(other.side, other.num);
  if (!ot) {
    cached = spans;
  } else {
    const std::string& mine = doc.Lines[size_t(*at)];
    const std::string& theirs = fs.docs[sideIx(other.side)]->Lines[size_t(*ot)];
    cached = emphasize(spans, mine, theirs, column == 0 ? P.DelEmph : P.AddEmph);
  }
  return &cached;
}

// A drag in progress takes precedence over the stored selection. In split view a range with both
// ends on the new side leaves the old column unmarked, while one with ends on different sides can
// mark both.
bool DiffView::selects(const LineRef& ref) const {
  LineRef a = sel[0], b = sel[1];
  if (drag->active) a = drag->start, b = drag->cur;
  if (split && ref.Side != a.Side && ref.Side != b.Side) return false;
  return inRange(ref, a, b, [this](const LineRef& l) { return order(l); });
}

void DiffView::line(ui::Context& c, int64_t i, float gutter) {
  // Taken as a mutable reference because codeSpans stores emphasised runs in the row.
  drow& r = rows[size_t(i)];
  const fileState& fs = files[size_t(r.file)];
  ui::Element e = ui::Row(c).AlignItems(ui::AlignStretch);
  const bool hovered = e.Hovered();
  auto refOf = [&](const cell& k) { return k.kind ? LineRef{r.file, k.side, k.num} : LineRef{}; };
  // A row without a laid-out height is not recorded, so the drag state holds just rows with a
  // known position. In the unified view the second reference stays at its default.
  if (ui::Rect b = e.Bounds(); b.H > 0) {
    rowSpan s;
    s.y0 = b.Y;
    s.y1 = b.Y + b.H;
    s.refs[0] = refOf(r.a);
    if (split) s.refs[1] = refOf(r.b);
    s.split = split;
    drag->spans.push_back(s);
  }
  auto draw = [&](const cell& k, int column) {
    LineRef ref = refOf(k);
    lineOpts o;
    o.pal = pal;
    o.m = metrics{ch, numCh};
    o.gutter = gutter;
    o.runs = codeSpans(r, k, column);
    o.scrollX = (*scrollX)[size_t(column)];
    o.wrap = Wrap;
    o.hovered = hovered && k.kind != 0;
    o.selected = k.kind != 0 && selects(ref);
    o.changeBar = true;
    o.commentable = bool(OnComment) && !fs.item.Locked;
    o.btnLeft = 6;
    o.ref = ref;
    o.drag = drag.get();
    o.dragStart = drag->active && ref == drag->start;
    o.onComment = OnComment;
    cellClick got = drawCells(c, k, o);
    if (!got.clicked || k.kind == 0) return;
    // Shift-click keeps the first end and moves the second, within one file. Clicking 10 and then
    // shift-clicking 14 selects 10 to 14; a further shift-click on 8 selects 8 to 10. Without an
    // earlier selection in that file, the click starts a new one.
    if ((got.mods & platform::ModShift) && sel[0].Line != 0 && sel[0].File == ref.File)
      sel[1] = ref;
    else
      sel[0] = sel[1] = ref;
  };
  e.Children([&] {
    if (!split) {
      draw(r.a, 0);
      return;
    }
    // A zero basis with equal growth and no minimum width keeps both halves the same width,
    // however long their code is.
    ui::Row(c).Grow(1).Basis(0).Shrink(1).MinWidth(0).AlignItems(ui::AlignStretch).Children([&] { draw(r.a, 0); });
    ui::Box(c).Width(1).Shrink(0).Background(pal->Bg);
    ui::Row(c).Grow(1).Basis(0).Shrink(1).MinWidth(0).AlignItems(ui::AlignStretch).Children([&] { draw(r.b, 1); });
  });
}

void DiffView::note(ui::Context& c, const drow& r, float gutter) {
  const Palette& P = *pal;
  auto cellBox = [&](const cell& k, bool withNote) {
    ui::Color g = MixLab(P.Context, P.Bg, 0.45f), body = P.Context;
    // Beside an added or removed line, the note takes that line's colours so that it looks
    // attached to it.
    if (withNote && (k.kind == '+' || k.kind == '-')) {
      g = P.gutterBg(k.kind, false);
      body = P.lineBg(k.kind, false, false);
    }
    ui::Box(c).Width(gutter).Shrink(0).AlignSelf(ui::AlignStretch).Background(g);
    ui::Box(c).Grow(1).Basis(0).Shrink(1).MinWidth(0).Background(body).Children([&] {
      if (withNote && Annotation) Annotation(c, LineRef{r.file, k.side, k.num});
    });
  };
  ui::Row(c).Background(P.Context).AlignItems(ui::AlignStretch).Children([&] {
    if (!split) {
      cellBox(r.a, true);
      return;
    }
    // One split row can carry a note on the left, the right or both, so each cell is looked up
    // separately. The unified view has a single cell and draws its note without a lookup.
    cellBox(r.a, r.a.kind && notes.count(LineRef{r.file, r.a.side, r.a.num}));
    ui::Box(c).Width(1).Shrink(0).Background(P.Bg);
    cellBox(r.b, r.b.kind && notes.count(LineRef{r.file, r.b.side, r.b.num}));
  });
}

void DiffView::noNewline(ui::Context& c, const drow& r, float gutter) {
  const Palette& P = *pal;
  auto half = [&](const cell& k) {
    // An empty cell in split view gets a striped filler of the same 18 height as the message, so
    // the two halves stay level.
    if (k.kind == 0) {
      ui::Box(c).Width(gutter).Shrink(0).Background(P.Bg);
      ui::Box(c).Grow(1).Basis(0).MinWidth(0).Height(18).Background(P.Bg).Stripes(P.Buffer, 1.4f, 4.2f, 45);
      return;
    }
    ui::Box(c).Width(gutter).Shrink(0).Background(P.gutterBg(k.kind, false));
    ui::Box(c).Grow(1).Basis(0).MinWidth(0).Height(18).Background(P.lineBg(k.kind, false, false)).Padding({0, ch}).Children(
        [&] {
          ui::Text(c, "No newline at end of file")
              .Font(kMono)
              .FontSize(12)
              .FixedLineHeight(18)
              .TextColor(P.Fg)
              .Opacity(0.6f)
              .SingleLine();
        });
  };
  ui::Row(c).AlignItems(ui::AlignStretch).Children([&] {
    if (!split) {
      half(r.a);
      return;
    }
    ui::Row(c).Grow(1).Basis(0).Shrink(1).MinWidth(0).AlignItems(ui::AlignStretch).Children([&] { half(r.a); });
    ui::Box(c).Width(1).Shrink(0).Background(P.Bg);
    ui::Row(c).Grow(1).Basis(0).Shrink(1).MinWidth(0).AlignItems(ui::AlignStretch).Children([&] { half(r.b); });
  });
}

}  // namespace nadro::codeview
