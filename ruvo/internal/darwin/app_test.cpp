#include "ruvo/internal/darwin/app.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/base64.h"
#include "compat/appkit/appkit.h"
#include "compat/foundation/foundation.h"
#include "ruvo/application.h"
#include "ruvo/mainloop.h"
#include "testing/darwin/backend.h"
#include "testing/heap.h"

namespace ruvo::darwin {
namespace {

namespace rp = ruvo::platform;

using TestBackend = testkit::darwin::Backend;

// Records the application events; Ready runs the test's body.
class Handler final : public rp::AppHandler {
 public:
  std::vector<std::string> log;
  std::function<void()> onReady;
  bool allowQuit = true;
  int dispatches = 0;

  void Activated(bool visible) override { log.push_back(visible ? "activated:visible" : "activated"); }
  void DidBecomeActive() override { log.push_back("active"); }
  void DidResignActive() override { log.push_back("inactive"); }
  void Dispatch() override { dispatches++; }
  void DisplaysChanged() override { log.push_back("displays"); }
  void HotkeyPressed(int64_t) override {}
  void LocaleChanged() override { log.push_back("locale"); }
  void MediaCommand(rp::MediaCommand, rp::Duration) override {}
  void MenuItemClicked(int64_t) override {}
  void NetworkChanged(rp::NetworkStatus) override {}
  void NotificationClicked(const std::string&) override {}
  void OpenFiles(const std::vector<std::string>& p) override {
    for (auto& f : p) log.push_back("file:" + f);
  }
  void OpenURLs(const std::vector<std::string>& u) override {
    for (auto& f : u) log.push_back("url:" + f);
  }
  void PowerEvent(const std::string& name) override { log.push_back("power:" + name); }
  bool QuitRequested() override {
    log.push_back("quit-requested");
    return allowQuit;
  }
  void Ready() override {
    log.push_back("ready");
    if (onReady) onReady();
  }
  void Terminating() override { log.push_back("terminating"); }
  void ThemeChanged() override { log.push_back("theme"); }
};

// Runs the back end until it quits; body runs on the main thread at Ready.
void RunApp(TestBackend& b, Handler& h, std::function<void()> body, rp::AppOptions opts = {}) {
  h.onReady = std::move(body);
  ASSERT_FALSE(b.Init(&h, opts));
  b.Signal();
  ASSERT_FALSE(b.Run());
}

id App() { return sendID(reinterpret_cast<id>(objcClass("NSApplication")), "sharedApplication"); }

TEST(Lifecycle, InitRunReportsReadyAndQuitEndsRun) {
  TestBackend b;
  Handler h;
  EXPECT_EQ(b.Name(), "darwin/wkwebview");
  EXPECT_TRUE(b.IsMainThread());
  bool otherThread = true;
  std::thread([&] { otherThread = b.IsMainThread(); }).join();
  EXPECT_FALSE(otherThread);
  // Signal and Wake do nothing before Init; a post waits in the queue.
  b.Signal();
  b.Wake();
  bool early = false;
  b.post([&] { early = true; });
  bool earlyBeforeLast = false;
  RunApp(b, h, [&] {
    EXPECT_EQ(sendID(App(), "delegate"), b.delegate);
    EXPECT_EQ(sendInt(App(), "activationPolicy"), 0);
    EXPECT_TRUE(sendBool(App(), "isActive"));
    EXPECT_FALSE(sendBool(reinterpret_cast<id>(objcClass("NSWindow")), "allowsAutomaticWindowTabbing"));
    id defaults = sendID(reinterpret_cast<id>(objcClass("NSUserDefaults")), "standardUserDefaults");
    withPool([&] {
      EXPECT_TRUE(sendID(defaults, "objectForKey:", nsString("NSAutoFillHeuristicsEnabled")));
      EXPECT_FALSE(sendBool(defaults, "boolForKey:", nsString("NSAutoFillHeuristicsEnabled")));
    });
    b.post([&] {
      earlyBeforeLast = early;  // drained by the turns after Init's signal
      b.Quit();
    });
  });
  EXPECT_TRUE(earlyBeforeLast);
  EXPECT_EQ(h.log, (std::vector<std::string>{"active", "ready"}));
  EXPECT_GE(h.dispatches, 1);
}

TEST(Lifecycle, ActivationPolicies) {
  Handler h;
  struct Case {
    const char* policy;
    int64_t want;
  } cases[] = {{"accessory", 1}, {"prohibited", 2}, {"regular", 0}, {"", 0}, {"Accessory", 0}};
  for (const Case& c : cases) {
    TestBackend b;
    rp::AppOptions o;
    o.ActivationPolicy = c.policy;
    ASSERT_FALSE(b.Init(&h, o));
    EXPECT_EQ(sendInt(App(), "activationPolicy"), c.want) << c.policy;
  }
}

TEST(Lifecycle, QueueRunsFirstInFirstOutFromEightThreads) {
  TestBackend b;
  Handler h;
  constexpr int kThreads = 8, kEach = 500;
  std::vector<int> last(kThreads, -1);
  int total = 0;
  bool order = true, onMain = true;
  std::vector<std::thread> producers;
  RunApp(b, h, [&] {
    for (int t = 0; t < kThreads; t++)
      producers.emplace_back([&, t] {
        for (int i = 0; i < kEach; i++)
          b.post([&, t, i] {
            onMain = onMain && b.IsMainThread();
            order = order && last[t] == i - 1;
            last[t] = i;
            if (++total == kThreads * kEach) b.Quit();
          });
      });
  });
  for (auto& p : producers) p.join();
  EXPECT_EQ(total, kThreads * kEach);
  EXPECT_TRUE(order);
  EXPECT_TRUE(onMain);
}

TEST(Lifecycle, RunOnMainAndNestedPosts) {
  TestBackend b;
  Handler h;
  std::vector<std::string> seen;
  RunApp(b, h, [&] {
    b.post([&] {
      seen.push_back("a");
      b.post([&] { seen.push_back("a-child"); });  // after those queued already, in the same drain
    });
    b.post([&] { seen.push_back("b"); });
    b.runOnMain([&] { seen.push_back("now"); });  // on the main thread: at once
    std::thread([&] { b.runOnMain([&] { seen.push_back("from-thread"); }); }).join();
    b.post([&] {
      seen.push_back("last");
      b.Quit();
    });
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"now", "a", "b", "from-thread", "last", "a-child"}));
}

// A producer that keeps the queue from ever being empty when the drain looks
// (each function waits until the next one is queued) and never far ahead of
// it (at most two waiting). An input event posted while the drain runs must
// still be dispatched before the producer ends.
int FunctionsRunBeforeInput(bool bounded, int kMax) {
  TestBackend b;
  b.boundDrain = bounded;
  Handler h;
  std::atomic<int> posted{0};
  std::atomic<bool> stop{false}, done{false};
  std::atomic<int> ran{0};
  int ranAtInput = -1;
  std::thread producer, input;
  compat::appkit::SetEventMonitor([&](id e) {
    if (static_cast<int16_t>(sendInt(e, "subtype")) != 1) return;
    ranAtInput = ran;
    stop = true;
  });
  RunApp(b, h, [&] {
    producer = std::thread([&] {
      for (int k = 0; k < kMax && !stop; k++) {
        while (k - ran.load() > 2 && !stop) std::this_thread::yield();
        b.post([&, k] {
          while (posted.load() < k + 2 && !done) std::this_thread::yield();
          ran++;
        });
        posted++;
      }
      done = true;
      b.post([&] { b.Quit(); });  // last in the queue: nothing is left behind
    });
    input = std::thread([&] {
      while (ran.load() < 5 && !done) std::this_thread::yield();  // the drain is under way
      withPool([&] {
        id ev = sendTyped<id, uint64_t, NSPoint, uint64_t, double, int64_t, id, int16_t, int64_t, int64_t>(
            reinterpret_cast<id>(objcClass("NSEvent")),
            sel("otherEventWithType:location:modifierFlags:timestamp:windowNumber:context:subtype:data1:data2:"),
            kEventTypeApplicationDefined, NSPoint{}, 0, 0.0, 0, nullptr, int16_t{1}, 0, 0);
        send(b.app, "postEvent:atStart:", ev, boolArg(false));
      });
    });
  });
  producer.join();
  input.join();
  compat::appkit::SetEventMonitor(nullptr);
  // Leave no event behind for the next run.
  withPool([&] {
    while (sendID(b.app, "nextEventMatchingMask:untilDate:inMode:dequeue:", ~uint64_t{0}, nullptr, nullptr,
                  boolArg(true))) {
    }
  });
  return ranAtInput;
}

TEST(Lifecycle, SteadyProducerDoesNotStarveEvents) {
  // The producer would go on for a long time; the event ends it.
  int bounded = FunctionsRunBeforeInput(true, 1000000);
  EXPECT_GE(bounded, 0);
  EXPECT_LT(bounded, 1000000);
  // Draining until the queue is empty holds the event back until the
  // producer has run out (-1: not even before the quit that followed).
  int unbounded = FunctionsRunBeforeInput(false, 2000);
  EXPECT_TRUE(unbounded == 2000 || unbounded == -1) << unbounded;
}

TEST(Lifecycle, StepReturnsOnWakeOrAfterHalfASecond) {
  TestBackend b;
  Handler h;
  std::vector<int16_t> dispatched;
  compat::appkit::SetEventMonitor([&](id e) { dispatched.push_back(static_cast<int16_t>(sendInt(e, "subtype"))); });
  std::chrono::steady_clock::duration idle{}, woken{};
  RunApp(b, h, [&] {
    auto t0 = std::chrono::steady_clock::now();
    b.Step();  // nothing pending
    idle = std::chrono::steady_clock::now() - t0;

    std::thread([&] { b.Wake(); }).join();
    t0 = std::chrono::steady_clock::now();
    b.Step();
    woken = std::chrono::steady_clock::now() - t0;

    withPool([&] { b.postEvent(7); });
    b.Step();  // any other event is dispatched
    b.post([&] { b.Quit(); });
  });
  compat::appkit::SetEventMonitor(nullptr);
  EXPECT_GE(idle, std::chrono::milliseconds(450));
  EXPECT_LT(woken, std::chrono::milliseconds(450));
  // The wake event was dropped; the subtype-7 event and Quit's event went
  // to sendEvent.
  EXPECT_EQ(dispatched, (std::vector<int16_t>{7, 0}));
}

TEST(Lifecycle, QuitDuringModalRunQuitsWhenTheModalLoopReturns) {
  TestBackend b;
  Handler h;
  long response = 0;
  bool sawFlag = false;
  RunApp(b, h, [&] {
    b.post([&] {
      // What a panel's runner does: run modally, then repeat a quit that
      // arrived meanwhile.
      id panel = alloc("NSObject");
      b.post([&] { b.Quit(); });
      response = sendInt(App(), "runModalForWindow:", panel);
      release(panel);
      sawFlag = b.quitAfterModal;
      if (b.quitAfterModal) {
        b.quitAfterModal = false;
        b.Quit();
      }
    });
  });
  EXPECT_EQ(response, -1001);  // aborted
  EXPECT_TRUE(sawFlag);
}

TEST(Lifecycle, DelegateTurnsAppEventsIntoHandlerCalls) {
  TestBackend b;
  Handler h;
  id reply = nullptr;
  uint64_t terminateAnswer = 99;
  bool printed = false, printOK = false;
  RunApp(b, h, [&] {
    h.log.clear();
    id d = b.delegate;
    withPool([&] {
      id urls = nsArray({nsURL("https://example.com/a"), fileURL("/tmp/one"), nsURL("nadro://x"),
                         fileURL("/tmp/two")});
      send(d, "application:openURLs:", App(), urls);
      send(d, "application:openURLs:", App(), nsArray({nsURL("https://only.web/")}));
      EXPECT_TRUE(sendBool(d, "applicationShouldHandleReopen:hasVisibleWindows:", App(), boolArg(true)));
      EXPECT_FALSE(sendBool(d, "applicationShouldTerminateAfterLastWindowClosed:", App()));
      EXPECT_TRUE(sendBool(d, "applicationSupportsSecureRestorableState:", App()));
      EXPECT_EQ(sendID(d, "applicationDockMenu:", App()), nullptr);

      id center = sendID(reinterpret_cast<id>(objcClass("NSNotificationCenter")), "defaultCenter");
      send(center, "postNotificationName:object:", nsString("NSApplicationDidChangeScreenParametersNotification"),
           nullptr);
      id distributed = sendID(reinterpret_cast<id>(objcClass("NSDistributedNotificationCenter")), "defaultCenter");
      send(distributed, "postNotificationName:object:", nsString("AppleLanguagePreferencesChangedNotification"),
           nullptr);
      send(d, "observeValueForKeyPath:ofObject:change:context:", nsString("effectiveAppearance"), App(), nullptr,
           nullptr);
      send(d, "observeValueForKeyPath:ofObject:change:context:", nsString("other"), App(), nullptr, nullptr);
      id note = [&](const char* name) {
        return sendID(reinterpret_cast<id>(objcClass("NSNotification")), "notificationWithName:object:",
                      nsString(name), nullptr);
      }("com.apple.screenIsLocked");
      send(d, "ruvoPowerNotification:", note);
      send(d, "ruvoPowerNotification:",
           sendID(reinterpret_cast<id>(objcClass("NSNotification")), "notificationWithName:object:",
                  nsString("NSSomethingElse"), nullptr));

      printJobs()[17] = printJob{nullptr, nullptr, [&](bool ok) {
                                   printed = true;
                                   printOK = ok;
                                 }};
      send(d, "ruvoPrintOperationDidRun:success:contextInfo:", nullptr, boolArg(true), uintptr_t{17});
      send(d, "ruvoPrintOperationDidRun:success:contextInfo:", nullptr, boolArg(true), uintptr_t{18});

      // A refused quit Apple event carries "user cancelled" in its reply.
      h.allowQuit = false;
      reply = retain(compat::foundation::DispatchAppleEvent(0x61657674, 0x71756974));
      terminateAnswer = static_cast<uint64_t>(sendInt(d, "applicationShouldTerminate:", App()));
      h.allowQuit = true;
    });
    // An allowed termination request quits: Run returns.
    send(App(), "terminate:", nullptr);
  });
  EXPECT_EQ(h.log, (std::vector<std::string>{"file:/tmp/one", "file:/tmp/two", "url:https://example.com/a",
                                             "url:nadro://x", "url:https://only.web/", "activated:visible",
                                             "displays", "locale", "theme", "power:lock-screen", "quit-requested",
                                             "quit-requested", "quit-requested"}));
  EXPECT_TRUE(printed);
  EXPECT_TRUE(printOK);
  EXPECT_TRUE(printJobs().empty());
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(static_cast<int32_t>(sendInt(sendID(reply, "paramDescriptorForKeyword:", uint32_t{0x6572726e}), "int32Value")), -128);
  EXPECT_EQ(terminateAnswer, 0u);  // NSTerminateCancel, also when the quit goes ahead
  release(reply);
}

// Ten thousand turns of the application's loop, each dispatching one event
// whose handling posts a notification the delegate observes, flips the
// activation (notifications the application makes itself) and posts the
// next event, give back the memory they take: what is live at the last
// turn is within a few pages of what was live at the hundredth.
TEST(Lifecycle, LoopTurnsPostingNotificationsGiveBackTheirMemory) {
  TestBackend b;
  Handler h;
  constexpr int kWarm = 100, kTurns = 10000;
  int turns = 0;
  size_t before = 0, after = 0;
  compat::appkit::SetEventMonitor([&](id e) {
    if (static_cast<int16_t>(sendInt(e, "subtype")) != 7) return;  // one an earlier run left
    id center = sendID(reinterpret_cast<id>(objcClass("NSNotificationCenter")), "defaultCenter");
    send(center, "postNotificationName:object:", nsString("NSApplicationDidChangeScreenParametersNotification"),
         nullptr);
    send(App(), "deactivate");
    send(App(), "activateIgnoringOtherApps:", boolArg(true));
    ASSERT_EQ(h.log, (std::vector<std::string>{"displays", "inactive", "active"}));
    h.log.clear();
    ++turns;
    if (turns == kWarm) before = testkit::LiveHeapBytes();
    if (turns == kWarm + kTurns) {
      after = testkit::LiveHeapBytes();
      b.Quit();
      return;
    }
    b.postEvent(7);
  });
  RunApp(b, h, [&] {
    h.log.clear();
    b.post([&] { b.postEvent(7); });
  });
  compat::appkit::SetEventMonitor(nullptr);
  EXPECT_EQ(turns, kWarm + kTurns);
  EXPECT_LT(after, before + 64 * 1024) << "before " << before << ", after " << after;
}

TEST(Lifecycle, BackgroundLaunchDoesNotActivate) {
  TestBackend b;
  Handler h;
  rp::AppOptions o;
  o.Background = true;
  RunApp(b, h, [&] { b.post([&] { b.Quit(); }); }, o);
  EXPECT_EQ(h.log, (std::vector<std::string>{"ready"}));
  EXPECT_FALSE(sendBool(App(), "isActive"));
}

TEST(Lifecycle, FrameworkApplicationRunsStartToQuit) {
  TestBackend b;
  MainLoop loop([&]() -> rp::Backend& { return b; });
  base::FakeClock clock;
  std::vector<std::string> log;
  AppServices services;
  services.exitProcess = [&](int) { log.push_back("exit"); };
  Application app(loop, clock, std::move(services));
  app.SetName("Darwin Test");
  app.OnReady([&] {
    log.push_back("ready");
    loop.post([&] { log.push_back("queued"); });
    app.Quit();
  });
  app.OnBeforeQuit([&](QuitEvent*) { log.push_back("before-quit"); });
  app.OnWillQuit([&](QuitEvent*) { log.push_back("will-quit"); });
  app.OnQuit([&] { log.push_back("quit"); });
  EXPECT_FALSE(app.Run());
  EXPECT_EQ(log, (std::vector<std::string>{"ready", "queued", "before-quit", "will-quit", "quit"}));
  EXPECT_TRUE(b.rec.applicationMenus.size() == 1);  // the ready step installed the (empty) menu
}

TEST(Controller, BadgeIconAndHiding) {
  TestBackend b;
  Handler h;
  ASSERT_FALSE(b.Init(&h, {}));
  rp::AppController& c = b.App();
  c.SetBadge("3");
  EXPECT_EQ(c.Badge(), "3");
  c.SetBadge("");
  EXPECT_EQ(c.Badge(), "");

  std::string png = *base::DecodeBase64(
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=");
  EXPECT_FALSE(c.SetDockIcon(rp::Bytes(png.begin(), png.end())));
  id icon = sendID(App(), "applicationIconImage");
  ASSERT_NE(icon, nullptr);
  // Bytes that are no image leave the icon alone.
  base::Error bad = c.SetDockIcon(rp::Bytes{'n', 'o', 'p', 'e'});
  EXPECT_EQ(bad.Message(), "ruvo: invalid image data");
  EXPECT_EQ(sendID(App(), "applicationIconImage"), icon);
  EXPECT_FALSE(c.SetDockIcon({}));
  EXPECT_EQ(sendID(App(), "applicationIconImage"), nullptr);

  EXPECT_FALSE(c.IsHidden());
  c.Hide();
  EXPECT_TRUE(c.IsHidden());
  c.Unhide();
  EXPECT_FALSE(c.IsHidden());

  // Only "regular" activates.
  send(App(), "deactivate");
  c.SetActivationPolicy("accessory");
  EXPECT_EQ(sendInt(App(), "activationPolicy"), 1);
  EXPECT_FALSE(c.IsActive());
  c.SetActivationPolicy("regular");
  EXPECT_EQ(sendInt(App(), "activationPolicy"), 0);
  EXPECT_TRUE(c.IsActive());

  // Each bounce is a request of its own.
  int64_t first = c.Bounce(false), second = c.Bounce(true);
  EXPECT_NE(first, second);
  EXPECT_GT(second, 0);
  // Outside an application folder there is no package.
  EXPECT_FALSE(c.Package().second);
}

TEST(Screen, DisplaysInFrameworkCoordinates) {
  TestBackend b;
  Handler h;
  ASSERT_FALSE(b.Init(&h, {}));
  // The primary first; one monitor left of it (lower), one above it.
  compat::appkit::SetScreens({{0, 0, 1920, 1080}, {-1280, 56, 1280, 1024}, {0, 1080, 1920, 1080}});
  std::vector<rp::Display> ds = b.Screen().Displays();
  compat::appkit::SetScreens({});
  ASSERT_EQ(ds.size(), 3u);
  EXPECT_EQ(ds[0].Bounds, (rp::Rect{0, 0, 1920, 1080}));
  EXPECT_EQ(ds[1].Bounds, (rp::Rect{-1280, 0, 1280, 1024}));
  EXPECT_EQ(ds[2].Bounds, (rp::Rect{0, -1080, 1920, 1080}));
  EXPECT_TRUE(ds[0].Primary);
  EXPECT_FALSE(ds[1].Primary);
  EXPECT_EQ(ds[1].ID, 2);
}

}  // namespace
}  // namespace ruvo::darwin
