// Web context menus without a page: native items named in the framework's
// words, the description numbered across submenus, and the native menu
// rebuilt from the handler's answer (kept natives reused, moved, changed or
// dropped; application items reporting their ids; an empty answer leaving
// nothing to show).
#include "ruvo/internal/darwin/context_menu.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "ruvo/internal/darwin/app.h"
#include "ruvo/internal/darwin/menu.h"
#include "ruvo/internal/darwin/page_handler_test.h"
#include "ruvo/internal/darwin/window.h"
#include "testing/darwin/backend.h"
#include "testing/darwin/clicks.h"

namespace ruvo::darwin {
namespace {

namespace rp = ruvo::platform;
using testwin::PageHandler;

id Cls(const char* n) { return reinterpret_cast<id>(objcClass(n)); }

// A native item as WebKit makes them: an identifier, or an action with a tag.
id WebKitItem(const std::string& title, const std::string& identifier, const char* action = nullptr, int64_t tag = 0) {
  id i = sendID(sendID(Cls("WKContextMenuItem"), "alloc"), "initWithTitle:action:keyEquivalent:", nsString(title),
                action ? sel(action) : nullptr, nsString(""));
  send(i, "autorelease");
  if (!identifier.empty()) send(i, "setIdentifier:", nsString(identifier));
  if (tag) send(i, "setTag:", tag);
  return i;
}
id PlainItem(const std::string& title, const char* action, int64_t tag = 0) {
  id i = sendID(sendID(Cls("NSMenuItem"), "alloc"), "initWithTitle:action:keyEquivalent:", nsString(title),
                action ? sel(action) : nullptr, nsString(""));
  send(i, "autorelease");
  if (tag) send(i, "setTag:", tag);
  return i;
}
id NewMenu(std::initializer_list<id> items) {
  id m = sendID(sendID(sendID(Cls("NSMenu"), "alloc"), "initWithTitle:", nsString("")), "autorelease");
  for (id i : items) send(m, "addItem:", i);
  return m;
}
std::vector<id> Items(id menu) { return arrayItems(sendID(menu, "itemArray")); }
std::vector<std::string> Titles(id menu) {
  std::vector<std::string> out;
  for (id i : Items(menu)) out.push_back(sendBool(i, "isSeparatorItem") ? "-" : stringFromNS(sendID(i, "title")));
  return out;
}

std::shared_ptr<rp::MenuItem> Copy(const std::shared_ptr<rp::MenuItem>& i) { return std::make_shared<rp::MenuItem>(*i); }
std::shared_ptr<rp::MenuItem> AppItem(int64_t id, const std::string& label) {
  auto i = std::make_shared<rp::MenuItem>();
  i->ID = id;
  i->Label = label;
  return i;
}

class ContextMenus : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(b.Init(&app, {}));
    installContextMenuHook();
    w = std::make_shared<window>();
    w->b = &b;
    w->h = &h;
    w->self = w;
  }
  void TearDown() override {
    RunPosted();
    if (w) w->self.reset();
    // The last rebuilt menu keeps its items tracked; later tests of the
    // process expect none but the main menu's.
    std::set<int64_t> owners;
    for (auto& [itemID, list] : nativeItems())
      for (auto& n : list)
        if (n.owner != 0) owners.insert(n.owner);
    for (int64_t o : owners) dropOwner(o);
  }
  // The link menu WebKit builds: open, open in new window, copy link, a
  // separator, reload, and a submenu of two spelling guesses.
  id LinkMenu() {
    id sub = NewMenu({PlainItem("guess one", "forwardContextMenuAction:", 15),
                      PlainItem("guess two", "forwardContextMenuAction:", 15)});
    id spelling = WebKitItem("Spelling", "WKMenuItemIdentifierSpellingMenu");
    send(spelling, "setSubmenu:", sub);
    return NewMenu({WebKitItem("Open Link", "WKMenuItemIdentifierOpenLink"),
                    WebKitItem("Open Link in New Window", "WKMenuItemIdentifierOpenLinkInNewWindow"),
                    WebKitItem("Copy Link", "WKMenuItemIdentifierCopyLink"),
                    sendID(Cls("NSMenuItem"), "separatorItem"), WebKitItem("Reload", "WKMenuItemIdentifierReload"),
                    spelling});
  }
  // Runs what was posted to the main queue, as the loop's next turn does
  // (an emptied menu's cancel holds the menu until it runs).
  void RunPosted() {
    bool ran = false;
    b.post([&] { ran = true; });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ran && std::chrono::steady_clock::now() < deadline) b.Step();
    ASSERT_TRUE(ran);
  }
  // Opens menu with the handler answering answer(described items).
  void Open(id menu, std::function<rp::ContextMenuResponse(const rp::ContextMenu&)> answer) {
    h.onMenu = std::move(answer);
    contextMenu(w.get(), menu, nullptr);
  }
  testkit::darwin::Clicks app;
  testkit::darwin::Backend b;
  PageHandler h;
  std::shared_ptr<window> w;
};

// Names by identifier, forwarded tag and edit selector, first rule first.
TEST_F(ContextMenus, NativeItemsAreNamedInTheFrameworksWords) {
  struct Case {
    const char* what;
    id item;
    std::string name;
  };
  withPool([&] {
    Case cases[] = {
        {"known identifier", WebKitItem("x", "WKMenuItemIdentifierCopyLink"), "copyLink"},
        {"media link", WebKitItem("x", "WKMenuItemIdentifierCopyMediaLink"), "copyMediaURL"},
        {"full screen", WebKitItem("x", "WKMenuItemIdentifierToggleFullScreen"), "mediaFullScreen"},
        {"unknown identifier kept", WebKitItem("x", "WKMenuItemIdentifierTranslate"), "WKMenuItemIdentifierTranslate"},
        {"identifier wins over tag", WebKitItem("x", "WKMenuItemIdentifierReload", "forwardContextMenuAction:", 3),
         "reload"},
        {"forwarded tag 15", PlainItem("x", "forwardContextMenuAction:", 15), "spellingGuess"},
        {"forwarded tag 3", PlainItem("x", "forwardContextMenuAction:", 3), "copyLink"},
        {"forwarded tag 17 has no name", PlainItem("x", "forwardContextMenuAction:", 17), ""},
        {"forwarded tag 22", PlainItem("x", "forwardContextMenuAction:", 22), "lookUp"},
        {"forwarded tag past the table", PlainItem("x", "forwardContextMenuAction:", 23), ""},
        {"forwarded tag 0", PlainItem("x", "forwardContextMenuAction:", 0), ""},
        {"edit selector", PlainItem("x", "pasteAsPlainText:"), "pasteAndMatchStyle"},
        {"select all", PlainItem("x", "selectAll:"), "selectAll"},
        {"other action", PlainItem("x", "ruvoMenuItemClicked:"), ""},
        {"no action", PlainItem("x", nullptr), ""},
    };
    for (const Case& c : cases) EXPECT_EQ(contextItemName(c.item), c.name) << c.what;
  });
}

// Only menus with a forwarded action or a WebKit identifier are WebKit's.
TEST_F(ContextMenus, OnlyWebKitMenusAreTouched) {
  withPool([&] {
    EXPECT_TRUE(webKitMenu(NewMenu({PlainItem("a", "copy:"), WebKitItem("b", "WKMenuItemIdentifierCopy")})));
    EXPECT_TRUE(webKitMenu(NewMenu({PlainItem("a", "forwardContextMenuAction:", 8)})));
    id plain = NewMenu({PlainItem("a", "copy:"), PlainItem("b", "paste:")});
    EXPECT_FALSE(webKitMenu(plain));
    Open(plain, [](const rp::ContextMenu&) { return rp::ContextMenuResponse{false, nullptr}; });
    EXPECT_TRUE(h.menus.empty());
    EXPECT_EQ(Titles(plain), (std::vector<std::string>{"a", "b"}));
  });
}

// The description numbers every item depth first from 1, submenu items
// after their parent, with separators, checked state and submenus typed.
TEST_F(ContextMenus, DescriptionNumbersTheWholeTree) {
  withPool([&] {
    id menu = LinkMenu();
    send(Items(menu)[4], "setState:", 1);
    send(Items(menu)[1], "setEnabled:", boolArg(false));
    std::vector<id> natives;
    auto items = describeContextMenu(menu, natives);
    ASSERT_EQ(items.size(), 6u);
    EXPECT_EQ(natives.size(), 8u);
    std::vector<int64_t> numbers;
    for (auto& i : items) numbers.push_back(i->Native);
    EXPECT_EQ(numbers, (std::vector<int64_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(items[0]->Name, "openLink");
    EXPECT_EQ(items[0]->Label, "Open Link");
    EXPECT_FALSE(items[1]->Enabled);
    EXPECT_EQ(items[3]->Type, rp::MenuItemType::Separator);
    EXPECT_EQ(items[3]->Label, "");
    EXPECT_EQ(items[4]->Type, rp::MenuItemType::Checkbox);
    EXPECT_TRUE(items[4]->Checked);
    EXPECT_EQ(items[5]->Type, rp::MenuItemType::Submenu);
    ASSERT_TRUE(items[5]->Submenu);
    ASSERT_EQ(items[5]->Submenu->Items.size(), 2u);
    EXPECT_EQ(items[5]->Submenu->Items[0]->Native, 7);
    EXPECT_EQ(items[5]->Submenu->Items[1]->Native, 8);
    EXPECT_EQ(items[5]->Submenu->Items[1]->Name, "spellingGuess");
    EXPECT_EQ(natives[6], Items(sendID(Items(menu)[5], "submenu"))[0]);
    for (id n : natives) release(n);
  });
}

// A default answer leaves WebKit's menu as it was; moving copy-link to the
// end and adding an item reuses the very native copy-link item and puts an
// application item after it that reports its id; hidden items go.
TEST_F(ContextMenus, AnswersRebuildTheNativeMenuInPlace) {
  withPool([&] {
    id menu = LinkMenu();
    std::vector<id> before = Items(menu);
    Open(menu, [](const rp::ContextMenu&) { return rp::ContextMenuResponse{true, nullptr}; });
    ASSERT_EQ(h.menus.size(), 1u);
    EXPECT_EQ(Items(menu), before);
    EXPECT_FALSE(h.menus[0].Pointer);

    Open(menu, [](const rp::ContextMenu& m) {
      auto out = std::make_shared<rp::Menu>();
      for (auto& i : m.Items)
        if (i->Name != "copyLink") out->Items.push_back(Copy(i));
      out->Items[1]->Visible = false;  // open in new window
      for (auto& i : m.Items)
        if (i->Name == "copyLink") out->Items.push_back(Copy(i));
      out->Items.push_back(AppItem(41, "Inspect Frame"));
      return rp::ContextMenuResponse{false, out};
    });
    std::vector<id> after = Items(menu);
    EXPECT_EQ(Titles(menu), (std::vector<std::string>{"Open Link", "-", "Reload", "Spelling", "Copy Link", "Inspect Frame"}));
    ASSERT_EQ(after.size(), 6u);
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(after[4], before[2]) << "the native copy-link item itself is kept";
    EXPECT_EQ(contextItemName(after[4]), "copyLink");
    // The submenu was left as it was: the same native submenu object.
    EXPECT_EQ(after[3], before[5]);
    id added = after[5];
    EXPECT_EQ(sendInt(added, "tag"), 41);
    EXPECT_EQ(send(added, "action").r0, word(sel("ruvoContextItemClicked:")));
    contextItemClicked(added);
    EXPECT_EQ(h.clicked, (std::vector<int64_t>{41}));
  });
}

// Changed natives are changed in place; a submenu with one label changed
// is refilled, an unchanged one keeps its items; an application submenu is
// built with its own items.
TEST_F(ContextMenus, ChangedItemsAndSubmenus) {
  withPool([&] {
    id menu = LinkMenu();
    id nativeSub = sendID(Items(menu)[5], "submenu");
    id guess2 = Items(nativeSub)[1];
    Open(menu, [](const rp::ContextMenu& m) {
      auto out = std::make_shared<rp::Menu>();
      for (auto& i : m.Items) out->Items.push_back(Copy(i));
      out->Items[0]->Label = "Open";
      out->Items[2]->Enabled = false;
      out->Items[4]->Checked = true;
      auto sub = std::make_shared<rp::Menu>(*m.Items[5]->Submenu);
      sub->Items[0] = Copy(sub->Items[0]);
      sub->Items[0]->Label = "first guess";
      out->Items[5]->Submenu = sub;
      auto appSub = AppItem(7, "More");
      appSub->Submenu = std::make_shared<rp::Menu>();
      appSub->Submenu->Items = {AppItem(8, "One"), AppItem(9, "Two")};
      out->Items.push_back(appSub);
      return rp::ContextMenuResponse{false, out};
    });
    std::vector<id> after = Items(menu);
    ASSERT_EQ(after.size(), 7u);
    EXPECT_EQ(stringFromNS(sendID(after[0], "title")), "Open");
    EXPECT_FALSE(sendBool(after[2], "isEnabled"));
    EXPECT_EQ(sendInt(after[4], "state"), 1);
    EXPECT_EQ(sendID(after[5], "submenu"), nativeSub);
    EXPECT_EQ(Titles(nativeSub), (std::vector<std::string>{"first guess", "guess two"}));
    EXPECT_EQ(Items(nativeSub)[1], guess2);
    id more = sendID(after[6], "submenu");
    ASSERT_TRUE(more);
    EXPECT_EQ(Titles(more), (std::vector<std::string>{"One", "Two"}));
    EXPECT_EQ(send(after[6], "action").r0, 0u);
    contextItemClicked(Items(more)[1]);
    EXPECT_EQ(h.clicked, (std::vector<int64_t>{9}));
  });
}

// No menu, a menu of hidden items, and a window closed since: nothing is
// shown and later clicks are ignored.
TEST_F(ContextMenus, EmptyAnswersAndClosedWindows) {
  withPool([&] {
    struct Case {
      const char* what;
      std::function<rp::ContextMenuResponse(const rp::ContextMenu&)> answer;
    } cases[] = {
        {"no menu", [](const rp::ContextMenu&) { return rp::ContextMenuResponse{false, nullptr}; }},
        {"all hidden",
         [](const rp::ContextMenu& m) {
           auto out = std::make_shared<rp::Menu>();
           for (auto& i : m.Items) {
             out->Items.push_back(Copy(i));
             out->Items.back()->Visible = false;
           }
           return rp::ContextMenuResponse{false, out};
         }},
    };
    for (const Case& c : cases) {
      id menu = nullptr;
      withPool([&] { menu = retain(LinkMenu()); });
      Open(menu, c.answer);
      EXPECT_EQ(sendInt(menu, "numberOfItems"), 0) << c.what;
      // The cancel waiting for the next turn holds the menu; once it has
      // run, only this test's reference is left.
      RunPosted();
      EXPECT_EQ(sendInt(menu, "retainCount"), 1) << c.what;
      release(menu);
    }
    id menu = LinkMenu();
    Open(menu, [](const rp::ContextMenu&) {
      auto out = std::make_shared<rp::Menu>();
      out->Items.push_back(AppItem(5, "Mine"));
      return rp::ContextMenuResponse{false, out};
    });
    id mine = Items(menu)[0];
    w->closed = true;
    contextItemClicked(mine);
    EXPECT_TRUE(h.clicked.empty());
  });
}

}  // namespace
}  // namespace ruvo::darwin
