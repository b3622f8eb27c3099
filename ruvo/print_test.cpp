// Printing pages over the recording back end: the windows that cannot print
// and the errors that pass through unchanged.
#include <gtest/gtest.h>

#include "ruvo/page.h"
#include "ruvo/window_test_fixture.h"

namespace ruvo {
namespace {

class PrintTest : public WindowFixture {};

TEST_F(PrintTest, WindowsThatCannotPrint) {
  runOff([&] {
    WindowOptions o;
    o.Content = std::make_shared<FakeContent>();
    WindowPtr content = NewWindow(o);
    EXPECT_EQ(Page(content).PrintToPDF({}).error().Message(), "ruvo: the window shows Content, not a web page");

    WindowPtr closed = NewWindow({});
    closed->Destroy();
    EXPECT_EQ(Page(closed).PrintToPDF({}).error().Message(), "ruvo: window has been destroyed");

    // The back end's own failure comes back as it is, unrepaired.
    WindowPtr page = NewWindow({});
    auto r = Page(page).PrintToPDF({});
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(base::Is(r.error(), platform::ErrUnsupported())) << r.error().Message();
    content->Destroy();
    page->Destroy();
  });
}

TEST_F(PrintTest, AStoppedLoopEndsTheWait) {
  WindowPtr page;
  runReady([&] { page = NewWindow({}); });
  loop.shutdown();
  // The queue refuses the request, so no result could ever come.
  std::string got;
  std::thread t([&] { got = Page(page).PrintToPDF({}).error().Message(); });
  t.join();
  EXPECT_EQ(got, "ruvo: the event loop has stopped");
}

}  // namespace
}  // namespace ruvo
