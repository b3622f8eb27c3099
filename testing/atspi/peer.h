// The user's side of a window test: the window runs in a child process of
// the test program (testkit::window::Child), this process finds its objects
// through AT-SPI by role and name and drives them with xdotool. A test
// fixture derives from WindowPeer (over ::testing::Test or
// ::testing::TestWithParam<T>), skips without Xvfb and, last in its SetUp,
// calls start. Links testing/atspi, testing/window and testing/display.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "testing/atspi/atspi.h"
#include "testing/window/child.h"
#include "testing/window/x11.h"

namespace testkit::atspi {

template <class Base = ::testing::Test>
class WindowPeer : public Base {
 protected:
  // Starts the child with --gtest_filter=test and the variables set, waits
  // until its window says "ready" and joins the accessibility bus; a fatal
  // failure when any of it fails.
  void start(const std::string& test, const std::vector<std::pair<std::string, std::string>>& env) {
    ASSERT_EQ(app.Start(test, env), "");
    ASSERT_TRUE(app.WaitLine("ready")) << "the window never started";
    ASSERT_TRUE(Init());
  }

  // The window's tree, for failure messages.
  std::string tree() { return Tree(app.Pid()); }

  // The extents of the first object with that name (and role), once it has
  // some; not found when it never had.
  Box find(const std::string& name, AtspiRole role = ATSPI_ROLE_INVALID) {
    Box b;
    app.Until([&] { return (b = Extents(First(app.Pid(), Named(name, role)).get())).found(); });
    return b;
  }
  // Whether such an object comes on the screen.
  bool shown(const std::string& name, AtspiRole role = ATSPI_ROLE_INVALID) { return find(name, role).found(); }
  // Whether such an object is on the screen now.
  bool has(const std::string& name, AtspiRole role = ATSPI_ROLE_INVALID) {
    return Extents(First(app.Pid(), Named(name, role)).get()).found();
  }
  // Whether such an object comes into the tree, on the screen or not.
  bool listed(const std::string& name, AtspiRole role = ATSPI_ROLE_INVALID) {
    return app.Until([&] { return First(app.Pid(), Named(name, role)).get() != nullptr; });
  }
  // Whether every such object leaves the tree.
  bool gone(const std::string& name, AtspiRole role = ATSPI_ROLE_INVALID) {
    return app.Until([&] { return First(app.Pid(), Named(name, role)).get() == nullptr; });
  }
  // How many such objects the tree has now.
  size_t count(const std::string& name, AtspiRole role = ATSPI_ROLE_INVALID) {
    return All(app.Pid(), Named(name, role)).size();
  }

  // Clicks the box's centre with the button; xdotool's error, empty when
  // it clicked.
  std::string click(const Box& b, int button = 1) {
    return window::Xdo("mousemove " + std::to_string(b.cx()) + " " + std::to_string(b.cy()) + " click " +
                       std::to_string(button));
  }
  // Clicks the object once it is on the screen; a fatal failure when it
  // never is or the click fails.
  void clickOn(const std::string& name, AtspiRole role = ATSPI_ROLE_INVALID, int button = 1) {
    Box b = find(name, role);
    ASSERT_TRUE(b.found()) << "no " << name << "\n" << tree();
    ASSERT_EQ(click(b, button), "");
  }

  // Saves the child's window as name.png when NADRO_SCREENSHOT_DIR is set.
  void shot(const std::string& name) { window::Screenshot(window::WindowOf(app.Pid()), name); }

  window::Child app;
};

}  // namespace testkit::atspi
