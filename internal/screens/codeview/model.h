// The diff view's model: per-file state (the text of each side's document,
// no-newline marks, collapsible gaps of unchanged lines), the row list in
// the unified or split layout, and the intra-line emphasis of paired lines.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/runner.h"
#include "internal/highlight/doc.h"
#include "internal/highlight/lang.h"
#include "internal/screens/codeview/diff.h"
#include "ruvo/ui/element.h"
#include "ruvo/ui/list.h"

namespace nadro::codeview {

// 0 the old side (left, deletions), 1 the new side (right, additions).
enum class Side : uint8_t { Old = 0, New = 1 };

// A line of the view: file index, side and 1-based line number.
struct LineRef {
  int File = 0;
  codeview::Side Side = Side::New;
  int Line = 0;
  auto operator<=>(const LineRef&) const = default;
};

struct LineRefHash {
  size_t operator()(const LineRef& r) const {
    return std::hash<uint64_t>()((uint64_t(uint32_t(r.File)) << 33) ^ (uint64_t(r.Side) << 32) ^ uint32_t(r.Line));
  }
};

// One file of the view as the diff review hands it over.
struct DiffItem {
  FileDiff Diff;
  std::string ID;
  std::string Chip;
  std::string Path, OldPath;
  std::string Status;
  bool Locked = false;
};

// Unchanged lines between two hunks, before the first or after the last.
struct gap {
  int old = 0, new_ = 0;  // first old and new line numbers
  int size = 0;
  int fromStart = 0, fromEnd = 0;  // lines revealed at either end
  bool expandable = false;
  bool trailing = false;
};

struct fileState {
  FileDiff f;
  DiffItem item;
  std::set<int> noNL[2];
  // The lines each side's document is made from; line n of a side is
  // document line n-1, or index[side][n] when the side has only the lines
  // of its hunks.
  std::vector<std::string> lines[2];
  std::optional<std::map<int, int>> index[2];
  const highlight::Lang* lang = nullptr;
  // The highlighted documents over lines, by side; shared so that a
  // tokenising task can hold one past a rebuild of the view.
  std::shared_ptr<highlight::Doc> docs[2];
  std::vector<gap> gaps;

  // The document line of a side's line number, bounds-checked; none for a
  // number the document does not hold.
  std::optional<int> docLine(Side side, int num) const;
};

fileState newFileState(const FileDiff& f);

enum rowKind : uint8_t { rowHeader = 0, rowGap = 1, rowLine = 2, rowNote = 3, rowEmpty = 4, rowNoNewline = 5 };

// One side of a row: kind 0 none, ' ' context, '+' added, '-' deleted.
struct cell {
  char kind = 0;
  int num = 0;
  Side side = Side::Old;
  bool operator==(const cell&) const = default;
};

struct drow {
  uint8_t kind = rowHeader;
  int file = 0;
  cell a, b;
  int gap = 0;
  int hidden = 0;
  // Emphasised runs of the left and right cell of a paired split row,
  // valid for the palette emphPal; filled by the view when it draws.
  std::vector<ruvo::ui::Span> emph[2];
  uint64_t emphPal = 0;
};

class rangeDrag;
struct Palette;

// The changes of one or more files as one virtualised list: file headers,
// lines with numbers and syntax colours, collapsible gaps, no-newline
// markers and note rows, unified or split by width.
class DiffView {
 public:
  DiffView();

  int Mode = 0;  // 0 automatic, 1 split, 2 unified
  bool Wrap = false;
  std::function<void(LineRef, LineRef)> OnComment;
  std::function<void(ruvo::ui::Context&, LineRef)> Annotation;

  void SetItems(const std::vector<DiffItem>& items);
  std::vector<DiffItem> Items() const;
  bool Split() const { return split; }
  void Select(LineRef anchor, LineRef end) { sel[0] = anchor, sel[1] = end; }
  LineRef Selected() const { return sel[1]; }
  bool ScrollToLine(LineRef ref);
  void SetAnnotations(const std::vector<LineRef>& lines);
  int Rows();
  ruvo::ui::ListState& List() { return *list; }
  void Expand(int file, int gap, int count, bool up);
  ruvo::ui::Element View(ruvo::ui::Context& c, const Palette& pal);

  // The gutter width for the shown files in units of numCh.
  int gutterCells() const;
  // Shared with the frame's input handler.
  std::shared_ptr<std::array<float, 2>> scrollX = std::make_shared<std::array<float, 2>>();
  float width = 0;

  int Threshold = 16;
  int Expansion = 80;
  std::vector<fileState> files;
  std::vector<drow> rows;
  std::set<LineRef> notes;
  bool dirty = true;
  bool split = false;
  std::unordered_map<LineRef, int, LineRefHash> rowOf;

  void build();
  void addGap(int file, int g);
  void addContext(int file, int oldNum, int newNum);
  void addHunk(int file, const Hunk& h);
  void addLine(drow row);
  // The row of a line, when it has one.
  std::optional<int> order(const LineRef& ref) const;

  // Drawing state and painters (diffview.cpp).
  std::unique_ptr<ruvo::ui::ListState> list;
  float ch = 0, numCh = 0;
  const Palette* pal = nullptr;
  bool started = false;
  LineRef sel[2];
  std::shared_ptr<rangeDrag> drag;
  void row(ruvo::ui::Context& c, int64_t i, float gutter);
  void header(ruvo::ui::Context& c, const drow& r);
  void sectionHeader(ruvo::ui::Context& c, const drow& r);
  void separator(ruvo::ui::Context& c, const drow& r);
  void line(ruvo::ui::Context& c, int64_t i, float gutter);
  void note(ruvo::ui::Context& c, const drow& r, float gutter);
  void noNewline(ruvo::ui::Context& c, const drow& r, float gutter);
  bool selects(const LineRef& ref) const;
  const std::vector<ruvo::ui::Span>* codeSpans(drow& r, const cell& k, int column);

  // The highlight of the files' rest; its end stops it. Last.
  std::unique_ptr<base::Runner> tasks;
};

// Whether line lies between start and end, by row order where all three
// have rows.
bool inRange(const LineRef& line, const LineRef& start, const LineRef& end,
             const std::function<std::optional<int>(const LineRef&)>& order);

// A view over items, with list keys and pinned file headers; the window's
// runner highlights the files' lines past the first screen on a scope the
// view owns (none: those lines stay plain).
std::unique_ptr<DiffView> NewDiffViewItems(const std::vector<DiffItem>& items, base::Runner* runner = nullptr);

// The runs of a line with the part that differs from the paired line given
// the emphasis background.
std::vector<ruvo::ui::Span> emphasize(std::vector<ruvo::ui::Span> runs, std::string_view line,
                                      std::string_view paired, ruvo::ui::Color color);

}  // namespace nadro::codeview
