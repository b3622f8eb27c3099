// A view hosted by a framework window through the surface connection.
#include <gtest/gtest.h>

#include "ruvo/ui/window.h"
#include "ruvo/window_test_fixture.h"

namespace ruvo::ui {
namespace {

using WindowContentTest = ruvo::WindowFixture;

// Runs a view inside a framework window and follows the connection from creation to close. Host
// and callbacks exist as soon as the window is made, the queued work is drained before visibility
// is checked, and a surface event then has to produce frames before the page is captured.
TEST_F(WindowContentTest, AFrameworkWindowHostsAView) {
  runReady([&] {
    auto view = View([](Context& c) { Box(c).Size(20, 20).Background({9, 9, 9, 255}); });
    auto content = std::make_shared<WindowContent>(*view);
    ruvo::WindowOptions o;
    o.Content = content;
    ruvo::WindowPtr w = ruvo::NewWindow(o);
    ASSERT_TRUE(content->host());
    surface::Conn* conn = w->conn();
    ASSERT_NE(conn, nullptr);
    EXPECT_TRUE(conn->Event && conn->Changed && conn->Capture && conn->Detach);
    auto& s = *rec(0).surface;
    EXPECT_GE(s.frameRequests, 1);  // the toolkit asked for its first frame
    drain();
    EXPECT_TRUE(rec(0).IsVisible());
    rec(0).handler->SurfaceEvent(platform::SurfaceEvent{});
    EXPECT_FALSE(s.frames.empty());
    auto png = w->CapturePage();
    ASSERT_TRUE(png.ok()) << png.error().Message();
    ASSERT_GE(png->size(), 8u);
    // A PNG file opens with an eight-byte signature whose second to fourth bytes spell the name.
    EXPECT_EQ(std::string(png->begin() + 1, png->begin() + 4), "PNG");
    w->Close();
    EXPECT_EQ(w->conn(), nullptr);
  });
}

}  // namespace
}  // namespace ruvo::ui
