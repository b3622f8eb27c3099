/*
 * Drives Application through start, readiness, quit, relaunch and naming against a recording back
 * end and a fake clock, without real windows or a real exit. The fixture passes Application a set
 * of callbacks that append to one shared log, so many tests check behaviour by the order of its
 * entries. Run holds the test's thread until the loop ends, so work is queued beforehand through
 * WhenReady, onLoop or listeners, and results are checked after it returns. A test in which no
 * quit reaches the back end has to call EndRun itself, or Run would not return.
 */
#include "ruvo/application.h"

#include <gtest/gtest.h>

#include <thread>

#include "testing/platform/recording.h"

namespace ruvo {
namespace {

using namespace std::chrono_literals;

// Live menus belong to the menu layer; here a menu is only an identity that
// the snapshot hook turns into a platform menu.
std::shared_ptr<Menu> fakeMenu(int id) {
  // The aliasing constructor shares ownership of the int while exposing its address as a Menu
  // pointer. The pointer must not be used as a real Menu; only menuID may look behind it.
  auto owner = std::make_shared<int>(id);
  return std::shared_ptr<Menu>(owner, reinterpret_cast<Menu*>(owner.get()));
}
// Valid only for a non-null pointer made by fakeMenu, since it casts back to the int stored there:
// menuID(fakeMenu(7)) is 7.
int menuID(const std::shared_ptr<Menu>& m) { return *reinterpret_cast<int*>(m.get()); }

// Mimics a window's close protocol: close fires the event, stops if it was prevented, and
// otherwise destroys. Both steps write to the log, so a test can tell a refused close from a
// finished one.
class FakeWindow : public AppWindow {
 public:
  FakeWindow(std::string name, std::vector<std::string>& log) : name(std::move(name)), log(log) {}
  ruvo::Window* window() override { return nullptr; }
  bool close() override {
    // Closing again succeeds without a second event or log entry.
    if (destroyed) return true;
    CloseEvent e;
    fireClose(e);
    if (e.DefaultPrevented()) return false;
    destroy();
    return true;
  }
  bool hasNative() override { return !destroyed; }
  void fireClose(CloseEvent& e) override {
    log.push_back("close-event:" + name);
    if (veto) e.PreventDefault();
  }
  // Does not look at veto, so a caller that goes straight to destroy gets rid of a window that
  // refused to close.
  void destroy() override {
    destroyed = true;
    log.push_back("destroyed:" + name);
  }

  std::string name;
  // Refers to the fixture's log, which must outlive the window. The fixture declares log before
  // windows, so the windows list is torn down first.
  std::vector<std::string>& log;
  bool veto = false;
  bool destroyed = false;
};

class AppTest : public ::testing::Test {
 protected:
  AppTest() {
    AppServices s;
    // Offers only windows that still exist. A second quit attempt therefore does not ask a window
    // that the first attempt already destroyed.
    s.windows = [this] {
      std::vector<std::shared_ptr<AppWindow>> out;
      for (auto& w : windows)
        if (!w->destroyed) out.push_back(w);
      return out;
    };
    // Carries the fake menu's number into a one-item platform menu, so tests can recognise an
    // installed menu by Items[0]->ID. It reads through menuID and so cannot take a null menu.
    s.snapshotMenu = [](const std::shared_ptr<Menu>& m) {
      auto snap = std::make_shared<platform::Menu>();
      auto item = std::make_shared<platform::MenuItem>();
      item->ID = menuID(m);
      snap->Items.push_back(item);
      return std::shared_ptr<const platform::Menu>(snap);
    };
    s.defaultMenu = [this] {
      log.push_back("default-menu");
      return fakeMenu(999);
    };
    s.flushClipboard = [this] { log.push_back("flush-clipboard"); };
    s.closeClipboard = [this] { log.push_back("close-clipboard"); };
    s.stopFileWatches = [this] { log.push_back("stop-watches"); };
    s.saveWindowStates = [this] { log.push_back("save-states"); };
    // Each argument is followed by a comma, the last one too: {"--x", "y"} is logged as
    // "relaunch:--x,y,".
    s.relaunchNow = [this](const std::vector<std::string>& args) {
      std::string a = "relaunch:";
      for (auto& x : args) a += x + ",";
      log.push_back(a);
    };
    // Records the code and ends the loop instead of the process, which lets Run return and the
    // test go on checking.
    s.exitProcess = [this](int code) {
      exitCode = code;
      be.EndRun();
    };
    app = std::make_unique<Application>(loop, clock, std::move(s));
    // These listeners are registered before those of any test, so their log entry is already there
    // when a test's own onQuitCanceled listener runs.
    app->onQuit.add([this] { log.push_back("quit"); });
    app->onQuitCanceled.add([this] { log.push_back("quit-canceled"); });
  }

  std::shared_ptr<FakeWindow> addWindow(const std::string& name) {
    auto w = std::make_shared<FakeWindow>(name, log);
    windows.push_back(w);
    return w;
  }

  // Lets a test act on the main thread at the loop's next turn.
  void onLoop(std::function<void()> f) { be.Inject(std::move(f)); }

  int count(const std::string& entry) const {
    return static_cast<int>(std::count(log.begin(), log.end(), entry));
  }

  testkit::platform::RecordingBackend be;
  MainLoop loop{[this]() -> platform::Backend& { return be; }};
  base::FakeClock clock;
  std::vector<std::string> log;
  std::vector<std::shared_ptr<FakeWindow>> windows;
  std::optional<int> exitCode;
  // Declared last so that it is destroyed first, while the back end, loop, clock and log that its
  // callbacks use still exist.
  std::unique_ptr<Application> app;
};

TEST_F(AppTest, RunRefusesAnotherThreadAndASecondCall) {
  base::Error err;
  std::thread([&] { err = app->Run(); }).join();
  ASSERT_TRUE(err);
  // Finding the text at position 0 makes this a prefix check; the rest of the message may vary.
  EXPECT_EQ(err.Message().rfind("ruvo: App.Run must be called from the main", 0), 0u) << err.Message();
  EXPECT_FALSE(be.running());

  // The call refused on the other thread did not use up the single run, since this one gets as far
  // as the back end's init. A run that fails there does count, so the third call is refused.
  be.initErr = base::Error::New("init failed");
  err = app->Run();
  EXPECT_EQ(err, be.initErr);  // unchanged
  EXPECT_FALSE(app->initialized());
  err = app->Run();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "ruvo: App.Run called twice");
}

TEST_F(AppTest, ReadinessRunsQueuedWorkInOrderAfterReadyListeners) {
  app->OnReady([&] { log.push_back("on-ready"); });
  app->WhenReady([&] { log.push_back("when-ready-1"); });
  app->WhenReady([&] {
    log.push_back("when-ready-2");
    EXPECT_TRUE(app->IsReady());
    // Work added from inside a callback is queued behind it: "after-late-call" is logged first,
    // then "when-ready-late".
    app->WhenReady([&] {
      log.push_back("when-ready-late");
      app->Quit();
    });
    log.push_back("after-late-call");  // never inside the call, even on the main thread
  });
  EXPECT_FALSE(app->IsReady());
  ASSERT_FALSE(app->Run());
  // The whole order matters here: the default menu is fetched before the ready listeners run, and
  // "quit" comes only after the clipboard, file watches and window states are dealt with.
  EXPECT_EQ(log, (std::vector<std::string>{"default-menu", "on-ready", "when-ready-1",
                                           "when-ready-2", "after-late-call", "when-ready-late",
                                           "flush-clipboard", "stop-watches", "close-clipboard",
                                           "save-states", "quit"}));
  ASSERT_EQ(be.applicationMenus.size(), 1u);
  EXPECT_EQ(be.applicationMenus[0]->Items[0]->ID, 999);
  EXPECT_EQ(be.options().Name, app->Name());
  EXPECT_EQ(be.options().ActivationPolicy, "regular");
}

TEST_F(AppTest, NoMenuSetBeforeReadinessSuppressesTheDefault) {
  // Null counts as a choice, not as a menu still to be set. One installation still reaches the
  // back end, with a null menu, and the default is not requested.
  app->SetMenu(nullptr);
  app->WhenReady([&] { app->Quit(); });
  ASSERT_FALSE(app->Run());
  EXPECT_EQ(count("default-menu"), 0);
  ASSERT_EQ(be.applicationMenus.size(), 1u);
  EXPECT_EQ(be.applicationMenus[0], nullptr);
  EXPECT_EQ(app->Menu(), nullptr);
}

TEST_F(AppTest, SetMenuAfterReadinessInstallsOnTheMainThread) {
  // Lives outside the callback so it can be joined after Run. Joining inside the callback would
  // deadlock, because SetMenu waits for the main thread that would be doing the join.
  std::thread t;
  app->WhenReady([&] {
    t = std::thread([&] {
      app->SetMenu(fakeMenu(7));  // waits for the main thread
      EXPECT_EQ(be.applicationMenus.size(), 2u);
      app->Quit();
    });
  });
  ASSERT_FALSE(app->Run());
  t.join();
  // Entry 0 is the default menu installed at start, entry 1 the one set by the thread.
  ASSERT_EQ(be.applicationMenus.size(), 2u);
  EXPECT_EQ(be.applicationMenus[1]->Items[0]->ID, 7);
  EXPECT_EQ(menuID(app->Menu()), 7);
}

TEST_F(AppTest, QuitBeforeRunWaitsForTheLoop) {
  int before = 0;
  app->OnBeforeQuit([&](QuitEvent* e) {
    EXPECT_FALSE(e->SessionEnding);
    ++before;
  });
  app->Quit();
  // The early Quit has fired no event yet; the sequence runs once the loop does, and only once.
  EXPECT_EQ(before, 0);
  ASSERT_FALSE(app->Run());
  EXPECT_EQ(before, 1);
  EXPECT_EQ(count("quit"), 1);
  EXPECT_EQ(be.quits(), 1);
  EXPECT_TRUE(app->eventLoopStopped());
  EXPECT_TRUE(loop.stopped());
  // A stopped loop refuses new work and reports it by returning false.
  EXPECT_FALSE(loop.post([] {}));
}

TEST_F(AppTest, AWindowsVetoCancelsTheQuitAndALaterQuitStartsOver) {
  auto w1 = addWindow("one");
  auto w2 = addWindow("two");
  // Window one is closed before two is asked, and the veto does not bring it back. The second
  // attempt therefore asks only two.
  w2->veto = true;
  int willQuit = 0;
  app->OnWillQuit([&](QuitEvent*) { ++willQuit; });
  app->WhenReady([&] { app->Quit(); });
  app->OnQuitCanceled([&] {
    // The state must already be reset when this listener runs, or the Quit below would be taken as
    // part of the refused attempt.
    EXPECT_FALSE(app->quitting());
    EXPECT_FALSE(app->eventLoopStopped());
    w2->veto = false;
    app->Quit();
  });
  ASSERT_FALSE(app->Run());
  EXPECT_EQ(log, (std::vector<std::string>{"default-menu", "close-event:one", "destroyed:one",
                                           "close-event:two", "quit-canceled", "close-event:two",
                                           "destroyed:two", "flush-clipboard", "stop-watches",
                                           "close-clipboard", "save-states", "quit"}));
  // The vetoed attempt ended at the windows, before will-quit, so only the second attempt counts.
  EXPECT_EQ(willQuit, 1);
}

TEST_F(AppTest, WillQuitPreventedLeavesWindowsClosedAndKeepsRunning) {
  auto w = addWindow("w");
  bool prevent = true;
  // Will-quit fires after the windows have closed. Preventing it keeps the loop running but finds
  // the window already destroyed, as the cancel listener checks.
  app->OnWillQuit([&](QuitEvent* e) {
    if (prevent) e->PreventDefault();
  });
  app->WhenReady([&] { app->Quit(); });
  app->OnQuitCanceled([&] {
    EXPECT_TRUE(w->destroyed);
    EXPECT_EQ(be.quits(), 0);
    prevent = false;
    app->Quit();
  });
  ASSERT_FALSE(app->Run());
  EXPECT_EQ(count("quit-canceled"), 1);
  EXPECT_EQ(count("quit"), 1);
}

TEST_F(AppTest, BeforeQuitVetoCancelsBeforeAnyWindowIsAsked) {
  addWindow("w");
  bool prevent = true;
  app->OnBeforeQuit([&](QuitEvent* e) {
    if (prevent) e->PreventDefault();
    prevent = false;
  });
  app->WhenReady([&] { app->Quit(); });
  app->OnQuitCanceled([&] { app->Quit(); });
  ASSERT_FALSE(app->Run());
  // Entry 0 is "default-menu". A cancellation directly after it shows that the first attempt never
  // asked the window.
  EXPECT_EQ(log[1], "quit-canceled");
  EXPECT_EQ(log[2], "close-event:w");
}

TEST_F(AppTest, QuitWhileStoppingAsksTheBackEndAgainWithoutEvents) {
  be.ignoreQuit = true;  // a loop that does not stop at once
  int before = 0;
  app->OnBeforeQuit([&](QuitEvent*) { ++before; });
  app->WhenReady([&] { app->Quit(); });
  app->OnWillQuit([&](QuitEvent*) {
    // Injected work runs on a later turn, when the quit sequence has finished and the application
    // is waiting for the loop to stop.
    onLoop([&] {
      EXPECT_TRUE(app->stopping());
      EXPECT_TRUE(be.handler()->QuitRequested());  // true at once, no events
      app->Quit();
      onLoop([&] { be.EndRun(); });
    });
  });
  ASSERT_FALSE(app->Run());
  EXPECT_EQ(before, 1);
  // One request comes from the quit sequence and one from the repeated Quit. QuitRequested adds
  // none, and before stays at 1.
  EXPECT_EQ(be.quits(), 2);
  EXPECT_EQ(count("quit"), 1);
}

TEST_F(AppTest, SystemQuitRequestRunsTheSequenceAndArmsTheGraceTimer) {
  app->WhenReady([&] {
    onLoop([&] {
      // Returning true lets the platform carry on terminating. The application arms its grace
      // timer but sends no quit of its own, hence 0 quits and 1 pending timer.
      EXPECT_TRUE(be.handler()->QuitRequested());
      EXPECT_TRUE(app->stopping());
      EXPECT_EQ(be.quits(), 0);  // the platform terminates, not the framework
      EXPECT_EQ(clock.PendingTimers(), 1u);
      be.handler()->Terminating();  // session already quitting: only finish
      be.EndRun();
    });
  });
  ASSERT_FALSE(app->Run());
  EXPECT_EQ(count("quit"), 1);
  // Terminating must not repeat the cleanup that QuitRequested has already done.
  EXPECT_EQ(count("flush-clipboard"), 1);
}

TEST_F(AppTest, AQuitRefusedByTheSystemRequestKeepsRunning) {
  addWindow("w")->veto = true;
  app->WhenReady([&] {
    onLoop([&] {
      // The window's veto comes back to the platform as false. The loop is still running then, so
      // the test ends it by hand.
      EXPECT_FALSE(be.handler()->QuitRequested());
      EXPECT_FALSE(app->stopping());
      be.EndRun();
    });
  });
  ASSERT_FALSE(app->Run());
  EXPECT_EQ(count("quit-canceled"), 1);
}

TEST_F(AppTest, SessionEndIgnoresVetoesAndDestroysEveryWindow) {
  auto a = addWindow("a");
  auto b = addWindow("b");
  b->veto = true;
  std::vector<bool> ending;
  app->OnBeforeQuit([&](QuitEvent* e) {
    ending.push_back(e->SessionEnding);
    // Both listeners prevent the quit and window b vetoes its close, yet everything goes ahead:
    // when the session ends, the events are only notices.
    e->PreventDefault();
  });
  app->OnWillQuit([&](QuitEvent* e) {
    ending.push_back(e->SessionEnding);
    e->PreventDefault();
  });
  app->WhenReady([&] {
    onLoop([&] {
      be.handler()->Terminating();
      EXPECT_TRUE(app->ended());
      EXPECT_TRUE(app->eventLoopStopped());
      EXPECT_TRUE(loop.stopped());
      be.handler()->Terminating();  // a second end changes nothing
      be.EndRun();
    });
  });
  ASSERT_FALSE(app->Run());
  // Two entries, one from each listener, show that the second Terminating fired no events.
  EXPECT_EQ(ending, (std::vector<bool>{true, true}));
  EXPECT_TRUE(a->destroyed);
  EXPECT_TRUE(b->destroyed);
  EXPECT_EQ(log, (std::vector<std::string>{"default-menu", "close-event:a", "destroyed:a",
                                           "close-event:b", "destroyed:b", "flush-clipboard",
                                           "stop-watches", "close-clipboard", "save-states",
                                           "quit"}));
}

TEST_F(AppTest, ForcedStopThreeSecondsAfterTheLoopWasToldToStop) {
  be.ignoreQuit = true;
  app->WhenReady([&] { app->Quit(); });
  std::thread timeKeeper([&] {
    // Run occupies the main thread, so time has to move on another one. Waiting for the timer
    // first keeps the clock from advancing before there is anything to fire.
    ASSERT_TRUE(clock.WaitForTimers(1));
    // At 2999 ms the timer is still pending; one more millisecond makes 3000 and fires it. The
    // exitProcess hook then records 0 and ends the loop that had ignored the quit.
    clock.Advance(2999ms);
    EXPECT_EQ(clock.PendingTimers(), 1u);
    clock.Advance(1ms);
  });
  ASSERT_FALSE(app->Run());
  timeKeeper.join();
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(count("quit"), 1);
  EXPECT_TRUE(app->ended());
}

TEST_F(AppTest, GraceTimerAfterAnOrderlyEndDoesNothing) {
  app->WhenReady([&] { app->Quit(); });
  ASSERT_FALSE(app->Run());
  // The timer outlives the orderly end, so it still fires below. Neither the exit code nor a
  // second "quit" may follow from that.
  ASSERT_EQ(clock.PendingTimers(), 1u);
  clock.Advance(3s);  // the post is refused: the queue was shut down
  loop.drain();
  EXPECT_FALSE(exitCode.has_value());
  EXPECT_EQ(count("quit"), 1);
}

TEST_F(AppTest, LastWindowClosedQuitsUnlessSomebodyListens) {
  int allClosed = 0;
  auto rm = app->OnWindowAllClosed([&] { ++allClosed; });
  app->WhenReady([&] {
    app->lastWindowClosed();
    EXPECT_EQ(allClosed, 1);
    // rm takes the listener away. While it was registered, closing the last window only notified
    // it; without it the same call quits.
    rm();
    app->lastWindowClosed();  // nobody listens: quit
  });
  ASSERT_FALSE(app->Run());
  EXPECT_EQ(allClosed, 1);
  EXPECT_EQ(count("quit"), 1);
}

TEST_F(AppTest, RelaunchAfterTheQuitWithItsArguments) {
  app->WhenReady([&] { app->Relaunch({"--x", "y"}); });
  ASSERT_FALSE(app->Run());
  EXPECT_EQ(be.app().calls("AllowForeground"), 1);
  // The new start is the very last entry, so it comes after "quit" and all the cleanup.
  EXPECT_EQ(log.back(), "relaunch:--x,y,");
}

TEST_F(AppTest, ARefusedRelaunchDoesNotHappenLater) {
  bool prevent = true;
  app->OnBeforeQuit([&](QuitEvent* e) {
    if (prevent) e->PreventDefault();
  });
  app->WhenReady([&] { app->Relaunch({"a"}); });
  app->OnQuitCanceled([&] {
    prevent = false;
    app->Quit();
  });
  ASSERT_FALSE(app->Run());
  // Checks that no entry begins with "relaunch". The refused quit dropped the request, so the
  // later plain Quit must not revive it.
  for (const auto& l : log) EXPECT_EQ(l.rfind("relaunch", 0), std::string::npos) << l;
}

TEST_F(AppTest, ForwardedCallbacks) {
  std::vector<std::string> got;
  app->OnOpenURL([&](std::string u) { got.push_back("url:" + u); });
  app->OnOpenFile([&](std::string f) { got.push_back("file:" + f); });
  app->OnActivate([&](bool v) { got.push_back(v ? "activate:1" : "activate:0"); });
  app->OnDidBecomeActive([&] { got.push_back("active"); });
  app->OnDidResignActive([&] { got.push_back("resign"); });
  app->WhenReady([&] {
    auto* h = be.handler();
    // Lists are split into one callback per entry, in order, which is why two URLs and two files
    // give four entries in got.
    h->OpenURLs({"x-unknown:1", "https://a"});  // not filtered
    h->OpenFiles({"/a", "/b"});
    h->Activated(true);
    h->DidBecomeActive();
    h->DidResignActive();
    EXPECT_FALSE(app->startInactive());
    app->Quit();
  });
  ASSERT_FALSE(app->Run());
  EXPECT_EQ(got, (std::vector<std::string>{"url:x-unknown:1", "url:https://a", "file:/a", "file:/b",
                                           "activate:1", "active", "resign"}));
}

TEST_F(AppTest, DockMenuIsHandedToTheBackEndAtStart) {
  // Set before Run, so there is no running back end to receive it yet; the snapshot appears once
  // the application starts.
  app->Dock.SetMenu(fakeMenu(3));
  app->WhenReady([&] { app->Quit(); });
  ASSERT_FALSE(app->Run());
  ASSERT_NE(be.app().dockMenu, nullptr);
  EXPECT_EQ(be.app().dockMenu->Items[0]->ID, 3);
}

// buildSettings() returns shared state that outlives a test. Saving and restoring it keeps one
// test's changes from reaching the next.
class NameTest : public AppTest {
 protected:
  void SetUp() override { saved = buildSettings(); }
  void TearDown() override { buildSettings() = saved; }
  BuildSettings saved;
};

TEST_F(NameTest, StoredNameThenPackageThenBuildThenExecutable) {
  EXPECT_EQ(app->ActivationPolicy(), "regular");
  // Set after the application was made but before the first Name call, which works because the
  // package is looked up only on demand.
  be.app().package = platform::PackageInfo{"Pkg Name", "1.2.3", "org.example.pkg"};
  EXPECT_EQ(app->Name(), "Pkg Name");
  EXPECT_EQ(app->Version(), "1.2.3");
  app->SetName("Stored");
  app->SetVersion("9");
  EXPECT_EQ(app->Name(), "Stored");
  EXPECT_EQ(app->Version(), "9");
  EXPECT_EQ(be.app().calls("Package"), 1);  // asked once, retained
}

TEST_F(NameTest, BuildValuesWhenTheBackEndKnowsNoPackage) {
  // Expects the values of the test program's own build settings, so the two have to change
  // together.
  EXPECT_EQ(app->Name(), "Nadro Desk");
  EXPECT_EQ(app->Version(), "0.5.39");
}

TEST_F(NameTest, ExecutableNameWithoutPackageInformation) {
  // Clearing the identifier alone is enough to set the build values aside: the name falls back to
  // the executable's and the version becomes empty.
  buildSettings().Identifier = "";
  EXPECT_EQ(app->Name(), "ruvo_test");
  EXPECT_EQ(app->Version(), "");
}

TEST_F(NameTest, DeliverArgsFiltersByDeclaredSchemes) {
  buildSettings().URLSchemes = "other,myapp";
  std::vector<std::string> urls, files;
  app->OnOpenURL([&](std::string u) { urls.push_back(u); });
  app->OnOpenFile([&](std::string f) { files.push_back(f); });
  // Schemes match whatever their case, and the URL is passed on as written, so "MyApp:open?id=1"
  // arrives unchanged. An undeclared scheme, one starting with a digit and a plain word reach
  // neither listener.
  app->deliverArgs({"MyApp:open?id=1", "m:x", "1ab:x", "plain", "myapp:two"}, "/");
  EXPECT_EQ(urls, (std::vector<std::string>{"MyApp:open?id=1", "myapp:two"}));
  EXPECT_TRUE(files.empty());
}

}  // namespace
}  // namespace ruvo
