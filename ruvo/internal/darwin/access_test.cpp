// Publication of access trees on a surface and the element class's answers,
// without a display or a bus: the native elements' stored attributes, the
// notifications posted (seen through the AppKit layer's monitor) and the
// ATK objects that stand for the elements.
#include "ruvo/internal/darwin/access.h"

#include <atk/atk.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <map>

#include "compat/appkit/access.h"
#include "compat/appkit/appkit.h"
#include "compat/foundation/corefoundation.h"
#include "ruvo/internal/darwin/app.h"
#include "ruvo/internal/darwin/surface.h"
#include "testing/darwin/backend.h"
#include "testing/platform/recording.h"

namespace ruvo::darwin {
namespace {

namespace rp = ruvo::platform;

// One notification as the monitor saw it. The object and name are set for every note; text and
// priority are read from the info dictionary and keep their defaults when a note comes without
// one.
struct Note {
  id obj{};
  std::string name{};
  std::string text{};  // announcements: the text
  int64_t priority = 0;
};

// The parent is an index into the tree's node list, not an ID: Node(3, 1, 2, "go") hangs below the
// node at index 1, whatever ID that one has. -1 makes a top-level node. Fields not passed keep the
// defaults of AccessNode, and tests set them afterwards.
rp::AccessNode Node(uint64_t id_, int64_t parent, uint8_t role, std::string label = "") {
  rp::AccessNode n;
  n.ID = id_;
  n.Parent = parent;
  n.Role = role;
  n.Label = std::move(label);
  return n;
}

// Fixture with one backend and one 400 by 300 window whose surface receives the trees. A test
// publishes a tree, then reads three records: `notes` for what was posted natively,
// `h.surfaceEvents` for what reached the content, and the elements themselves through obj() and
// attr().
class AccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The environment is prepared before Init, so that the toolkit starts without the
    // accessibility bus bridge and without a display.
    setenv("NO_AT_BRIDGE", "1", 1);
    unsetenv("DISPLAY");
    // Init answers something that converts to true on failure, hence ASSERT_FALSE for success.
    ASSERT_FALSE(b.Init(&app, {}));
    rp::WindowOptions o;
    o.Title = "access";
    o.Width = 400, o.Height = 300;
    o.Surface = true;
    auto r = b.NewWindow(o, &h);
    ASSERT_TRUE(r.ok());
    win = *r;
    // The cast gives null if the window has no surface or one of another class. The assertion
    // below then ends SetUp, and the test body does not run.
    s = dynamic_cast<surface*>(win->Surface());
    ASSERT_NE(s, nullptr);
    // The monitor is installed after the window exists, so anything posted while it was being made
    // is not recorded. It captures `this` and therefore has to be removed before the fixture goes.
    compat::appkit::SetAccessNoteMonitor([this](id obj, const std::string& name, id info) {
      Note n{obj, name};
      if (info) {
        // The keys and the values read from the dictionary live in this pool. The text is copied
        // into a std::string before the pool drains, so the note can outlive it.
        withPool([&] {
          n.text = stringFromNS(sendID(info, "objectForKey:", nsString("AXAnnouncementKey")));
          n.priority = sendInt(sendID(info, "objectForKey:", nsString("AXPriorityKey")), "longLongValue");
        });
      }
      notes.push_back(n);
    });
  }
  void TearDown() override {
    // Removed before Close, so the destruction notes of the closing window no longer reach
    // `notes`.
    compat::appkit::SetAccessNoteMonitor(nullptr);
    // TearDown also runs after a failed SetUp, when `win` may still be null, and after a test that
    // closed the window itself. Both cases must skip Close.
    if (win && !nativeWindow(win.get())->closed) win->Close();
  }
  // Null for an ID without an element, so a test can compare objects across publications without
  // first checking that the node exists.
  id obj(uint64_t nodeID) {
    auto it = s->elements.find(nodeID);
    return it == s->elements.end() ? nullptr : it->second->obj;
  }
  accessibilityElement* el(uint64_t nodeID) { return s->elements.at(nodeID); }
  // The answer is autoreleased: callers hold a pool, as the event loop does.
  id attr(uint64_t nodeID, const char* name) {
    return sendID(obj(nodeID), "accessibilityAttributeValue:", nsString(name));
  }
  // Copies the text out before its own pool drains, so unlike attr() it can be called without a
  // pool around it.
  std::string attrText(uint64_t nodeID, const char* name) {
    std::string out;
    withPool([&] { out = stringFromNS(attr(nodeID, name)); });
    return out;
  }
  // Names in posting order. A null object means no filter, so names(obj(id)) for a node that has
  // no element lists all notes instead of none.
  std::vector<std::string> names(id of = nullptr) {
    std::vector<std::string> out;
    for (const Note& n : notes)
      if (!of || n.obj == of) out.push_back(n.name);
    return out;
  }
  // Counts over all objects, so a note posted on a table and on two of its cells counts as three.
  int count(const std::string& name) const {
    int c = 0;
    for (const Note& n : notes) c += n.name == name;
    return c;
  }
  // Clears the record first: after a call, `notes` holds what this one publication posted. The
  // surface events are left alone and pile up over the whole test unless the test clears them.
  void publish(const rp::AccessTree& t) {
    notes.clear();
    s->UpdateAccessibility(t);
  }
  // Copies of the action events in order of arrival. Other kinds, such as AccessibilityStarted,
  // are left out, so a test can compare the list as a whole.
  std::vector<rp::SurfaceEvent> actions() {
    std::vector<rp::SurfaceEvent> out;
    for (const auto& e : h.surfaceEvents)
      if (e.Kind == rp::SurfaceEventKind::AccessibilityAction) out.push_back(e);
    return out;
  }

  // Order matters here: members are destroyed in reverse, so the window reference goes before the
  // handler `h`, the backend and `app`. The last two steps of SetUp handed out pointers to `app`
  // and `h`, which must outlive what uses them.
  testkit::platform::DispatchHandler app{[] {}};
  testkit::darwin::Backend b;
  testkit::platform::RecordingWindowHandler h;
  std::shared_ptr<rp::Window> win;
  // Borrowed from `win`, not owned; it is looked up once in SetUp.
  surface* s = nullptr;
  std::vector<Note> notes;
};

TEST(AccessRoles, RoleOfAppliesSegmentSortAndTextFieldRules) {
  // The rows pin down which rule wins. A segment state sets the subrole whatever the role, even
  // where the role is unknown and stays empty. For role 9, search beats secure, and secure with
  // multiline stays a text field instead of becoming a text area. Role 24 turns into a sort button
  // when it can be pressed or has a sort state; role 49 does not.
  struct Case {
    uint8_t role;
    rp::AccessStates states;
    rp::AccessActions actions;
    // Views of string literals, so they stay valid for the whole test. An empty text stands for no
    // role or no subrole.
    std::string_view want, wantSub;
  } cases[] = {
      {0, 0, 0, "AXGroup", ""},
      {6, 0, 0, "AXCheckBox", "AXSwitch"},
      {18, rp::AccessSegment, 0, "AXRadioButton", "AXSegment"},
      {2, rp::AccessSegment, 0, "AXButton", "AXSegment"},
      {24, 0, 0, "AXCell", ""},
      {24, 0, rp::AccessCanPress, "AXButton", "AXSortButton"},
      {24, rp::AccessSortedOther, 0, "AXButton", "AXSortButton"},
      {49, rp::AccessSortedAscending, rp::AccessCanPress, "AXCell", ""},  // row headers stay cells
      {9, rp::AccessSearchField | rp::AccessSecure, 0, "AXTextField", "AXSearchField"},
      {9, rp::AccessSecure | rp::AccessMultiline, 0, "AXTextField", "AXSecureTextField"},
      {9, rp::AccessMultiline, 0, "AXTextArea", ""},
      {9, rp::AccessMultiline | rp::AccessSegment, 0, "AXTextArea", "AXSegment"},
      {57, 0, 0, "AXGroup", ""},
      {61, 0, 0, "AXGroup", "AXLandmarkComplementary"},
      {62, 0, 0, "", ""},
      {255, rp::AccessSegment, 0, "", "AXSegment"},
  };
  for (const Case& c : cases) {
    // roleOf needs just the node, with no window or backend, so this test runs without the
    // fixture.
    rp::AccessNode n = Node(1, -1, c.role);
    n.States = c.states;
    n.Actions = c.actions;
    auto [r, sub] = roleOf(n);
    // The role is printed as an int because a uint8_t would be streamed as a character.
    EXPECT_EQ(r, c.want) << int(c.role);
    EXPECT_EQ(sub, c.wantSub) << int(c.role);
  }
}

// A native value as text: "nil", "n:<number>" or "s:<text>".
std::string describe(id v) {
  // Nil has a text of its own, so that a missing value cannot be mistaken for the number 0 or an
  // empty string.
  if (!v) return "nil";
  // Strings must be sorted out first: NSString answers doubleValue too, so "Hello" would otherwise
  // come out as "n:0".
  if (sendBool(v, "isKindOfClass:", objcClass("NSString"))) return "s:" + stringFromNS(v);
  char buf[64];
  // %g drops trailing zeros, so numbers made from a flag, an integer or a double compare alike: 1
  // gives "n:1" and 0.25 gives "n:0.25".
  snprintf(buf, sizeof buf, "n:%g", sendTyped<double>(v, sel("doubleValue")));
  return buf;
}

TEST(AccessRoles, ValueOfByRole) {
  // There is no fixture here and so no Init; load() has to come before the first native object is
  // made.
  load();
  // The rows show where a value comes from. Mixed wins over checked (2, not 1). A progress value
  // below its minimum, -1 under 0, has no value, while 0 is a real one. Role 1 takes its label and
  // ignores Value. Level 0 on role 43 means no value. An empty Value is an empty string for roles
  // 9 and 32 but nil for role 2.
  struct Case {
    uint8_t role;
    rp::AccessStates states;
    double min, now;
    std::string label, value;
    int64_t level;
    std::string want;
  } cases[] = {
      {4, 0, 0, 0, "", "", 0, "n:0"},
      {4, rp::AccessChecked, 0, 0, "", "", 0, "n:1"},
      {31, rp::AccessChecked | rp::AccessMixed, 0, 0, "", "", 0, "n:2"},
      {33, rp::AccessExpanded, 0, 0, "", "", 0, "n:1"},
      {8, 0, 0, -1, "", "", 0, "nil"},  // indeterminate progress
      {8, 0, 0, 0, "", "", 0, "n:0"},
      {7, 0, 0, 0.25, "", "x", 0, "n:0.25"},
      {1, 0, 0, 0, "Hello", "ignored", 0, "s:Hello"},
      {43, 0, 0, 0, "Title", "", 2, "n:2"},
      {43, 0, 0, 0, "Title", "", 0, "nil"},
      {9, 0, 0, 0, "", "", 0, "s:"},
      {32, 0, 0, 0, "", "", 0, "s:"},
      {2, 0, 0, 0, "OK", "", 0, "nil"},
      {2, 0, 0, 0, "OK", "v", 0, "s:v"},
  };
  for (const Case& c : cases) {
    rp::AccessNode n = Node(1, -1, c.role, c.label);
    n.States = c.states;
    n.Min = c.min, n.Now = c.now;
    n.Value = c.value;
    n.Level = c.level;
    // The value is autoreleased, so it is described inside the pool that holds it; each case gets
    // a pool of its own.
    withPool([&] { EXPECT_EQ(describe(valueOf(n)), c.want) << int(c.role); });
  }
}

TEST_F(AccessTest, FirstPublicationMakesOneElementPerNodeAndPostsLayoutOnce) {
  rp::AccessTree t;
  t.Nodes = {Node(1, -1, 0, "root"), Node(2, 0, 2, "OK"), Node(3, 0, 4, "Wrap")};
  // Focus names a node by ID, unlike Parent, which is an index: the focus note below arrives on
  // obj(2).
  t.Focus = 2;
  publish(t);
  ASSERT_EQ(s->elements.size(), 3u);
  // The complete list is compared, so it also shows that new elements post no notes of their own,
  // and that layout comes before focus.
  EXPECT_EQ(names(), (std::vector<std::string>{"AXLayoutChanged", "AXFocusedUIElementChanged"}));
  // The layout note is posted on the view, not on an element, because it concerns the tree as a
  // whole.
  EXPECT_EQ(notes[0].obj, s->view);
  EXPECT_EQ(notes[1].obj, obj(2));
  // The view's children are the top-level elements; the first question
  // turned accessibility on once.
  id kids = sendID(s->view, "accessibilityChildren");
  // Nodes 2 and 3 have parent index 0 and hang below node 1, so they do not show up here.
  EXPECT_EQ(arrayItems(kids), std::vector<id>{obj(1)});
  // Asked a second time just to prove that the started event is not sent again.
  sendID(s->view, "accessibilityChildren");
  int on = 0;
  // publish() does not clear the surface events, so this counts over everything since the window
  // was opened.
  for (const auto& e : h.surfaceEvents) on += e.Kind == rp::SurfaceEventKind::AccessibilityStarted;
  EXPECT_EQ(on, 1);
  // Unchanged: nothing posted, nothing made.
  std::map<uint64_t, id> before{{1, obj(1)}, {2, obj(2)}, {3, obj(3)}};
  // An equal tree, published again, must be recognised as such. Comparing object pointers
  // afterwards shows that elements are matched by node ID and kept, not rebuilt.
  publish(t);
  EXPECT_TRUE(notes.empty()) << names().size();
  for (auto& [k, v] : before) EXPECT_EQ(obj(k), v);
}

TEST_F(AccessTest, ParentsMustStandBeforeTheirChildren) {
  // A parent index that is the node itself, a later node or out of range
  // makes the node top-level: every chain of parents ends at the view.
  rp::AccessTree t;
  // The list has six nodes, so the valid indexes are 0 to 5. Node 3 stands at index 2 and names
  // itself, node 5 names index 9, node 6 a negative one. Node 2 (parent 0) and node 4 (parent 2)
  // are the two correct ones.
  t.Nodes = {Node(1, 1, 0), Node(2, 0, 0), Node(3, 2, 0), Node(4, 2, 0), Node(5, 9, 0), Node(6, -4, 0)};
  // Index 2 is node 3, which names itself. If this link were followed, the walk from node 1 would
  // go to node 3 and stay there.
  t.Nodes[0].Parent = 2;  // the first node names a later one
  publish(t);
  for (const auto& n : t.Nodes) {
    id cur = obj(n.ID);
    int steps = 0;
    // The step limit turns a loop of parents into a failed comparison instead of a hang. Six nodes
    // can need at most six steps to reach the view.
    while (cur != s->view && steps < 10) {
      cur = sendID(cur, "accessibilityParent");
      steps++;
    }
    EXPECT_EQ(cur, s->view) << n.ID;
  }
  EXPECT_EQ(sendID(obj(1), "accessibilityParent"), s->view);
  EXPECT_EQ(sendID(obj(2), "accessibilityParent"), obj(1));
  EXPECT_EQ(sendID(obj(3), "accessibilityParent"), s->view);  // names itself
  EXPECT_EQ(sendID(obj(4), "accessibilityParent"), obj(3));
  // Children are listed in tree order, and the nodes with a refused parent stand beside the proper
  // top-level ones.
  EXPECT_EQ(arrayItems(sendID(s->view, "accessibilityChildren")),
            (std::vector<id>{obj(1), obj(3), obj(5), obj(6)}));
}

TEST_F(AccessTest, MovedNodeKeepsItsObject) {
  rp::AccessTree t;
  // Node 3 starts below node 2, which stands at index 1.
  t.Nodes = {Node(1, -1, 0), Node(2, 0, 0), Node(3, 1, 2, "go")};
  publish(t);
  id moved = obj(3);
  // Index 0 is node 1, so node 3 becomes a sibling of its former parent.
  t.Nodes[2].Parent = 0;
  publish(t);
  EXPECT_EQ(obj(3), moved);
  EXPECT_EQ(sendID(moved, "accessibilityParent"), obj(1));
  // Both directions of the link are checked: the new parent lists the node after node 2, and the
  // old parent, in the next line, no longer lists it.
  EXPECT_EQ(arrayItems(sendID(obj(1), "accessibilityChildren")), (std::vector<id>{obj(2), obj(3)}));
  EXPECT_TRUE(arrayItems(sendID(obj(2), "accessibilityChildren")).empty());
  // A move is a layout change and nothing else. A destroyed note here would mean that the object
  // had been replaced.
  EXPECT_EQ(names(), std::vector<std::string>{"AXLayoutChanged"});
  // A node that goes is destroyed; one that comes back is a new object.
  t.Nodes.pop_back();
  publish(t);
  // The destruction is posted before the layout note.
  EXPECT_EQ(names(), (std::vector<std::string>{"AXUIElementDestroyed", "AXLayoutChanged"}));
  // The backend's map from native object to element must lose the entry too. `moved` serves here
  // as a key and is not sent a message, since the object may already be gone.
  EXPECT_EQ(b.byAccess.count(moved), 0u);
}

TEST_F(AccessTest, ValueChangesPostValueChanged) {
  rp::AccessTree t;
  rp::AccessNode box = Node(1, -1, 4, "Wrap");
  rp::AccessNode text = Node(2, -1, 1, "Status");
  rp::AccessNode bar = Node(3, -1, 8, "Loading");
  // Now below Min marks the progress as indeterminate, so the bar starts with no value at all.
  bar.Min = 0, bar.Max = 1, bar.Now = -1;
  rp::AccessNode busy = Node(4, -1, 0);
  busy.States = rp::AccessBusy;
  t.Nodes = {box, text, bar, busy};
  publish(t);
  // Filling in the values of new elements is not a change.
  EXPECT_EQ(count("AXValueChanged"), 0);
  EXPECT_EQ(count("AXElementBusyChanged"), 0);  // new elements that start busy
  // A checkbox's label is its title.
  EXPECT_EQ(attrText(1, "AXTitle"), "Wrap");
  EXPECT_EQ(attrText(1, "AXDescription"), "");
  EXPECT_EQ(attrText(2, "AXDescription"), "Status");
  EXPECT_EQ(sendID(obj(3), "accessibilityValue"), nullptr);
  t.Nodes[0].States = rp::AccessChecked;
  // For role 1 the label is the value, so a new label is expected as a value change and as no
  // other note.
  t.Nodes[1].Label = "Done";
  // From no value to 0: the comparison has to tell nil from the number 0, or this step would go
  // unnoticed.
  t.Nodes[2].Now = 0;
  // The end of the busy state has a note of its own and must not be reported as a value change.
  t.Nodes[3].States = 0;
  publish(t);
  // Comparing the full list for each object shows exactly one note per change, with nothing extra
  // on the same element.
  EXPECT_EQ(names(obj(1)), std::vector<std::string>{"AXValueChanged"});
  EXPECT_EQ(names(obj(2)), std::vector<std::string>{"AXValueChanged"});
  EXPECT_EQ(names(obj(3)), std::vector<std::string>{"AXValueChanged"});
  EXPECT_EQ(names(obj(4)), std::vector<std::string>{"AXElementBusyChanged"});
  EXPECT_EQ(sendInt(sendID(obj(1), "accessibilityValue"), "longLongValue"), 1);
  EXPECT_EQ(attrText(2, "AXValue"), "Done");
  EXPECT_NE(sendID(obj(3), "accessibilityValue"), nullptr);
}

TEST_F(AccessTest, AnnouncementsAreSpokenOncePerTree) {
  rp::AccessTree t;
  t.Nodes = {Node(1, -1, 0)};
  t.Announcements = {"Saved"};
  t.Alerts = {"Disk full"};
  publish(t);
  std::vector<std::pair<std::string, int64_t>> said;
  // The layout note of the first publication is in the record as well, so the announcements are
  // picked out by name.
  for (const Note& n : notes)
    if (n.name == "AXAnnouncementRequested") {
      said.push_back({n.text, n.priority});
      // Announcements are posted on the application object, not on the view or an element.
      EXPECT_EQ(n.obj, b.app);
    }
  // Announcements come before alerts, and alerts carry the higher priority, 90 against 50.
  EXPECT_EQ(said, (std::vector<std::pair<std::string, int64_t>>{{"Saved", 50}, {"Disk full", 90}}));
  // The tree the surface keeps has its announcements removed. Otherwise the next publication,
  // which has none, would differ from the stored tree, and old texts could be taken for current
  // ones.
  EXPECT_TRUE(s->access.Announcements.empty());
  EXPECT_TRUE(s->access.Alerts.empty());
  rp::AccessTree again = t;
  again.Announcements.clear();
  again.Alerts.clear();
  // The same node without texts equals what was stored, so not even a layout note is posted.
  publish(again);
  EXPECT_TRUE(notes.empty());
}

// A grid: a header row and three rows of two cells.
rp::AccessTree Grid() {
  rp::AccessTree t;
  // The word that is added to the label of a selected cell, as in "b0, selected".
  t.Selected = "selected";
  auto grid = Node(1, -1, 53, "Files");
  t.Nodes.push_back(grid);
  t.Nodes.push_back(Node(2, 0, 22));  // 1: header row
  auto h1 = Node(3, 1, 24, "Name");
  auto h2 = Node(4, 1, 24, "Size");
  // Only the second header can be pressed, so the grid has one plain header and one that becomes a
  // sort button.
  h2.Actions = rp::AccessCanPress;
  t.Nodes.push_back(h1);
  t.Nodes.push_back(h2);
  // IDs go on from the four nodes above, so the ID is the index plus one throughout: t.Nodes[8] is
  // cell 9. The tests that use this grid rely on it.
  uint64_t next = 5;
  for (int r = 0; r < 3; r++) {
    // Taken before the row is added, so it is the index the row is about to get: 4 for the first
    // data row, whose ID is 5. The row's cells use it as their parent.
    int64_t rowIndex = static_cast<int64_t>(t.Nodes.size());
    t.Nodes.push_back(Node(next++, 0, 22));
    for (int c = 0; c < 2; c++) {
      // The label tells the place: letter for the data row, digit for the column, so row 1, column
      // 0 is "b0".
      auto cell = Node(next++, rowIndex, 23, std::string(1, char('a' + r)) + std::to_string(c));
      cell.States = rp::AccessSelectable;
      t.Nodes.push_back(cell);
    }
  }
  return t;  // rows 5, 8, 11; cells 6 7, 9 10, 12 13
}

// Has equality so that whole ranges can be compared in one expectation.
struct Range {
  uint64_t loc, len;
  bool operator==(const Range&) const = default;
};
Range rangeOf(id v) {
  // Laid out like NSRange, two 64-bit numbers, because the message returns the structure by value.
  struct R {
    uint64_t a, b;
  } r = sendTyped<R>(v, sel("rangeValue"));
  return {r.a, r.b};
}

TEST_F(AccessTest, GridPlacesCellsAndTracksSelection) {
  rp::AccessTree t = Grid();
  t.Nodes[8].States |= rp::AccessChecked;  // cell 9 ("b0") in the second data row
  publish(t);
  // A table made with a selection posts no selection note and speaks nothing.
  EXPECT_EQ(count("AXSelectedRowsChanged") + count("AXSelectedCellsChanged") + count("AXAnnouncementRequested"), 0);
  // The selection is part of the spoken description; an unselected cell has its bare label.
  EXPECT_EQ(attrText(9, "AXDescription"), "b0, selected");
  EXPECT_EQ(attrText(6, "AXDescription"), "a0");
  // The row of a selected cell is reported selected and listed.
  EXPECT_TRUE(sendBool(obj(8), "isAccessibilitySelected"));
  withPool([&] {
    EXPECT_EQ(arrayItems(attr(1, "AXSelectedRows")), std::vector<id>{obj(8)});
    EXPECT_EQ(arrayItems(attr(1, "AXSelectedCells")), std::vector<id>{obj(9)});
  });
  // The header row counts: one header and three data rows.
  EXPECT_EQ(sendInt(obj(1), "accessibilityRowCount"), 4);
  withPool([&] {
    // Cell 10 is "b1". The header is row 0 and "a" is row 1, so "b" is row 2; the cell is the
    // second in its row, so column 1. Both ranges have length 1.
    EXPECT_EQ(rangeOf(attr(10, "AXRowIndexRange")), (Range{2, 1}));
    EXPECT_EQ(rangeOf(attr(10, "AXColumnIndexRange")), (Range{1, 1}));
    EXPECT_EQ(arrayItems(attr(10, "AXColumnHeaderUIElements")), std::vector<id>{obj(4)});
    EXPECT_EQ(attrText(4, "AXRole"), "AXButton");  // pressable header: a sort button
    // A press action alone makes the header a sort button. Without a sort state its direction is
    // reported as unknown instead of being left out.
    EXPECT_EQ(attrText(4, "AXSortDirection"), "AXUnknownSortDirection");
  });
  // Another cell (not focused) selected instead: the table and both cells
  // hear of it, the new cell's label is spoken, the row reverts.
  t.Nodes[8].States &= ~rp::AccessChecked;
  // Index 11 is cell 12 in row 11, so both the selected cell and the selected row change.
  t.Nodes[11].States |= rp::AccessChecked;  // cell 12 ("c0")
  publish(t);
  // The first two notes are the table's, for rows and for cells. Then come the newly selected
  // cell, the one that lost the selection, and last the speech.
  std::vector<std::string> want = {"AXSelectedRowsChanged", "AXSelectedCellsChanged", "AXSelectedCellsChanged",
                                   "AXSelectedCellsChanged", "AXAnnouncementRequested"};
  EXPECT_EQ(names(), want);
  EXPECT_EQ(notes[1].obj, obj(1));
  EXPECT_EQ(notes[2].obj, obj(12));
  EXPECT_EQ(notes[3].obj, obj(9));
  EXPECT_EQ(notes[4].text, "c0, selected");
  EXPECT_FALSE(sendBool(obj(8), "isAccessibilitySelected"));
  withPool([&] { EXPECT_EQ(arrayItems(attr(1, "AXSelectedRows")), std::vector<id>{obj(11)}); });
  // Selecting the focused cell speaks nothing.
  t.Nodes[11].States &= ~rp::AccessChecked;
  // Cell 13 is in the same row as cell 12, so the selected row stays row 11 while the cell
  // changes.
  t.Nodes[12].States |= rp::AccessChecked;  // cell 13
  t.Focus = 13;
  // The focus moves in the same step and may post a note of its own, so the checks below count by
  // name instead of comparing the full list.
  publish(t);
  // One for the table, one for cell 13 and one for cell 12.
  EXPECT_EQ(count("AXSelectedCellsChanged"), 3);
  EXPECT_EQ(count("AXAnnouncementRequested"), 0);
}

TEST_F(AccessTest, SpansAndColumnIndexesMoveTheRunningColumn) {
  rp::AccessTree t;
  t.Nodes = {Node(1, -1, 21), Node(2, 0, 22), Node(3, 1, 23, "wide"), Node(4, 1, 23, "next"),
             Node(5, 1, 23, "jump"), Node(6, 1, 23, "after")};
  // ColSpan 2 puts "wide" in columns 0 and 1 and pushes "next" to column 2.
  t.Nodes[2].ColSpan = 2;
  // ColIndex counts from 1, and 5 means column 4. The cell jumps there from the running column 3,
  // and "after" goes on from it at column 5.
  t.Nodes[4].ColIndex = 5;
  t.Nodes[4].RowSpan = 3;
  publish(t);
  withPool([&] {
    EXPECT_EQ(rangeOf(attr(3, "AXColumnIndexRange")), (Range{0, 2}));
    EXPECT_EQ(rangeOf(attr(4, "AXColumnIndexRange")), (Range{2, 1}));
    EXPECT_EQ(rangeOf(attr(5, "AXColumnIndexRange")), (Range{4, 1}));
    // The row span sets the length of the row range and leaves the start at row 0.
    EXPECT_EQ(rangeOf(attr(5, "AXRowIndexRange")), (Range{0, 3}));
    EXPECT_EQ(rangeOf(attr(6, "AXColumnIndexRange")), (Range{5, 1}));
  });
}

TEST_F(AccessTest, VirtualListCountsItsSetSize) {
  rp::AccessTree t;
  auto list = Node(1, -1, 11, "Chats");
  // The list says it has 500 entries although just four rows are published, as a list does that
  // builds only its visible part.
  list.SetSize = 500;
  t.Nodes = {list};
  for (int i = 0; i < 4; i++) {
    auto row = Node(2 + i, 0, 27, "row");
    // Positions count from 1 and native indexes from 0: node 3 has position 41 and answers index
    // 40.
    if (i < 3) row.PosInSet = 40 + i;  // the last one has no position
    t.Nodes.push_back(row);
  }
  publish(t);
  // The count comes from SetSize, not from the rows present.
  EXPECT_EQ(sendInt(obj(1), "accessibilityRowCount"), 500);
  // The row without a position is not listed among the rows.
  EXPECT_EQ(arrayItems(sendID(obj(1), "accessibilityRows")).size(), 3u);
  EXPECT_EQ(sendInt(obj(3), "accessibilityIndex"), 40);
}

TEST_F(AccessTest, TextFieldRangesCountUTF16) {
  // SelStart and SelEnd count characters, the native answers count UTF-16 units. In the second
  // case each of the two emoji takes two units, so the text has 6, and characters 2 to 4 become
  // start 4 and length 2. An end before the start gives an empty range at the start, and -3 to 9
  // on "ab" is cut to 0 and 2.
  struct Case {
    std::string value;
    int64_t start, end;
    uint64_t count, loc, len;
  } cases[] = {
      {"abcdef", 1, 3, 6, 1, 2},
      {"\U0001F600\U0001F600bc", 2, 4, 6, 4, 2},
      {"abcdef", 4, 2, 6, 4, 0},  // end before start
      {"ab", -3, 9, 2, 0, 2},     // limited to the text
  };
  for (const Case& c : cases) {
    rp::AccessTree t;
    auto f = Node(1, -1, 9, "field");
    f.Value = c.value;
    f.SelStart = c.start, f.SelEnd = c.end;
    t.Nodes = {f};
    // Each case publishes the same node ID, so after the first one an existing element is updated.
    publish(t);
    struct R {
      uint64_t a, b;
    } r = sendTyped<R>(obj(1), sel("accessibilitySelectedTextRange"));
    EXPECT_EQ(uint64_t(sendInt(obj(1), "accessibilityNumberOfCharacters")), c.count) << c.value;
    EXPECT_EQ(r.a, c.loc) << c.value;
    EXPECT_EQ(r.b, c.len) << c.value;
  }
}

TEST_F(AccessTest, ElementsDeliverActions) {
  rp::AccessTree t;
  auto field = Node(1, -1, 9, "field");
  field.Value = "\U0001F600abcd";
  field.Actions = rp::AccessCanSetValue;
  auto secret = Node(2, -1, 9, "password");
  // The secure field gets no set-value action, which separates the two setters below: setting the
  // value is delivered anyway, replacing the selection is not.
  secret.States = rp::AccessSecure;
  auto popup = Node(3, -1, 16, "Choose");
  popup.HasPopup = rp::AccessPopup::Menu;
  auto item = Node(4, -1, 26, "folder");
  item.Actions = rp::AccessCanExpand;
  auto btn = Node(5, -1, 2, "OK");
  btn.Actions = rp::AccessCanPress | rp::AccessCanScrollIntoView;
  t.Nodes = {field, secret, popup, item, btn};
  publish(t);
  // Starts the record afresh, so that the list below holds just what the calls in this test
  // deliver.
  h.surfaceEvents.clear();
  // A selection of units 2..5 after an astral character is characters 1..4.
  withPool([&] { send(obj(1), "setAccessibilitySelectedTextRange:", uint64_t{2}, uint64_t{3}); });
  // A secure field keeps no text; set value goes to the content; replacing
  // the selection needs the set-value action.
  withPool([&] {
    send(obj(2), "setAccessibilityValue:", nsString("hunter2"));
    send(obj(2), "setAccessibilitySelectedText:", nsString("x"));
    EXPECT_EQ(stringFromNS(sendID(obj(2), "accessibilityValue")), "");  // as published, not the typed text
    EXPECT_EQ(sendID(obj(2), "accessibilitySelectedText"), nullptr);
    // This field has the set-value action, so the text arrives as an insert event, the counterpart
    // of the refused call on node 2.
    send(obj(1), "setAccessibilitySelectedText:", nsString("y"));
  });
  // Node 3 names a menu popup but lists no actions: the call answers false, and the expected list
  // has no event for it.
  EXPECT_FALSE(sendBool(obj(3), "accessibilityPerformShowMenu"));
  // One action flag, CanExpand, covers both directions. The item was not published as expanded,
  // yet the collapse request is delivered, so it is left to the content to decide.
  send(obj(4), "setAccessibilityDisclosed:", boolArg(false));
  send(obj(4), "setAccessibilityDisclosed:", boolArg(true));
  // Named actions and the perform methods, as in the next line, end in the same kind of event.
  withPool([&] { send(obj(5), "accessibilityPerformAction:", nsString("AXScrollToVisible")); });
  EXPECT_TRUE(sendBool(obj(5), "accessibilityPerformPress"));
  // Refused while a tree is being published.
  s->updating = true;
  EXPECT_FALSE(sendBool(obj(5), "accessibilityPerformPress"));
  s->updating = false;
  // Taken after the refused press, so an event that slipped through during the update would show
  // up as an extra entry.
  auto got = actions();
  struct Want {
    uint64_t id;
    uint8_t action;
    int64_t from, to;
    std::string text;
  } want[] = {{1, rp::AccessActionSelectText, 1, 4, ""},     {2, rp::AccessActionSetValue, 0, 0, "hunter2"},
              {1, rp::AccessActionInsertText, 0, 0, "y"},    {4, rp::AccessActionCollapse, 0, 0, ""},
              {4, rp::AccessActionExpand, 0, 0, ""},         {5, rp::AccessActionScrollIntoView, 0, 0, ""},
              {5, rp::AccessActionPress, 0, 0, ""}};
  // An assertion, not an expectation, because the loop below indexes `want` by the number of
  // events received.
  ASSERT_EQ(got.size(), std::size(want));
  for (size_t i = 0; i < got.size(); i++) {
    EXPECT_EQ(got[i].ID, want[i].id) << i;
    EXPECT_EQ(got[i].Action, want[i].action) << i;
    EXPECT_EQ(got[i].From, want[i].from) << i;
    EXPECT_EQ(got[i].To, want[i].to) << i;
    EXPECT_EQ(got[i].Text, want[i].text) << i;
  }
}

TEST_F(AccessTest, AttributeAnswers) {
  rp::AccessTree t;
  auto slider = Node(1, -1, 7, "Volume");
  slider.Value = "loud";
  auto ro = Node(2, -1, 9, "field");
  ro.States = rp::AccessReadOnly;
  // The action alone would make the value settable; the read-only state must win over it.
  ro.Actions = rp::AccessCanSetValue;
  auto menu = Node(3, -1, 41, "Wrap");
  menu.States = rp::AccessMixed | rp::AccessChecked;
  auto status = Node(4, -1, 20, "Status");
  auto panel = Node(5, -1, 57, "Panel");
  auto field = Node(6, -1, 9, "text");
  field.Value = "hello";
  t.Nodes = {slider, ro, menu, status, panel, field};
  publish(t);
  withPool([&] {
    // The slider lists no actions, yet its value counts as settable because of its role.
    EXPECT_TRUE(sendBool(obj(1), "accessibilityIsAttributeSettable:", nsString("AXValue")));
    EXPECT_FALSE(sendBool(obj(2), "accessibilityIsAttributeSettable:", nsString("AXValue")));
    EXPECT_EQ(attrText(1, "AXValueDescription"), "loud");
    // Mixed wins over checked here as well, so the mark is a dash and not a check mark.
    EXPECT_EQ(attrText(3, "AXMenuItemMarkChar"), "-");
    // The node sets nothing about live updates; the answers are defaults of its role.
    EXPECT_EQ(attrText(4, "AXARIALive"), "polite");
    EXPECT_EQ(attrText(4, "AXARIARelevant"), "additions text");
    // This role maps to a plain AXGroup without a subrole, so the description is what tells a
    // panel from any other group.
    EXPECT_EQ(stringFromNS(sendID(obj(5), "accessibilityRoleDescription")), "tab panel");
    struct R {
      uint64_t a, b;
    } line = sendTyped<R, int64_t>(obj(6), sel("accessibilityRangeForLine:"), 3);
    EXPECT_EQ(line.a, 0u);
    EXPECT_EQ(line.b, 5u);
    std::vector<std::string> got;
    for (id n : arrayItems(sendID(obj(4), "accessibilityAttributeNames"))) got.push_back(stringFromNS(n));
    // Membership is checked, not the full list, so other attribute names may be added without
    // breaking the test.
    for (const char* n : {"AXElementBusy", "AXEnabled", "AXARIALive", "AXARIAAtomic", "AXARIARelevant"})
      EXPECT_NE(std::find(got.begin(), got.end(), n), got.end()) << n;
  });
}

TEST_F(AccessTest, HitTestAnswersTheLastNodeUnderThePoint) {
  rp::AccessTree t;
  auto row = Node(1, -1, 22);
  // Bounds are x, y, width and height in the surface: the row covers x 10 to 210 and y 20 to 50,
  // and the cell covers the first 50 of that width.
  row.Bounds = {10, 20, 200, 30};
  auto cell = Node(2, 0, 23, "cell");
  cell.Bounds = {10, 20, 50, 30};
  t.Nodes = {row, cell};
  publish(t);
  auto at = [&](double x, double y) {
    // Hit testing takes a screen point. An empty rectangle is converted, and its origin is then
    // the point.
    NSRect r = screenRect(s, x, y, 0, 0);
    return sendTyped<id, NSPoint>(s->view, sel("accessibilityHitTest:"), NSPoint{r.Origin.X, r.Origin.Y});
  };
  // Row and cell both start at this corner. The left and top edges belong to them, and the cell
  // wins because it stands later in the tree.
  EXPECT_EQ(at(10, 20), obj(2));
  EXPECT_EQ(at(59.5, 49.5), obj(2));
  EXPECT_EQ(at(60, 30), obj(1));   // the cell's right edge is out
  EXPECT_EQ(at(20, 50), s->view);  // the bottom edge is out
  // 10 + 200 = 210 is already outside the row, so the view itself answers.
  EXPECT_EQ(at(210, 30), s->view);
}

TEST_F(AccessTest, AttributedTextCarriesRunsAsFonts) {
  rp::AccessTree t;
  auto f = Node(1, -1, 9, "code");
  f.Value = "let x";
  rp::AccessTextRun run;
  // The run covers characters 2 to 5 of "let x", that is "t x".
  run.Start = 2;
  run.End = 5;
  run.Family = "monospace";
  run.Weight = 700;
  run.Italic = true;
  run.Underline = true;
  run.Color = {255, 0, 0, 255};
  f.TextRuns = {run};
  t.Nodes = {f};
  publish(t);
  withPool([&] {
    struct R {
      uint64_t a, b;
    };
    // The range starts inside the run and asks for 10 characters where two are left, so it is cut
    // to the end of the text.
    id str = sendTyped<id, R>(obj(1), sel("accessibilityAttributedStringForRange:"), R{3, 10});
    EXPECT_EQ(stringFromNS(sendID(str, "string")), " x");
    // The whole piece lies in the run: one run of attributes over it.
    CFRange eff{};
    // The native string can be read as its Core Foundation counterpart because the two are
    // toll-free bridged. `eff` receives the stretch over which the attributes at position 0 hold.
    auto* attrs = CFAttributedStringGetAttributes(reinterpret_cast<CFAttributedStringRef>(str), 0, &eff);
    EXPECT_EQ(eff.length, 2);
    id font = reinterpret_cast<id>(const_cast<void*>(CFDictionaryGetValue(
        attrs, reinterpret_cast<const void*>(nsString("AXFont")))));
    // The font is a dictionary of names, not a font object, so its parts are read by key.
    ASSERT_NE(font, nullptr);
    std::string name = stringFromNS(sendID(font, "objectForKey:", nsString("AXFontName")));
    std::string family = stringFromNS(sendID(font, "objectForKey:", nsString("AXFontFamily")));
    EXPECT_NE(name.find("Bold"), std::string::npos) << name;
    EXPECT_EQ(name.find("Italic"), std::string::npos) << name;
    EXPECT_EQ(name.find("Oblique"), std::string::npos) << name;
    EXPECT_NE(family.find("Mono"), std::string::npos) << family;
    EXPECT_NE(CFDictionaryGetValue(attrs, reinterpret_cast<const void*>(nsString("AXUnderline"))), nullptr);
    EXPECT_NE(CFDictionaryGetValue(attrs, reinterpret_cast<const void*>(nsString("AXForegroundColor"))), nullptr);
    // An empty range: an empty string without a font.
    id empty = sendTyped<id, R>(obj(1), sel("accessibilityAttributedStringForRange:"), R{1, 0});
    // No text is left to carry attributes, but the answer is still a string object and not nil.
    EXPECT_EQ(stringFromNS(sendID(empty, "string")), "");
  });
}

TEST_F(AccessTest, ElementsStandForThemselvesOverATK) {
  rp::AccessTree t;
  auto ok = Node(1, -1, 2, "OK");
  ok.Actions = rp::AccessCanPress;
  ok.Description = "Saves the file";
  auto box = Node(2, -1, 4, "Wrap");
  box.States = rp::AccessChecked;
  auto sw = Node(3, -1, 6, "Wi-Fi");
  auto field = Node(4, -1, 9, "Password");
  field.States = rp::AccessSecure | rp::AccessInvalid;
  auto bar = Node(5, -1, 8, "Progress");
  bar.Min = 0, bar.Max = 100, bar.Now = 30;
  auto tab = Node(6, -1, 18, "General");
  tab.States = rp::AccessChecked;
  auto item = Node(7, -1, 26, "src");
  item.States = rp::AccessExpanded | rp::AccessSelectable;
  auto disabled = Node(8, -1, 2, "Off");
  disabled.States = rp::AccessDisabled | rp::AccessBusy;
  t.Nodes = {ok, box, sw, field, bar, tab, item, disabled};
  t.Focus = 1;
  publish(t);
  // `on` and `off` list the states that must and must not be set; states in neither list are not
  // checked. The chosen tab shows why `off` is needed: its checked state must appear as selected
  // and not as checked.
  struct Case {
    uint64_t id;
    AtkRole role;
    std::string name;
    std::vector<AtkStateType> on, off;
  } cases[] = {
      {1, ATK_ROLE_PUSH_BUTTON, "OK", {ATK_STATE_ENABLED, ATK_STATE_FOCUSED}, {ATK_STATE_CHECKABLE}},
      {2, ATK_ROLE_CHECK_BOX, "Wrap", {ATK_STATE_CHECKABLE, ATK_STATE_CHECKED}, {ATK_STATE_FOCUSED}},
      {3, ATK_ROLE_TOGGLE_BUTTON, "Wi-Fi", {ATK_STATE_CHECKABLE}, {ATK_STATE_CHECKED}},
      {4, ATK_ROLE_PASSWORD_TEXT, "Password", {ATK_STATE_INVALID_ENTRY, ATK_STATE_SINGLE_LINE}, {ATK_STATE_EDITABLE}},
      {5, ATK_ROLE_PROGRESS_BAR, "Progress", {}, {}},
      {6, ATK_ROLE_PAGE_TAB, "General", {ATK_STATE_SELECTED}, {ATK_STATE_CHECKED}},
      {7, ATK_ROLE_TREE_ITEM, "src", {ATK_STATE_EXPANDABLE, ATK_STATE_EXPANDED, ATK_STATE_SELECTABLE}, {}},
      {8, ATK_ROLE_PUSH_BUTTON, "Off", {ATK_STATE_BUSY}, {ATK_STATE_ENABLED, ATK_STATE_SENSITIVE}},
  };
  for (const Case& c : cases) {
    // The ATK object belongs to the element, so the test does not release it.
    auto* a = static_cast<AtkObject*>(compat::appkit::AccessibleOf(obj(c.id)));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(atk_object_get_role(a), c.role) << c.name;
    EXPECT_EQ(std::string(atk_object_get_name(a)), c.name);
    AtkStateSet* states = atk_object_ref_state_set(a);
    for (AtkStateType st : c.on) EXPECT_TRUE(atk_state_set_contains_state(states, st)) << c.name << " " << st;
    for (AtkStateType st : c.off) EXPECT_FALSE(atk_state_set_contains_state(states, st)) << c.name << " " << st;
    // The state set is a new reference for each call and has to be released here.
    g_object_unref(states);
  }
  auto* okAtk = static_cast<AtkObject*>(compat::appkit::AccessibleOf(obj(1)));
  EXPECT_EQ(std::string(atk_object_get_description(okAtk)), "Saves the file");
  ASSERT_TRUE(ATK_IS_ACTION(okAtk));
  ASSERT_EQ(atk_action_get_n_actions(ATK_ACTION(okAtk)), 1);
  EXPECT_EQ(std::string(atk_action_get_name(ATK_ACTION(okAtk), 0)), "press");
  h.surfaceEvents.clear();
  // The ATK action takes the same way as a native press and ends as an event on the window's
  // handler.
  EXPECT_TRUE(atk_action_do_action(ATK_ACTION(okAtk), 0));
  ASSERT_EQ(actions().size(), 1u);
  EXPECT_EQ(actions()[0].ID, 1u);
  auto* barAtk = static_cast<AtkObject*>(compat::appkit::AccessibleOf(obj(5)));
  ASSERT_TRUE(ATK_IS_VALUE(barAtk));
  gdouble v = 0;
  // ATK allows a null for the text when the number alone is wanted.
  atk_value_get_value_and_text(ATK_VALUE(barAtk), &v, nullptr);
  EXPECT_EQ(v, 30);
  AtkRange* r = atk_value_get_range(ATK_VALUE(barAtk));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(atk_range_get_upper_limit(r), 100);
  // The range is a copy handed to the caller, who must free it.
  atk_range_free(r);
  // A change reaches ATK as a signal when the loop is next idle.
  int checked = 0;
  auto* boxAtk = static_cast<AtkObject*>(compat::appkit::AccessibleOf(obj(2)));
  gulong hid = g_signal_connect(boxAtk, "state-change::checked",
                                G_CALLBACK(+[](AtkObject*, gchar*, gboolean on, gpointer p) {
                                  *static_cast<int*>(p) += on ? 1 : -1;
                                }),
                                &checked);
  // Clears the checked state that the loop above has already read, which is why the change is
  // signalled.
  t.Nodes[1].States = 0;
  publish(t);
  // Sends the waiting signals at once instead of at the next idle moment, since no loop runs in
  // this test.
  compat::appkit::FlushAccessibility();
  EXPECT_EQ(checked, -1);
  // The handler writes to a local variable, and closing the window in TearDown could still send
  // signals, so it must be gone before the test returns.
  g_signal_handler_disconnect(boxAtk, hid);
}

// Buttons offered as choices among others (a picker's swatches, a
// segmented control's segments) reach ATK as selectable push buttons, the
// chosen one selected; a new choice moves the state with signals, and a
// button that stops being a choice is neither.
TEST_F(AccessTest, ChosenButtonsAreSelectedOverATK) {
  // One publication with its expected result. In "moved" the choice goes from the first button to
  // the second, so -1 and +1 are heard. In the last step the second loses its state and the third
  // gains it, while the first, already unselected, stays silent.
  struct Step {
    const char* what;
    std::array<rp::AccessStates, 3> states;    // of the buttons "Nadro", "Dracula", "Nord"
    std::array<const char*, 3> want;           // s: selectable, S: selectable and selected, "": neither
    std::array<int, 3> heard;                  // state-change::selected signals since the last step, +1 on, -1 off
  } steps[] = {
      {"first", {rp::AccessSelectable | rp::AccessChecked, rp::AccessSelectable, 0}, {"S", "s", ""}, {0, 0, 0}},
      {"moved", {rp::AccessSelectable, rp::AccessSelectable | rp::AccessChecked, 0}, {"s", "S", ""}, {-1, 1, 0}},
      {"no longer choices", {0, 0, rp::AccessSelectable | rp::AccessChecked}, {"", "", "S"}, {0, -1, 1}},
  };
  const char* names[] = {"Nadro", "Dracula", "Nord"};
  rp::AccessTree t;
  for (uint64_t i = 0; i < 3; i++) t.Nodes.push_back(Node(i + 1, -1, 2, names[i]));
  std::array<AtkObject*, 3> atk{};
  std::array<int, 3> heard{};
  std::vector<gulong> handlers;
  // This `s` hides the fixture's surface pointer inside the loop; publish() and obj() still work
  // on the member.
  for (const Step& s : steps) {
    for (size_t i = 0; i < 3; i++) t.Nodes[i].States = s.states[i];
    publish(t);
    compat::appkit::FlushAccessibility();
    // The objects are fetched once, after the first publication. The later steps use the same
    // pointers, so they also rely on the elements being kept from tree to tree. The handlers miss
    // the first publication, hence its zeros.
    if (!atk[0]) {
      for (size_t i = 0; i < 3; i++) {
        atk[i] = static_cast<AtkObject*>(compat::appkit::AccessibleOf(obj(i + 1)));
        ASSERT_NE(atk[i], nullptr);
        g_object_unref(atk_object_ref_state_set(atk[i]));  // asked, so later changes are signalled
        handlers.push_back(g_signal_connect(atk[i], "state-change::selected",
                                            G_CALLBACK(+[](AtkObject*, gchar*, gboolean on, gpointer p) {
                                              *static_cast<int*>(p) += on ? 1 : -1;
                                            }),
                                            &heard[i]));
      }
    }
    for (size_t i = 0; i < 3; i++) {
      EXPECT_EQ(atk_object_get_role(atk[i]), ATK_ROLE_PUSH_BUTTON) << s.what << " " << names[i];
      AtkStateSet* set = atk_object_ref_state_set(atk[i]);
      std::string got = atk_state_set_contains_state(set, ATK_STATE_SELECTED)     ? "S"
                        : atk_state_set_contains_state(set, ATK_STATE_SELECTABLE) ? "s"
                                                                                   : "";
      // A separate text makes this broken combination fail the comparison with a readable message
      // instead of passing as "S".
      if (got == "S" && !atk_state_set_contains_state(set, ATK_STATE_SELECTABLE)) got = "S without selectable";
      EXPECT_EQ(got, s.want[i]) << s.what << " " << names[i];
      // The chosen button carries AccessChecked in the tree, but for a push button that must not
      // turn into the checked state of a check box.
      EXPECT_FALSE(atk_state_set_contains_state(set, ATK_STATE_CHECKED)) << s.what << " " << names[i];
      g_object_unref(set);
      EXPECT_EQ(heard[i], s.heard[i]) << s.what << " " << names[i];
      // Reset so that the next step counts its own signals.
      heard[i] = 0;
    }
  }
  // The handlers point into the local `heard` array and must not outlive it.
  for (size_t i = 0; i < 3; i++) g_signal_handler_disconnect(atk[i], handlers[i]);
}

// An ATK object remembers what assistive technology has been told from the
// first question on, whichever question that is, so the change that
// follows is sent as a signal.
TEST_F(AccessTest, ChangesAfterTheFirstQuestionAreSignalled) {
  // Each of these asks one single question, so a case shows that this question alone is enough for
  // later changes to be signalled.
  auto label = [](AtkObject* a) { atk_object_get_name(a); };
  auto role = [](AtkObject* a) { atk_object_get_role(a); };
  auto states = [](AtkObject* a) { g_object_unref(atk_object_ref_state_set(a)); };
  auto value = [](AtkObject* a) {
    gdouble v = 0;
    atk_value_get_value_and_text(ATK_VALUE(a), &v, nullptr);
  };
  // The text is allocated for the caller, so it is freed even though the test has no use for it.
  auto text = [](AtkObject* a) { g_free(atk_text_get_text(ATK_TEXT(a), 0, -1)); };
  auto count = [](AtkObject* a) { atk_text_get_character_count(ATK_TEXT(a)); };
  struct Case {
    const char* what;
    uint8_t role;
    std::function<void(AtkObject*)> ask;
    std::function<void(rp::AccessNode&)> change;
    const char* signal;
  } cases[] = {
      {"name", 2, label, [](rp::AccessNode& n) { n.Label = "Save all"; }, "notify::accessible-name"},
      {"role", 2, role, [](rp::AccessNode& n) { n.Role = 4; }, "notify::accessible-role"},
      {"states", 2, states, [](rp::AccessNode& n) { n.States = rp::AccessDisabled; }, "state-change::enabled"},
      {"value", 7, value, [](rp::AccessNode& n) { n.Now = 80; }, "value-changed"},
      {"text", 9, text, [](rp::AccessNode& n) { n.Value = "abc!"; }, "text-insert"},
      {"character count", 9, count, [](rp::AccessNode& n) { n.Value = "abc!"; }, "text-insert"},
  };
  for (const Case& c : cases) {
    rp::AccessTree t;
    auto n = Node(1, -1, c.role, "Save");
    n.Min = 0, n.Max = 100, n.Now = 20;
    // The text cases start from "abc" and change to "abc!", which is a pure insertion and so gives
    // one text-insert signal.
    n.Value = c.role == 9 ? "abc" : "";
    t.Nodes = {n};
    publish(t);
    auto* a = static_cast<AtkObject*>(compat::appkit::AccessibleOf(obj(1)));
    ASSERT_NE(a, nullptr) << c.what;
    // Sends anything still waiting from the creation, so the count below covers the change alone.
    compat::appkit::FlushAccessibility();
    c.ask(a);
    int heard = 0;
    // Swapped, the handler gets the counter as its first argument. One function thus fits all
    // these signals, although their own parameters differ.
    gulong hid = g_signal_connect_swapped(a, c.signal, G_CALLBACK(+[](int* p) { ++*p; }), &heard);
    c.change(t.Nodes[0]);
    publish(t);
    compat::appkit::FlushAccessibility();
    EXPECT_EQ(heard, 1) << c.what;
    g_signal_handler_disconnect(a, hid);
    // Without this the next case, which uses the same node ID, would update the same element, and
    // its ATK object would already have been asked a question.
    publish(rp::AccessTree{});  // the element goes; the next case makes its own
  }
}

// Links of a text field's runs reach ATK as hypertext: neighbouring runs
// with one URI are one link, offsets count characters, and a link object
// stays the same until the text's links change.
TEST_F(AccessTest, TextLinksAreHypertextOverATK) {
  rp::AccessTree t;
  auto f = Node(1, -1, 9, "Bio");
  f.Value = "\U0001F600ab cd ef";  // 9 characters, 10 UTF-16 units
  f.Bounds = {20, 30, 200, 24};
  rp::AccessTextRun a1, a2, b1, plain;
  // Offsets are characters with the end excluded: the emoji is character 0, so 1 to 3 is "ab". The
  // next run takes 3 to 5, and since both have one URI they make a single link from 1 to 5.
  a1.Start = 1, a1.End = 3, a1.Link = "https://example.org/a";
  a2.Start = 3, a2.End = 5, a2.Link = "https://example.org/a", a2.Weight = 700;  // same link, other font
  // The run between the links is underlined but has no URI. It makes no link and keeps the two
  // apart.
  plain.Start = 5, plain.End = 6, plain.Underline = true;
  b1.Start = 6, b1.End = 8, b1.Link = "https://example.org/b?q=1";
  f.TextRuns = {a1, a2, plain, b1};
  t.Nodes = {f};
  publish(t);
  auto* text = static_cast<AtkObject*>(compat::appkit::AccessibleOf(obj(1)));
  ASSERT_TRUE(ATK_IS_HYPERTEXT(text));
  AtkHypertext* ht = ATK_HYPERTEXT(text);
  ASSERT_EQ(atk_hypertext_get_n_links(ht), 2);
  struct Want {
    gint start, end;
    std::string uri;
  } want[] = {{1, 5, "https://example.org/a"}, {6, 8, "https://example.org/b?q=1"}};
  for (gint i = 0; i < 2; i++) {
    AtkHyperlink* l = atk_hypertext_get_link(ht, i);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(atk_hyperlink_get_start_index(l), want[i].start) << i;
    EXPECT_EQ(atk_hyperlink_get_end_index(l), want[i].end) << i;
    gchar* uri = atk_hyperlink_get_uri(l, 0);
    EXPECT_EQ(std::string(uri ? uri : ""), want[i].uri);
    // The URI is allocated for the caller, unlike the link object, which is borrowed from the
    // text.
    g_free(uri);
    EXPECT_EQ(atk_hyperlink_get_n_anchors(l), 1);
    EXPECT_EQ(atk_hyperlink_get_object(l, 0), text);
    EXPECT_TRUE(atk_hyperlink_is_valid(l));
  }
  // An index past the end or below zero gives null.
  EXPECT_EQ(atk_hypertext_get_link(ht, 2), nullptr);
  EXPECT_EQ(atk_hypertext_get_link(ht, -1), nullptr);
  // Ends are excluded: character 4 is still in the first link, 5 is between the two, 8 is after
  // the second. 9 is the length of the text, and -1 lies before it.
  struct At {
    gint offset, link;
  } at[] = {{0, -1}, {1, 0}, {4, 0}, {5, -1}, {6, 1}, {7, 1}, {8, -1}, {9, -1}, {-1, -1}};
  for (const At& c : at) EXPECT_EQ(atk_hypertext_get_link_index(ht, c.offset), c.link) << c.offset;
  // Asked again with the same links: the same objects.
  AtkHyperlink* first = atk_hypertext_get_link(ht, 0);
  AtkHyperlink* second = atk_hypertext_get_link(ht, 1);
  // Keeps the object alive past the update that drops its link, so that it can still be asked
  // afterwards.
  g_object_ref(second);
  EXPECT_EQ(atk_hypertext_get_link(ht, 0), first);
  // The second link gone: one link left, the old object no longer valid.
  t.Nodes[0].TextRuns.pop_back();
  publish(t);
  EXPECT_EQ(atk_hypertext_get_n_links(ht), 1);
  EXPECT_FALSE(atk_hyperlink_is_valid(second));
  // A link that is gone no longer leads back to its text.
  EXPECT_EQ(atk_hyperlink_get_object(second, 0), nullptr);
  g_object_unref(second);
}

// Character and range extents come from the element's bounds for the
// range; a range outside the text has none.
TEST_F(AccessTest, TextExtentsComeFromTheBoundsForTheRange) {
  rp::AccessTree t;
  auto f = Node(1, -1, 9, "Name");
  // Four characters in five UTF-16 units. The range 4 to 5 would still fit if units were counted,
  // so it shows that characters are meant.
  f.Value = "\U0001F600abc";
  f.Bounds = {20, 30, 200, 24};
  t.Nodes = {f};
  publish(t);
  auto* a = static_cast<AtkObject*>(compat::appkit::AccessibleOf(obj(1)));
  ASSERT_TRUE(ATK_IS_TEXT(a));
  gint x = 0, y = 0, w = 0, h = 0;
  // The element's own box on the screen is the expected answer for every range inside the text,
  // even a single character.
  atk_component_get_extents(ATK_COMPONENT(a), &x, &y, &w, &h, ATK_XY_SCREEN);
  ASSERT_EQ(w, 200);
  ASSERT_EQ(h, 24);
  struct Case {
    gint start, end;
    bool some;
  } cases[] = {{0, 1, true}, {1, 2, true}, {3, 4, true}, {0, 4, true}, {4, 5, false}, {2, 9, false}};
  for (const Case& c : cases) {
    // -7 marks a field that was not written: a refused range must set all four to zero, not just
    // leave them alone.
    AtkTextRectangle r{-7, -7, -7, -7};
    atk_text_get_range_extents(ATK_TEXT(a), c.start, c.end, ATK_XY_SCREEN, &r);
    if (c.some) {
      EXPECT_EQ((std::array<gint, 4>{r.x, r.y, r.width, r.height}), (std::array<gint, 4>{x, y, w, h}))
          << c.start << ".." << c.end;
    } else {
      EXPECT_EQ((std::array<gint, 4>{r.x, r.y, r.width, r.height}), (std::array<gint, 4>{0, 0, 0, 0}))
          << c.start << ".." << c.end;
    }
    // A range of one character must match what the call for that character gives, including the
    // zeros for 4 to 5, just past the end.
    if (c.end == c.start + 1) {
      gint cx = -7, cy = -7, cw = -7, ch = -7;
      atk_text_get_character_extents(ATK_TEXT(a), c.start, &cx, &cy, &cw, &ch, ATK_XY_SCREEN);
      EXPECT_EQ((std::array<gint, 4>{cx, cy, cw, ch}), (std::array<gint, 4>{r.x, r.y, r.width, r.height})) << c.start;
    }
  }
}

// Column headers come from the header row; a row's row header is its cell
// of the row-header role, for the table and for the other cells of the row.
TEST_F(AccessTest, TableHeadersOverATK) {
  rp::AccessTree t = Grid();
  // The index is the ID minus one in this grid, so the first cell of each data row gets the
  // row-header role.
  for (size_t i : {5u, 8u, 11u}) t.Nodes[i].Role = 49;  // cells 6, 9, 12: row headers
  publish(t);
  auto atk = [&](uint64_t id_) { return static_cast<AtkObject*>(compat::appkit::AccessibleOf(obj(id_))); };
  AtkObject* grid = atk(1);
  ASSERT_TRUE(ATK_IS_TABLE(grid));
  // Columns 2 and -1 do not exist and must give null, not the nearest header.
  struct Col {
    gint col;
    uint64_t header;  // 0: none
  } cols[] = {{0, 3}, {1, 4}, {2, 0}, {-1, 0}};
  for (const Col& c : cols)
    EXPECT_EQ(atk_table_get_column_header(ATK_TABLE(grid), c.col), c.header ? atk(c.header) : nullptr) << c.col;
  // Row 0 is the header row and has no cell of the row-header role; row 4 is past the end. Data
  // rows therefore start at 1.
  struct Row {
    gint row;
    uint64_t header;
  } rows[] = {{0, 0}, {1, 6}, {2, 9}, {3, 12}, {4, 0}};
  for (const Row& r : rows)
    EXPECT_EQ(atk_table_get_row_header(ATK_TABLE(grid), r.row), r.header ? atk(r.header) : nullptr) << r.row;
  // Takes over the array and releases it. The object pointers in the result are meant for
  // comparison only.
  auto cellsOf = [](GPtrArray* a) {
    std::vector<AtkObject*> out;
    for (guint i = 0; i < a->len; i++) out.push_back(static_cast<AtkObject*>(g_ptr_array_index(a, i)));
    g_ptr_array_unref(a);
    return out;
  };
  // Cell 10 is in column 1 and in the row of cell 9, so its headers are 4 and 9. Cell 9 is itself
  // the row header and lists none for its row, while its column header is still there.
  struct Cell {
    uint64_t cell;
    std::vector<uint64_t> colHeaders, rowHeaders;
  } cells[] = {{10, {4}, {9}}, {7, {4}, {6}}, {9, {3}, {}}, {13, {4}, {12}}};
  for (const Cell& c : cells) {
    ASSERT_TRUE(ATK_IS_TABLE_CELL(atk(c.cell))) << c.cell;
    std::vector<AtkObject*> wantCols, wantRows;
    for (uint64_t h : c.colHeaders) wantCols.push_back(atk(h));
    for (uint64_t h : c.rowHeaders) wantRows.push_back(atk(h));
    EXPECT_EQ(cellsOf(atk_table_cell_get_column_header_cells(ATK_TABLE_CELL(atk(c.cell)))), wantCols) << c.cell;
    EXPECT_EQ(cellsOf(atk_table_cell_get_row_header_cells(ATK_TABLE_CELL(atk(c.cell)))), wantRows) << c.cell;
  }
}

TEST_F(AccessTest, ClosingTheWindowDestroysEveryElement) {
  rp::AccessTree t;
  t.Nodes = {Node(1, -1, 0), Node(2, 0, 2), Node(3, 0, 1)};
  publish(t);
  // Drops the notes of the publication, so that the count covers the closing alone.
  notes.clear();
  win->Close();
  // One note for each node, children as well as their parent. TearDown finds the window closed and
  // does not close it again.
  EXPECT_EQ(count("AXUIElementDestroyed"), 3);
  // No native object may still lead to an element once the window is gone.
  EXPECT_TRUE(b.byAccess.empty());
}

}  // namespace
}  // namespace ruvo::darwin
