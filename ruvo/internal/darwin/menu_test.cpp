#include "ruvo/internal/darwin/menu.h"

#include <gtest/gtest.h>

#include "compat/appkit/appkit.h"
#include "ruvo/internal/darwin/app.h"
#include "testing/darwin/backend.h"
#include "testing/darwin/clicks.h"

namespace ruvo::darwin {
namespace {

namespace rp = ruvo::platform;

using testkit::darwin::Clicks;

std::shared_ptr<rp::MenuItem> Item(int64_t id, std::string label, std::string accel = "", std::string role = "") {
  auto i = std::make_shared<rp::MenuItem>();
  i->ID = id;
  i->Label = std::move(label);
  i->Accelerator = std::move(accel);
  i->Role = std::move(role);
  return i;
}

std::shared_ptr<rp::Menu> MenuOf(std::vector<std::shared_ptr<rp::MenuItem>> items) {
  auto m = std::make_shared<rp::Menu>();
  m->Items = std::move(items);
  return m;
}

id App() { return sendID(reinterpret_cast<id>(objcClass("NSApplication")), "sharedApplication"); }

// A key press as the window layer hands it to the main menu: characters
// without modifiers and the modifier flags.
bool PressKey(const std::string& chars, uint64_t flags) {
  bool done = false;
  withPool([&] {
    id s = nsString(chars);
    id e = sendTyped<id, uint64_t, NSPoint, uint64_t, double, int64_t, id, id, id, bool, uint16_t>(
        reinterpret_cast<id>(objcClass("NSEvent")),
        sel("keyEventWithType:location:modifierFlags:timestamp:windowNumber:context:characters:"
            "charactersIgnoringModifiers:isARepeat:keyCode:"),
        10, NSPoint{}, flags, 0.0, 0, nullptr, s, s, false, 0);
    done = sendBool(sendID(App(), "mainMenu"), "performKeyEquivalent:", e);
  });
  return done;
}

constexpr uint64_t kCmd = 1ull << 20, kCtrl = 1ull << 18, kOpt = 1ull << 19, kShift = 1ull << 17;

// Answers copy: and records it.
int copies = 0;
void copyAction(id, SEL, id) { copies++; }

class Menus : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(b.Init(&h, {})); }
  void TearDown() override {
    b.SetApplicationMenu(nullptr);
    compat::appkit::SetKeyResponder(nullptr);
  }
  testkit::darwin::Backend b;
  Clicks h;
};

TEST(KeyEquivalent, AcceleratorsBecomeAppKitKeys) {
  struct Row {
    const char* accel;
    std::string key;
    uint64_t mask;
  } rows[] = {
      {"CmdOrCtrl+Shift+Z", "z", kCmd | kShift},
      {"Alt+F4", "\uF707", kOpt},
      {"Ctrl+PageDown", "\uF72D", kCtrl},
      {"F24", "\uF71B", 0},
      {"CmdOrCtrl+Plus", "+", kCmd},
      {"Shift+Enter", "\r", kShift},
      {"Ctrl+CapsLock", "", 0},
      {"Ctrl+Num5", "", 0},
      {"Nonsense+Q", "", 0},
      {"", "", 0},
  };
  for (const Row& r : rows) {
    keyEquiv k = keyEquivalent(r.accel);
    EXPECT_EQ(k.key, r.key) << r.accel;
    EXPECT_EQ(k.mask, r.mask) << r.accel;
  }
}

TEST_F(Menus, ZoomInHasAHiddenAliasThatStillFires) {
  auto zoom = Item(41, "Zoom In", "CmdOrCtrl+Plus", "zoomIn");
  auto view = Item(40, "View");
  view->Type = rp::MenuItemType::Submenu;
  view->Submenu = MenuOf({zoom});
  b.SetApplicationMenu(MenuOf({view}));
  ASSERT_EQ(nativeItems()[41].size(), 2u);
  id visible = nativeItems()[41][0].item, alias = nativeItems()[41][1].item;
  EXPECT_EQ(sendInt(visible, "tag"), 41);
  EXPECT_EQ(sendInt(alias, "tag"), 41);
  EXPECT_TRUE(sendBool(alias, "isHidden"));
  withPool([&] {
    EXPECT_EQ(stringFromNS(sendID(visible, "keyEquivalent")), "+");
    EXPECT_EQ(stringFromNS(sendID(alias, "keyEquivalent")), "=");
  });

  EXPECT_TRUE(PressKey("=", kCmd));
  EXPECT_TRUE(PressKey("+", kCmd));
  EXPECT_FALSE(PressKey("=", kCtrl));  // another modifier set is another key
  EXPECT_EQ(h.clicked, (std::vector<int64_t>{41, 41}));

  // An update touches only the alias's enabled state.
  rp::MenuItem changed = *zoom;
  changed.Label = "Bigger";
  changed.Enabled = false;
  b.UpdateMenuItem(changed);
  withPool([&] {
    EXPECT_EQ(stringFromNS(sendID(visible, "title")), "Bigger");
    EXPECT_EQ(stringFromNS(sendID(alias, "title")), "Zoom In");
    EXPECT_EQ(stringFromNS(sendID(alias, "keyEquivalent")), "=");
  });
  EXPECT_FALSE(sendBool(alias, "isEnabled"));
  EXPECT_FALSE(PressKey("=", kCmd));
  EXPECT_EQ(h.clicked.size(), 2u);
}

TEST_F(Menus, EditRolesAutoEnableThroughTheResponderChain) {
  auto copy = Item(1, "Copy", "CmdOrCtrl+C", "copy");
  auto off = Item(2, "Print", "CmdOrCtrl+P");
  off->Enabled = false;
  auto on = Item(3, "Open", "CmdOrCtrl+O");
  auto edit = Item(4, "Edit");
  edit->Type = rp::MenuItemType::Submenu;
  edit->Submenu = MenuOf({copy, off, on});
  b.SetApplicationMenu(MenuOf({edit}));

  // Nothing along the chain can copy yet.
  EXPECT_FALSE(PressKey("c", kCmd));
  static Class responder = classDef("MenuTestResponder", "NSObject", {}, {method("copy:", copyAction)});
  id r = sendID(sendID(reinterpret_cast<id>(responder), "alloc"), "init");
  compat::appkit::SetKeyResponder(r);
  copies = 0;
  EXPECT_TRUE(PressKey("c", kCmd));
  EXPECT_EQ(copies, 1);
  // Plain items keep the framework's own enabled flag in the validating menu.
  EXPECT_FALSE(PressKey("p", kCmd));
  EXPECT_TRUE(PressKey("o", kCmd));
  EXPECT_EQ(h.clicked, (std::vector<int64_t>{3}));

  // A disabled copy item stays disabled even though the chain could copy.
  rp::MenuItem disabled = *copy;
  disabled.Enabled = false;
  b.UpdateMenuItem(disabled);
  EXPECT_FALSE(PressKey("c", kCmd));
  EXPECT_EQ(copies, 1);
  compat::appkit::SetKeyResponder(nullptr);
  release(r);
}

TEST_F(Menus, ItemStateFollowsUpdates) {
  auto check = Item(10, "Wrap", "", "");
  check->Type = rp::MenuItemType::Checkbox;
  check->Checked = true;
  check->ToolTip = "Wrap long lines";
  auto open = Item(11, "Open");
  open->Subtitle = "Recent";
  auto sep = Item(12, "");
  sep->Type = rp::MenuItemType::Separator;
  sep->Visible = false;
  auto hidden = Item(13, "Secret", "CmdOrCtrl+K");
  hidden->Visible = false;
  b.SetApplicationMenu(MenuOf({check, open, sep, hidden}));
  // A hidden item's shortcut does nothing unless it is an alias.
  EXPECT_FALSE(PressKey("k", kCmd));
  EXPECT_TRUE(h.clicked.empty());
  id c = nativeItems()[10][0].item, o = nativeItems()[11][0].item, s = nativeItems()[12][0].item;
  withPool([&] {
    EXPECT_EQ(sendInt(c, "state"), 1);
    EXPECT_EQ(stringFromNS(sendID(o, "title")), "Open \u2014 Recent");
    EXPECT_TRUE(sendBool(s, "isSeparatorItem"));
    EXPECT_TRUE(sendBool(s, "isHidden"));
  });
  rp::MenuItem u = *check;
  u.Checked = false;
  u.ToolTip = "";  // an empty tooltip keeps the one shown
  u.Accelerator = "Alt+W";
  b.UpdateMenuItem(u);
  withPool([&] {
    EXPECT_EQ(sendInt(c, "state"), 0);
    EXPECT_EQ(stringFromNS(sendID(c, "toolTip")), "Wrap long lines");
    EXPECT_EQ(stringFromNS(sendID(c, "keyEquivalent")), "w");
    EXPECT_EQ(static_cast<uint64_t>(sendInt(c, "keyEquivalentModifierMask")), kOpt);
  });
  // A normal item with Checked set shows no mark.
  rp::MenuItem n = *open;
  n.Checked = true;
  b.UpdateMenuItem(n);
  EXPECT_EQ(sendInt(o, "state"), 0);
}

TEST_F(Menus, SpecialSubmenusComeOnlyFromTheMainMenu) {
  auto help = Item(20, "Help", "", "help");
  help->Type = rp::MenuItemType::Submenu;
  help->Submenu = MenuOf({Item(21, "Docs")});
  auto window = Item(22, "Window", "", "windowMenu");
  window->Type = rp::MenuItemType::Submenu;
  window->Submenu = MenuOf({Item(23, "Front")});
  withPool([] {
    send(App(), "setHelpMenu:", nullptr);
    send(App(), "setWindowsMenu:", nullptr);
  });
  // A dock menu (like a pop-up or tray menu) must not take them over.
  b.App().SetDockMenu(MenuOf({help, window}));
  EXPECT_EQ(sendID(App(), "helpMenu"), nullptr);
  EXPECT_EQ(sendID(App(), "windowsMenu"), nullptr);
  b.SetApplicationMenu(MenuOf({help, window}));
  ASSERT_EQ(nativeItems()[20].size(), 2u);  // the dock's and the main menu's
  EXPECT_EQ(sendID(App(), "helpMenu"), sendID(nativeItems()[20][1].item, "submenu"));
  EXPECT_EQ(sendID(App(), "windowsMenu"), sendID(nativeItems()[22][1].item, "submenu"));

  // Clearing the dock menu releases its items; the main menu's stay.
  b.App().SetDockMenu(nullptr);
  EXPECT_EQ(nativeItems()[20].size(), 1u);
  EXPECT_EQ(nativeItems()[20][0].owner, 0);
  EXPECT_EQ(b.dockMenu, nullptr);
  b.SetApplicationMenu(nullptr);
  EXPECT_TRUE(nativeItems().empty());
  EXPECT_EQ(sendID(App(), "mainMenu"), nullptr);
}


// The application-wide roles of services this AppKit does not offer (ours
// hides no other applications and has no Services menu) are built hidden,
// also after an update, and a Services submenu is not handed to it.
TEST_F(Menus, RolesTheSystemDoesNotOfferAreHidden) {
  auto services = Item(34, "Services", "", "services");
  services->Type = rp::MenuItemType::Submenu;
  services->Submenu = MenuOf({});
  auto app = Item(30, "Nadro", "");
  app->Type = rp::MenuItemType::Submenu;
  app->Submenu = MenuOf({Item(31, "About Nadro", "", "about"), Item(32, "Services", "", "services"), services,
                         Item(33, "Hide Nadro", "Cmd+H", "hide"), Item(35, "Hide Others", "Alt+Cmd+H", "hideOthers"),
                         Item(36, "Show All", "", "unhide"), Item(37, "Quit Nadro", "Cmd+Q", "quit"),
                         Item(38, "Settings", "Cmd+,")});
  b.SetApplicationMenu(MenuOf({app}));
  struct Case {
    int64_t id;
    bool hidden;
  } cases[] = {{31, false}, {32, true}, {34, true}, {33, false}, {35, true}, {36, true}, {37, false}, {38, false}};
  for (const Case& c : cases) {
    ASSERT_EQ(nativeItems()[c.id].size(), 1u) << c.id;
    EXPECT_EQ(sendBool(nativeItems()[c.id][0].item, "isHidden"), c.hidden) << c.id;
  }
  rp::MenuItem again = *app->Submenu->Items[4];
  again.Label = "Hide Others Now";
  b.UpdateMenuItem(again);
  EXPECT_TRUE(sendBool(nativeItems()[35][0].item, "isHidden"));
  // Hidden for a reason of its own, shown again: a role that is offered.
  rp::MenuItem hide = *app->Submenu->Items[3];
  hide.Visible = false;
  b.UpdateMenuItem(hide);
  EXPECT_TRUE(sendBool(nativeItems()[33][0].item, "isHidden"));
  hide.Visible = true;
  b.UpdateMenuItem(hide);
  EXPECT_FALSE(sendBool(nativeItems()[33][0].item, "isHidden"));
}

}  // namespace
}  // namespace ruvo::darwin
