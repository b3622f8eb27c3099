/*
 * Exercises native windows from the outside: tests open them through a test backend, change
 * effects, colours or the application's appearance, then read back what the window, its views and
 * its layer report. The effect views belong to classes registered here, whose setters write into
 * one shared map keyed by view. That map, the screen list and the appearance are shared state, so
 * the tests that change them put them back. Registered classes stay, and whether the glass class
 * exists decides which kind of view a glass name yields.
 */
#include "ruvo/internal/darwin/window.h"

#include <gtest/gtest.h>

#include <limits>

#include "compat/appkit/appkit.h"

namespace ruvo::darwin {
namespace {

// AppKit measures y upward from the bottom of the primary screen, while the wanted rectangles
// measure it downward from the top, so y becomes height - y - h. The second row gives 900 - 800 -
// 50 = 50.
TEST(Window, RectFromMacFlipsAroundThePrimaryScreen) {
  load();
  // Without screens the height has to be 0. With two, the first one counts: 900, not the taller
  // 1080 of the second.
  compat::appkit::SetScreens({});
  EXPECT_EQ(primaryScreenHeight(), 0.0);
  compat::appkit::SetScreens({{0, 0, 1440, 900}, {1440, 100, 1920, 1080}});
  EXPECT_EQ(primaryScreenHeight(), 900.0);
  // The last row covers doubles that a plain cast to an integer leaves undefined: NaN has to
  // become 0 and 1e300 has to stop at INT64_MAX.
  struct Case {
    double x, y, w, h;
    platform::Rect want;
  } cases[] = {
      {0, 0, 1440, 900, {0, 0, 1440, 900}},
      {10, 800, 200, 50, {10, 50, 200, 50}},  // near the top in AppKit is near y=0 here
      {0.5, 99.5, 10.5, 0.5, {1, 800, 11, 1}},    // halves round away from zero
      {-0.5, 0, 1, 1, {-1, 899, 1, 1}},
      {1440, 100, 1920, 1080, {1440, -280, 1920, 1080}},  // a second screen above the primary
      {std::numeric_limits<double>::quiet_NaN(), 0, 1e300, 1, {0, 899, INT64_MAX, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.w << "x" << c.h);
    EXPECT_EQ(rectFromMac(c.x, c.y, c.w, c.h), c.want);
  }
  // The list set through SetScreens outlasts this test, so it is emptied for the tests that
  // follow.
  compat::appkit::SetScreens({});
}

}  // namespace
}  // namespace ruvo::darwin

#include <map>

#include "compat/objc/runtime.h"
#include "ruvo/internal/darwin/app.h"
#include "ruvo/internal/darwin/surface.h"
#include "testing/darwin/backend.h"

namespace ruvo::darwin {
namespace {

namespace rp = ruvo::platform;

// Recording effect-view classes: what the window sends them.
struct EffectState {
  // A field still at -1 means its setter was not called, which keeps a recorded 0 distinct from no
  // message.
  int64_t material = -1, blending = -1, state = -1, style = -1;
  double radius = -1;
  id tint = nullptr;
};
std::map<id, EffectState>& effectStates() {
  static std::map<id, EffectState> m;
  return m;
}
void fxMaterial(id self, SEL, int64_t v) { effectStates()[self].material = v; }
void fxBlending(id self, SEL, int64_t v) { effectStates()[self].blending = v; }
void fxState(id self, SEL, int64_t v) { effectStates()[self].state = v; }
void fxStyle(id self, SEL, int64_t v) { effectStates()[self].style = v; }
void fxRadius(id self, SEL, double v) { effectStates()[self].radius = v; }
// The view holds its tint as AppKit's does: the colour it replaces is let go.
void fxTint(id self, SEL, id c) {
  // Retain comes before release because both may be the same colour: released first, it could lose
  // its last reference and be freed before the retain.
  id& held = effectStates()[self].tint;
  retain(c);
  release(held);
  held = c;
}

// Class names are process-wide and SetUp runs for each test, so a name that is already registered
// is left alone. One method table serves both the visual effect view and the glass view.
void defineEffectClass(const char* name) {
  if (hasClass(name)) return;
  classDef(name, "NSView", {},
           {method("setMaterial:", fxMaterial), method("setBlendingMode:", fxBlending), method("setState:", fxState),
            method("setStyle:", fxStyle), method("setCornerRadius:", fxRadius), method("setTintColor:", fxTint)});
}

class Effects : public ::testing::Test {
 protected:
  void SetUp() override {
    // Init returns an error that tests true when set. A fatal failure in SetUp keeps the test body
    // from running without a backend.
    ASSERT_FALSE(b.Init(&app, {}));
    defineEffectClass("NSVisualEffectView");
  }
  void TearDown() override {
    // Windows close first, so whatever their views still receive is recorded before the map is
    // emptied. The tints that fxTint retained are released before their entries go, and clearing
    // keeps a later view at a reused address from inheriting old values.
    for (auto& w : windows) w->Close();
    send(b.app, "setAppearance:", nullptr);
    for (auto& [fx, st] : effectStates()) release(st.tint);
    effectStates().clear();
  }
  // The size is fixed at 300 by 200 whatever the caller passes. The shared pointer kept in windows
  // is what keeps the returned reference valid until the fixture is destroyed.
  window& open(rp::WindowOptions o) {
    o.Width = 300, o.Height = 200;
    auto r = b.NewWindow(o, &handler);
    EXPECT_TRUE(r.ok());
    windows.push_back(*r);
    return *nativeWindow(r->get());
  }
  // The ids are handed out without a retain, so use them only while the window's view still holds
  // those subviews.
  std::vector<id> subviews(window& w) {
    std::vector<id> out;
    withPool([&] { out = arrayItems(sendID(w.view, "subviews")); });
    return out;
  }
  static std::string className(id o) { return o ? class_getName(object_getClass(o)) : ""; }
  // Real components lie between 0 and 1 here, so -1 can stand for no colour and a test can tell
  // that from black or fully transparent.
  static std::array<double, 4> rgba(id color) {
    std::array<double, 4> c{-1, -1, -1, -1};
    if (color) send(color, "getRed:green:blue:alpha:", &c[0], &c[1], &c[2], &c[3]);
    return c;
  }
  // The content layer's background as a colour (all -1 for none).
  std::array<double, 4> layerBackground(window& w) {
    std::array<double, 4> c{-1, -1, -1, -1};
    // The converted NSColor is autoreleased, so its components are read before the pool drains.
    withPool([&] {
      id cg = sendID(sendID(w.view, "layer"), "backgroundColor");
      if (cg) c = rgba(sendID(reinterpret_cast<id>(objcClass("NSColor")), "colorWithCGColor:", cg));
    });
    return c;
  }
  // A null name sends nil, which removes the application's own appearance instead of choosing one.
  void setAppearance(const char* name) {
    withPool([&] {
      send(b.app, "setAppearance:",
           name ? sendID(reinterpret_cast<id>(objcClass("NSAppearance")), "appearanceNamed:", nsString(name)) : nullptr);
    });
  }
  // Members are destroyed in reverse order: the windows go first, while the backend, the handler
  // and the application handler they were opened with still exist.
  testkit::platform::DispatchHandler app{[] {}};
  testkit::platform::RecordingWindowHandler handler;
  testkit::darwin::Backend b;
  std::vector<std::shared_ptr<rp::Window>> windows;
};

// Follows one view through many names: a new name has to change the material of the existing view,
// not add or replace a view.
TEST_F(Effects, MaterialsAndTheirNames) {
  rp::WindowOptions o;
  o.BackgroundColor = rp::Color{10, 20, 30, 255};
  window& w = open(o);
  w.SetVibrancy("sidebar");
  ASSERT_EQ(subviews(w).size(), 1u);
  id fx = subviews(w)[0];
  EXPECT_EQ(className(fx), "NSVisualEffectView");
  EXPECT_EQ(effectStates()[fx].material, 7);
  EXPECT_EQ(effectStates()[fx].blending, 0);
  EXPECT_EQ(effectStates()[fx].state, 0);
  EXPECT_EQ(sendInt(fx, "autoresizingMask"), 18);
  EXPECT_EQ(sendTyped<NSRect>(fx, sel("frame")).Size.Width, 300);
  w.SetActiveAppearance(true);
  EXPECT_EQ(effectStates()[fx].state, 1) << "kept active";
  struct Case {
    const char* name;
    int64_t material;
  } cases[] = {{"glass", 6}, {"glass-clear", 13}, {"mica", 21}, {"acrylic", 13}, {"tooltip", 17}, {"under-page", 22}};
  // NSGlassEffectView is not registered yet when this test runs in file order, so the glass names
  // fall back to materials of the visual effect view.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    w.SetVibrancy(c.name);
    ASSERT_EQ(subviews(w).size(), 1u);
    EXPECT_EQ(subviews(w)[0], fx) << "a visual effect view stays one";
    EXPECT_EQ(effectStates()[fx].material, c.material);
  }
  EXPECT_TRUE(sendBool(w.win, "isOpaque")) << "a visual effect view leaves the backing alone";
  // An unknown name is reported on stderr and also removes the current effect, rather than leaving
  // the previous one showing.
  testing::internal::CaptureStderr();
  w.SetVibrancy("frosted");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ruvo: unknown vibrancy \"frosted\"\n");
  EXPECT_TRUE(subviews(w).empty());
  // The unknown name left no effect view, so one is put back to give the next call something to
  // remove.
  w.SetVibrancy("hud");
  testing::internal::CaptureStderr();
  w.SetVibrancy("");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(subviews(w).empty());
  EXPECT_EQ(rgba(sendID(w.win, "backgroundColor"))[0], 10 / 255.0);
  // A panel's effect is always active.
  rp::WindowOptions panel;
  panel.Panel = true;
  panel.Vibrancy = "menu";
  window& p = open(panel);
  ASSERT_EQ(subviews(p).size(), 1u);
  EXPECT_EQ(effectStates()[subviews(p)[0]].state, 1);
  EXPECT_EQ(effectStates()[subviews(p)[0]].material, 5);
}

// Rounded content without a colour shows the system background of the
// application's appearance, also after glass came and went.
TEST_F(Effects, RoundedContentFollowsTheAppearance) {
  rp::WindowOptions o;
  o.Frameless = true;
  o.CornerRadius = 12;
  window& w = open(o);
  EXPECT_FALSE(sendBool(w.win, "isOpaque"));
  EXPECT_EQ(rgba(sendID(w.win, "backgroundColor"))[3], 0) << "only the rounded layer paints";
  std::array<double, 4> light = layerBackground(w);
  EXPECT_EQ(light[3], 1);
  setAppearance("NSAppearanceNameDarkAqua");
  // Reading the layer again after the switch shows that the open window repaints by itself; no
  // call on the window comes between.
  std::array<double, 4> dark = layerBackground(w);
  EXPECT_LT(dark[0], light[0]);
  setAppearance("NSAppearanceNameAqua");
  EXPECT_EQ(layerBackground(w), light);
  // An explicit colour stays through appearance changes.
  w.SetBackgroundColor({0, 255, 0, 255});
  setAppearance("NSAppearanceNameDarkAqua");
  EXPECT_EQ(layerBackground(w), (std::array<double, 4>{0, 1, 0, 1}));
}

TEST_F(Effects, GlassClearsTheBackingAndGivesItBack) {
  // Registered before the window opens, so that "glass" now yields a real glass view instead of a
  // material.
  defineEffectClass("NSGlassEffectView");
  rp::WindowOptions o;
  o.BackgroundColor = rp::Color{10, 20, 30, 255};
  window& w = open(o);
  // Starting from a visual effect view makes the next call change the class of the view. The
  // single subview afterwards shows that the old one was taken out.
  w.SetVibrancy("sidebar");
  w.SetVibrancy("glass");
  ASSERT_EQ(subviews(w).size(), 1u);
  id fx = subviews(w)[0];
  EXPECT_EQ(className(fx), "NSGlassEffectView");
  EXPECT_EQ(effectStates()[fx].style, 0);
  EXPECT_FALSE(sendBool(w.win, "isOpaque"));
  EXPECT_EQ(rgba(sendID(w.win, "backgroundColor"))[3], 0);
  w.SetVibrancyTint(rp::Color{255, 0, 0, 255});
  EXPECT_EQ(rgba(effectStates()[fx].tint)[0], 1);
  w.SetVibrancy("glass-clear");
  EXPECT_EQ(effectStates()[fx].style, 1);
  // A colour set meanwhile is what comes back.
  w.SetBackgroundColor({200, 0, 0, 255});
  // The new colour is remembered but not shown: alpha stays 0 while glass is up, and red 200 / 255
  // appears once the sidebar effect replaces it.
  EXPECT_EQ(rgba(sendID(w.win, "backgroundColor"))[3], 0);
  w.SetVibrancy("sidebar");
  ASSERT_EQ(subviews(w).size(), 1u);
  EXPECT_EQ(className(subviews(w)[0]), "NSVisualEffectView");
  EXPECT_TRUE(sendBool(w.win, "isOpaque"));
  EXPECT_EQ(rgba(sendID(w.win, "backgroundColor"))[0], 200 / 255.0);
  // Rounded glass that had the system background gets it back for the
  // appearance of the moment.
  rp::WindowOptions r;
  r.Frameless = true;
  r.CornerRadius = 12;
  window& round = open(r);
  // Taken before the appearance turns dark, so that restoring a saved copy of this colour would
  // fail the last comparison.
  std::array<double, 4> light = layerBackground(round);
  round.SetVibrancy("glass");
  EXPECT_EQ(effectStates()[subviews(round)[0]].radius, 12);
  EXPECT_EQ(layerBackground(round)[0], -1) << "cleared for glass";
  setAppearance("NSAppearanceNameDarkAqua");
  EXPECT_EQ(layerBackground(round)[0], -1) << "stays clear while glass shows";
  round.SetVibrancy("");
  std::array<double, 4> now = layerBackground(round);
  EXPECT_LT(now[0], light[0]) << "the dark background, not the light one kept from before";
}

}  // namespace
}  // namespace ruvo::darwin

namespace ruvo::darwin {
namespace {

namespace rp = ruvo::platform;

// A closed window leaves no view pointing at it: a surface view that
// outlives the window (someone still holds it) answers no window.
TEST(WindowTeardown, ViewsThatOutliveTheWindowHaveNone) {
  testkit::platform::DispatchHandler app{[] {}};
  testkit::platform::RecordingWindowHandler h;
  testkit::darwin::Backend b;
  ASSERT_FALSE(b.Init(&app, {}));
  rp::WindowOptions o;
  o.Width = 200, o.Height = 100;
  o.Surface = true;
  auto r = b.NewWindow(o, &h);
  ASSERT_TRUE(r.ok());
  window* w = nativeWindow(r->get());
  // The extra retains keep both views alive past Close, so they can still be asked for their
  // window.
  id surfaceView = retain(dynamic_cast<surface*>((*r)->Surface())->view);
  id content = retain(w->view);
  ASSERT_EQ(sendID(surfaceView, "window"), w->win);
  (*r)->Close();
  // Reading w after Close is valid because r still holds the shared pointer to the window object.
  EXPECT_TRUE(w->closed);
  EXPECT_EQ(sendID(surfaceView, "window"), nullptr);
  EXPECT_EQ(sendID(content, "window"), nullptr);
  release(surfaceView);
  release(content);
}

}  // namespace
}  // namespace ruvo::darwin
