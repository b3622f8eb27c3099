#include "internal/kit/menu.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "internal/kit/kit_test_fixture.h"

namespace nadro::kit {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
namespace keys = ui::keys;

// A window with two rows, "row A" at (20, 20) and "row B" at (20, 60), each
// 100 × 30 with a context menu of the items `items` gives for it.
struct MenuWin : Win {
  std::function<void(Menu&, const std::string&)> items = [](Menu&, const std::string&) {};
  menuState* st = nullptr;
  explicit MenuWin(int w = 400, int h = 300) : Win(w, h) {
    show([this](Context& c) {
      st = windowMenu(c);
      ui::Column(c).Padding({20}).Gap(10).Children([&] {
        for (std::string name : {"row A", "row B"}) {
          Element r = ui::Box(c).Size(100, 30).Role(ui::RoleButton).Label(name).Focusable();
          ContextMenu(c, r, [this, name](Menu& m) { items(m, name); });
        }
      });
    });
  }
  std::optional<platform::AccessNode> panel() {
    auto l = nodes(ui::RoleMenu);
    if (l.empty()) return std::nullopt;
    return l.front();
  }
  std::vector<std::string> rowLabels() {
    std::vector<std::string> out;
    for (auto& n : nodes(ui::RoleMenuItem)) out.push_back(n.Label);
    return out;
  }
  // Opens row A's menu with a right click at (x, y) inside it.
  void open(float x = 30, float y = 25) { click(x, y, 1); }
  void itemClick(const std::string& label) { clickNode(ui::RoleMenuItem, label); }
};

MenuItem item(std::string label) {
  MenuItem it;
  it.Label = std::move(label);
  return it;
}

TEST(ContextMenu, OpensAtThePointerInsideTheEdges) {
  MenuWin w(400, 300);
  w.items = [](Menu& m, const std::string&) {
    m.Item("Rename", nullptr, "", [] {});
    m.Item("Delete", nullptr, "", [] {});
  };
  // The first frame measures the panel unseen.
  w.press(30, 25, 1);
  ASSERT_NE(w.st->owner, 0u);
  EXPECT_EQ(w.st->x, 30);
  EXPECT_EQ(w.st->y, 25);
  auto p = w.panel();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Bounds.X, 30);
  EXPECT_EQ(p->Bounds.Y, 25);
  EXPECT_GE(p->Bounds.W, 168);
  EXPECT_LE(p->Bounds.W, 360);
  w.release(30, 25, 1);
  EXPECT_THAT(w.rowLabels(), ElementsAre("Rename", "Delete"));

  // Near the bottom-right corner the panel is kept 8 points inside.
  MenuWin corner(250, 130);
  corner.items = w.items;
  corner.open(110, 75);
  p = corner.panel();
  ASSERT_TRUE(p);
  EXPECT_FLOAT_EQ(float(p->Bounds.X + p->Bounds.W), 250 - 8);
  EXPECT_FLOAT_EQ(float(p->Bounds.Y + p->Bounds.H), 130 - 8);

  // A window narrower than the panel: it starts at the left edge.
  MenuWin narrow(150, 300);
  narrow.items = w.items;
  narrow.open(30, 25);
  p = narrow.panel();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Bounds.X, 0);
}

TEST(ContextMenu, WhichPressesOpen) {
  struct Case {
    const char* name;
    int button;
    ui::Modifiers mods;
    bool opens;
  } cases[] = {
      {"secondary", 1, 0, true},
      {"primary with Control", 0, ui::ModControl, true},
      {"primary with Command (Ctrl on Linux)", 0, ui::ModCommand, false},
      {"primary", 0, 0, false},
  };
  for (const Case& k : cases) {
    MenuWin w;
    w.items = [](Menu& m, const std::string&) { m.Item("Rename", nullptr, "", [] {}); };
    w.click(30, 25, k.button, k.mods);
    EXPECT_EQ(w.panel().has_value(), k.opens) << k.name;
  }
}

TEST(ContextMenu, MenuKeyAndShiftF10OnTheFocusedElement) {
  struct Case {
    const char* name;
    ui::KeyboardKey key;
    ui::Modifiers mods;
    bool opens;
  } cases[] = {{"Menu key", keys::ContextMenu, 0, true},
               {"Shift+F10", ui::KeyboardKey(keys::F1 + 9), ui::ModShift, true},
               {"F10", ui::KeyboardKey(keys::F1 + 9), 0, false}};
  for (const Case& k : cases) {
    MenuWin w;
    w.items = [](Menu& m, const std::string&) { m.Item("Rename", nullptr, "", [] {}); };
    // Focus row A by clicking it.
    w.click(30, 25);
    w.key(k.key, k.mods);
    auto p = w.panel();
    EXPECT_EQ(p.has_value(), k.opens) << k.name;
    if (p) {
      // At the element's bottom-left corner.
      EXPECT_EQ(w.st->x, 20) << k.name;
      EXPECT_EQ(w.st->y, 50) << k.name;
    }
  }
}

TEST(ContextMenu, ReplacedAndDismissed) {
  MenuWin w;
  w.items = [](Menu& m, const std::string& row) { m.Item("Open " + row, nullptr, "", [] {}); };
  w.open();
  EXPECT_THAT(w.rowLabels(), ElementsAre("Open row A"));
  // Row B's menu replaces row A's.
  w.click(30, 65, 1);
  EXPECT_THAT(w.rowLabels(), ElementsAre("Open row B"));
  // A press outside the menu closes it.
  w.click(390, 290);
  EXPECT_FALSE(w.panel());
  EXPECT_EQ(w.st->owner, 0u);

  // Escape closes it.
  w.open();
  ASSERT_TRUE(w.panel());
  w.key(keys::Escape);
  EXPECT_FALSE(w.panel());

  // The window losing focus closes it.
  w.open();
  ASSERT_TRUE(w.panel());
  EXPECT_EQ(w.host().access->Focus, w.panel()->ID);
  w.blur();
  EXPECT_FALSE(w.panel());
}

TEST(ContextMenu, PressOutsideIgnoredInTheFirstFrame) {
  MenuWin w;
  w.items = [](Menu& m, const std::string&) { m.Item("Rename", nullptr, "", [] {}); };
  // The opening press is still down in the menu's first frame: it does not
  // count as a press outside.
  w.press(30, 25, 1);
  ASSERT_TRUE(w.st->fresh || w.panel());
  w.release(30, 25, 1);
  EXPECT_TRUE(w.panel());
}

TEST(ContextMenu, ActionsConfirmAndClose) {
  MenuWin w;
  std::vector<std::string> ran;
  w.items = [&](Menu& m, const std::string&) {
    MenuItem del = item("Delete");
    del.Danger = true;
    del.ConfirmLabel = "Really delete?";
    del.Do = [&] { ran.push_back("delete"); };
    MenuItem kill = item("Kill");
    kill.Danger = true;
    kill.NoConfirm = true;
    kill.Do = [&] { ran.push_back("kill"); };
    MenuItem off = item("Off");
    off.Disabled = true;
    off.Do = [&] { ran.push_back("off"); };
    m.Add(del, kill, off);
  };
  // A dangerous item confirms first, showing its confirm label.
  w.open();
  w.itemClick("Delete");
  EXPECT_TRUE(ran.empty());
  EXPECT_THAT(w.rowLabels(), ElementsAre("Really delete?", "Kill", "Off"));
  EXPECT_EQ(w.st->states["Delete"].phase, phaseConfirming);
  w.itemClick("Really delete?");
  EXPECT_THAT(ran, ElementsAre("delete"));
  EXPECT_FALSE(w.panel());
  // NoConfirm runs at once; a disabled item never.
  w.open();
  w.itemClick("Off");
  EXPECT_TRUE(w.panel());
  w.itemClick("Kill");
  EXPECT_THAT(ran, ElementsAre("delete", "kill"));
  EXPECT_FALSE(w.panel());
}

TEST(ContextMenu, FailureShowsForFourSeconds) {
  MenuWin w;
  std::function<void(base::Error)> finish;
  w.items = [&](Menu& m, const std::string&) {
    MenuItem it = item("Remove");
    it.Try = [&](std::function<void(base::Error)> f) { finish = std::move(f); };
    MenuItem quiet = item("Quiet");
    quiet.FailedLabel = "Could not";
    quiet.Run = [&](const std::string&, std::function<void(bool)> f) { f(false); };
    m.Add(it, quiet);
  };
  w.open();
  w.itemClick("Remove");
  ASSERT_TRUE(finish);
  EXPECT_EQ(w.st->states["Remove"].phase, phaseRunning);
  // The finish comes from a background task.
  std::thread([&] { finish(base::Error::New("permission denied")); }).join();
  w.settle();
  EXPECT_THAT(w.rowLabels(), ElementsAre("permission denied", "Quiet"));
  EXPECT_TRUE(w.panel());
  w.wait(3999ms);
  EXPECT_THAT(w.rowLabels(), ElementsAre("permission denied", "Quiet"));
  w.wait(1ms);
  EXPECT_THAT(w.rowLabels(), ElementsAre("Remove", "Quiet"));

  // Without a message: the failed label, for 1.6 s.
  w.itemClick("Quiet");
  EXPECT_THAT(w.rowLabels(), ElementsAre("Remove", "Could not"));
  w.wait(1599ms);
  EXPECT_THAT(w.rowLabels(), ElementsAre("Remove", "Could not"));
  w.wait(1ms);
  EXPECT_THAT(w.rowLabels(), ElementsAre("Remove", "Quiet"));
}

TEST(ContextMenu, FinishesFromOtherThreadsWhileFramesRun) {
  MenuWin w;
  std::function<void(base::Error)> tryFinish;
  std::function<void(bool)> runFinish;
  w.items = [&](Menu& m, const std::string&) {
    MenuItem a = item("Remove");
    a.Try = [&](std::function<void(base::Error)> f) { tryFinish = std::move(f); };
    MenuItem b = item("Rename");
    b.FailedLabel = "Could not";
    b.Run = [&](const std::string&, std::function<void(bool)> f) { runFinish = std::move(f); };
    m.Add(a, b);
  };
  w.open();
  w.itemClick("Remove");
  w.itemClick("Rename");
  ASSERT_TRUE(tryFinish);
  ASSERT_TRUE(runFinish);
  // Background tasks finish while this thread keeps building frames: the
  // results reach the menu through its frames only, never by writing its
  // state from the task's thread.
  std::jthread task([&] {
    tryFinish(base::Error::New("permission denied"));
    runFinish(false);
  });
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  const std::vector<std::string> want{"permission denied", "Could not"};
  while (w.rowLabels() != want && std::chrono::steady_clock::now() < deadline) {
    w.t->Frame();
    std::this_thread::yield();
  }
  task.join();
  w.settle();
  EXPECT_THAT(w.rowLabels(), ElementsAre("permission denied", "Could not"));
  EXPECT_TRUE(w.panel());
}

TEST(ContextMenu, LateFinishesAreIgnored) {
  MenuWin w;
  std::vector<std::function<void(base::Error)>> finishes;
  w.items = [&](Menu& m, const std::string&) {
    MenuItem it = item("Slow");
    it.Try = [&](std::function<void(base::Error)> f) { finishes.push_back(std::move(f)); };
    MenuItem parent = item("More");
    MenuItem child = item("Slow child");
    child.Try = it.Try;
    parent.Children = {child};
    MenuItem other = item("Other");
    other.Children = {item("Leaf")};
    m.Add(it, parent, other);
  };
  // Closed, then reopened: the first run's failure reaches nothing.
  w.open();
  w.itemClick("Slow");
  w.key(keys::Escape);
  w.open();
  finishes[0](base::Error::New("late"));
  w.settle();
  EXPECT_THAT(w.rowLabels(), ElementsAre("Slow", "More", "Other"));
  EXPECT_TRUE(w.panel());
  // A run in a submenu that was switched since: ignored; the menu stays.
  w.itemClick("More");
  w.itemClick("Slow child");
  ASSERT_EQ(finishes.size(), 2u);
  w.key(keys::Left);
  w.itemClick("Other");
  finishes[1](base::Error());
  w.settle();
  EXPECT_TRUE(w.panel());
}

TEST(ContextMenu, KeyboardHighlightAndShortcuts) {
  MenuWin w;
  std::vector<std::string> ran;
  auto run = [&](std::string s) { return [&ran, s] { ran.push_back(s); }; };
  w.items = [&](Menu& m, const std::string&) {
    m.Item("Rename", nullptr, "R", run("rename"));
    m.Separator();
    m.Item("Copy", nullptr, "2", run("copy"));
    m.Item("Delete", nullptr, "⌫", run("delete"));
  };
  struct Step {
    ui::KeyboardKey key;
    ui::Modifiers mods;
    int active;
  };
  // Down from nothing takes the first row, wraps past the separator; Up
  // from nothing takes the last.
  w.open();
  for (Step s : {Step{keys::Down, 0, 0}, {keys::Down, 0, 2}, {keys::Down, 0, 3}, {keys::Down, 0, 0},
                 {keys::Up, 0, 3}, {keys::Up, 0, 2}, {keys::Up, 0, 0}}) {
    w.key(s.key, s.mods);
    EXPECT_EQ(w.st->active, s.active);
  }
  w.key(keys::Escape);
  w.open();
  w.key(keys::Up);
  EXPECT_EQ(w.st->active, 3);
  // The "⌫" item is shown as Del.
  w.key(keys::Escape);

  struct Case {
    const char* name;
    ui::KeyboardKey key;
    ui::Modifiers mods;
    std::vector<std::string> want;
  } cases[] = {
      {"r", keys::A + ('r' - 'a'), 0, {"rename"}},
      {"Shift+R", keys::A + ('r' - 'a'), ui::ModShift, {"rename"}},
      {"2", keys::Digit0 + 2, 0, {"copy"}},
      {"Backspace", keys::Backspace, 0, {"delete"}},
      {"Delete", keys::Delete, 0, {"delete"}},
      {"Shift+Delete", keys::Delete, ui::ModShift, {}},
      {"Enter with no highlight", keys::Enter, 0, {}},
  };
  for (const Case& k : cases) {
    ran.clear();
    w.open();
    w.key(k.key, k.mods);
    EXPECT_EQ(ran, k.want) << k.name;
    if (w.panel()) w.key(keys::Escape);
  }
  // Down, Enter runs the first row.
  ran.clear();
  w.open();
  w.key(keys::Down);
  w.key(keys::Enter);
  EXPECT_THAT(ran, ElementsAre("rename"));
}

TEST(ContextMenu, SubmenuHoverIntent) {
  MenuWin w(600, 400);
  w.items = [&](Menu& m, const std::string&) {
    MenuItem a = item("Move to");
    a.Children = {item("Left pane"), item("Right pane")};
    MenuItem b = item("Colour");
    b.Children = {item("Red"), item("Blue")};
    m.Add(a, b, item("Plain"));
  };
  w.open();
  // Hovering a row with children opens its submenu after 60 ms.
  w.hoverNode(ui::RoleMenuItem, "Move to");
  EXPECT_EQ(w.st->sub, "");
  w.wait(59ms);
  EXPECT_EQ(w.st->sub, "");
  w.wait(1ms);
  EXPECT_EQ(w.st->sub, "Move to");
  EXPECT_TRUE(w.node(ui::RoleMenuItem, "Left pane"));
  // With a submenu open, another row switches after 150 ms.
  w.hoverNode(ui::RoleMenuItem, "Colour");
  w.wait(149ms);
  EXPECT_EQ(w.st->sub, "Move to");
  w.wait(1ms);
  EXPECT_EQ(w.st->sub, "Colour");
  // Right opens from the keyboard with focus; Left closes it, and the row
  // waits for the pointer to leave before hover opens it again.
  w.key(keys::Right);
  EXPECT_EQ(w.st->sub, "Colour");
  w.key(keys::Down);
  EXPECT_EQ(w.st->subActive, 1);
  w.key(keys::Left);
  EXPECT_EQ(w.st->sub, "");
  w.wait(500ms);
  EXPECT_EQ(w.st->sub, "");
  w.hoverNode(ui::RoleMenuItem, "Plain");
  w.hoverNode(ui::RoleMenuItem, "Colour");
  w.wait(60ms);
  EXPECT_EQ(w.st->sub, "Colour");
}

TEST(ContextMenu, InputItem) {
  MenuWin w;
  std::vector<std::string> got;
  w.items = [&](Menu& m, const std::string&) {
    MenuItem it = item("Rename…");
    it.Input = true;
    it.Initial = "old";
    it.Placeholder = "Name";
    it.Run = [&](const std::string& text, std::function<void(bool)> f) {
      got.push_back(text);
      f(true);
    };
    m.Add(it, item("Other"));
  };
  w.open();
  w.key(keys::Down);
  w.key(keys::Enter);
  EXPECT_EQ(w.st->states["Rename…"].phase, phaseEditing);
  EXPECT_EQ(w.st->draft, "old");
  auto field = w.nodes(ui::RoleTextBox, "Rename…");
  ASSERT_EQ(field.size(), 1u);
  // Escape closes the field; the row returns.
  w.key(keys::Escape);
  EXPECT_TRUE(w.panel());
  EXPECT_THAT(w.rowLabels(), ElementsAre("Rename…", "Other"));
  // Only spaces: nothing. "name": Run with it, and the menu closes.
  w.key(keys::Enter);
  w.st->draft = "   ";
  w.key(keys::Enter);
  EXPECT_TRUE(got.empty());
  EXPECT_TRUE(w.panel());
  w.st->draft = " name ";
  w.key(keys::Enter);
  EXPECT_THAT(got, ElementsAre("name"));
  EXPECT_FALSE(w.panel());
}

}  // namespace
}  // namespace nadro::kit

namespace nadro::kit {
namespace {

TEST(MenuButton, OpensBelowOnClick) {
  Win w(400, 300);
  menuState* st = nullptr;
  w.show([&](Context& c) {
    st = windowMenu(c);
    ui::Column(c).Padding({20}).AlignItems(ui::AlignStart).Children([&] {
      Element b = ui::ButtonBase(c).Size(60, 24).Label("More");
      MenuButton(c, b, [](Menu& m) { m.Item("Settings", nullptr, "", [] {}); });
    });
  });
  w.clickNode(ui::RoleButton, "More");
  ASSERT_NE(st->owner, 0u);
  EXPECT_EQ(st->x, 20);
  EXPECT_EQ(st->y, 20 + 24 + 4);
  auto menu = w.nodes(ui::RoleMenu);
  ASSERT_EQ(menu.size(), 1u);
  EXPECT_EQ(menu[0].Bounds.Y, 48);
  w.clickNode(ui::RoleMenuItem, "Settings");
  EXPECT_EQ(st->owner, 0u);
}

}  // namespace
}  // namespace nadro::kit
