#include "internal/platform/glass/glass.h"

#include <gtest/gtest.h>

#include <map>

#include "compat/objc/dl.h"
#include "compat/objc/runtime.h"
#include "ruvo/internal/darwin/loader.h"
#include "ruvo/internal/darwin/objc.h"

namespace nadro::platform::glass {
namespace {

namespace dw = ruvo::darwin;

// Recording window and effect-view classes: what apply sends them.
struct WindowState {
  // Starts as true, so a false seen later must have come from setOpaque:.
  bool opaque = true;
  id appearance = nullptr;
  id background = nullptr;
  id content = nullptr;
};
std::map<id, WindowState>& windows() {
  static std::map<id, WindowState> m;
  return m;
}
struct ViewState {
  // -1 means the setter was not sent, which tells a skipped call from one that passed 0.
  int64_t material = -1, blending = -1, state = -1, style = -1;
};
std::map<id, ViewState>& effects() {
  static std::map<id, ViewState> m;
  return m;
}
// Up in effectInit, down in effectDealloc: a view that is leaked leaves it too high.
int liveEffects = 0;

void setOpaque(id self, SEL, bool on) { windows()[self].opaque = on; }
// The window holds what it is given, as a real one does, and lets go of what
// it held before.
void hold(id& slot, id value) {
  // Retain comes before release: if value is already in the slot and the slot has the last
  // reference, the other order would free it before it is stored again.
  dw::retain(value);
  dw::release(slot);
  slot = value;
}
void setAppearance(id self, SEL, id a) { hold(windows()[self].appearance, a); }
void setBackgroundColor(id self, SEL, id c) { hold(windows()[self].background, c); }
id contentView(id self, SEL) { return windows()[self].content; }
void setMaterial(id self, SEL, int64_t v) { effects()[self].material = v; }
void setBlendingMode(id self, SEL, int64_t v) { effects()[self].blending = v; }
void setState(id self, SEL, int64_t v) { effects()[self].state = v; }
void setStyle(id self, SEL, int64_t v) { effects()[self].style = v; }
// Counts the view, then calls NSView's own initWithFrame: by function pointer, which stands in for
// a super call. Without it the frame would not be set.
id effectInit(id self, SEL s, dw::NSRect frame) {
  liveEffects++;
  IMP up = class_getMethodImplementation(objc_getClass("NSView"), s);
  return reinterpret_cast<id (*)(id, SEL, dw::NSRect)>(up)(self, s, frame);
}
void effectDealloc(id self, SEL s) {
  liveEffects--;
  // Drops the record with the view, so a later view at the same address starts from -1 again.
  // NSView's dealloc comes last because self is gone after it.
  effects().erase(self);
  IMP up = class_getMethodImplementation(objc_getClass("NSView"), s);
  reinterpret_cast<void (*)(id, SEL)>(up)(self, s);
}

// Registered by address as AppKit's version symbol, so it has to outlive each lookup; hence a
// global.
double version = 2299;

class Glass : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dw::load();
    dw::classDef("GlassTestWindow", "NSObject", {},
                 {dw::method("setOpaque:", setOpaque), dw::method("setAppearance:", setAppearance),
                  dw::method("setBackgroundColor:", setBackgroundColor), dw::method("contentView", contentView)});
    // Both classes get the same recorders, so a setter sent to the wrong kind of view is recorded
    // instead of failing as an unknown selector.
    for (const char* name : {"NSVisualEffectView", "NSGlassEffectView"})
      dw::classDef(name, "NSView", {},
                   {dw::method("setMaterial:", setMaterial), dw::method("setBlendingMode:", setBlendingMode),
                    dw::method("setState:", setState), dw::method("setStyle:", setStyle),
                    dw::MethodDef{dw::sel("initWithFrame:"), reinterpret_cast<void (*)()>(effectInit),
                                  "@48@0:8{CGRect={CGPoint=dd}{CGSize=dd}}16"},
                    dw::method("dealloc", effectDealloc)});
    setVersion(2299);
  }
  static void setVersion(double v) {
    version = v;
    compat::objc::RegisterSymbol("/System/Library/Frameworks/AppKit.framework/AppKit", "NSAppKitVersionNumber",
                                 &version);
  }
  void SetUp() override {
    // Undoes the version left by an earlier test; the table test ends on 2684.9.
    setVersion(2299);
    win = dw::alloc("GlassTestWindow");
    content = dw::sendTyped<id, dw::NSRect>(dw::sendID(cls("NSView"), "alloc"), dw::sel("initWithFrame:"),
                                            dw::NSRect{{0, 0}, {400, 300}});
    windows()[win].content = content;
  }
  void TearDown() override {
    // Turning glass off first removes the view and its map entry while the window and content are
    // still alive. After that the fixture drops its own references, and the window goes last
    // because its address is the key.
    apply(win, false, "", false);
    dw::release(content);
    hold(windows()[win].appearance, nullptr);
    hold(windows()[win].background, nullptr);
    windows().erase(win);
    dw::release(win);
  }
  static id cls(const char* n) { return reinterpret_cast<id>(dw::objcClass(n)); }
  // Lists the content's subviews from back to front, so index 0 is the lowest one.
  std::vector<id> subviews() {
    std::vector<id> out;
    dw::withPool([&] { out = dw::arrayItems(dw::sendID(content, "subviews")); });
    return out;
  }
  std::string appearanceName() {
    id a = windows()[win].appearance;
    std::string n;
    if (a) dw::withPool([&] { n = dw::stringFromNS(dw::sendID(a, "name")); });
    return n;
  }
  id win = nullptr, content = nullptr;
};

TEST_F(Glass, OnTwiceLeavesOneVisualEffectViewBehindTheContent) {
  id other = dw::sendTyped<id, dw::NSRect>(dw::sendID(cls("NSView"), "alloc"), dw::sel("initWithFrame:"),
                                           dw::NSRect{{0, 0}, {10, 10}});
  dw::send(content, "addSubview:", other);
  EXPECT_EQ(apply(win, true, "regular", false), "vibrancy");
  // The second call has to remove the first view: two subviews and one live effect view are
  // expected below, not three and two.
  EXPECT_EQ(apply(win, true, "clear", true), "vibrancy") << "no glass view class: the style does not matter";
  std::vector<id> views = subviews();
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(views[1], other) << "the blur view lies below every other subview";
  const ViewState& v = effects()[views[0]];
  EXPECT_EQ(v.material, 7);
  EXPECT_EQ(v.blending, 0);
  EXPECT_EQ(v.state, 0);
  EXPECT_EQ(v.style, -1);
  EXPECT_EQ(dw::sendInt(views[0], "autoresizingMask"), 18);
  dw::NSRect f = dw::sendTyped<dw::NSRect>(views[0], dw::sel("frame"));
  // 400 by 300 is the content's size from SetUp, which apply copies from bounds into the frame.
  EXPECT_EQ(f.Size.Width, 400);
  EXPECT_EQ(f.Size.Height, 300);
  EXPECT_EQ(liveEffects, 1);
  EXPECT_FALSE(windows()[win].opaque);
  EXPECT_EQ(appearanceName(), "NSAppearanceNameDarkAqua");
  // All start at 1, so an alpha of 0 can only have been written by the colour.
  double r = 1, g = 1, b = 1, a = 1;
  dw::send(windows()[win].background, "getRed:green:blue:alpha:", &r, &g, &b, &a);
  EXPECT_EQ(a, 0) << "the background is clear";
  // Off: the view goes, the window is opaque and follows the system.
  EXPECT_EQ(apply(win, false, "regular", false), "");
  EXPECT_EQ(subviews().size(), 1u);
  EXPECT_EQ(liveEffects, 0);
  EXPECT_TRUE(windows()[win].opaque);
  EXPECT_EQ(windows()[win].appearance, nullptr);
  // Gives back the test's reference from alloc; the content still holds the view.
  dw::release(other);
}

TEST_F(Glass, TheGlassViewOnlyFromVersion2685) {
  // Both effect classes exist here, so the version alone decides: 2685 gives the glass view and
  // 2684.9 does not. "frosted" is no known style and gets 16, the same as "sidebar". In the
  // vibrancy case the style stays -1, since setStyle: is not sent.
  struct Case {
    double version;
    const char* style;
    std::string want;
    int64_t styleNumber;
  } cases[] = {
      {2685, "regular", "liquid", 0}, {2685, "clear", "liquid", 1},   {2700, "sidebar", "liquid", 16},
      {2685, "frosted", "liquid", 16}, {2684.9, "clear", "vibrancy", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.version << " " << c.style);
    setVersion(c.version);
    EXPECT_EQ(appKitVersion(), c.version);
    EXPECT_EQ(apply(win, true, c.style, false), c.want);
    std::vector<id> views = subviews();
    // Still one view on each round, because apply replaces the view of the round before.
    ASSERT_EQ(views.size(), 1u);
    EXPECT_STREQ(class_getName(object_getClass(views[0])),
                 c.want == "liquid" ? "NSGlassEffectView" : "NSVisualEffectView");
    EXPECT_EQ(effects()[views[0]].style, c.styleNumber);
    EXPECT_EQ(appearanceName(), "NSAppearanceNameAqua");
  }
}

TEST_F(Glass, WithoutAWindowOrContentNothingIsPut) {
  // A null window returns before the probe or the lock is reached.
  EXPECT_EQ(apply(nullptr, true, "regular", false), "");
  windows()[win].content = nullptr;
  EXPECT_EQ(apply(win, true, "regular", false), "");
  EXPECT_FALSE(windows()[win].opaque) << "the window is made see-through before the content is looked for";
  EXPECT_EQ(liveEffects, 0);
  windows()[win].content = content;
}

// The entry of a closed window goes with it: its view is not kept alive,
// and a later window at the same address does not inherit it.
TEST_F(Glass, AClosedWindowsViewIsReleased) {
  // This apply must come before the notification, since the observer is registered by the probe
  // that the first apply runs.
  EXPECT_EQ(apply(win, true, "regular", false), "vibrancy");
  EXPECT_EQ(liveEffects, 1);
  dw::withPool([&] {
    id center = dw::sendID(cls("NSNotificationCenter"), "defaultCenter");
    // Posted by hand, as GlassTestWindow is a plain NSObject and does not announce its closing.
    // The window is the notification's object, which is the key the observer looks up.
    dw::send(center, "postNotificationName:object:", dw::nsString("NSWindowWillCloseNotification"), win);
  });
  dw::release(content);  // the window goes, with its content
  content = dw::sendTyped<id, dw::NSRect>(dw::sendID(cls("NSView"), "alloc"), dw::sel("initWithFrame:"),
                                          dw::NSRect{{0, 0}, {400, 300}});
  EXPECT_EQ(liveEffects, 0) << "the closed window's view was kept";
  // The same address again: nothing of the old window is touched.
  windows()[win].content = content;
  // A leftover entry would make apply send removeFromSuperview to a view that is already freed.
  EXPECT_EQ(apply(win, true, "regular", false), "vibrancy");
  EXPECT_EQ(liveEffects, 1);
  EXPECT_EQ(subviews().size(), 1u);
}

}  // namespace
}  // namespace nadro::platform::glass
