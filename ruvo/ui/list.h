// Virtualised lists: the application's ListState, the rows handed to the
// row function, the measured row heights in 64-row blocks, and the list's
// per-frame build record. Only the rows the viewport needs are built.
#pragma once

#include <any>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ruvo/ui/ui.h"

namespace ruvo::ui {

struct context;
struct node;
struct state;
struct engine;
struct ListState;

// A multiple-selection set of row keys, compared by value.
class Selector {
 public:
  virtual ~Selector() = default;
  // Empties the set; true when something was removed.
  virtual bool clear() = 0;
  virtual bool has(const ui::Key& k) const = 0;
  // Adds or removes; true when the set changed.
  virtual bool set(const ui::Key& k, bool on) = 0;
  virtual int size() const = 0;
};

// Table-kind lists: the selected column range.
struct ColumnRange {
  std::string Cursor, Anchor;
  bool All = false;
  friend bool operator==(const ColumnRange&, const ColumnRange&) = default;
};
// Table-kind lists: colours of selected cells, their text, selected rows
// and odd rows (a zero colour is none).
struct CellsStyle {
  Color Cell, CellText, Row, Stripe;
};
// Table-kind lists: one column as cells are asked about it.
struct tableCol {
  std::string id;
  int col = 0;
  bool rowHeader = false;
  uint64_t head = 0;
};

// Measured heights of 64 rows and which of them are known.
struct heightBlock {
  std::array<float, 64> h{};
  uint64_t known = 0;
  double sum = 0;
};

// Row heights: measured ones in blocks made on demand, the rest estimated
// from the average of the measured ones (def while none is).
struct listHeights {
  int64_t n = 0;
  std::vector<int64_t> ids;
  std::vector<std::unique_ptr<heightBlock>> blocks;
  double def = 32;
  std::vector<double> psum;
  std::vector<int64_t> pcount;
  bool dirty = true;

  void index();
  double estimate();
  double height(int64_t row);
  // Top of the row within the row area (gap g between rows).
  double top(int64_t row, double g);
  // The row at y within the row area.
  int64_t rowAt(double y, double g);
  void set(int64_t row, double h);
  void resize(int64_t n2);
  // Every measured height moves from row r to r + d.
  void shift(int64_t d);
  // Forgets every measured height.
  void forget();

  // Shaped heights (the list's Shape given): rows of one shape share one
  // measured height; a shape not measured yet takes the height last measured
  // for its kind (the shape's top byte), else the average. The tops of all
  // rows are prefix sums, remade only when a shape or a height changed.
  bool shaped = false;
  std::vector<uint32_t> sid;  // each row's shape, as an index into shapeH
  std::unordered_map<uint64_t, uint32_t> shapeIds;
  std::vector<uint64_t> shapeKeys;
  std::vector<float> shapeH;  // NaN: not measured
  std::array<float, 256> kindH{};
  std::vector<double> tops;
  double est = 32;
  // Takes the rows' shapes for n rows; forgets shapes no row has when the
  // table has grown well past the rows.
  void reshape(int64_t n2, const std::function<uint64_t(int64_t)>& shape);
  // Leaves shaped heights for heights kept by index.
  void unshape();

 private:
  // Position of block b in ids (or where it would go).
  size_t slot(int64_t b) const;
};

// The pending scroll request of a list.
struct listRequest {
  bool set = false, end = false, near = false, offset = false, hint = false;
  int64_t row = 0;
  uint8_t align = 0;  // 0 start, 1 center, 2 end
  double y = 0;
  // The asked row's key, when given: the row is found by it when served.
  ui::Key key;
};

// The end of the list as a layout saw it, for the follow glide.
struct followMark {
  bool seen = false;
  int64_t row = 0;
  ui::Key key;
  double below = 0, content = 0, height = 0;
  float width = 0;
  bool hugs = false;
};

// The cached section-header search.
struct listHeader {
  int64_t row = -1, from = 0, stop = 0;
  bool ok = false;
};

struct listRow {
  int64_t i = 0;
  ui::Key key;
  node* e = nullptr;
  double y = 0;
};
struct listRowID {
  int64_t row = 0;
  ui::Key key;
};

// The row handed to a row function given with Rows.
struct ListRow {
  ui::Context* Context = nullptr;
  int64_t Index = 0;
  node* owner = nullptr;
  node* row = nullptr;
  bool selected = false;

  // Whether the row is selected (false once the list is gone).
  bool Selected() const;
  // Whether focus is in the list.
  bool ListFocused() const;
  bool Hovered() const;
  bool Pressed() const;
};

using RowFunc = std::function<void(int64_t)>;

// What a grid builder attaches to its list for a column count fitted to the
// width: the count it built with, the least column width and the gap.
struct gridFit {
  int cols = 0;
  float minW = 0, gap = 0;
};

// One list's build record for the current frame.
struct listFrame {
  // The engine that built it, checked before c is followed from outside a
  // build (the state may outlive its window).
  std::weak_ptr<engine> rt;
  context* c = nullptr;
  node* e = nullptr;
  node* owner = nullptr;
  ListState* s = nullptr;
  int64_t n = 0;
  RowFunc row;
  std::function<void(ListRow&)> rows2;  // the row function given with Rows
  uint64_t frame = 0, epoch = 0;
  int pass = 0;
  bool flat = false, tree = false, grid = false;
  const Theme* theme = nullptr;
  std::vector<listRow> rows;
  std::unordered_map<int64_t, size_t> at;
  // The grid-fit record of this build, or null.
  gridFit* fit = nullptr;
};

// What the list element made without a row function keeps for Rows.
struct listSpec {
  ListState* state = nullptr;
  int64_t count = 0;
  bool built = false;
};

// A list's state kept by the application (or by the list element). The zero
// value is an empty, valid state. Requests take effect at the next build
// and layout.
struct ListState : Handle {
  // Stable key of a row across inserts and removals; null: the index.
  std::function<ui::Key(int64_t)> Key;
  // After data changes the same index (not the same row) stays in view.
  bool KeepOffset = false;
  // Follows the end of the list while scrolled to it.
  bool FollowEnd = false;
  // Rows appended while following glide in with this animation.
  std::shared_ptr<const Animation> FollowAnimation;
  // Single selection: the selected row (−1 none); null for none.
  int64_t* Selected = nullptr;
  // Multiple selection of row keys; null for none.
  std::shared_ptr<Selector> Selection;
  // A secondary click on an unselected row keeps the selection.
  bool MenuKeepsSelection = false;
  // Accessible label of a row; also turns type-ahead on.
  std::function<std::string(int64_t)> Label;
  // Section-header rows: never selected, skipped by navigation, pinned.
  std::function<bool(int64_t)> Header;
  // A row's shape: rows of one shape have one height, so a row's height is
  // known without building it once a row of its shape was measured. The top
  // byte is the shape's kind, whose last measured height stands for shapes
  // not measured yet. Null: heights are kept by index and estimated.
  std::function<uint64_t(int64_t)> Shape;
  // Reordering by dragging rows within the list.
  std::function<void(const std::vector<int64_t>&, int64_t)> Reorder;
  // Dragging rows out of the list: the payload.
  std::function<std::any(const std::vector<int64_t>&)> DragRows;
  bool DragSelect = false;
  bool CellSelect = false;
  ColumnRange Cells;
  ui::CellsStyle CellsStyle;
  // Plain rows of table-kind lists get rounded corners too.
  bool RoundRows = false;
  // The rows the list makes around each row function's element have no
  // accessible record: assistive technology meets the row function's own
  // elements (rows that are list items or buttons themselves) as the
  // list's children. Only for lists without selection.
  bool PlainRows = false;

  // Requests and questions.
  void ScrollTo(int64_t row, uint8_t align);
  // The same for the row with this key: rows put above or taken away before
  // the request is served move it with them.
  void ScrollTo(int64_t row, uint8_t align, ui::Key key);
  void ScrollIntoView(int64_t row);
  void ScrollToEnd();
  void Choose(int64_t row);
  void HoldPlace();
  // When row is the list's first row in view, its top above the view and
  // the next row's top within viewH of the view's top, the next row holds
  // the view instead, so row can change height (growing upwards) without
  // carrying the rows after it; false, and nothing changed, otherwise.
  bool HoldBelow(int64_t row, double viewH);
  // First and last visible rows of the last layout; (0, −1) before it.
  std::pair<int64_t, int64_t> Visible();
  // The rows built for the current frame (the visible ones, a small
  // overscan, the focused row and a pinned header).
  size_t Built() const { return frame.rows.size(); }
  // The height of n rows with their gaps, from the heights known (measured,
  // by shape, else estimated); a layout that finds it changed asks for
  // another frame, so a list sized by it settles.
  double RowsHeight(int64_t n);
  bool AtEnd();
  // Extends the range selection to the row.
  void ExtendTo(int64_t row);
  // A drag selection runs on a pressed row.
  bool DragSelecting();
  // Whether the cell at (row, column number) is selected.
  bool CellSelected(int64_t row, int col);
  std::vector<std::string> SelectedColumns();
  // Table-kind lists with cell selection: every row and the columns from
  // anchor to cursor.
  void SelectColumns(const std::string& anchor, const std::string& cursor);

  // Finalises pending value inputs, then asks the list element for the
  // shortcut.
  bool Shortcut(Context& c, platform::Modifiers mods, platform::Key key);
  // The owner element when it was built in ic in the current pass.
  node* owner(context* ic) const;

  // ---- kept by the list ----
  int64_t anchor = 0;
  double inset = 0;
  ui::Key anchorKey;
  bool following = false, started = false;
  channel followLag;
  bool followSet = false;
  followMark follow, followWas;
  channel followBase;
  uint64_t followFrame = 0;
  bool laidOut = false;
  double wroteY = 0;
  float steadyY = 0;
  listRequest req;
  listHeights heights;
  bool scrolled = false;
  float width = -1;
  double gap = 0, padTop = 0, border = 0;
  int64_t first = 0, last = -1;
  bool atEnd = false, read = false;
  double rowsRead = -1;
  int64_t selRow = -1;
  ui::Key selKey;
  int64_t lead = -1, pivot = -1, span = 0;
  ui::Key pivotKey;
  int64_t pivotRow = -1;
  listHeader header;
  std::unordered_map<uint64_t, listRowID> rows;
  listFrame frame;
  bool editables = false, editablesNow = false;
  ui::Key editKey;
  bool editAsked = false;
  struct {
    bool set = false;
    uint64_t id = 0;
    float x = 0, y = 0;
    uint64_t frame = 0;
  } menuPick;
  // The row under the current press: its element, whether the press
  // already chose, and the press point (window).
  struct {
    uint64_t id = 0;
    bool chose = false;
    float x = 0, y = 0;
  } rowPress;
  struct {
    bool on = false, add = false;
    int64_t from = 0;
    uint64_t id = 0;
    std::string fromCol;
  } dragSel;
  std::vector<tableCol> tableCols;
  // Set by table builders with cell selection: whether a window point on a
  // selected row lies in the cell block, and the cell side of a click.
  std::function<bool(ListState&, int64_t, float, float)> cellInBlock;
  std::function<void(ListState&, int64_t, platform::Modifiers, float, float)> cellClick;
  // The list's own bookkeeping behind the operations of the list code.
  ui::Key keyOf(int64_t i) const;
  bool header_(int64_t i) const { return Header && i >= 0 && i < frame.n && Header(i); }
  int64_t current() const;
  bool selected(int64_t i, const ui::Key& k) const;
};

// A list of n rows: only the rows the viewport needs are built, each by
// the row function (at most one); without one, the rows come from Rows.
Element List(Context& c, ListState* s, int64_t n, std::initializer_list<RowFunc> rows = {},
             Here at = Here::current());


}  // namespace ruvo::ui
