// The accessibility tree of fixture trees, record by record, and the
// actions assistive technology performs on it.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "ruvo/ui/fixture_test.h"

namespace ruvo::ui {
namespace {

namespace P = platform;

// Scans the records in order and returns a pointer into t.Nodes, so the result must not outlive
// the tree or a change to it. Null means the id has no record; some tests below expect exactly
// that.
const P::AccessNode* find(const P::AccessTree& t, uint64_t id) {
  for (const auto& r : t.Nodes)
    if (r.ID == id) return &r;
  return nullptr;
}

// The id of a record's parent record, 0 at the top.
uint64_t parentID(const P::AccessTree& t, const P::AccessNode& r) {
  // Parent is an index into Nodes, not an id. A negative or out-of-range index reads as 0, the
  // same answer as for a top-level record.
  return r.Parent >= 0 && size_t(r.Parent) < t.Nodes.size() ? t.Nodes[size_t(r.Parent)].ID : 0;
}

// Sets the flag on the node itself, which makes the element click-tracked without a Clicked()
// call. In the tables below it is what brings AccessCanPress to a record.
Element clickable(Element e) {
  nodeOf(e)->flags |= flagClicks;
  return e;
}

// One expected record.
struct want {
  const char* name;
  // The ids are read through the pointers when check runs, so the variables must be filled by a
  // frame before then.
  uint64_t* id;
  uint64_t* parent;  // null: a top-level record
  P::AccessRole role;
  const char* label;
  P::AccessStates states;
  P::AccessActions actions;
  // Rows may leave these out, and check then expects 0. The slider row does so, which asserts that
  // its Range(0, 10, 3) does not leak into the set position or size.
  int64_t pos = 0, size = 0, rowSpan = 0, colSpan = 0, level = 0;
};

// Looks up just the ids in the table, so a surplus record goes unnoticed here and needs a count or
// a null lookup of its own. A missing record ends check at that row, since a fatal assertion
// returns from the function it stands in; the calling test goes on.
void check(const P::AccessTree& t, const std::vector<want>& table) {
  for (const want& w : table) {
    const P::AccessNode* r = find(t, *w.id);
    ASSERT_TRUE(r) << w.name;
    EXPECT_EQ(parentID(t, *r), w.parent ? *w.parent : 0u) << w.name;
    EXPECT_EQ(int(r->Role), int(w.role)) << w.name;
    EXPECT_EQ(r->Label, w.label) << w.name;
    EXPECT_EQ(r->States, w.states) << w.name << std::hex << " got 0x" << r->States << " want 0x" << w.states;
    EXPECT_EQ(int(r->Actions), int(w.actions)) << w.name;
    EXPECT_EQ(r->PosInSet, w.pos) << w.name;
    EXPECT_EQ(r->SetSize, w.size) << w.name;
    EXPECT_EQ(r->RowSpan, w.rowSpan) << w.name;
    EXPECT_EQ(r->ColSpan, w.colSpan) << w.name;
    EXPECT_EQ(r->Level, w.level) << w.name;
  }
}

TEST(AccessTree, FixtureRecords) {
  Window w(300, 400);
  uint64_t grid = 0, row = 0, a = 0, b = 0, table = 0, t = 0, slider = 0, sep = 0, more = 0, lb = 0, opt = 0;
  uint64_t region = 0, inside = 0, heading = 0, title = 0, colh = 0, scroller = 0, far = 0, inner = 0, loose = 0,
           tableItem = 0, itemTable = 0;
  auto view = [&](Context& c) {
    Box(c).AlignItems(AlignStart).Children([&] {
      grid = Box(c).Role(RoleGrid).Label("Files").RowCount(2).ColumnCount(3).Children([&] {
                      // The row has no label of its own; its expected name "a b" is its cells'
                      // labels joined by a space.
                      row = Box(c).Role(RoleRow).Grid().Columns(3).Children([&] {
                                   a = Box(c).Role(RoleGridCell).Label("a").AccessSelected(true).ReadOnly(true).ID();
                                   // In three columns, a span of -1 from column 2 runs to the last
                                   // line and covers columns 2 and 3, hence the expected ColSpan
                                   // of 2. With no selected value this cell is not selectable,
                                   // unlike its neighbour.
                                   b = Box(c).Role(RoleGridCell).Label("b").ColumnStart(2).ColumnSpan(-1)
                                           .ReadOnly(true).ID();
                                 }).ID();
                    }).ID();
      // ReadOnly is set here as on the grid cells, yet the expected states are 0: the read-only
      // state is reported for the grid's cells and not for this plain table's.
      table = Box(c).Role(RoleTable).Children([&] { t = Box(c).Role(RoleCell).Label("t").ReadOnly(true).ID(); }).ID();
      slider = Box(c).Role(RoleSlider).Label("Volume").Range(0, 10, 3).Focusable().Orientation(Vertical).ID();
      // No orientation is given. The box is 2 wide and 20 high, and the vertical state must come
      // from that shape.
      sep = Box(c).Role(RoleSeparator).Size(2, 20).ID();
      more = clickable(Box(c).Role(RoleDisclosure).Label("More").Expanded(false).Focusable()).ID();
      lb = Box(c).Role(RoleListBox).Label("Fruit").Multiselectable(true).Children([&] {
                  opt = Box(c).Role(RoleOption).Label("Pear").PositionInSet(2, 5).Checked(true).ID();
                }).ID();
      // The region has no label and does not take its text as a name, so it is expected with role
      // 0 and an empty label. The heading on the next line does take its name from its text.
      region = Box(c).Role(RoleRegion).Children([&] { inside = Text(c, "inside").ID(); }).ID();
      heading = Box(c).Role(RoleHeading).Level(2).Children([&] { title = Text(c, "Title").ID(); }).ID();
      colh = Box(c).Role(RoleColumnHeader).Label("Name").Sort(SortAscending).ID();
      scroller = Scroll(c).Size(50, 20).Children([&] {
                            // Fills the 20 high viewport, so that "far" starts at 20, just past
                            // the visible part, and is offscreen but can be scrolled to. This box
                            // itself has neither label nor role and gets no record.
                            Box(c).Size(10, 20);
                            far = Box(c).Label("far").Size(10, 20).ID();
                          }).ID();
      // The disabled state is set on the outer box only. The inner one must inherit it and lose
      // its focus action although it is focusable.
      Box(c).Disabled(true).Children([&] { inner = Box(c).Focusable().Label("inner").ID(); });
      loose = Box(c).Role(RoleListItem).Label("loose").ID();
      itemTable = Box(c).Role(RoleTable).Children([&] {
                           tableItem = Box(c).Role(RoleListItem).Label("in a table").ID();
                         }).ID();
    });
  };
  // Has to come before the frames: a window without accessibility turned on keeps no tree, as
  // UnknownIDsAndAttaching shows.
  w.peer().accessibilityOn();
  w.frame(view);
  w.frame(view);
  ASSERT_TRUE(w.host().access);
  const P::AccessTree& tr = *w.host().access;
  using namespace platform;
  // Roles are written as platform numbers, mostly the Role value minus 2: RoleGrid is 55 and gives
  // 53, RoleSlider is 9 and gives 7. Others are mapped: RoleListBox (57) shares 11 with RoleList,
  // and RoleOption (58) shares 27 with RoleListItem. A list item directly in a table becomes a
  // row, 22.
  check(tr, {
                {"grid: selectable through its selected cell", &grid, nullptr, 53, "Files", AccessSelectable, 0},
                {"row named by its cells", &row, &grid, 22, "a b", 0, 0},
                {"selected read-only cell of a grid", &a, &row, 24, "a",
                 AccessChecked | AccessSelectable | AccessReadOnly, 0},
                {"cell spanning to the end", &b, &row, 24, "b", AccessReadOnly, 0, 0, 0, 0, 2},
                {"table", &table, nullptr, 21, "", 0, 0},
                {"read-only cell of a plain table", &t, &table, 23, "t", 0, 0},
                {"vertical slider", &slider, nullptr, 7, "Volume", AccessFocusable | AccessVertical,
                 AccessCanFocus | AccessCanIncrement | AccessCanDecrement},
                {"separator taller than wide", &sep, nullptr, 48, "", AccessVertical, 0},
                {"collapsed disclosure", &more, nullptr, 33, "More", AccessFocusable | AccessExpandable,
                 AccessCanPress | AccessCanFocus | AccessCanExpand},
                {"list box", &lb, nullptr, 11, "Fruit", AccessSelectable | AccessMultiSelectable, 0},
                {"chosen option", &opt, &lb, 27, "Pear", AccessSelectable | AccessChecked, 0, 2, 5},
                {"unnamed region", &region, nullptr, 0, "", 0, 0},
                {"text in the region", &inside, &region, 1, "inside", 0, 0},
                {"heading named by its text", &heading, nullptr, 43, "Title", 0, 0, 0, 0, 0, 0, 2},
                {"heading's text", &title, &heading, 1, "Title", 0, 0},
                {"sorted column header", &colh, nullptr, 49, "Name", AccessSortedAscending, 0},
                {"scroller", &scroller, nullptr, 12, "", 0, 0},
                {"scrolled out of view", &far, &scroller, 0, "far", AccessOffscreen, AccessCanScrollIntoView},
                {"inside a disabled box", &inner, nullptr, 0, "inner", AccessDisabled, 0},
                {"list item outside a table", &loose, nullptr, 27, "loose", 0, 0},
                {"list item in a table: a row", &tableItem, &itemTable, 22, "in a table", 0, 0},
            });
  // The tree carries this word because cell "a" is selectable; the next test covers its absence.
  EXPECT_EQ(tr.Selected, "selected");
  // Records of these ids only: the plain boxes have none.
  EXPECT_EQ(tr.Nodes.size(), 22u);
}

TEST(AccessTree, SelectedWordOnlyWithSelectableCells) {
  Window w;
  bool chosen = false;
  auto view = [&](Context& c) {
    Box(c).Role(RoleTable).Children([&] {
      Box(c).Role(RoleRow).Children([&] {
        Element cl = Box(c).Role(RoleCell).Label("c");
        if (chosen) cl.AccessSelected(false);  // any checked value makes a cell selectable
      });
    });
  };
  w.peer().accessibilityOn();
  w.frame(view);
  EXPECT_EQ(w.host().access->Selected, "");
  EXPECT_FALSE(w.host().access->Nodes[0].States & P::AccessSelectable);
  // The flag flips in the same window, so the second frame has to update a tree that already
  // exists rather than build a first one.
  chosen = true;
  w.frame(view);
  EXPECT_EQ(w.host().access->Selected, "selected");
  EXPECT_TRUE(w.host().access->Nodes[0].States & P::AccessSelectable);
}

// A button given a checked value is one choice among others (a segment of a
// segmented control, a swatch of a picker): selectable, and selected while
// chosen. Toggles and tabs keep their own checked state.
TEST(AccessTree, ChosenButtonsAreSelectable) {
  struct tc {
    const char* name;
    std::function<Element(Context&)> make;
    P::AccessRole role;
    // Compared after masking with kBits, so a case says nothing about other states such as
    // focusable.
    P::AccessStates states;  // of the selection bits
  };
  using namespace platform;
  constexpr AccessStates kBits = AccessSelectable | AccessChecked;
  // The role numbers are again Role minus 2: button 4 gives 2, checkbox 6 gives 4, tab 20 gives
  // 18. A button given false still expects AccessSelectable, while one given no value at all
  // expects neither bit.
  std::vector<tc> cases = {
      {"plain button", [](Context& c) { return ButtonBase(c).Label("Nord"); }, 2, 0},
      {"chosen button", [](Context& c) { return ButtonBase(c).Label("Nord").AccessSelected(true); }, 2, kBits},
      {"button not chosen", [](Context& c) { return ButtonBase(c).Label("Nord").AccessSelected(false); }, 2,
       AccessSelectable},
      {"button role on a row", [](Context& c) { return Row(c).Role(RoleButton).Label("Pan").Checked(true); }, 2,
       kBits},
      {"checked checkbox", [](Context& c) { return Box(c).Role(RoleCheckbox).Label("Wrap").Checked(true); }, 4,
       AccessChecked},
      {"selected tab", [](Context& c) { return Box(c).Role(RoleTab).Label("General").AccessSelected(true); }, 18,
       AccessChecked},
  };
  for (const tc& k : cases) {
    // A window per case keeps element state from one case out of the next.
    Window w;
    uint64_t id = 0;
    auto view = [&](Context& c) { id = k.make(c).ID(); };
    w.peer().accessibilityOn();
    w.frame(view);
    const P::AccessNode* r = find(*w.host().access, id);
    ASSERT_TRUE(r) << k.name;
    EXPECT_EQ(int(r->Role), int(k.role)) << k.name;
    EXPECT_EQ(r->States & kBits, k.states) << k.name << std::hex << " 0x" << r->States;
    // Even the chosen button leaves the word empty, since it goes with selectable cells and not
    // with selectable elements in general.
    EXPECT_EQ(w.host().access->Selected, "") << k.name << ": no selected cells to speak of";
  }
}

TEST(AccessTree, TextInputs) {
  struct tc {
    const char* name;
    std::function<Element(Context&, std::string*)> make;
    P::AccessStates states;
    P::AccessActions actions;
    // An empty string also switches off the selection checks below, so the password and disabled
    // cases assert no range.
    const char* value;
  };
  using namespace platform;
  std::vector<tc> cases = {
      {"text input", [](Context& c, std::string* v) { return TextInputBase(c, v).Placeholder("Name"); },
       AccessFocusable, AccessCanFocus | AccessCanSetValue, "hello"},
      {"password", [](Context& c, std::string* v) { return TextInputBase(c, v).Password(); },
       AccessFocusable | AccessSecure, AccessCanFocus | AccessCanSetValue, ""},
      {"read-only", [](Context& c, std::string* v) { return TextInputBase(c, v).ReadOnly(true); },
       AccessFocusable | AccessReadOnly, AccessCanFocus, "hello"},
      {"text area", [](Context& c, std::string* v) { return TextAreaBase(c, v); },
       AccessFocusable | AccessMultiline, AccessCanFocus | AccessCanSetValue, "hello"},
      {"search field", [](Context& c, std::string* v) { return TextInputBase(c, v).Search(); },
       AccessFocusable | AccessSearchField, AccessCanFocus | AccessCanSetValue, "hello"},
      // A disabled element stops before its value and actions.
      {"disabled", [](Context& c, std::string* v) { return TextInputBase(c, v).Disabled(true); },
       AccessDisabled, 0, ""},
  };
  for (const tc& k : cases) {
    Window w;
    // The input is built on a pointer to this string, so it has to live across both frames of the
    // case.
    std::string value = "hello";
    uint64_t id = 0;
    auto view = [&](Context& c) { id = k.make(c, &value).ID(); };
    w.peer().accessibilityOn();
    w.frame(view);
    // The editor hangs off the element's state, which is found by id. The first frame is needed to
    // have both the id and the state.
    editor* ed = w.rt().states.find(id)->editor.get();
    ASSERT_TRUE(ed) << k.name;
    // Places the selection by hand: anchor 1 and caret 4 in "hello" select "ell", reported as
    // SelStart 1 and SelEnd 4.
    ed->caret = 4;
    ed->anchor = 1;
    // The record is written during a frame, so the new caret shows only after another one.
    w.frame(view);
    const P::AccessNode* r = find(*w.host().access, id);
    ASSERT_TRUE(r) << k.name;
    // All the variants, password, search and text area included, keep the text box role (11 minus
    // 2); only their states tell them apart.
    EXPECT_EQ(r->Role, 9) << k.name;
    EXPECT_EQ(r->States, k.states) << k.name << std::hex << " 0x" << r->States;
    EXPECT_EQ(int(r->Actions), int(k.actions)) << k.name;
    EXPECT_EQ(r->Value, k.value) << k.name;
    if (*k.value) {
      EXPECT_EQ(r->SelStart, 1) << k.name;
      EXPECT_EQ(r->SelEnd, 4) << k.name;
    }
    if (std::string(k.name) == "text input") {
      EXPECT_EQ(r->Placeholder, "Name");
    }
  }
}

// The children of a paragraph that show on its lines: a link gets a record
// under the paragraph; a plain run is looked through to the clickable run
// inside it; runs without fragments or hidden from assistive technology
// get none.
TEST(AccessTree, InlineChildren) {
  Window w(300, 100);
  uint64_t para = 0, link = 0, inner = 0, plain = 0, hidden = 0, unplaced = 0;
  auto placed = [](Element e) {
    // One fragment set by hand stands for a run placed on a line. Without it the run would count
    // as not shown, like the unplaced one below.
    nodeOf(e)->frags = {{0, 0, 20, 10}};
    return e;
  };
  w.peer().accessibilityOn();
  w.frame([&](Context& c) {
    para = Text(c, "See ").Children([&] {
                 link = placed(Text(c, "the docs").Role(RoleLink)).ID();
                 // This run is neither a link nor clickable, so it gets no record, and the record
                 // of the run inside it must name the paragraph as its parent.
                 plain = placed(Text(c, " or ")).Children([&] {
                           inner = clickable(placed(Text(c, "ask"))).ID();
                         }).ID();
                 // It has a fragment and a link role, so AccessHidden alone is what keeps it out
                 // of the tree.
                 hidden = placed(Text(c, "secret").Role(RoleLink).AccessHidden(true)).ID();
                 unplaced = Text(c, "").Role(RoleLink).ID();  // nothing on the lines
               }).ID();
  });
  const P::AccessTree& t = *w.host().access;
  using namespace platform;
  // The paragraph's own name is its text (the children's texts join it
  // once paragraphs lay their children out inline).
  const P::AccessNode* p = find(t, para);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Role, 1);
  // The link is expected without a press action because it was not passed through clickable,
  // whereas the inner run was.
  check(t, {
               {"link", &link, &para, 3, "the docs", 0, 0},
               {"clickable run inside a plain run", &inner, &para, 1, "ask", 0, AccessCanPress},
           });
  for (uint64_t id : {plain, hidden, unplaced}) EXPECT_EQ(find(t, id), nullptr) << id;
}

// A focused list is read through its current row.
TEST(AccessTree, FocusedListStandsForItsRow) {
  Window w(200, 200);
  ListState s;
  int64_t sel = 2;
  // The list reads the selection through this pointer, so sel must outlive the frames.
  s.Selected = &sel;
  // The rows are built with the text "r", so the expected "row 2" can only have come from this
  // function.
  s.Label = [](int64_t i) { return "row " + std::to_string(i); };
  uint64_t list = 0;
  std::map<int64_t, uint64_t> rows;
  auto view = [&](Context& c) {
    list = List(c, &s, 5, {[&](int64_t i) { rows[i] = Text(c, "r").ID(); }}).Height(150).ID();
  };
  w.peer().accessibilityOn();
  w.frame(view);
  // Focus is asked for by id, which the first frame supplies; the second frame then writes a tree
  // that includes the focus.
  w.peer().focus(list);
  w.frame(view);
  const P::AccessTree& t = *w.host().access;
  const P::AccessNode* l = find(t, list);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->Role, 11);
  EXPECT_TRUE(l->States & P::AccessSelectable);
  EXPECT_FALSE(l->States & P::AccessMultiSelectable);
  // The tree's Focus leads to the record of the current row, not to that of the list, although the
  // list is what was focused.
  const P::AccessNode* focused = find(t, t.Focus);
  ASSERT_TRUE(focused);
  EXPECT_EQ(focused->Label, "row 2");
  // Rows count from 0 and set positions from 1, so selected row 2 of 5 is position 3.
  EXPECT_EQ(focused->PosInSet, 3);
  EXPECT_EQ(focused->SetSize, 5);
  EXPECT_TRUE(focused->States & P::AccessChecked);
  EXPECT_TRUE(focused->States & P::AccessSelectable);
}

// ---- actions ----

struct actionWindow {
  Window w{300, 300};
  std::string value = "hello", locked = "fixed";
  bool clicked = false;
  std::vector<InputEvent> got;
  std::map<std::string, uint64_t> ids;
  // Read while the view is built, so a change takes effect on the slider only after another
  // frame().
  bool rtl = false;

  actionWindow() {
    w.peer().accessibilityOn();
    frame();
  }
  void frame() {
    // Cleared first, so that clicked tells about this frame alone.
    clicked = false;
    w.frame([this](Context& c) {
      Scroll(c).Height(100).Children([&] {
        Element b = clickable(Box(c).Focusable().Role(RoleButton).Label("b"));
        // Clicked() stands on the left so that it is called even when clicked is already true, and
        // an earlier true is kept should the view run more than once in a frame.
        clicked = b.Clicked() || clicked;
        ids["button"] = b.ID();
        ids["plain"] = Box(c).Focusable().Label("plain").ID();
        ids["slider"] = Box(c).Focusable().Role(RoleSlider).Direction(rtl ? Direction::RightToLeft : Direction::LeftToRight).ID();
        ids["spin"] = Box(c).Focusable().Role(RoleSpinButton).ID();
        ids["input"] = TextInputBase(c, &value).ID();
        ids["locked"] = TextInputBase(c, &locked).ReadOnly(true).ID();
        ids["more"] = Box(c).Label("more").Expanded(false).ID();
        ids["off"] = clickable(Box(c).Focusable().Label("off").Disabled(true)).ID();
        // Disabled for assistive technology only. Unlike "off" above it still takes focus, but it
        // refuses a press.
        ids["quiet"] = clickable(Box(c).Focusable().Label("quiet").AccessDisabled(true)).ID();
        // Has no text editor of its own, so a text selection can reach it only as an input event,
        // which is kept in got for the check.
        ids["handler"] = Box(c).Label("handler").HandleInput([this](const InputEvent& e) {
                               got.push_back(e);
                               return true;
                             }).ID();
        // At 400 high in a scroller of 100, it pushes "bottom" out of view, which the reveal cases
        // rely on.
        ids["tall"] = Box(c).Label("tall").Size(10, 400).ID();
        ids["bottom"] = Box(c).Focusable().Label("bottom").Size(10, 10).ID();
      });
    });
  }
  // Sends the action as the platform would and returns whether the window took it. A name that no
  // frame has built makes ids.at throw.
  bool act(const std::string& name, P::AccessActionKind kind, std::string text = "", int64_t from = 0,
           int64_t to = 0) {
    P::SurfaceEvent e;
    e.Kind = P::SurfaceEventKind::AccessibilityAction;
    e.ID = ids.at(name);
    e.Action = kind;
    e.Text = std::move(text);
    e.From = from;
    e.To = to;
    return w.t->Event(e);
  }
  // Looks the state up anew on each call, so no pointer is held across frames.
  state* st(const std::string& name) { return w.rt().states.find(ids.at(name)); }
  editor* ed(const std::string& name) { return st(name)->editor.get(); }
};

TEST(AccessAction, EveryKind) {
  using namespace platform;
  namespace K = platform::keys;
  struct tc {
    const char* name;
    std::function<void(actionWindow&)> act;
    std::function<void(actionWindow&)> check;
  };
  std::vector<tc> cases = {
      {"press clicks a click-tracked element", [](actionWindow& a) { EXPECT_TRUE(a.act("button", AccessActionPress)); },
       [](actionWindow& a) {
         // A press only records the click; Clicked() reports it when the view is next built. The
         // press also leaves the focus where it was.
         a.frame();
         EXPECT_TRUE(a.clicked);
         EXPECT_EQ(a.w.rt().focus.focused, 0u);
       }},
      {"press focuses an element that takes no clicks", [](actionWindow& a) { a.act("plain", AccessActionPress); },
       [](actionWindow& a) {
         EXPECT_EQ(a.w.rt().focus.focused, a.ids["plain"]);
         EXPECT_TRUE(a.w.rt().focus.focusVisible);
       }},
      {"focus", [](actionWindow& a) { a.act("bottom", AccessActionFocus); },
       [](actionWindow& a) {
         EXPECT_EQ(a.w.rt().focus.focused, a.ids["bottom"]);
         EXPECT_TRUE(a.w.rt().focus.focusVisible);
         // Revealing takes effect through frames, not at the action itself. The visible height vh
         // of "bottom" is the measure: 0 while scrolled out, above 0 once shown.
         a.frame();
         a.frame();
         EXPECT_GT(a.st("bottom")->vh, 0) << "revealed";
       }},
      {"increment a slider: Right", [](actionWindow& a) { a.act("slider", AccessActionIncrement); },
       [](actionWindow& a) {
         // Checked before another frame runs, while the key is still queued. Stepping works by
         // focusing the element and sending it one arrow key.
         ASSERT_EQ(a.w.rt().input.keys.size(), 1u);
         EXPECT_EQ(a.w.rt().input.keys[0].key, K::Right);
         EXPECT_EQ(a.w.rt().focus.focused, a.ids["slider"]);
       }},
      {"decrement a slider: Left", [](actionWindow& a) { a.act("slider", AccessActionDecrement); },
       [](actionWindow& a) {
         ASSERT_EQ(a.w.rt().input.keys.size(), 1u);
         EXPECT_EQ(a.w.rt().input.keys[0].key, K::Left);
       }},
      {"increment a right-to-left slider: Up",
       [](actionWindow& a) {
         a.rtl = true;
         a.frame();
         a.act("slider", AccessActionIncrement);
       },
       [](actionWindow& a) {
         ASSERT_EQ(a.w.rt().input.keys.size(), 1u);
         // Left to right the step is Right, but here it is Up, whose meaning does not depend on
         // the reading direction.
         EXPECT_EQ(a.w.rt().input.keys[0].key, K::Up);
       }},
      {"decrement a spin button: Down", [](actionWindow& a) { a.act("spin", AccessActionDecrement); },
       [](actionWindow& a) {
         ASSERT_EQ(a.w.rt().input.keys.size(), 1u);
         EXPECT_EQ(a.w.rt().input.keys[0].key, K::Down);
       }},
      {"set value replaces the whole text", [](actionWindow& a) { a.act("input", AccessActionSetValue, "new"); },
       [](actionWindow& a) {
         // The bound string changes only when the input is built again, so the frame has to come
         // before the comparison.
         a.frame();
         EXPECT_EQ(a.value, "new");
         EXPECT_EQ(a.w.rt().focus.focused, a.ids["input"]);
       }},
      {"set value on a read-only field does nothing",
       [](actionWindow& a) { EXPECT_FALSE(a.act("locked", AccessActionSetValue, "new")); },
       [](actionWindow& a) {
         a.frame();
         EXPECT_EQ(a.locked, "fixed");
         // A refused action must have no side effect, so the focus stays empty too.
         EXPECT_EQ(a.w.rt().focus.focused, 0u);
       }},
      {"show reveals the element",
       [](actionWindow& a) {
         // Confirms that the element starts out of view; without this the later check could pass
         // with nothing having scrolled.
         EXPECT_EQ(a.st("bottom")->vh, 0);
         a.act("bottom", AccessActionScrollIntoView);
       },
       [](actionWindow& a) {
         a.frame();
         a.frame();
         EXPECT_GT(a.st("bottom")->vh, 0);
         // Showing an element, unlike focusing it, leaves the focus alone.
         EXPECT_EQ(a.w.rt().focus.focused, 0u);
       }},
      {"expand", [](actionWindow& a) { a.act("more", AccessActionExpand); },
       [](actionWindow& a) { EXPECT_EQ(a.st("more")->expandAsked, 1); }},
      {"collapse", [](actionWindow& a) { a.act("more", AccessActionCollapse); },
       [](actionWindow& a) { EXPECT_EQ(a.st("more")->expandAsked, -1); }},
      {"select a text range, clamped", [](actionWindow& a) { a.act("input", AccessActionSelectText, "", 2, 99); },
       [](actionWindow& a) {
         EXPECT_EQ(a.ed("input")->anchor, 2);
         // "hello" has 5 characters, so the end 99 is cut to 5 while the start 2 stays.
         EXPECT_EQ(a.ed("input")->caret, 5);
       }},
      {"select a text range through the input handler",
       [](actionWindow& a) { a.act("handler", AccessActionSelectText, "", 3, 1); },
       [](actionWindow& a) {
         ASSERT_EQ(a.got.size(), 1u);
         EXPECT_EQ(a.got[0].Kind, InputSelect);
         // The range reaches the handler as given, neither ordered nor clamped: 3 to 1 arrives as
         // 3 and 1.
         EXPECT_EQ(a.got[0].Start, 3);
         EXPECT_EQ(a.got[0].End, 1);
       }},
      {"insert text replaces the selection",
       [](actionWindow& a) {
         // The selection takes effect at once, so the insert can follow without a frame between.
         // Range 1 to 4 of "hello" is "ell"; replacing it with "ipp" gives "hippo".
         a.act("input", AccessActionSelectText, "", 1, 4);
         a.act("input", AccessActionInsertText, "ipp");
       },
       [](actionWindow& a) {
         a.frame();
         EXPECT_EQ(a.value, "hippo");
       }},
      {"a disabled element takes no action",
       [](actionWindow& a) {
         EXPECT_FALSE(a.act("off", AccessActionPress));
         EXPECT_FALSE(a.act("off", AccessActionFocus));
       },
       [](actionWindow& a) {
         EXPECT_EQ(a.w.rt().focus.focused, 0u);
         // Besides the false result, no click may be left waiting that a later frame would report.
         EXPECT_EQ(a.st("off")->clicks, 0);
       }},
      {"an access-disabled element takes focus but not a press",
       [](actionWindow& a) {
         EXPECT_FALSE(a.act("quiet", AccessActionPress));
         EXPECT_TRUE(a.act("quiet", AccessActionFocus));
       },
       [](actionWindow& a) {
         EXPECT_EQ(a.w.rt().focus.focused, a.ids["quiet"]);
         EXPECT_EQ(a.st("quiet")->clicks, 0);
       }},
  };
  for (const tc& k : cases) {
    SCOPED_TRACE(k.name);
    // Focus, queued keys and clicks live in the window, so each case starts with a new one.
    actionWindow a;
    a.w.host().requested = false;
    k.act(a);
    k.check(a);
  }
}

TEST(AccessAction, UnknownIDsAndAttaching) {
  Window w;
  uint64_t id = 0;
  auto view = [&](Context& c) { id = Box(c).Label("x").ID(); };
  w.frame(view);
  EXPECT_FALSE(w.host().access);
  P::SurfaceEvent e;
  e.Kind = P::SurfaceEventKind::AccessibilityStarted;
  // The tree must be there as soon as the event returns, with no further frame, so it is made from
  // what the window last built.
  w.t->Event(e);
  ASSERT_TRUE(w.host().access);
  EXPECT_TRUE(find(*w.host().access, id));
  e.Kind = P::SurfaceEventKind::AccessibilityAction;
  // An id that belongs to no element must be turned down with false.
  e.ID = 12345;
  e.Action = P::AccessActionPress;
  EXPECT_FALSE(w.t->Event(e));
}

}  // namespace
}  // namespace ruvo::ui

namespace ruvo::ui {
namespace {

// The tree's node list against a vector of nodes: the same operations,
// the same nodes after each, with nodes let go and made again in between
// (a node made again holds nothing of the one let go) and copies apart
// from what they were copied from.
TEST(AccessNodes, ReadsLikeAVectorOfNodes) {
  // The fixed seed repeats the same run of operations, so a failing step number can be reached
  // again.
  std::mt19937 rng(7);
  P::AccessNodes list;
  std::vector<P::AccessNode> model;
  uint64_t next = 1;
  auto node = [&] {
    P::AccessNode n;
    n.ID = next++;
    // Lengths run from 0 to 39, which covers empty, short and longer strings, and the letter
    // follows the id: id 27 gives 'b'. A node that kept an old label would differ from the model.
    n.Label = std::string(size_t(rng() % 40), 'a' + char(n.ID % 26));
    // Only ids divisible by 3 get Controls, so a reused node that failed to drop its old ones
    // shows up as a difference.
    if (n.ID % 3 == 0) n.Controls = {n.ID, n.ID + 1};
    return n;
  };
  // Compares the size first, which keeps m[i] in range, then the four fields that the operations
  // below change.
  auto same = [&](const P::AccessNodes& l, const std::vector<P::AccessNode>& m) {
    if (l.size() != m.size()) return ::testing::AssertionFailure() << l.size() << " nodes, want " << m.size();
    size_t i = 0;
    for (const P::AccessNode& n : l) {
      if (n.ID != m[i].ID || n.Label != m[i].Label || n.Controls != m[i].Controls || n.Parent != m[i].Parent)
        return ::testing::AssertionFailure() << "node " << i << " is " << n.ID << " \"" << n.Label << "\", want "
                                             << m[i].ID << " \"" << m[i].Label << "\"";
      i++;
    }
    return ::testing::AssertionSuccess();
  };
  for (int step = 0; step < 2000; step++) {
    // Nine values: 0 and 1 both push, which helps the list grow against the operations that shrink
    // it, and 8 falls to the default branch.
    int op = int(rng() % 9);
    switch (op) {
      case 0:
      case 1: {
        P::AccessNode n = node();
        list.push_back(n);
        model.push_back(n);
        break;
      }
      case 2:
        // The added node must equal a default one, even where the list reuses a node it had let
        // go.
        list.emplace_back();
        model.emplace_back();
        break;
      case 3:
        // Popping an empty vector is undefined, so the step is skipped for both sides.
        if (!model.empty()) {
          list.pop_back();
          model.pop_back();
        }
        break;
      case 4: {
        // Picks a size from 0 to the current size plus 3, so it both shrinks and grows: with 5
        // nodes, 0 to 8.
        size_t n = size_t(rng() % (model.size() + 4));
        list.resize(n);
        model.resize(n);
        break;
      }
      case 5:
        if (!model.empty()) {
          // Two nodes change places; the list moves pointers.
          size_t a = rng() % model.size(), b = rng() % model.size();
          // slot gives a reference to the pointer itself, so the swap moves no node contents. The
          // model swaps whole nodes and must read the same.
          std::swap(list.slot(a), list.slot(b));
          std::swap(model[a], model[b]);
        }
        break;
      case 6: {
        // A copy is apart from the list: changing one leaves the other.
        P::AccessNodes copy = list;
        ASSERT_TRUE(same(copy, model));
        // Changes an existing node and then the length, since either could reach the original if
        // the copy shared its nodes.
        if (!copy.empty()) copy[0].Label += "!";
        copy.push_back(node());
        ASSERT_TRUE(same(list, model));
        // The changed copy becomes the list, which tests assignment over existing nodes; the model
        // is then refilled from the same copy.
        list = copy;
        model.assign(copy.begin(), copy.end());
        break;
      }
      case 7:
        if (!model.empty()) {
          // A node taken out and given back; its place takes a spare one.
          size_t a = rng() % model.size();
          P::AccessNode* spare = list.spare();
          *spare = node();
          // The old node is handed back while its slot still points to it; the next line
          // overwrites that pointer, so the order matters.
          list.recycle(list.slot(a));
          list.slot(a) = spare;
          model[a] = *spare;
        }
        break;
      default:
        // Clears in about one of eight such steps, rare enough for the list to grow in between;
        // otherwise one node gets a new Parent.
        if (rng() % 8 == 0) {
          list.clear();
          model.clear();
        } else if (!model.empty()) {
          size_t a = rng() % model.size();
          list[a].Parent = int64_t(step);
          model[a].Parent = int64_t(step);
        }
        break;
    }
    // Comparing after each step pins a difference to the operation that caused it.
    ASSERT_TRUE(same(list, model)) << "after step " << step << " (operation " << op << ")";
  }
  P::AccessNodes from = {node(), node()};
  EXPECT_EQ(from.size(), 2u);
  // Both nodes came from node(), whose ids start at 1, so a 0 would mean that an element was not
  // copied in.
  EXPECT_EQ(std::count_if(from.begin(), from.end(), [](const P::AccessNode& n) { return n.ID != 0; }), 2);
}

}  // namespace
}  // namespace ruvo::ui
