#include <gtest/gtest.h>

#include <string>

#include "ruvo/ui/fixture_test.h"
#include "ruvo/ui/internal.h"

namespace ruvo::ui {
namespace {

using K = platform::SurfaceEventKind;
namespace keys = platform::keys;

struct Menus : Window {
  Menus() : Window(300, 200) {}
  void pointer(K kind, float x, float y, int64_t button) {
    platform::SurfaceEvent e;
    e.Kind = kind;
    e.X = x, e.Y = y, e.Button = button, e.Clicks = 1;
    t->Event(e);
  }
  void click(float x, float y, int64_t button) {
    pointer(K::PointerPress, x, y, button);
    pointer(K::PointerRelease, x, y, button);
    t->settle();
  }
  void key(platform::Modifiers m, platform::Key k) {
    platform::SurfaceEvent e;
    e.Kind = K::KeyDown;
    e.Mods = m, e.Key = k;
    t->Event(e);
    e.Kind = K::KeyUp;
    t->Event(e);
    t->settle();
  }
  // Whether a native menu was shown since the last call, and where.
  bool shown(float& x, float& y) {
    bool any = !host().menu.Items.empty();
    x = host().menuAt[0], y = host().menuAt[1];
    host().menu = {};
    return any;
  }
};

MenuFunc oneItem = [](Menu& m) { m.Item("Item"); };

TEST(MenuPress, SecondaryPressOpensTheNearestMenu) {
  struct cs {
    const char* name;
    float x, y;
    bool menu, rightClick;
  };
  // A 100-point box with a menu holding an unselectable child at its top
  // left and a plain child below it; a click-tracked box without a menu
  // beside.
  for (cs k : {cs{"on the element with the menu", 80, 80, true, false},
               cs{"on a child without a menu", 10, 40, true, false},
               cs{"on an unselectable child: an ordinary press", 10, 10, false, true},
               cs{"outside every menu", 150, 10, false, false}}) {
    SCOPED_TRACE(k.name);
    Menus w;
    bool right = false;
    w.view = [&](Context& c) {
      Row(c).AlignItems(AlignStart).Children([&] {
        Box(c).Size(100, 100).ContextMenu(oneItem).Children([&] {
          right = Box(c).Size(30, 30).Unselectable().RightClicked() || right;
          Box(c).Size(30, 30);
        });
        Box(c).Size(50, 50).RightClicked();
      });
    };
    w.t->settle();
    w.click(k.x, k.y, 1);
    float x = 0, y = 0;
    EXPECT_EQ(w.shown(x, y), k.menu);
    if (k.menu) {
      EXPECT_EQ(x, k.x);
      EXPECT_EQ(y, k.y);
    }
    EXPECT_EQ(right, k.rightClick);
  }
}

TEST(MenuPress, AMenuRequestEndsTheHeldPressWithoutAClick) {
  struct tc {
    const char* name;
    bool byKey;  // the context-menu key, else a secondary press
  } cases[] = {{"secondary press", false}, {"context-menu key", true}};
  for (const tc& k : cases) {
    SCOPED_TRACE(k.name);
    Menus w;
    int clicks = 0;
    w.view = [&](Context& c) {
      if (Box(c).Size(100, 100).Focusable().ContextMenu(oneItem).Clicked()) clicks++;
    };
    w.t->settle();
    // The primary button is held on the element while its menu is asked for.
    w.pointer(K::PointerPress, 50, 50, 0);
    w.t->settle();
    if (k.byKey)
      w.key(0, keys::ContextMenu);
    else
      w.click(60, 60, 1);
    w.pointer(K::PointerRelease, 50, 50, 0);
    w.t->settle();
    float x, y;
    EXPECT_TRUE(w.shown(x, y));
    EXPECT_EQ(clicks, 0);
    EXPECT_FALSE(w.rt().states.find(w.rt().focus.focused)->pressed);
  }
}

// A text input at (20, 30) holding "hello world", with a menu.
// The editor's single-line layout, 5 points a character, as the frame's
// layout of text inputs gives it.
editor* laidOut(Window& w, uint64_t id) {
  editor* ed = w.rt().states.find(id)->editor.get();
  text::Params p;
  p.Text = ed->String();
  p.Style.Family = "Mono";
  p.Style.Size = 10;
  p.NoWrap = true;
  ed->layout = w.sys->Layout(p);
  return ed;
}

struct textMenu {
  std::string* s;
  uint64_t* id;
  void operator()(Context& c) const {
    Box(c).Padding({30, 0, 0, 20}).AlignItems(AlignStart).Children([&] {
      *id = TextInputBase(c, s).Size(200, 24).ContextMenu(oneItem).ID();
    });
  }
};

TEST(MenuPress, TextUnderASecondaryPressTakesFocusAndTheCaret) {
  Menus w;
  std::string s = "hello world";
  uint64_t id = 0;
  w.view = textMenu{&s, &id};
  w.t->settle();
  ASSERT_EQ(w.rt().focus.focused, 0u);
  editor* ed = laidOut(w, id);
  ed->anchor = ed->caret = 0;
  // Far right of the text: the caret goes to the end, focus to the input,
  // not shown as keyboard focus.
  w.click(210, 40, 1);
  EXPECT_EQ(w.rt().focus.focused, id);
  EXPECT_FALSE(w.rt().focus.focusVisible);
  EXPECT_EQ(ed->caret, 11);
  EXPECT_EQ(ed->anchor, 11);
  EXPECT_EQ(w.rt().overlay.menu.text, id);
  float x, y;
  EXPECT_TRUE(w.shown(x, y));
  // Inside a selection the selection stays.
  ed->anchor = 0;
  w.click(22, 40, 1);
  EXPECT_EQ(ed->anchor, 0);
  EXPECT_EQ(ed->caret, 11);
}

TEST(MenuKey, OpensAtTheTextCaret) {
  Menus w;
  std::string s = "hello world";
  uint64_t id = 0;
  w.view = textMenu{&s, &id};
  w.t->settle();
  w.peer().focus(id);
  w.t->settle();
  laidOut(w, id);
  state* st = w.rt().states.find(id);
  ASSERT_TRUE(st && st->editor && st->textAdapter);
  st->editor->anchor = st->editor->caret = 5;
  platform::TextInputClient::Bounds b = st->textAdapter->BoundsForRange({5, 5});
  ASSERT_TRUE(b.Found);
  w.key(0, keys::ContextMenu);
  float x, y;
  ASSERT_TRUE(w.shown(x, y));
  // The client's caret is in the element's coordinates; the menu opens in
  // the window's, below the caret.
  EXPECT_EQ(x, float(b.Rect.X) + 20);
  EXPECT_EQ(y, float(b.Rect.Y + b.Rect.H) + 30);
  EXPECT_EQ(w.rt().overlay.menu.text, id);
}

TEST(EditorPress, ThePrimaryButtonPlacesAndDragsTheCaret) {
  Menus w;
  std::string s = "hello world";
  uint64_t id = 0;
  w.view = textMenu{&s, &id};
  w.t->settle();
  editor* ed = laidOut(w, id);
  ed->anchor = ed->caret = 11;
  w.click(21, 40, 0);
  EXPECT_EQ(w.rt().focus.focused, id);
  EXPECT_EQ(ed->caret, 0);
  EXPECT_FALSE(ed->dragging);
  // A drag from the start to beyond the end selects everything.
  w.pointer(K::PointerPress, 21, 40, 0);
  w.pointer(K::PointerMove, 120, 40, 0);
  w.pointer(K::PointerRelease, 260, 40, 0);
  w.t->settle();
  EXPECT_EQ(ed->anchor, 0);
  EXPECT_EQ(ed->caret, 11);
  EXPECT_FALSE(ed->dragging);
}

}  // namespace
}  // namespace ruvo::ui
