/*
 * Turns parsed file diffs into the flat row list that the view draws. newFileState first prepares
 * a file's documents and its gaps, then build walks the files, alternating gaps and hunks, and
 * sends the line rows through addLine, which indexes them in rowOf and appends their note and
 * no-newline rows. Building reads split, notes, Threshold and the gaps' revealed counts, so a
 * change to one of these shows only after another build. emphasize stands apart and works on text
 * runs alone.
 */
#include "internal/screens/codeview/model.h"

#include <algorithm>
#include <climits>

namespace nadro::codeview {

namespace {

// Gap arithmetic runs in 64 bits and is narrowed here: a negative size from overlapping hunks
// becomes 0.
int clampInt(int64_t v) { return int(std::clamp<int64_t>(v, 0, INT32_MAX)); }

size_t sideIndex(Side s) { return s == Side::Old ? 0 : 1; }

}  // namespace

// With the full text, line n is document line n-1. With only hunk lines, say 10, 11 and 40, the
// index maps 40 to 2 and has nothing for 39.
std::optional<int> fileState::docLine(Side side, int num) const {
  size_t s = sideIndex(side);
  if (index[s]) {
    auto it = index[s]->find(num);
    if (it == index[s]->end()) return std::nullopt;
    return it->second;
  }
  if (num < 1 || size_t(num) > lines[s].size()) return std::nullopt;
  return num - 1;
}

fileState newFileState(const FileDiff& f) {
  fileState st;
  st.f = f;
  st.item.Diff = f;
  for (const Hunk& h : f.Hunks) {
    for (const HunkLine& l : h.Lines) {
      if (!l.NoNewline) continue;
      // A mark on a context line counts for both sides, one on a changed line for its own side
      // only.
      if (l.Kind != '+') st.noNL[0].insert(l.Old);
      if (l.Kind != '-') st.noNL[1].insert(l.New);
    }
  }
  const std::string& name = f.Status == Status::Deleted ? f.OldName : (f.NewName.empty() ? f.OldName : f.NewName);
  st.lang = &highlight::ResolveLang(name);
  const std::optional<std::vector<std::string>>* full[2] = {&f.OldLines, &f.NewLines};
  for (size_t s = 0; s < 2; s++) {
    if (*full[s]) {
      st.lines[s] = **full[s];
      continue;
    }
    std::map<int, int> index;
    for (const Hunk& h : f.Hunks) {
      for (const HunkLine& l : h.Lines) {
        int num = s == 0 ? l.Old : l.New;
        bool onSide = s == 0 ? l.Kind != '+' : l.Kind != '-';
        if (!onSide || num <= 0) continue;
        // The first text seen for a number wins. A line is stored only when its number is new,
        // which keeps index and lines in step when hunks overlap.
        if (index.emplace(num, int(st.lines[s].size())).second) st.lines[s].push_back(l.Text);
      }
    }
    st.index[s] = std::move(index);
  }
  for (size_t s = 0; s < 2; s++) st.docs[s] = highlight::NewDocLines(st.lang, st.lines[s]);
  const bool expandable = f.OldLines.has_value() || f.NewLines.has_value();
  // Expandable gaps reveal real lines: never more than the known text has.
  const int64_t known = f.NewLines ? int64_t(f.NewLines->size()) : f.OldLines ? int64_t(f.OldLines->size()) : 0;
  // o and n are the next old and new line numbers not yet covered by a hunk.
  int64_t o = 1, n = 1;
  for (const Hunk& h : f.Hunks) {
    gap g;
    g.old = clampInt(o);
    g.new_ = clampInt(n);
    // A hunk with no old lines names the line before the insertion, and that line still belongs to
    // the gap. For -5,0 with o at 1 the size is 5 - 1 + 1 = 5, and o moves on to 6.
    int64_t size = int64_t(h.OldStart) - o + (h.OldCount == 0 ? 1 : 0);
    if (expandable) size = std::min(size, known);
    g.size = clampInt(size);
    g.expandable = expandable;
    st.gaps.push_back(g);
    o = int64_t(h.OldStart) + (h.OldCount == 0 ? 1 : h.OldCount);
    n = int64_t(h.NewStart) + (h.NewCount == 0 ? 1 : h.NewCount);
  }
  gap t;
  t.old = clampInt(o);
  t.new_ = clampInt(n);
  int64_t size = 0;
  if (f.NewLines) {
    // With 100 new lines and a last hunk ending at 44, n is 45 and 56 lines remain. Without either
    // text the end of the file is unknown and the size stays 0.
    size = int64_t(f.NewLines->size()) - n + 1;
  } else if (f.OldLines) {
    size = int64_t(f.OldLines->size()) - o + 1;
  }
  t.size = clampInt(size);
  t.expandable = expandable;
  t.trailing = true;
  st.gaps.push_back(t);
  return st;
}

void DiffView::build() {
  rows.clear();
  rowOf.clear();
  for (size_t fi = 0; fi < files.size(); fi++) {
    const int file = int(fi);
    drow header;
    header.kind = rowHeader;
    header.file = file;
    rows.push_back(std::move(header));
    const FileDiff& f = files[fi].f;
    if (f.Hunks.empty()) {
      drow empty;
      empty.kind = rowEmpty;
      empty.file = file;
      rows.push_back(std::move(empty));
      continue;
    }
    for (size_t h = 0; h < f.Hunks.size(); h++) {
      addGap(file, int(h));
      addHunk(file, f.Hunks[h]);
    }
    // There is one gap more than there are hunks: gap h comes before hunk h, and the last one
    // follows them all.
    addGap(file, int(f.Hunks.size()));
  }
  dirty = false;
}

void DiffView::addGap(int file, int g) {
  const fileState& fs = files[size_t(file)];
  if (g < 0 || size_t(g) >= fs.gaps.size()) return;
  const gap& gp = fs.gaps[size_t(g)];
  if (gp.size <= 0) return;
  auto gapRow = [&](int hidden) {
    drow r;
    r.kind = rowGap;
    r.file = file;
    r.gap = g;
    r.hidden = hidden;
    rows.push_back(std::move(r));
  };
  auto context = [&](int from, int to) {
    for (int i = from; i < to; i++) addContext(file, gp.old + i, gp.new_ + i);
  };
  if (!gp.expandable) {
    gapRow(gp.size);
    return;
  }
  // Added in 64 bits, as two large revealed counts could overflow an int.
  const int64_t revealed = int64_t(gp.fromStart) + gp.fromEnd;
  if (gp.size > Threshold && revealed < gp.size) {
    // The outer end of the first and of the trailing gap touches no hunk, so lines revealed there
    // are ignored. A middle gap of 200 with fromStart 10 shows 10 lines and hides 190.
    int top = g == 0 ? 0 : std::clamp(gp.fromStart, 0, gp.size);
    int bottom = gp.trailing ? 0 : std::clamp(gp.fromEnd, 0, gp.size - top);
    context(0, top);
    gapRow(gp.size - top - bottom);
    context(gp.size - bottom, gp.size);
    return;
  }
  context(0, gp.size);
}

void DiffView::addContext(int file, int oldNum, int newNum) {
  drow r;
  r.kind = rowLine;
  r.file = file;
  cell o{' ', oldNum, Side::Old}, n{' ', newNum, Side::New};
  // The unified layout draws only cell a, which gets the new number. The old number still goes
  // into b so that rowOf finds the row under both.
  r.a = split ? o : n;
  r.b = split ? n : o;
  addLine(std::move(r));
}

void DiffView::addHunk(int file, const Hunk& h) {
  const auto& ls = h.Lines;
  for (size_t i = 0; i < ls.size();) {
    if (ls[i].Kind == ' ') {
      addContext(file, ls[i].Old, ls[i].New);
      i++;
      continue;
    }
    // A run of deletions and the additions right after it form one change. Split pairs them by
    // position, so three deletions and one addition take three rows; unified takes four.
    size_t d0 = i;
    while (i < ls.size() && ls[i].Kind == '-') i++;
    size_t a0 = i;
    while (i < ls.size() && ls[i].Kind == '+') i++;
    size_t dels = a0 - d0, adds = i - a0;
    if (split) {
      for (size_t k = 0; k < std::max(dels, adds); k++) {
        drow r;
        r.kind = rowLine;
        r.file = file;
        if (k < dels) r.a = {'-', ls[d0 + k].Old, Side::Old};
        if (k < adds) r.b = {'+', ls[a0 + k].New, Side::New};
        addLine(std::move(r));
      }
    } else {
      for (size_t k = 0; k < dels; k++) {
        drow r;
        r.kind = rowLine;
        r.file = file;
        r.a = {'-', ls[d0 + k].Old, Side::Old};
        addLine(std::move(r));
      }
      for (size_t k = 0; k < adds; k++) {
        drow r;
        r.kind = rowLine;
        r.file = file;
        r.a = {'+', ls[a0 + k].New, Side::New};
        addLine(std::move(r));
      }
    }
  }
}

// The index is taken before anything is appended, so rowOf points at the line itself and not at
// the note or marker below it. When a line number occurs twice, the later row wins.
void DiffView::addLine(drow row) {
  const int index = int(rows.size());
  for (const cell* c : {&row.a, &row.b}) {
    if (c->kind) rowOf[LineRef{row.file, c->side, c->num}] = index;
  }
  std::vector<const cell*> drawn = {&row.a};
  if (split) drawn.push_back(&row.b);
  bool note = false;
  for (const cell* c : drawn) {
    if (c->kind && notes.count(LineRef{row.file, c->side, c->num})) {
      note = true;
      break;
    }
  }
  drow nonl;
  nonl.kind = rowNoNewline;
  nonl.file = row.file;
  bool anyNoNL = false;
  const fileState& fs = files[size_t(row.file)];
  for (size_t i = 0; i < drawn.size(); i++) {
    const cell* c = drawn[i];
    if (c->kind && fs.noNL[sideIndex(c->side)].count(c->num)) {
      (i == 0 ? nonl.a : nonl.b) = *c;
      anyNoNL = true;
    }
  }
  drow noteRow;
  if (note) {
    noteRow.kind = rowNote;
    noteRow.file = row.file;
    // The cells are copied now because row is moved into the list below; the pointers in drawn
    // must not be used after that.
    noteRow.a = row.a;
    noteRow.b = row.b;
  }
  rows.push_back(std::move(row));
  if (note) rows.push_back(std::move(noteRow));
  if (anyNoNL) rows.push_back(std::move(nonl));
}

std::optional<int> DiffView::order(const LineRef& ref) const {
  auto it = rowOf.find(ref);
  if (it == rowOf.end()) return std::nullopt;
  return it->second;
}

// Trims the common start and end and marks what is left. For "a + b" against "a - b" two bytes
// match at either end, so only "+" is marked.
std::vector<ruvo::ui::Span> emphasize(std::vector<ruvo::ui::Span> runs, std::string_view line,
                                      std::string_view paired, ruvo::ui::Color color) {
  if (paired.empty() || line == paired || line.size() > 2000 || paired.size() > 2000) return runs;
  auto cont = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
  // The common start may end inside a UTF-8 character, as with two letters sharing their first
  // byte; p then steps back to that character's start.
  size_t p = 0;
  while (p < line.size() && p < paired.size() && line[p] == paired[p]) p++;
  while (p > 0 && p < line.size() && cont(line[p])) p--;
  size_t s = 0;
  // The common end may not reach into the common start: "aaa" against "aa" has p = 2 and maxS = 0,
  // which marks the third "a".
  const size_t maxS = std::min(line.size() - p, paired.size() - p);
  while (s < maxS && line[line.size() - 1 - s] == paired[paired.size() - 1 - s]) s++;
  while (s > 0 && cont(line[line.size() - s])) s--;
  const size_t from = p, to = line.size() - s;
  // When over nine tenths of the line differs, marking it would single out nothing, so the runs
  // are returned as they came.
  if (to <= from || to - from > line.size() * 9 / 10) return runs;
  std::vector<ruvo::ui::Span> out;
  size_t at = 0;
  for (ruvo::ui::Span& r : runs) {
    const size_t start = at, end = at + r.Text.size();
    at = end;
    // Cuts each run into the parts before, inside and after the marked range. Clamping makes a
    // part that misses the run empty, and it is skipped.
    size_t cuts[4] = {start, std::clamp(from, start, end), std::clamp(to, start, end), end};
    for (int i = 0; i < 3; i++) {
      if (cuts[i + 1] <= cuts[i]) continue;
      ruvo::ui::Span piece = r;
      piece.Text = r.Text.substr(cuts[i] - start, cuts[i + 1] - cuts[i]);
      if (i == 1) piece.Background = color;
      out.push_back(std::move(piece));
    }
    // An empty run yields no pieces above and is passed on whole.
    if (r.Text.empty()) out.push_back(std::move(r));
  }
  return out;
}

}  // namespace nadro::codeview
