// A headless toolkit window for the kit's tests: its frame clock is the
// tester's base::FakeClock, pointer and key events go in as the platform sends them,
// and elements are found through the accessibility tree, by role and name.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "internal/kit/basic.h"
#include "ruvo/ui/headless.h"

namespace nadro::kit {

namespace platform = ruvo::platform;

// Each input helper sends its event and then settles, so a test reads a finished frame as soon as
// the call returns. The content callback captures `this`, so a Win has to stay at the address
// where it was built.
struct Win {
  std::function<void(Context&)> view = [](Context&) {};
  std::unique_ptr<ui::Tester> t;

  explicit Win(int w = 400, int h = 300, bool reduceMotion = false) {
    ui::Preferences prefs;
    prefs.ReduceMotion = reduceMotion;
    // The content is created once and looks up `view` on each build, which is why show() can swap
    // the interface without a new tester.
    auto content = ui::View([this](Context& c) { view(c); });
    t = ui::coreNewTesterWith(content->view, w, h, prefs, false);
    platform::SurfaceEvent e;
    e.Kind = platform::SurfaceEventKind::AccessibilityStarted;
    t->Event(e);
  }
  ui::headless& host() { return *t->h; }
  // Runs frames until nothing asks for another.
  void settle() { t->settle(); }
  void show(std::function<void(Context&)> v) {
    view = std::move(v);
    settle();
  }
  // Moves the clock without running a frame, so a test can let time pass and then send an event
  // before anything redraws.
  void advance(Duration d) { t->clock.Advance(d); }
  // Advances and runs the frames that asks for.
  void wait(Duration d) {
    advance(d);
    settle();
  }
  void resize(float w, float h) {
    host().w = w;
    host().h = h;
    settle();
  }

  void send(platform::SurfaceEvent e) {
    t->Event(e);
    settle();
  }
  void move(float x, float y) {
    platform::SurfaceEvent e;
    e.Kind = platform::SurfaceEventKind::PointerMove;
    e.X = x;
    e.Y = y;
    // Button 0 is a real button, press() sends it by default, so a plain move carries -1.
    e.Button = -1;
    send(e);
  }
  void leave() {
    platform::SurfaceEvent e;
    e.Kind = platform::SurfaceEventKind::PointerLeave;
    send(e);
  }
  // The pointer moves there first and a frame settles, so hover state is in place before the
  // button goes down.
  void press(float x, float y, int button = 0, ui::Modifiers mods = 0) {
    move(x, y);
    platform::SurfaceEvent e;
    e.Kind = platform::SurfaceEventKind::PointerPress;
    e.X = x;
    e.Y = y;
    e.Button = button;
    e.Clicks = 1;
    e.Mods = mods;
    send(e);
  }
  void release(float x, float y, int button = 0, ui::Modifiers mods = 0) {
    platform::SurfaceEvent e;
    e.Kind = platform::SurfaceEventKind::PointerRelease;
    e.X = x;
    e.Y = y;
    e.Button = button;
    e.Clicks = 1;
    e.Mods = mods;
    send(e);
  }
  void click(float x, float y, int button = 0, ui::Modifiers mods = 0) {
    press(x, y, button, mods);
    release(x, y, button, mods);
  }
  // The release reuses the same event, text included, and gets its own settled frames after those
  // of the key going down.
  void key(ui::KeyboardKey k, ui::Modifiers mods = 0, std::string text = "") {
    platform::SurfaceEvent e;
    e.Kind = platform::SurfaceEventKind::KeyDown;
    e.Key = k;
    e.Mods = mods;
    e.Text = text;
    send(e);
    e.Kind = platform::SurfaceEventKind::KeyUp;
    send(e);
  }
  void type(const std::string& text) {
    platform::SurfaceEvent e;
    e.Kind = platform::SurfaceEventKind::TextInsert;
    e.Text = text;
    send(e);
  }
  void blur() {
    platform::SurfaceEvent e;
    e.Kind = platform::SurfaceEventKind::Blur;
    send(e);
  }

  // The accessibility nodes of a role (and name, when given).
  std::vector<platform::AccessNode> nodes(ui::Role role, std::optional<std::string> name = std::nullopt) {
    std::vector<platform::AccessNode> out;
    if (!host().access) return out;
    // Roles are matched by number, the platform value being the ui value less 2, so both enums
    // must keep the same order.
    for (const auto& n : host().access->Nodes)
      if (n.Role == platform::AccessRole(uint8_t(role) - 2) && (!name || n.Label == *name)) out.push_back(n);
    return out;
  }
  std::optional<platform::AccessNode> node(ui::Role role, const std::string& name) {
    auto l = nodes(role, name);
    if (l.empty()) return std::nullopt;
    return l.front();
  }
  // Clicks the centre of the bounds: X 10 with W 40 gives 30. A failed ASSERT returns from this
  // helper only, and the calling test runs on.
  void clickNode(ui::Role role, const std::string& name) {
    auto n = node(role, name);
    ASSERT_TRUE(n) << "no node named " << name;
    click(float(n->Bounds.X + n->Bounds.W / 2), float(n->Bounds.Y + n->Bounds.H / 2));
  }
  void hoverNode(ui::Role role, const std::string& name) {
    auto n = node(role, name);
    ASSERT_TRUE(n) << "no node named " << name;
    move(float(n->Bounds.X + n->Bounds.W / 2), float(n->Bounds.Y + n->Bounds.H / 2));
  }
};

}  // namespace nadro::kit
