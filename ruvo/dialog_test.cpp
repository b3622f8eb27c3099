/*
 * Runs the dialog module against a recording back end, where panels stay pending until the test
 * calls their callbacks. The fixture makes its application the current one, because Dialog finds
 * it that way. The panel test covers a call from another thread, one from the main thread and
 * calls after the run; the cookie test needs no application at all.
 */
#include "ruvo/dialog.h"

#include <gtest/gtest.h>

#include <thread>

#include "ruvo/application.h"
#include "testing/platform/recording.h"

namespace ruvo {
namespace {

class DialogTest : public ::testing::Test {
 protected:
  DialogTest() {
    AppServices s;
    // Ends the back end's run instead of the process, so that Run returns to the test.
    s.exitProcess = [this](int) { be.EndRun(); };
    app = std::make_unique<Application>(loop, clock, std::move(s));
    setCurrentApp(app.get());
  }
  // Clears the current application before the members are destroyed, so the global never points to
  // a dead one.
  ~DialogTest() override { setCurrentApp(nullptr); }

  // Declared first, so destroyed last: the loop refers to it and the application to the loop.
  testkit::platform::RecordingBackend be;
  MainLoop loop{[this]() -> platform::Backend& { return be; }};
  base::FakeClock clock;
  std::unique_ptr<Application> app;
};

TEST_F(DialogTest, OpenPanelsAndTheirAnswers) {
  base::Result<std::vector<std::string>> fromThread = base::Error::New("unset");
  std::thread t;
  app->WhenReady([&] {
    // Open blocks its thread until answered, so this thread has to turn the loop until the panel
    // is pending.
    t = std::thread([&] { fromThread = Dialog.Open({.Title = "pick", .Directory = true}); });
    while (be.services().pendingOpenDialogs.empty()) be.Step();
    be.services().pendingOpenDialogs[0]({"/a"}, {});
    // From the main thread: posted too, answered while the loop turns.
    // Answers the second panel right after the step that shows it: this
    // task re-posts itself behind that step.
    loop.post([&] {
      loop.post([&] {
        std::function<void(std::vector<std::string>, base::Error)> done;
        {
          std::lock_guard lock(be.services().mu);
          // The answered first panel stays in the list, so the second has index 1 and the size is
          // 2.
          ASSERT_EQ(be.services().pendingOpenDialogs.size(), 2u);
          done = be.services().pendingOpenDialogs[1];
        }
        // Called after the lock's scope ends, so the answer is not delivered with the back end's
        // mutex held.
        done({}, base::Error::New("cancelled"));
      });
    });
    auto r = Dialog.Open({.Title = "files"});
    EXPECT_EQ(r.error().Message(), "cancelled");
    app->Quit();
  });
  ASSERT_FALSE(app->Run());
  // fromThread is written on t, so it may be read only after the join.
  t.join();
  ASSERT_TRUE(fromThread.ok());
  EXPECT_EQ(*fromThread, std::vector<std::string>{"/a"});
  ASSERT_EQ(be.services().openDialogs.size(), 2u);
  EXPECT_TRUE(be.services().openDialogs[0].OpenDirectories);
  EXPECT_FALSE(be.services().openDialogs[0].OpenFiles);
  EXPECT_TRUE(be.services().openDialogs[1].OpenFiles);
  EXPECT_FALSE(be.services().openDialogs[1].OpenDirectories);
  // After the application finished.
  EXPECT_EQ(Dialog.Open({}).error().Message(), "ruvo: the event loop has stopped");
  // The application has run, so needsApp lets the call through and the refused post gives the
  // error.
  EXPECT_EQ(Dialog.Save({}).error().Message(), "ruvo: the event loop has stopped");
}

TEST_F(DialogTest, BeforeRunOnTheMainThreadStops) {
  try {
    (void)Dialog.Save({});
    // Reached only when Save returns; needsApp should throw before a panel is posted.
    FAIL();
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(),
                 "ruvo: Dialog.Save called before App.Run; call it once the application is ready "
                 "(App.WhenReady)");
  }
}

TEST(Cookies, ModuleOfNoSession) {
  CookiesModule m;
  const std::string msg =
      "ruvo: cookies: a CookiesModule of no session; use ruvo.Cookies or Session.Cookies";
  EXPECT_EQ(m.List({}).error().Message(), msg);
  EXPECT_EQ(m.Set({}).Message(), msg);
  EXPECT_EQ(m.Delete({}).Message(), msg);
  EXPECT_EQ(m.Clear().Message(), msg);

  auto calls = std::make_shared<CookieCalls>();
  std::string seen;
  calls->set = [&](const CookiesModule&, const Cookie& c) {
    seen = c.Name;
    return base::Error();
  };
  // A null session is enough here, since only the function table decides whether Set goes through.
  CookiesModule with(nullptr, calls);
  // A default Error converts to false, meaning success.
  EXPECT_FALSE(with.Set({.Name = "sid"}));
  EXPECT_EQ(seen, "sid");
}

}  // namespace
}  // namespace ruvo
