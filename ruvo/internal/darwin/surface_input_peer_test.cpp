// The surface's input on a real X display: xdotool presses keys and
// buttons, setxkbmap changes the layout, and GTK's simple input method
// composes text; the window's handler hears the surface events.
#include "ruvo/internal/darwin/window_fixture_test.h"

#include <gtk/gtk.h>

namespace ruvo::darwin {
namespace {

using namespace testwin;
using Kind = rp::SurfaceEventKind;

class InputOnX : public WindowsOnX {
 protected:
  void SetUp() override {
    WindowsOnX::SetUp();
    if (IsSkipped()) return;
    rp::WindowOptions o = SurfaceWindow(200, 120);
    o.X = 100, o.Y = 100;
    w = open(p, o);
    w->Focus();
    ASSERT_TRUE(pump([&] { return w->IsFocused(); })) << "the window did not take the keyboard";
    pumpFor(100);
    p.rec.surfaceEvents.clear();
  }
  void TearDown() override {
    if (!IsSkipped()) {
      run("setxkbmap us");
      b.SetApplicationMenu(nullptr);
    }
    WindowsOnX::TearDown();
  }
  int run(const std::string& cmd) { return testkit::display::Shared().Run(cmd); }
  std::vector<rp::SurfaceEvent> of(std::initializer_list<Kind> kinds) const {
    std::vector<rp::SurfaceEvent> out;
    for (const auto& e : p.rec.surfaceEvents)
      if (std::find(kinds.begin(), kinds.end(), e.Kind) != kinds.end()) out.push_back(e);
    return out;
  }
  Painter& p = painter();
  std::shared_ptr<rp::Window> w;
};

// The physical Ctrl key is Command for the pointer as for keys: a
// Ctrl-click is a primary Command-click from press to release (a list
// toggles the row), never a secondary click; the secondary button stays
// secondary.
TEST_F(InputOnX, CtrlClickIsACommandClickUntilTheRelease) {
  xdo("mousemove 150 150 keydown ctrl mousedown 1 mousemove 160 155 mouseup 1 keyup ctrl");
  auto ev = of({Kind::PointerPress, Kind::PointerMove, Kind::PointerRelease});
  ASSERT_GE(ev.size(), 3u);
  auto press = std::find_if(ev.begin(), ev.end(), [](auto& e) { return e.Kind == Kind::PointerPress; });
  ASSERT_NE(press, ev.end());
  for (auto it = press; it != ev.end(); ++it) {
    EXPECT_EQ(it->Button, 0) << int(it->Kind);
    EXPECT_EQ(it->Mods, rp::ModCommand) << int(it->Kind);
  }
  EXPECT_EQ(ev.back().Kind, Kind::PointerRelease);
  EXPECT_EQ(press->Clicks, 1);
  EXPECT_EQ(press->X, 50);
  EXPECT_EQ(press->Y, 50);
  struct Case {
    const char* xdo;
    int button;
    rp::Modifiers mods;
  } cases[] = {
      {"click 1", 0, 0},
      {"click 3", 1, 0},
      {"keydown ctrl click 3 keyup ctrl", 1, rp::ModCommand},
      {"keydown shift click 1 keyup shift", 0, rp::ModShift},
      {"keydown alt click 1 keyup alt", 0, rp::ModOption},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xdo);
    p.rec.surfaceEvents.clear();
    xdo(c.xdo);
    auto clicks = of({Kind::PointerPress, Kind::PointerRelease});
    ASSERT_EQ(clicks.size(), 2u);
    for (const auto& e : clicks) {
      EXPECT_EQ(e.Button, c.button);
      EXPECT_EQ(e.Mods, c.mods);
    }
  }
}

TEST_F(InputOnX, ClicksAreCountedPastThree) {
  xdo("mousemove 150 150 click --repeat 4 --delay 60 1");
  auto presses = of({Kind::PointerPress});
  ASSERT_EQ(presses.size(), 4u);
  for (int i = 0; i < 4; i++) EXPECT_EQ(presses[i].Clicks, i + 1);
}

TEST_F(InputOnX, SideButtonsAreBackAndForward) {
  xdo("mousemove 150 150 click 8 click 9");
  EXPECT_TRUE(of({Kind::PointerPress, Kind::PointerRelease}).empty());
  auto keys = of({Kind::KeyDown, Kind::KeyUp});
  ASSERT_EQ(keys.size(), 4u);
  struct {
    Kind kind;
    rp::Key key;
  } want[] = {{Kind::KeyDown, 76}, {Kind::KeyUp, 76}, {Kind::KeyDown, 77}, {Kind::KeyUp, 77}};
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(keys[i].Kind, want[i].kind) << i;
    EXPECT_EQ(keys[i].Key, want[i].key) << i;
  }
}

TEST_F(InputOnX, AWheelClickIsFortyPointsNotPrecise) {
  xdo("mousemove 150 150 click 4");
  auto s = of({Kind::Scroll});
  ASSERT_FALSE(s.empty());
  double dy = 0;
  for (auto& e : s) {
    dy += e.DY;
    EXPECT_FALSE(e.Precise);
  }
  EXPECT_EQ(dy, -40);
}

TEST_F(InputOnX, CapsLockIsATapOfUsage57) {
  xdo("key Caps_Lock");
  auto raw = of({Kind::PhysicalKeyDown, Kind::PhysicalKeyUp});
  ASSERT_EQ(raw.size(), 2u);
  EXPECT_EQ(raw[0].Kind, Kind::PhysicalKeyDown);
  EXPECT_EQ(raw[1].Kind, Kind::PhysicalKeyUp);
  EXPECT_EQ(raw[0].Code, 57);
  EXPECT_EQ(raw[1].Code, 57);
  xdo("key Caps_Lock");  // and off again: one more tap
  EXPECT_EQ(of({Kind::PhysicalKeyDown, Kind::PhysicalKeyUp}).size(), 4u);
}

// The key at the US Q position, by X key code (24), under two layouts:
// the logical key follows the layout, the physical key and code do not.
TEST_F(InputOnX, KeysByPositionAndByLayout) {
  struct Case {
    const char* layout;
    rp::Key logical;
  } cases[] = {{"us", 66}, {"fr", 50}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout);
    ASSERT_EQ(run(std::string("setxkbmap ") + c.layout), 0);
    pumpFor(200);
    p.rec.surfaceEvents.clear();
    xdo("key 24");
    auto down = of({Kind::KeyDown});
    ASSERT_EQ(down.size(), 1u);
    EXPECT_EQ(down[0].Key, c.logical);
    EXPECT_EQ(down[0].PhysicalKey, 66);
    EXPECT_EQ(down[0].Code, 20);
  }
  // The key left of 1 and the ISO key keep their codes on every layout.
  p.rec.surfaceEvents.clear();
  xdo("key 49 key 94");
  auto down = of({Kind::KeyDown});
  ASSERT_EQ(down.size(), 2u);
  EXPECT_EQ(down[0].Code, 53);
  EXPECT_EQ(down[1].Code, 100);
}

TEST_F(InputOnX, CtrlIsCommandForKeys) {
  xdo("key ctrl+c");
  auto down = of({Kind::KeyDown});
  ASSERT_EQ(down.size(), 1u);
  EXPECT_EQ(down[0].Key, 52);  // c
  EXPECT_EQ(down[0].Mods, rp::ModCommand);
  auto raw = of({Kind::PhysicalKeyDown});
  ASSERT_FALSE(raw.empty());
  EXPECT_EQ(raw[0].Code, 227);  // left Command
}

TEST_F(InputOnX, TypingInsertsTextWhileInputIsActive) {
  rp::TextInputState st;
  st.Active = true;
  p.surface->SetTextInput(st);
  xdo("type ab");
  std::string typed;
  for (auto& e : of({Kind::TextInsert})) typed += e.Text;
  EXPECT_EQ(typed, "ab");
  EXPECT_EQ(of({Kind::KeyDown}).size(), 2u);
  // A Command chord sends only its key.
  p.rec.surfaceEvents.clear();
  xdo("key ctrl+a");
  EXPECT_TRUE(of({Kind::TextInsert}).empty());
}

// An input that takes control keys raw (a terminal) gets Ctrl+C as the
// key with Control, which the menu's Copy (Ctrl+C) never sees; Ctrl+Shift+C
// is the Command chord that the menu's Copy takes. Without the flag, or
// with it on an inactive input, Ctrl+C is the menu's.
TEST_F(InputOnX, RawControlKeysKeepCtrlAndPassCtrlShiftToTheMenu) {
  b.SetApplicationMenu([] {
    auto copy = std::make_shared<rp::MenuItem>();
    copy->ID = 2;
    copy->Label = "Copy";
    copy->Role = "copy";
    copy->Accelerator = "CmdOrCtrl+C";
    auto edit = std::make_shared<rp::MenuItem>();
    edit->ID = 1;
    edit->Label = "Edit";
    edit->Type = rp::MenuItemType::Submenu;
    edit->Submenu = std::make_shared<rp::Menu>();
    edit->Submenu->Items = {copy};
    auto m = std::make_shared<rp::Menu>();
    m->Items = {edit};
    return m;
  }());
  struct Case {
    bool active, raw;
    const char* key;
    rp::Modifiers keyMods;  // of the key the surface gets; 0: none
    bool copied;
  } cases[] = {
      {true, true, "ctrl+c", rp::ModControl, false},
      {true, true, "ctrl+shift+c", 0, true},
      {true, false, "ctrl+c", 0, true},
      {false, true, "ctrl+c", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + (c.active ? " active" : " inactive") + (c.raw ? " raw" : ""));
    rp::TextInputState st;
    st.Active = c.active;
    st.ControlKeysRaw = c.raw;
    p.surface->SetTextInput(st);
    p.rec.surfaceEvents.clear();
    xdo(std::string("key ") + c.key);
    auto down = of({Kind::KeyDown});
    if (c.keyMods) {
      ASSERT_EQ(down.size(), 1u);
      EXPECT_EQ(down[0].Key, 52);  // c
      EXPECT_EQ(down[0].Mods, c.keyMods);
    } else {
      EXPECT_TRUE(down.empty()) << down[0].Mods;
    }
    int copies = 0;
    for (const auto& e : of({Kind::EditCommand})) copies += e.Text == "copy";
    EXPECT_EQ(copies, c.copied ? 1 : 0);
    EXPECT_TRUE(of({Kind::TextInsert}).empty());
  }
}

TEST_F(InputOnX, TheInputMethodComposesACodePoint) {
  rp::TextInputState st;
  st.Active = true;
  p.surface->SetTextInput(st);
  xdo("key ctrl+shift+u e 9 space");
  auto ev = of({Kind::TextCompose, Kind::TextInsert});
  ASSERT_GE(ev.size(), 3u);
  EXPECT_EQ(ev.front().Kind, Kind::TextCompose);
  EXPECT_FALSE(ev.front().Text.empty());
  // The composition ends, then the character is inserted.
  EXPECT_EQ(ev[ev.size() - 2].Kind, Kind::TextCompose);
  EXPECT_EQ(ev[ev.size() - 2].Text, "");
  EXPECT_EQ(ev.back().Kind, Kind::TextInsert);
  EXPECT_EQ(ev.back().Text, "\xc3\xa9");
}

TEST_F(InputOnX, KeyWindowChangesReachTheHandler) {
  Painter& other = painter();
  auto w2 = open(other, SurfaceWindow(80, 60));
  w2->Focus();
  ASSERT_TRUE(pump([&] { return w2->IsFocused(); }));
  EXPECT_GE(p.count("Blurred"), 1);
  // The surface view is its window's first responder: it loses focus too.
  EXPECT_EQ(of({Kind::Blur}).size(), 1u);
  w->Focus();
  ASSERT_TRUE(pump([&] { return w->IsFocused(); }));
  EXPECT_GE(p.count("Focused"), 1);
  auto focus = of({Kind::Focus, Kind::Blur});
  ASSERT_FALSE(focus.empty());
  EXPECT_EQ(focus.back().Kind, Kind::Focus);
}

// The cursor the content asks for, as GDK shows it on the window: the
// diagonal resizes by their private AppKit names, the shapes AppKit has no
// public cursor for (wait, help, cell, zoom, move, no-drop, all-scroll) by their GDK
// names, the hidden cursor as an image of one transparent pixel.
TEST_F(InputOnX, CursorsAsTheWindowShowsThem) {
  xdo("mousemove 150 150");
  struct Case {
    rp::Cursor cursor;
    const char* shown;
  } cases[] = {
      {1, "pointer"},   {2, "text"},      {6, "nwse-resize"}, {7, "nesw-resize"}, {16, "col-resize"},
      {22, "image"},    {23, "progress"}, {24, "wait"},       {25, "help"},        {26, "cell"},
      {27, "zoom-in"},  {28, "zoom-out"}, {29, "move"},       {30, "no-drop"},     {9, "crosshair"},
      {10, "grab"},     {31, "all-scroll"}, {200, "default"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.cursor));
    p.surface->SetCursor(c.cursor);
    EXPECT_EQ(compat::appkit::CurrentCursorName(), c.shown);
  }
  GdkWindow* gw = gtk_widget_get_window(static_cast<GtkWidget*>(compat::appkit::WindowWidget(nativeWindow(w.get())->win)));
  p.surface->SetCursor(22);
  GdkCursor* hidden = gdk_window_get_cursor(gw);
  ASSERT_NE(hidden, nullptr);
  EXPECT_EQ(gdk_cursor_get_cursor_type(hidden), GDK_CURSOR_IS_PIXMAP) << "a picture, not a named cursor";
  // Outside the view a new cursor waits for the pointer to come in.
  xdo("mousemove 600 600");
  p.surface->SetCursor(1);
  EXPECT_EQ(compat::appkit::CurrentCursorName(), "image");
  xdo("mousemove 150 150");
  EXPECT_EQ(compat::appkit::CurrentCursorName(), "pointer");
}

// Touchpad pinches and swipes (no device of Xvfb makes them: GDK's events
// are put in its queue as the X11 back end would).
TEST_F(InputOnX, PinchesMagnifyAndSwipesGoBackAndForward) {
  GdkWindow* area = gtk_widget_get_window(static_cast<GtkWidget*>(
      compat::appkit::WindowWidget(nativeWindow(w.get())->win)));
  // The drawing area's own window: the first child of the toplevel's that
  // covers the content.
  GList* kids = gdk_window_peek_children(area);
  if (kids) area = GDK_WINDOW(kids->data);
  auto pinch = [&](GdkTouchpadGesturePhase phase, double scale) {
    GdkEvent* e = gdk_event_new(GDK_TOUCHPAD_PINCH);
    e->touchpad_pinch.window = GDK_WINDOW(g_object_ref(area));
    e->touchpad_pinch.phase = phase;
    e->touchpad_pinch.scale = scale;
    e->touchpad_pinch.x = 40, e->touchpad_pinch.y = 30;
    gdk_event_set_device(e, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
    gdk_event_put(e);
    gdk_event_free(e);
  };
  auto swipe = [&](GdkTouchpadGesturePhase phase, double dx) {
    GdkEvent* e = gdk_event_new(GDK_TOUCHPAD_SWIPE);
    e->touchpad_swipe.window = GDK_WINDOW(g_object_ref(area));
    e->touchpad_swipe.phase = phase;
    e->touchpad_swipe.dx = dx;
    e->touchpad_swipe.x = 40, e->touchpad_swipe.y = 30;
    gdk_event_set_device(e, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
    gdk_event_put(e);
    gdk_event_free(e);
  };
  pinch(GDK_TOUCHPAD_GESTURE_PHASE_BEGIN, 1);
  pinch(GDK_TOUCHPAD_GESTURE_PHASE_UPDATE, 1.5);
  pinch(GDK_TOUCHPAD_GESTURE_PHASE_UPDATE, 1.2);
  pinch(GDK_TOUCHPAD_GESTURE_PHASE_END, 1.2);
  pumpFor(100);
  auto zoom = of({Kind::Magnify});
  ASSERT_EQ(zoom.size(), 2u);
  EXPECT_DOUBLE_EQ(zoom[0].Scale, 1.5);
  EXPECT_NEAR(zoom[1].Scale, 0.8, 1e-12) << "each event carries the change since the last";
  EXPECT_EQ(zoom[0].X, 40);
  EXPECT_EQ(zoom[0].Y, 30);
  // Fingers to the left: back; to the right: forward; hardly moved: none.
  struct Case {
    double dx;
    rp::Key key;
  } cases[] = {{-30, rp::keys::Back}, {40, rp::keys::Forward}, {0.5, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dx);
    p.rec.surfaceEvents.clear();
    swipe(GDK_TOUCHPAD_GESTURE_PHASE_BEGIN, 0);
    swipe(GDK_TOUCHPAD_GESTURE_PHASE_UPDATE, c.dx / 2);
    swipe(GDK_TOUCHPAD_GESTURE_PHASE_UPDATE, c.dx / 2);
    swipe(GDK_TOUCHPAD_GESTURE_PHASE_END, 0);
    pumpFor(100);
    auto keys = of({Kind::KeyDown, Kind::KeyUp});
    if (c.key == 0) {
      EXPECT_TRUE(keys.empty());
      continue;
    }
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].Kind, Kind::KeyDown);
    EXPECT_EQ(keys[1].Kind, Kind::KeyUp);
    EXPECT_EQ(keys[0].Key, c.key);
    EXPECT_EQ(keys[1].Key, c.key);
  }
}

// A key released with Command (the Ctrl key) held is heard once.
TEST_F(InputOnX, ACommandKeyUpIsHeardOnce) {
  xdo("keydown ctrl key a keyup ctrl");
  auto ups = of({Kind::KeyUp});
  ASSERT_EQ(ups.size(), 1u);
  EXPECT_EQ(ups[0].Key, rp::keys::A);
  EXPECT_TRUE(ups[0].Mods & rp::ModCommand);
}

}  // namespace
}  // namespace ruvo::darwin
