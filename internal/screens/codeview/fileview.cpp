/*
 * Draws one source file as a list with a row for each line and one more under an annotated line,
 * and turns clicks, drags and wheel moves into a selection, a comment range and a sideways offset.
 * New text or annotations only mark the rows dirty; the next View, Rows or ScrollToLine rebuilds
 * them. View works out the measures, gutter and offset limit before the list calls row, which
 * reads them. Line numbers are 1-based in the public calls and the selection, 0-based in rows and
 * in Doc.
 */
#include "internal/screens/codeview/fileview.h"

#include <algorithm>
#include <cmath>

#include "internal/highlight/lang.h"
#include "internal/kit/plain.h"

namespace nadro::codeview {

namespace platform = ruvo::platform;

int digits(int64_t n) {
  int d = 1;
  for (n = n < 0 ? -n : n; n >= 10; n /= 10) d++;
  return d;
}

// Doc is built from the member Path, since the parameter has been moved from by then; this relies
// on Path being declared before Doc.
FileView::FileView(std::string path, std::string_view text)
    : Path(std::move(path)), Doc(highlight::NewDoc(&highlight::ResolveLang(Path), text)) {}

void FileView::SetText(std::string_view text) {
  Doc = highlight::NewDoc(&highlight::ResolveLang(Path), text);
  // Makes the next View start highlighting the new document. Selection, annotations and offset are
  // kept: View clamps the offset, and SelectedText stops at the new last line.
  started = false;
  dirty = true;
}

void FileView::SetAnnotations(const std::vector<int>& lines) {
  notes = std::set<int>(lines.begin(), lines.end());
  dirty = true;
}

std::pair<int, int> FileView::Selection() const {
  if (sel[0] < 1) return {0, 0};
  return {std::min(sel[0], sel[1]), std::max(sel[0], sel[1])};
}

std::string FileView::SelectedText() const {
  auto [lo, hi] = Selection();
  if (lo < 1) return "";
  std::string out;
  for (int n = lo; n <= hi && n <= Doc->Len(); n++) {
    if (n > lo) out += '\n';
    out += Doc->RawLine(n - 1);
  }
  return out;
}

void FileView::rebuild() {
  rows.clear();
  const int n = Doc->Len();
  rows.reserve(size_t(n) + notes.size());
  for (int i = 0; i < n; i++) {
    rows.push_back({i, false});
    if (notes.count(i + 1)) rows.push_back({i, true});
  }
  dirty = false;
}

const std::vector<frow>& FileView::Rows() {
  if (dirty) rebuild();
  return rows;
}

void FileView::ScrollToLine(int line) {
  if (dirty) rebuild();
  if (rows.empty()) return;
  // Outside 1 … line count the nearest line is taken.
  line = std::clamp(line, 1, Doc->Len());
  for (size_t i = 0; i < rows.size(); i++) {
    if (rows[i].line == line - 1 && !rows[i].note) {
      list->ScrollTo(int64_t(i), 1);
      return;
    }
  }
}

ui::Element FileView::View(ui::Context& c, const Palette& palette) {
  pal = &palette;
  if (m.ch == 0) m = measure(c);
  if (dirty) rebuild();
  if (!started) {
    started = true;
    float h = c.Size().second;
    Doc->Prime(int(h / 18) + 40);
    ui::Services s = c.Services();
    highlight::Doc::Start(Doc, [s] { s.Invalidate(); });
  }
  const float gutter = float(std::max(digits(Doc->Len()), 3) + 3) * m.numCh;
  if (sel[0] >= 1 && c.Shortcut(platform::ModCommand, platform::Key(platform::keys::A + ('c' - 'a')))) c.WriteClipboard(SelectedText());
  list->Key = [this](int64_t i) { return frowKey(rows[size_t(i)]); };
  // After SetText the rows keep their old line indexes until a rebuild, so the label callback
  // holds the document they index instead of reading Doc, which may by then be shorter.
  std::shared_ptr<highlight::Doc> doc = Doc;
  list->Label = [this, doc](int64_t i) { return doc->Lines[size_t(rows[size_t(i)].line)]; };
  drag->spans.clear();
  const float content = float(Doc->MaxCols + 2) * m.ch;
  // width was measured by an earlier View and is 0 on the first. Text that fits gives a limit of
  // 0, and the clamp then pulls an older offset back.
  maxOffset = std::max(0.0f, content - (width - gutter));
  *scrollX = std::clamp(*scrollX, 0.0f, maxOffset);
  ui::Element l = ui::List(c, list.get(), int64_t(rows.size()), {[this, &c, gutter](int64_t i) { row(c, i, gutter); }});
  l.Grow(1).Background(palette.Bg).Label(kit::Name(Path)).Padding({8, 0});
  l.HandleInput([sx = scrollX, wrap = Wrap, limit = maxOffset](const ui::InputEvent& ev) {
    if (ev.Kind != ui::InputScroll || wrap) return false;
    const bool shift = ev.Mods & platform::ModShift;
    // Mostly vertical moves are left to the list: (5, 30) is passed on, while (0, 25) with Shift
    // becomes 25 sideways.
    float dx = ev.DX;
    if (shift && ev.DX == 0) dx = ev.DY;
    if (dx == 0) return false;
    if (!shift && std::fabs(ev.DX) < std::fabs(ev.DY)) return false;
    *sx = std::clamp(*sx + dx, 0.0f, limit);
    return true;
  });
  float w = l.Bounds().W;
  if (w > 0) width = w;
  return l;
}

void FileView::row(ui::Context& c, int64_t i, float gutter) {
  if (i < 0 || size_t(i) >= rows.size()) return;
  const frow r = rows[size_t(i)];
  const Palette& P = *pal;
  if (r.note) {
    ui::Row(c).Background(P.Context).AlignItems(ui::AlignStretch).Children([&] {
      ui::Box(c).Width(gutter).Shrink(0).Background(MixLab(P.Context, P.Bg, 0.45f));
      ui::Box(c).Grow(1).MinWidth(0).Children([&] {
        if (Annotation) Annotation(c, LineRef{0, Side::New, r.line + 1});
      });
    });
    return;
  }
  const int n = r.line + 1;
  int lo, hi;
  if (drag->active) {
    lo = std::min(drag->start.Line, drag->cur.Line);
    hi = std::max(drag->start.Line, drag->cur.Line);
  } else {
    std::tie(lo, hi) = Selection();
  }
  const bool lit = lo >= 1 && lo <= n && n <= hi;
  const LineRef ref{0, Side::New, n};
  ui::Element e = ui::Row(c).AlignItems(ui::AlignStretch);
  const bool hovered = e.Hovered();
  ui::Rect b = e.Bounds();
  // A row has no height before it is laid out. Note rows return earlier and add no span, so a drag
  // can only land on lines.
  if (b.H > 0) {
    rowSpan s;
    s.y0 = b.Y;
    s.y1 = b.Y + b.H;
    s.refs[0] = ref;
    drag->spans.push_back(s);
  }
  cellClick clicked;
  e.Children([&] {
    lineOpts o;
    o.pal = &P;
    o.m = m;
    o.gutter = gutter;
    // Spans only reads the theme; its parameter is not const-qualified.
    o.runs = &Doc->Spans(r.line, std::const_pointer_cast<highlight::Theme>(P.Syntax));
    o.scrollX = *scrollX;
    o.wrap = Wrap;
    o.hovered = hovered;
    o.selected = lit;
    o.commentable = bool(OnComment);
    o.btnLeft = 0;
    o.ref = ref;
    o.drag = drag.get();
    o.dragStart = drag->active && drag->start == ref;
    o.onComment = OnComment;
    clicked = drawCells(c, cell{' ', n, Side::New}, o);
  });
  if (clicked.clicked) {
    // Shift keeps the anchor and moves the head: a click on 7 and a Shift-click on 3 leave {7, 3},
    // which Selection returns as 3 to 7. Without an anchor Shift counts as a plain click.
    if (!(clicked.mods & platform::ModShift) || sel[0] < 1)
      sel[0] = sel[1] = n;
    else
      sel[1] = n;
  }
}

}  // namespace nadro::codeview
