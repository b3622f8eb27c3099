// The accessibility tree on a real AT-SPI bus: an application process (this
// program with RUVO_ACCESS_APP set) publishes trees on a surface window
// under Xvfb, and this process reads and drives them as a screen reader
// does, through libatspi. The application reports what reaches its window
// handler on standard output, one line per event.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "ruvo/internal/darwin/app.h"
#include "ruvo/internal/darwin/surface.h"
#include "testing/atspi/atspi.h"
#include "testing/darwin/backend.h"
#include "testing/display/display.h"
#include "testing/platform/recording.h"
#include "testing/display/until.h"
#include "testing/window/child.h"

namespace ruvo::darwin {
namespace {

namespace rp = ruvo::platform;

// ---- the application side ----

// Node IDs of the application's tree. Pressing a step button makes the
// application publish its next tree.
enum : uint64_t {
  kRoot = 1, kOK = 2, kName = 3, kGrid = 4, kRow1 = 5, kCell11 = 6, kCell12 = 7, kRow2 = 8, kCell21 = 9,
  kCell22 = 10, kHeaderRow = 11, kHead1 = 12, kHead2 = 13, kPanelA = 14, kPanelB = 15, kLeaf = 16, kSame = 17,
  kMove = 18, kSpeak = 19, kQuit = 20, kCheck = 21, kPage = 22, kDrop = 23
};

rp::AccessNode N(uint64_t id_, int64_t parent, uint8_t role, std::string label, rp::RectF b) {
  rp::AccessNode n;
  n.ID = id_;
  n.Parent = parent;
  n.Role = role;
  n.Label = std::move(label);
  n.Bounds = b;
  return n;
}

// With dropped the OK button is gone, and every later child of the root
// stands one place further forward.
rp::AccessTree appTree(bool moved, bool dropped) {
  rp::AccessTree t;
  auto& v = t.Nodes;
  v.push_back(N(kRoot, -1, 0, "root", {0, 0, 400, 300}));                 // 0
  auto ok = N(kOK, 0, 2, "OK", {10, 10, 60, 20});                          // 1
  ok.Actions = rp::AccessCanPress;
  v.push_back(ok);
  auto name = N(kName, 0, 9, "Name", {80, 10, 150, 20});                   // 2
  name.Value = "\U0001F600abcd";
  name.Actions = rp::AccessCanSetValue | rp::AccessCanFocus;
  v.push_back(name);
  auto grid = N(kGrid, 0, 53, "Files", {10, 40, 300, 80});                 // 3
  grid.RowCount = 3;
  grid.ColCount = 2;
  v.push_back(grid);
  v.push_back(N(kHeaderRow, 3, 22, "", {10, 40, 300, 20}));                // 4
  v.push_back(N(kHead1, 4, 24, "Name", {10, 40, 100, 20}));                // 5
  v.push_back(N(kHead2, 4, 24, "Size", {110, 40, 100, 20}));               // 6
  v.push_back(N(kRow1, 3, 22, "", {10, 60, 300, 20}));                     // 7
  auto c11 = N(kCell11, 7, 23, "a.txt", {10, 60, 100, 20});                // 8
  c11.States = rp::AccessSelectable | rp::AccessChecked;
  v.push_back(c11);
  auto c12 = N(kCell12, 7, 23, "1 KB", {110, 60, 100, 20});                // 9
  c12.States = rp::AccessSelectable;
  v.push_back(c12);
  v.push_back(N(kRow2, 3, 22, "", {10, 80, 300, 20}));                     // 10
  auto c21 = N(kCell21, 10, 23, "b.txt", {10, 80, 100, 20});               // 11
  c21.States = rp::AccessSelectable;
  v.push_back(c21);
  auto c22 = N(kCell22, 10, 23, "2 KB", {110, 80, 100, 20});               // 12
  c22.States = rp::AccessSelectable;
  v.push_back(c22);
  v.push_back(N(kPanelA, 0, 57, "Panel A", {10, 130, 100, 40}));           // 13
  v.push_back(N(kPanelB, 0, 57, "Panel B", {120, 130, 100, 40}));          // 14
  v.push_back(N(kLeaf, moved ? 14 : 13, 1, "Leaf", {10, 130, 50, 20}));    // 15
  for (auto [id_, label, x] : {std::tuple{kSame, "Same", 10.0}, {kMove, "Move", 70.0}, {kSpeak, "Speak", 130.0},
                               {kQuit, "Quit", 190.0}}) {
    auto btn = N(id_, 0, 2, label, {x, 200, 50, 20});
    btn.Actions = rp::AccessCanPress;
    v.push_back(btn);
  }
  auto check = N(kCheck, 0, 4, "Wrap", {250, 200, 50, 20});
  check.Actions = rp::AccessCanPress;
  v.push_back(check);
  auto drop = N(kDrop, 0, 2, "Drop", {310, 200, 50, 20});
  drop.Actions = rp::AccessCanPress;
  v.push_back(drop);
  if (dropped) {
    rp::AccessNodes kept;
    for (size_t i = 0; i < v.size(); i++)
      if (i != 1) kept.push_back(v[i]);
    for (auto& n : kept)
      if (n.Parent > 1) n.Parent--;
    v = std::move(kept);
  }
  t.Selected = "selected";
  return t;
}

class AppHandler final : public testkit::platform::QuietWindowHandler {
 public:
  rp::Surface* surface = nullptr;
  std::shared_ptr<rp::WebView> web;  // named by a node of its own when set
  bool moved = false, dropped = false, quit = false;
  int started = 0;
  void publish(bool speak) {
    rp::AccessTree t = appTree(moved, dropped);
    if (web) {
      auto page = N(kPage, 0, 0, "Page", {10, 230, 300, 60});
      page.WebView = web;
      t.Nodes.push_back(page);
    }
    if (speak) t.Announcements = {"Copied"};
    surface->UpdateAccessibility(t);
  }
  bool SurfaceEvent(const rp::SurfaceEvent& e) override {
    if (e.Kind == rp::SurfaceEventKind::AccessibilityStarted) {
      started++;
      std::printf("started %d\n", started);
      // The toolkit publishes after its next frame, not inside the question.
      g_idle_add(
          [](gpointer p) -> gboolean {
            static_cast<AppHandler*>(p)->publish(false);
            return G_SOURCE_REMOVE;
          },
          this);
    }
    if (e.Kind == rp::SurfaceEventKind::AccessibilityAction) {
      std::printf("action %llu %d %lld %lld %s\n", static_cast<unsigned long long>(e.ID), int(e.Action),
                  static_cast<long long>(e.From), static_cast<long long>(e.To), e.Text.c_str());
      if (e.Action == rp::AccessActionPress) {
        if (e.ID == kQuit) quit = true;
        if (e.ID == kMove) moved = true;
        if (e.ID == kDrop) dropped = true;
        if (e.ID == kSame || e.ID == kMove || e.ID == kSpeak || e.ID == kDrop) {
          speakNext = e.ID == kSpeak;
          g_idle_add(
              [](gpointer p) -> gboolean {
                auto* h = static_cast<AppHandler*>(p);
                h->publish(h->speakNext);
                std::printf("published\n");
                std::fflush(stdout);
                return G_SOURCE_REMOVE;
              },
              this);
        }
      }
    }
    std::fflush(stdout);
    return true;
  }
  bool speakNext = false;
};

// The application: a surface window that publishes when asked. Runs only
// in the child process.
TEST(AccessPeerApp, Run) {
  if (!std::getenv("RUVO_ACCESS_APP")) GTEST_SKIP() << "the application side of AccessPeer";
  testkit::platform::DispatchHandler app{[] {}};
  testkit::darwin::Backend b;
  ASSERT_FALSE(b.Init(&app, {}));
  AppHandler h;
  rp::WindowOptions o;
  o.Title = "access peer";
  o.X = 50, o.Y = 50, o.Width = 400, o.Height = 300;
  o.UseContentSize = true;
  o.Surface = true;
  auto w = b.NewWindow(o, &h);
  ASSERT_TRUE(w.ok());
  h.surface = (*w)->Surface();
  testkit::platform::RecordingWindowHandler webHandler;
  if (std::getenv("RUVO_ACCESS_WEB")) {
    // A page embedded in the window, named by the tree's "Page" node.
    auto r = h.surface->NewWebView(rp::WindowOptions{}, &webHandler);
    ASSERT_TRUE(r.ok());
    h.web = *r;
    h.web->LoadHTML("<html><body><h1>Hello web</h1></body></html>", "");
    rp::WebViewPlacement pl;
    pl.WebView = h.web;
    pl.Frame = pl.Clip = {10, 230, 300, 60};
    h.surface->PlaceWebViews({pl});
  }
  (*w)->Show();
  std::printf("ready\n");
  std::fflush(stdout);
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!h.quit && std::chrono::steady_clock::now() < end) {
    bool any = false;
    withPool([&] {
      id past = sendID(reinterpret_cast<id>(objcClass("NSDate")), "distantPast");
      id e = sendID(b.app, "nextEventMatchingMask:untilDate:inMode:dequeue:", ~uint64_t{0}, past,
                    nsString("kCFRunLoopDefaultMode"), boolArg(true));
      if (e) send(b.app, "sendEvent:", e), any = true;
    });
    if (g_main_context_iteration(nullptr, FALSE)) any = true;
    if (!any) g_usleep(1000);
  }
  std::printf("done %d\n", h.started);
  std::fflush(stdout);
  if (h.web) h.web->Close();
  (*w)->Close();
}

// ---- the screen reader side ----

class AccessPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testkit::display::Shared().Ok()) GTEST_SKIP() << "no Xvfb";
    std::vector<std::pair<std::string, std::string>> env{{"RUVO_ACCESS_APP", "1"}};
    if (withPage()) env.emplace_back("RUVO_ACCESS_WEB", "1");
    ASSERT_EQ(child.Start("AccessPeerApp.Run", env), "");
    ASSERT_TRUE(child.WaitLine("ready"));
    ASSERT_TRUE(testkit::atspi::Init());
  }
  void TearDown() override {
    for (auto* l : listeners) {
      atspi_event_listener_deregister(l, "object:", nullptr);
      g_object_unref(l);
    }
  }

  // References owned by the caller.
  AtspiAccessible* findApp() { return testkit::atspi::App(child.Pid()).release(); }
  static std::string name(AtspiAccessible* a) { return testkit::atspi::Name(a); }
  // The first descendant with that name and role (depth first).
  AtspiAccessible* find(AtspiAccessible* from, const std::string& want, AtspiRole role) {
    return testkit::atspi::First(from, testkit::atspi::Named(want, role)).release();
  }
  AtspiAccessible* waitFind(const std::string& want, AtspiRole role) {
    AtspiAccessible* a = nullptr;
    child.Until([&] {
      AtspiAccessible* app = findApp();
      if (app) {
        a = find(app, want, role);
        g_object_unref(app);
      }
      return a != nullptr;
    });
    return a;
  }
  static bool hasState(AtspiAccessible* a, AtspiStateType s) { return testkit::atspi::HasState(a, s); }
  // The deepest object at a screen point, asking down from an object.
  static AtspiAccessible* deepestAt(AtspiAccessible* from, gint x, gint y) {
    AtspiAccessible* cur = static_cast<AtspiAccessible*>(g_object_ref(from));
    for (int i = 0; i < 20; i++) {
      AtspiComponent* c = atspi_accessible_get_component_iface(cur);
      if (!c) break;
      AtspiAccessible* next = atspi_component_get_accessible_at_point(c, x, y, ATSPI_COORD_TYPE_SCREEN, nullptr);
      g_object_unref(c);
      if (!next) break;
      g_object_unref(cur);
      cur = next;
    }
    return cur;
  }
  void listen(const char* event) {
    auto* l = atspi_event_listener_new(
        [](AtspiEvent* e, void* self) {
          static_cast<AccessPeer*>(self)->events.push_back(e->type ? e->type : "");
          if (e->type && std::string(e->type) == "object:announcement" && G_VALUE_HOLDS_STRING(&e->any_data))
            static_cast<AccessPeer*>(self)->said.push_back(g_value_get_string(&e->any_data));
          g_boxed_free(ATSPI_TYPE_EVENT, e);
        },
        this, nullptr);
    atspi_event_listener_register(l, event, nullptr);
    listeners.push_back(l);
  }
  void press(AtspiAccessible* a) {
    AtspiAction* act = atspi_accessible_get_action_iface(a);
    ASSERT_NE(act, nullptr);
    gint n = atspi_action_get_n_actions(act, nullptr);
    bool done = false;
    for (gint i = 0; i < n && !done; i++) {
      gchar* nm = atspi_action_get_action_name(act, i, nullptr);
      if (nm && std::string(nm) == "press") done = atspi_action_do_action(act, i, nullptr);
      g_free(nm);
    }
    g_object_unref(act);
    EXPECT_TRUE(done) << name(a);
  }

  // Whether the application embeds a page named by a node.
  virtual bool withPage() const { return false; }

  testkit::window::Child child;
  std::vector<std::string> events, said;
  std::vector<AtspiEventListener*> listeners;
};

TEST_F(AccessPeer, ScreenReaderReadsAndDrivesTheTree) {
  AtspiAccessible* ok = waitFind("OK", ATSPI_ROLE_PUSH_BUTTON);
  ASSERT_NE(ok, nullptr) << "the tree never reached the bus";
  EXPECT_TRUE(child.WaitLine("started 1"));

  // Roles, names and states.
  AtspiAccessible* field = waitFind("Name", ATSPI_ROLE_ENTRY);
  ASSERT_NE(field, nullptr);
  EXPECT_TRUE(hasState(field, ATSPI_STATE_EDITABLE));
  EXPECT_TRUE(hasState(field, ATSPI_STATE_SINGLE_LINE));
  AtspiAccessible* check = waitFind("Wrap", ATSPI_ROLE_CHECK_BOX);
  ASSERT_NE(check, nullptr);
  EXPECT_TRUE(hasState(check, ATSPI_STATE_CHECKABLE));
  EXPECT_FALSE(hasState(check, ATSPI_STATE_CHECKED));

  // The grid: rows and cells with positions, the selected cell.
  AtspiAccessible* grid = waitFind("Files", ATSPI_ROLE_TABLE);
  ASSERT_NE(grid, nullptr);
  AtspiTable* table = atspi_accessible_get_table_iface(grid);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(atspi_table_get_n_rows(table, nullptr), 3);
  EXPECT_EQ(atspi_table_get_n_columns(table, nullptr), 2);
  AtspiAccessible* cell = atspi_table_get_accessible_at(table, 2, 1, nullptr);
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(name(cell), "2 KB");
  AtspiTableCell* tc = atspi_accessible_get_table_cell(cell);
  ASSERT_NE(tc, nullptr);
  gint row = -1, col = -1;
  atspi_table_cell_get_position(tc, &row, &col, nullptr);
  EXPECT_EQ(row, 2);
  EXPECT_EQ(col, 1);
  g_object_unref(tc);
  EXPECT_TRUE(atspi_table_is_selected(table, 1, 0, nullptr));
  EXPECT_FALSE(atspi_table_is_selected(table, 1, 1, nullptr));
  AtspiAccessible* a = atspi_table_get_accessible_at(table, 1, 0, nullptr);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(name(a), "a.txt, selected");
  EXPECT_TRUE(hasState(a, ATSPI_STATE_SELECTED));

  // A hit test answers the cell over its row; right and bottom edges are out.
  AtspiComponent* cc = atspi_accessible_get_component_iface(a);
  AtspiRect* r = atspi_component_get_extents(cc, ATSPI_COORD_TYPE_SCREEN, nullptr);
  g_object_unref(cc);
  AtspiAccessible* app = findApp();
  ASSERT_NE(app, nullptr);
  AtspiAccessible* frame = atspi_accessible_get_child_at_index(app, 0, nullptr);
  ASSERT_NE(frame, nullptr);
  AtspiAccessible* hit = deepestAt(frame, r->x + r->width - 1, r->y + r->height - 1);
  EXPECT_EQ(name(hit), "a.txt, selected");
  g_object_unref(hit);
  hit = deepestAt(frame, r->x + r->width, r->y + 5);  // the next cell
  EXPECT_EQ(name(hit), "1 KB");
  g_object_unref(hit);
  hit = deepestAt(frame, r->x + 5, r->y + r->height);  // the row below
  EXPECT_EQ(name(hit), "b.txt");
  g_object_unref(hit);
  g_free(r);

  // "press" sends kind 24 with the node's ID.
  press(ok);
  ASSERT_TRUE(child.Until([&] { return child.CountPrefix("action 2 0 ") == 1; })) << "press not delivered";

  // Setting text sends set value; a selection after an astral character
  // gives From and To in characters.
  AtspiEditableText* et = atspi_accessible_get_editable_text_iface(field);
  ASSERT_NE(et, nullptr);
  EXPECT_TRUE(atspi_editable_text_set_text_contents(et, "new text", nullptr));
  g_object_unref(et);
  EXPECT_TRUE(child.Until([&] { return child.CountPrefix("action 3 4 0 0 new text") == 1; }));
  AtspiText* text = atspi_accessible_get_text_iface(field);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(atspi_text_get_character_count(text, nullptr), 5);
  EXPECT_TRUE(atspi_text_set_selection(text, 0, 1, 4, nullptr));
  g_object_unref(text);
  EXPECT_TRUE(child.Until([&] { return child.CountPrefix("action 3 8 1 4") == 1; }));

  listen("object:");
  // An unchanged tree republished sends nothing.
  AtspiAccessible* same = waitFind("Same", ATSPI_ROLE_PUSH_BUTTON);
  child.Settle(300);
  events.clear();
  press(same);
  ASSERT_TRUE(child.WaitLine("published"));
  child.Settle(500);
  EXPECT_TRUE(events.empty()) << events.size() << " events, first " << (events.empty() ? "" : events[0]);

  // An announcement is heard once.
  press(waitFind("Speak", ATSPI_ROLE_PUSH_BUTTON));
  EXPECT_TRUE(child.Until([&] { return !said.empty(); }));
  press(same);
  child.Settle(500);
  EXPECT_EQ(said, std::vector<std::string>{"Copied"});

  // A node moved under another parent keeps its object.
  AtspiAccessible* leaf = waitFind("Leaf", ATSPI_ROLE_LABEL);
  ASSERT_NE(leaf, nullptr);
  AtspiAccessible* parentBefore = atspi_accessible_get_parent(leaf, nullptr);
  EXPECT_EQ(name(parentBefore), "Panel A");
  events.clear();
  press(waitFind("Move", ATSPI_ROLE_PUSH_BUTTON));
  EXPECT_TRUE(child.Until([&] { return child.CountPrefix("published") == 4; }));
  // The move is heard: both panels' children change.
  EXPECT_TRUE(child.Until([&] {
    return std::count(events.begin(), events.end(), "object:children-changed:remove") >= 1 &&
           std::count(events.begin(), events.end(), "object:children-changed:add") >= 1;
  })) << testing::PrintToString(events);
  AtspiAccessible* panelB = waitFind("Panel B", ATSPI_ROLE_PANEL);
  ASSERT_NE(panelB, nullptr);
  AtspiAccessible* moved = nullptr;
  child.Until([&] {
    moved = find(panelB, "Leaf", ATSPI_ROLE_LABEL);
    return moved != nullptr;
  });
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(moved, leaf);  // the same object (libatspi keeps one per path)
  AtspiAccessible* parentAfter = atspi_accessible_get_parent(leaf, nullptr);
  EXPECT_EQ(name(parentAfter), "Panel B");

  press(waitFind("Quit", ATSPI_ROLE_PUSH_BUTTON));
  // The application heard the accessibility-on event once in all.
  EXPECT_TRUE(child.WaitLine("done 1")) << testing::PrintToString(child.Lines());
  for (auto* o : {ok, field, check, grid, cell, a, app, frame, same, leaf, parentBefore, panelB, moved, parentAfter})
    if (o) g_object_unref(o);
  g_object_unref(table);
}

// A lookup still finds what stayed when the tree changes while it walks:
// the window's first child goes while the walk is at the second, so every
// later child stands one place further forward than when the walk began.
TEST_F(AccessPeer, ALookupAcrossAChangeFindsWhatStayed) {
  AtspiAccessible* drop = waitFind("Drop", ATSPI_ROLE_PUSH_BUTTON);
  ASSERT_NE(drop, nullptr) << "the tree never reached the bus";
  AtspiAccessible* app = findApp();
  ASSERT_NE(app, nullptr);
  bool pressed = false;
  testkit::atspi::Ref cell = testkit::atspi::First(app, [&](AtspiAccessible* a) {
    const std::string n = name(a);
    if (n == "Name" && !pressed) {
      pressed = true;
      press(drop);
      EXPECT_TRUE(child.WaitLine("published"));
    }
    return n == "b.txt";
  });
  ASSERT_TRUE(pressed);
  EXPECT_TRUE(cell) << testkit::atspi::Tree(child.Pid());
  // The walk that found it read the tree after the change.
  EXPECT_FALSE(testkit::atspi::First(app, testkit::atspi::Named("OK", ATSPI_ROLE_PUSH_BUTTON)));
  g_object_unref(drop);
  g_object_unref(app);
}

// A node that names an embedded web view has the page's own accessible as
// its first child: WebKit's tree (the page's heading) is found under it.
class AccessPeerWithPage : public AccessPeer {
 protected:
  bool withPage() const override { return true; }
};

TEST_F(AccessPeerWithPage, APageIsTheFirstChildOfItsNode) {
  AtspiAccessible* page = waitFind("Page", ATSPI_ROLE_PANEL);
  ASSERT_NE(page, nullptr) << "the tree never reached the bus";
  AtspiAccessible* first = nullptr;
  ASSERT_TRUE(child.Until([&] {
    if (first) g_object_unref(first);
    first = atspi_accessible_get_child_at_index(page, 0, nullptr);
    return first != nullptr;
  }));
  // The child is the page's, not one of ours: its parent is the node.
  AtspiAccessible* up = atspi_accessible_get_parent(first, nullptr);
  EXPECT_EQ(up, page);
  AtspiAccessible* heading = nullptr;
  EXPECT_TRUE(child.Until(
      [&] {
        heading = find(page, "Hello web", ATSPI_ROLE_HEADING);
        return heading != nullptr;
      }))
      << "WebKit's tree is not below the node; first child " << name(first) << " role "
      << atspi_accessible_get_role(first, nullptr);
  press(waitFind("Quit", ATSPI_ROLE_PUSH_BUTTON));
  EXPECT_TRUE(child.WaitLine("done 1")) << testing::PrintToString(child.Lines());
  for (auto* o : {page, first, up, heading})
    if (o) g_object_unref(o);
}

}  // namespace
}  // namespace ruvo::darwin
