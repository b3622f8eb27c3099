#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "ruvo/ui/fixture_test.h"
#include "ruvo/ui/internal.h"
#include "testing/platform/recording.h"

namespace ruvo::ui {
namespace {

using K = platform::SurfaceEventKind;
namespace keys = platform::keys;
constexpr platform::Modifiers Shift = platform::ModShift;

struct Keys : Window {
  Keys() : Window(300, 400) {}
  void send(platform::SurfaceEvent e) { t->Event(e); }
  void key(platform::Modifiers m, platform::Key k) {
    platform::SurfaceEvent e;
    e.Kind = K::KeyDown;
    e.Mods = m, e.Key = k;
    send(e);
    e.Kind = K::KeyUp;
    send(e);
  }
  void click(float x, float y) {
    platform::SurfaceEvent e;
    e.X = x, e.Y = y, e.Clicks = 1;
    e.Kind = K::PointerMove;
    send(e);
    e.Kind = K::PointerPress;
    send(e);
    e.Kind = K::PointerRelease;
    send(e);
  }
  void windowFocus(bool on) {
    platform::SurfaceEvent e;
    e.Kind = on ? K::Focus : K::Blur;
    send(e);
  }
  uint64_t focused() { return rt().focus.focused; }
};

// Named focusable elements: plain stops, one that is no Tab stop, a radio
// group (second button checked), a right-to-left toolbar group and a last
// stop. Each is 10 points high, stacked.
struct tabView {
  std::map<std::string, uint64_t>* ids;
  void operator()(Context& c) const {
    auto stop = [&](const std::string& name) {
      Element e = Box(c).Size(10, 10).Focusable();
      (*ids)[name] = e.ID();
      return e;
    };
    stop("a");
    stop("b").TabStop(false);
    stop("c");
    Box(c).FocusGroup(Vertical).Role(RoleRadioGroup).Children([&] {
      for (int i = 1; i <= 3; i++) stop("r" + std::to_string(i)).Role(RoleRadio).Checked(i == 2);
    });
    Box(c).Row().FocusGroup(Horizontal).Direction(Direction::RightToLeft).Children([&] {
      for (int i = 1; i <= 3; i++) stop("t" + std::to_string(i));
    });
    stop("d");
  }
};

TEST(Tab, OrderStopsAndGroups) {
  struct step {
    platform::Modifiers mods;
    platform::Key key;
    const char* want;
  };
  struct run {
    const char* name;
    std::vector<step> steps;
  };
  std::vector<run> runs = {
      {"shift tab from nothing takes the last stop", {{Shift, keys::Tab, "d"}, {Shift, keys::Tab, "t1"}}},
      {"tab skips a non-stop and enters a radio group at its checked button",
       {{0, keys::Tab, "a"}, {0, keys::Tab, "c"}, {0, keys::Tab, "r2"}, {0, keys::Tab, "t1"}}},
      {"vertical arrows wrap; home and end",
       {{0, keys::Tab, "a"},
        {0, keys::Tab, "c"},
        {0, keys::Tab, "r2"},
        {0, keys::Down, "r3"},
        {0, keys::Down, "r1"},
        {0, keys::Up, "r3"},
        {0, keys::Home, "r1"},
        {0, keys::End, "r3"},
        // Left and Right do nothing in a vertical group.
        {0, keys::Left, "r3"},
        // A radio group is entered at its checked button again.
        {0, keys::Tab, "t1"},
        {Shift, keys::Tab, "r2"}}},
      {"right to left: Left moves on; a plain group is entered where it was left",
       {{Shift, keys::Tab, "d"},
        {Shift, keys::Tab, "t1"},
        {0, keys::Left, "t2"},
        {0, keys::Left, "t3"},
        {0, keys::Left, "t1"},
        {0, keys::Right, "t3"},
        {0, keys::Tab, "d"},
        {Shift, keys::Tab, "t3"},
        {0, keys::Tab, "d"},
        {0, keys::Tab, "a"}}},
  };
  for (const run& r : runs) {
    SCOPED_TRACE(r.name);
    Keys w;
    std::map<std::string, uint64_t> ids;
    w.view = tabView{&ids};
    w.t->settle();
    for (const step& s : r.steps) {
      w.key(s.mods, s.key);
      w.t->settle();
      SCOPED_TRACE(s.want);
      EXPECT_EQ(w.focused(), ids[s.want]);
      EXPECT_TRUE(w.rt().focus.focusVisible);
    }
  }
}

// A group that selects on move clicks each member the arrows reach; a
// plain group only moves focus.
TEST(Groups, SelectOnMove) {
  for (bool selects : {true, false}) {
    SCOPED_TRACE(selects ? "selects" : "plain");
    Keys w;
    std::vector<int> clicked;
    uint64_t first = 0;
    w.view = [&](Context& c) {
      Row(c).FocusGroup(Horizontal).GroupSelects(selects).Children([&] {
        for (int i = 0; i < 3; i++) {
          Element b = Box(c).Size(10, 10).Focusable();
          if (i == 0) first = b.ID();
          if (b.Clicked()) clicked.push_back(i);
        }
      });
    };
    w.t->settle();
    w.peer().focus(first);
    for (platform::Key k : {keys::Right, keys::Right, keys::Right, keys::Left}) {
      w.key(0, k);
      w.t->settle();
    }
    if (selects)
      EXPECT_EQ(clicked, (std::vector<int>{1, 2, 0, 2}));
    else
      EXPECT_TRUE(clicked.empty());
  }
}

TEST(Tab, ModalCyclesInsideAndShortcutClaimsTab) {
  Keys w;
  uint64_t outside = 0, first = 0, second = 0;
  bool claim = false, took = false, tookOutside = false;
  w.view = [&](Context& c) {
    outside = Box(c).Size(10, 10).Focusable().ID();
    Box(c).Modal().Children([&] {
      first = Box(c).Size(10, 10).Focusable().ID();
      second = Box(c).Size(10, 10).Focusable().ID();
      if (claim) took = c.Shortcut(0, keys::Tab) || took;
    });
    // Built outside the open modal: never registered.
    if (claim) tookOutside = c.Shortcut(0, keys::Tab) || tookOutside;
  };
  w.t->settle();
  // The modal took the focus; Tab never leaves it.
  EXPECT_EQ(w.focused(), first);
  for (uint64_t want : {second, first, second}) {
    w.key(0, keys::Tab);
    w.t->settle();
    EXPECT_EQ(w.focused(), want);
  }
  w.key(Shift, keys::Tab);
  EXPECT_EQ(w.focused(), first);
  EXPECT_NE(w.focused(), outside);
  // A window shortcut on Tab gets the key instead.
  claim = true;
  w.t->settle();
  w.key(0, keys::Tab);
  w.t->settle();
  EXPECT_EQ(w.focused(), first);
  EXPECT_TRUE(took);
  EXPECT_FALSE(tookOutside);
}

TEST(Tab, SelectsAFieldsTextAndHandsFocusIntoAWebView) {
  Keys w;
  std::string s = "hello";
  uint64_t field = 0, web = 0;
  auto view = std::make_shared<testkit::platform::RecordingWebView>(platform::WindowOptions{}, nullptr);
  w.view = [&](Context& c) {
    field = TextInputBase(c, &s).ID();
    web = WebView(c, view).Size(50, 50).ID();
  };
  w.t->settle();
  w.key(0, keys::Tab);
  w.t->settle();
  ASSERT_EQ(w.focused(), field);
  editor* ed = w.rt().states.find(field)->editor.get();
  EXPECT_EQ(ed->anchor, 0);
  EXPECT_EQ(ed->caret, 5);
  w.key(0, keys::Tab);
  EXPECT_EQ(w.focused(), web);
  EXPECT_EQ(w.host().tabbedInto, std::shared_ptr<platform::WebView>(view));
  EXPECT_FALSE(w.host().tabbedBack);
  // Backward from the field (wrapping) enters the web view at its end.
  w.key(Shift, keys::Tab);
  EXPECT_EQ(w.focused(), field);
  w.host().tabbedInto.reset();
  w.key(Shift, keys::Tab);
  EXPECT_EQ(w.focused(), web);
  EXPECT_EQ(w.host().tabbedInto, std::shared_ptr<platform::WebView>(view));
  EXPECT_TRUE(w.host().tabbedBack);
}

TEST(FocusBind, FollowsTheVariableBothWays) {
  Keys w;
  int which = 0;
  bool third = false;
  std::map<int, uint64_t> ids;
  w.view = [&](Context& c) {
    for (int i = 1; i <= (third ? 3 : 2); i++) ids[i] = Box(c).Size(20, 20).FocusBind(&which, i).ID();
    Box(c).Size(20, 20);  // unbound, not focusable
  };
  w.t->settle();
  EXPECT_EQ(w.focused(), 0u);
  // Focusing a bound element writes its value.
  w.click(5, 25);
  w.t->settle();
  EXPECT_EQ(w.focused(), ids[2]);
  EXPECT_EQ(which, 2);
  // Clicking outside every bound element writes the zero value in that frame.
  w.click(5, 45);
  w.t->Frame();
  EXPECT_EQ(which, 0);
  // The program sets a value: its element takes focus.
  which = 1;
  w.t->settle();
  EXPECT_EQ(w.focused(), ids[1]);
  // A value whose element is built later focuses it once built.
  which = 3;
  w.t->settle();
  EXPECT_EQ(which, 3);
  EXPECT_EQ(w.focused(), ids[1]);
  third = true;
  w.t->settle();
  EXPECT_EQ(w.focused(), ids[3]);
  // Setting zero while a bound element holds focus clears focus.
  which = 0;
  w.t->settle();
  EXPECT_EQ(w.focused(), 0u);
  EXPECT_EQ(which, 0);
}

TEST(FocusBind, ARecordNobodyRenewsIsForgotten) {
  Keys w;
  auto which = std::make_unique<int>(1);
  bool bind = true;
  uint64_t one = 0, two = 0;
  w.view = [&](Context& c) {
    Element a = Box(c).Size(20, 20), b = Box(c).Size(20, 20);
    one = a.ID(), two = b.ID();
    if (bind) a.FocusBind(which.get(), 1), b.FocusBind(which.get(), 2);
  };
  w.t->settle();
  EXPECT_EQ(w.rt().focus.focusFields.size(), 1u);
  EXPECT_EQ(w.focused(), one);
  // The view stops binding and the variable goes: no frame reads it again
  // (AddressSanitizer reports the read otherwise).
  bind = false;
  which.reset();
  w.t->Frame();
  EXPECT_TRUE(w.rt().focus.focusFields.empty());
  w.t->Frame();
  // A new binding starts from the variable's value.
  which = std::make_unique<int>(2);
  bind = true;
  w.t->settle();
  EXPECT_EQ(w.focused(), two);
  EXPECT_EQ(*which, 2);
}

TEST(FocusBind, Misuse) {
  Keys w;
  int v = 0;
  std::string sv;
  struct plain {
    int x = 0;
  } p;
  struct cs {
    const char* name;
    std::function<void(Element)> bind;
    std::string want;
  };
  std::vector<cs> cases = {
      {"null", [&](Element e) { e.FocusBind(static_cast<int*>(nullptr), 1); },
       "ui: FocusBind needs a non-nil pointer to a comparable value"},
      {"not comparable", [&](Element e) { e.FocusBind(&p, plain{}); },
       "ui: FocusBind needs a non-nil pointer to a comparable value"},
      {"other type", [&](Element e) { e.FocusBind(&v, 1L); }, "ui: FocusBind value must match the field type"},
      {"literal for a string", [&](Element e) { e.FocusBind(&sv, "x"); },
       "ui: FocusBind value must match the field type"},
      {"twice", [&](Element e) {
         e.FocusBind(&v, 1);
         e.FocusBind(&v, 1);
       },
       "ui: FocusBind value bound twice in one window"},
  };
  for (const cs& k : cases) {
    SCOPED_TRACE(k.name);
    std::string got;
    w.view = [&](Context& c) { got = misuse([&] { k.bind(Box(c)); }); };
    w.t->Frame();
    EXPECT_EQ(got, k.want);
  }
  // The same value on two elements in two passes is fine.
  int again = 0;
  w.view = [&](Context& c) { Box(c).FocusBind(&again, 1); };
  w.t->Frame();
  w.t->Frame();
}

// A text-input client that records what it is asked and reports its caret
// bounds when told to.
struct fakeClient : platform::TextInputClient {
  bool bounds = false;
  int replaced = 0;
  std::optional<platform::TextRange> lastRange;
  std::string lastText;
  platform::TextRange marked;
  Bounds BoundsForRange(platform::TextRange r) override {
    Bounds b;
    b.Found = bounds;
    b.Rect = {double(r.Start), 7, 1, 12};
    return b;
  }
  std::pair<int64_t, bool> IndexForPoint(double, double) override { return {0, false}; }
  std::pair<platform::TextRange, bool> MarkedRange() override { return {{}, false}; }
  void ReplaceText(std::optional<platform::TextRange> r, const std::string& s) override {
    replaced++;
    lastRange = r;
    lastText = s;
  }
  platform::TextSelection Selection() override { return {{2, 4}, false}; }
  void SetMarkedText(std::optional<platform::TextRange> r, const std::string& s, platform::TextRange sel) override {
    lastRange = r;
    lastText = s;
    marked = sel;
  }
  std::pair<std::string, platform::TextRange> TextForRange(platform::TextRange) override { return {}; }
  void UnmarkText() override {}
};

TEST(TextInputState, SentOnChangeWithAnAdapterReleasedWhenFocusMoves) {
  Keys w;
  auto client = std::make_shared<fakeClient>();
  uint64_t takes = 0, caret = 0;
  bool noIME = false;
  w.view = [&](Context& c) {
    takes = Box(c).Size(50, 50).HandleTextInput(client).InputMethod(!noIME).ID();
    caret = Box(c)
                .Size(50, 50)
                .Focusable()
                .HandleInput([](const InputEvent&) { return false; })
                .TextCaret({3, 4, 1, 10})
                .ID();
  };
  w.t->settle();
  EXPECT_FALSE(w.host().ime.Active);
  w.click(5, 5);
  w.t->settle();
  ASSERT_EQ(w.focused(), takes);
  platform::TextInputState first = w.host().ime;
  EXPECT_TRUE(first.Active);
  ASSERT_TRUE(first.Client);
  EXPECT_NE(first.Client, std::shared_ptr<platform::TextInputClient>(client));
  // The client gives no bounds: the element's caret rectangle, empty here.
  EXPECT_EQ(first.Caret, (platform::RectF{0, 0, 0, 0}));
  // The adapter forwards to the element's client.
  first.Client->ReplaceText(std::nullopt, "x");
  EXPECT_EQ(client->replaced, 1);
  // Nothing changed: the same adapter stays.
  client->bounds = true;
  w.t->settle();
  EXPECT_EQ(w.host().ime.Client, first.Client);
  EXPECT_EQ(w.host().ime.Caret, (platform::RectF{4, 7, 1, 12}));  // at the active end
  noIME = true;
  w.t->settle();
  EXPECT_TRUE(w.host().ime.NoInputMethod);
  // Focus moves to an element with a caret and no client: the old adapter
  // is released and stops forwarding.
  w.click(5, 55);
  w.t->settle();
  ASSERT_EQ(w.focused(), caret);
  EXPECT_TRUE(w.host().ime.Active);
  EXPECT_FALSE(w.host().ime.Client);
  EXPECT_EQ(w.host().ime.Caret, (platform::RectF{3, 54, 1, 10}));
  first.Client->ReplaceText(std::nullopt, "y");
  EXPECT_EQ(client->replaced, 1);
  // Without window focus the caret element's state stays but is inactive.
  w.windowFocus(false);
  EXPECT_FALSE(w.host().ime.Active);
  EXPECT_EQ(w.host().ime.Caret, (platform::RectF{3, 54, 1, 10}));
}

// The flag of the focused element goes to the platform with the rest of
// its text-input state, for an element with a client as for one with a
// caret, and a change of the flag alone is sent.
TEST(TextInputState, ControlKeysRawFollowsTheFocusedElement) {
  Keys w;
  auto client = std::make_shared<fakeClient>();
  bool rawClient = false, rawCaret = true;
  w.view = [&](Context& c) {
    Box(c).Size(50, 50).HandleTextInput(client).ControlKeysRaw(rawClient);
    Box(c)
        .Size(50, 50)
        .Focusable()
        .HandleInput([](const InputEvent&) { return false; })
        .TextCaret({3, 4, 1, 10})
        .ControlKeysRaw(rawCaret);
    Box(c).Size(50, 50).Focusable();
  };
  w.t->settle();
  struct Case {
    float y;
    bool rawClient, rawCaret;
    bool active, want;
  } cases[] = {
      {5, false, true, true, false},  {5, true, true, true, true},  {55, true, true, true, true},
      {55, true, false, true, false}, {105, true, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "at " << c.y << " client " << c.rawClient << " caret " << c.rawCaret);
    rawClient = c.rawClient, rawCaret = c.rawCaret;
    w.click(5, c.y);
    w.t->settle();
    EXPECT_EQ(w.host().ime.Active, c.active);
    EXPECT_EQ(w.host().ime.ControlKeysRaw, c.want);
  }
  // On the caret element, turning the flag off and on sends each change.
  w.click(5, 55);
  w.t->settle();
  ASSERT_TRUE(w.host().ime.ControlKeysRaw);
  int sends = w.host().imeSends;
  rawCaret = false;
  w.t->settle();
  EXPECT_FALSE(w.host().ime.ControlKeysRaw);
  rawCaret = true;
  w.t->settle();
  EXPECT_TRUE(w.host().ime.ControlKeysRaw);
  EXPECT_EQ(w.host().imeSends, sends + 2);
}

TEST(TextInputState, TheClientsCaretGoesToWindowCoordinates) {
  Keys w;
  auto client = std::make_shared<fakeClient>();
  client->bounds = true;
  float zoom = 1;
  w.view = [&](Context& c) {
    Box(c).Size(10, 50);
    Box(c).Padding({0, 0, 0, 30}).AlignItems(AlignStart).Children([&] {
      Box(c).Size(50, 50).HandleTextInput(client);
    });
  };
  w.t->settle();
  w.click(35, 55);
  w.t->settle();
  // The client answers at (4, 7) of its element at (30, 50).
  EXPECT_EQ(w.host().ime.Caret, (platform::RectF{34, 57, 1, 12}));
  ASSERT_TRUE(w.host().ime.Client);
  EXPECT_EQ(w.host().ime.Client->BoundsForRange({4, 4}).Rect, (platform::RectF{34, 57, 1, 12}));
  // With content zoom the platform's points are the zoomed ones.
  zoom = 2;
  w.peer().contentZoom(zoom);
  EXPECT_EQ(w.host().ime.Client->BoundsForRange({4, 4}).Rect, (platform::RectF{68, 114, 2, 24}));
}

TEST(TextInputState, SentOnlyWhenItChanges) {
  Keys w;
  auto client = std::make_shared<fakeClient>();
  w.view = [&](Context& c) { Box(c).Size(50, 50).HandleTextInput(client); };
  w.t->settle();
  int sends = w.host().imeSends;
  w.click(5, 5);
  w.t->settle();
  EXPECT_EQ(w.host().imeSends, sends + 1);
  sends = w.host().imeSends;
  for (int i = 0; i < 3; i++) {
    w.t->Frame();
    platform::SurfaceEvent e;
    e.Kind = K::PointerMove;
    e.X = 10 + i, e.Y = 10;
    w.send(e);
  }
  EXPECT_EQ(w.host().imeSends, sends);
  w.windowFocus(false);
  EXPECT_EQ(w.host().imeSends, sends + 1);
  EXPECT_FALSE(w.host().ime.Active);
}

TEST(MenuKey, OpensTheFocusedElementsMenu) {
  constexpr platform::Key F10 = keys::F1 + 9;
  struct cs {
    const char* name;
    platform::Modifiers mods;
    platform::Key key;
    bool rtl = false, claimed = false, unselectable = false;
    bool shown;
    float x = 0, y = 0;
  };
  std::vector<cs> cases = {
      {"menu key", 0, keys::ContextMenu, false, false, false, true, 0, 10 + 32},
      {"shift F10, right to left", Shift, F10, true, false, false, true, 100, 10 + 32},
      {"claimed by a window shortcut", 0, keys::ContextMenu, false, true, false, false},
      {"an unselectable element on the way", Shift, F10, false, false, true, false},
      {"F10 alone", 0, F10, false, false, false, false},
  };
  for (const cs& k : cases) {
    SCOPED_TRACE(k.name);
    Keys w;
    uint64_t inner = 0;
    w.view = [&](Context& c) {
      Box(c).Size(100, 10);
      Box(c)
          .Size(100, 80)
          .Direction(k.rtl ? Direction::RightToLeft : Direction::LeftToRight)
          .ContextMenu([](Menu& m) { m.Item("one"); })
          .Children([&] {
            Element mid = Box(c).Size(50, 50);
            if (k.unselectable) mid.Unselectable();
            mid.Children([&] { inner = Box(c).Size(10, 10).Focusable().ID(); });
          });
      if (k.claimed) c.Shortcut(k.mods, k.key);
    };
    w.t->settle();
    w.peer().focus(inner);
    w.key(k.mods, k.key);
    w.t->settle();
    EXPECT_EQ(w.host().menu.Items.size(), k.shown ? 1u : 0u);
    if (k.shown) {
      EXPECT_EQ(w.host().menuAt[0], k.x);
      EXPECT_EQ(w.host().menuAt[1], k.y);
    }
  }
}

TEST(MenuKey, AFocusedListOpensItsChosenRowsMenu) {
  Keys w;
  ListState s;
  std::optional<int64_t> sel = 2;
  int64_t chosen = 2;
  uint64_t list = 0;
  w.view = [&](Context& c) {
    s.Selected = sel ? &chosen : nullptr;
    Element l = List(c, &s, 5).Size(200, 100).ContextMenu([](Menu& m) { m.Item("row"); });
    l.Rows([&](ListRow&) { Box(c).Size(100, 20); });
    list = l.ID();
  };
  w.t->settle();
  w.peer().focus(list);
  w.t->Frame();
  w.key(0, keys::ContextMenu);
  w.t->settle();
  ASSERT_EQ(w.host().menu.Items.size(), 1u);
  EXPECT_EQ(w.host().menuAt[0], 0);
  EXPECT_EQ(w.host().menuAt[1], 60);  // below the third row
  // Without a selected row: the list's own place.
  sel.reset();
  w.host().menu = {};
  w.t->Frame();
  w.key(0, keys::ContextMenu);
  w.t->settle();
  ASSERT_EQ(w.host().menu.Items.size(), 1u);
  EXPECT_EQ(w.host().menuAt[1], 32);
}

TEST(MenuKey, MenuButtonsOpenFromTheKeyboard) {
  struct cs {
    platform::Modifiers mods;
    platform::Key key;
    bool opens;
  };
  for (cs k : {cs{0, keys::Down, true}, cs{0, keys::Space, true}, cs{0, keys::Enter, true},
               cs{platform::ModOption, keys::Down, true}, cs{0, keys::Left, false}, cs{Shift, keys::Down, false}}) {
    SCOPED_TRACE(testing::Message() << int(k.mods) << "+" << k.key);
    Keys w;
    uint64_t id = 0;
    w.view = [&](Context& c) { id = Box(c).Size(40, 20).Menu([](Menu& m) { m.Item("a"); }).ID(); };
    w.t->settle();
    w.peer().focus(id);
    w.peer().focusVisible(false);
    w.key(k.mods, k.key);
    w.t->settle();
    EXPECT_EQ(w.host().menu.Items.size(), k.opens ? 1u : 0u);
    EXPECT_EQ(w.rt().focus.focusVisible, k.opens);
    if (k.opens) { EXPECT_EQ(w.host().menuAt[1], 20); }
  }
}

platform::SurfaceEvent editEv(K kind, std::string text, int64_t caret = 0) {
  platform::SurfaceEvent e;
  e.Kind = kind;
  e.Text = std::move(text);
  e.Caret = caret;
  return e;
}

TEST(EditEvents, TextAndCompositionGoThroughTheClient) {
  Keys w;
  auto client = std::make_shared<fakeClient>();
  w.view = [&](Context& c) { Box(c).Size(50, 50).HandleTextInput(client); };
  w.t->settle();
  // Nothing focused: not handled.
  EXPECT_FALSE(w.t->Event(editEv(K::TextInsert, "x")));
  w.click(5, 5);
  w.t->settle();
  platform::SurfaceEvent e = editEv(K::TextInsert, "hi");
  e.Replace = true, e.From = 1, e.To = 3;
  EXPECT_TRUE(w.t->Event(e));
  EXPECT_EQ(client->lastText, "hi");
  EXPECT_EQ(client->lastRange, (platform::TextRange{1, 3}));
  // The composition's caret after two characters, one outside the BMP, is
  // three UTF-16 units in.
  EXPECT_TRUE(w.t->Event(editEv(K::TextCompose, "\U0001F600b", 2)));
  EXPECT_EQ(client->lastRange, std::nullopt);
  EXPECT_EQ(client->marked, (platform::TextRange{3, 3}));
}

// A composition and its text reach the observers once, when they happen,
// whether the platform sends them as events or calls the input's client.
TEST(EditEvents, ObserversSeeCompositionAndTextByEitherRoute) {
  for (bool direct : {false, true}) {
    SCOPED_TRACE(direct ? "through the client" : "as events");
    Keys w;
    std::string s = "caf";
    std::vector<std::string> seen;
    uint64_t id = 0;
    w.view = [&](Context& c) {
      Box(c).Size(200, 40).ObserveInput([&](const InputEvent& e) {
        if (e.Kind == InputCompose) seen.push_back("compose " + e.Text);
        if (e.Kind == InputText) seen.push_back("text " + e.Text);
      }).Children([&] { id = TextInputBase(c, &s).Size(200, 40).ID(); });
    };
    w.t->settle();
    w.peer().focus(id);
    w.t->settle();
    ASSERT_TRUE(w.host().ime.Active && w.host().ime.Client);
    platform::TextInputClient& client = *w.host().ime.Client;
    if (direct) {
      client.SetMarkedText(std::nullopt, "`", {1, 1});
      client.SetMarkedText(std::nullopt, "", {0, 0});
      client.ReplaceText(std::nullopt, "\u00e0");
      client.SetMarkedText(std::nullopt, "x", {1, 1});
      client.UnmarkText();
    } else {
      EXPECT_TRUE(w.t->Event(editEv(K::TextCompose, "`", 1)));
      EXPECT_TRUE(w.t->Event(editEv(K::TextCompose, "")));
      EXPECT_TRUE(w.t->Event(editEv(K::TextInsert, "\u00e0")));
      EXPECT_TRUE(w.t->Event(editEv(K::TextCompose, "x", 1)));
      EXPECT_TRUE(w.t->Event(editEv(K::TextInsert, "x")));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"compose `", "compose ", "text \u00e0", "compose x", "text x"}));
    w.t->settle();
    EXPECT_EQ(s, "caf\u00e0x");
  }
}

TEST(EditEvents, CommandsBecomeKeysAndAreAskedAbout) {
  Keys w;
  std::vector<std::string> took;
  bool handler = false, takesPaste = false;
  int redo = 0, copy = 0;
  uint64_t id = 0;
  w.view = [&](Context& c) {
    Element e = Box(c).Size(50, 50).Focusable();
    if (handler)
      e.HandleInput([&](const InputEvent& ev) {
        took.push_back(ev.Text);
        return takesPaste && ev.Text == "paste";
      });
    id = e.ID();
    if (c.Shortcut(platform::ModCommand | Shift, keys::A + ('z' - 'a'))) redo++;
    if (c.Shortcut(platform::ModCommand, keys::A + ('c' - 'a'))) copy++;
  };
  w.t->settle();
  // The Edit menu's redo on an element without an editor arrives as the key.
  EXPECT_FALSE(w.t->Event(editEv(K::EditCommand, "redo")));
  w.t->settle();
  EXPECT_EQ(redo, 1);
  EXPECT_FALSE(w.t->Event(editEv(K::EditCommand, "bold")));  // no key for it
  // Enabled: a command whose key some registration takes.
  EXPECT_TRUE(w.t->Event(editEv(K::EditCommandQuery, "copy")));
  EXPECT_FALSE(w.t->Event(editEv(K::EditCommandQuery, "paste")));
  // A focused element with its own input handler takes every command.
  handler = true;
  w.t->settle();
  w.peer().focus(id);
  EXPECT_TRUE(w.t->Event(editEv(K::EditCommandQuery, "paste")));
  // Not taken: pasteAndMatchStyle is offered again as paste, then keyed.
  EXPECT_FALSE(w.t->Event(editEv(K::EditCommand, "pasteAndMatchStyle")));
  EXPECT_EQ(took, (std::vector<std::string>{"pasteAndMatchStyle", "paste"}));
  EXPECT_EQ(w.rt().input.keys.size(), 1u);
  takesPaste = true;
  w.t->settle();
  took.clear();
  EXPECT_TRUE(w.t->Event(editEv(K::EditCommand, "pasteAndMatchStyle")));
  EXPECT_EQ(took, (std::vector<std::string>{"pasteAndMatchStyle", "paste"}));
  EXPECT_TRUE(w.rt().input.keys.empty());
}

TEST(PressHandlers, ANestedLoopThatDropsThePressedElement) {
  // A handler runs frames of its own (as a native menu's loop does) in which
  // its element is no longer built: the press and release code find the
  // element again by id instead of using the freed record.
  for (InputKind when : {InputPointerDown, InputPointerUp}) {
    SCOPED_TRACE(int(when));
    Keys w;
    bool build = true;
    int calls = 0, otherClicks = 0;
    w.view = [&](Context& c) {
      if (!build) {
        // Another element in its place may reuse the freed record.
        otherClicks += Box(c).Key("other").Size(50, 50).Focusable().Clicks();
        return;
      }
      Box(c).Size(50, 50).HandleInput([&](const InputEvent& ev) {
        if (ev.Kind != when || ev.Canceled) return true;
        calls++;
        build = false;
        for (int i = 0; i < 3; i++) w.t->Frame();
        return true;
      });
    };
    w.t->settle();
    w.click(5, 5);
    w.t->settle();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(w.rt().input.pressed, nullptr);
    EXPECT_EQ(otherClicks, 0);
  }
}

}  // namespace
}  // namespace ruvo::ui
