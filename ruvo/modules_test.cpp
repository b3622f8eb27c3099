#include "ruvo/modules.h"

#include <gtest/gtest.h>

#include <thread>

#include "ruvo/application.h"
#include "ruvo/testdata/run_steps.h"
#include "testing/platform/recording.h"

namespace ruvo {
namespace {

class ModulesTest : public ::testing::Test {
 protected:
  ModulesTest() {
    AppServices s;
    installModules(s);
    s.exitProcess = [this](int) { be.EndRun(); };
    app = std::make_unique<Application>(loop, clock, std::move(s));
    setCurrentApp(app.get());
  }
  ~ModulesTest() override { setCurrentApp(nullptr); }

  void runSteps(std::vector<std::function<void()>> steps) { testdata::runSteps(*app, std::move(steps)); }
  std::vector<std::string> events() { return be.services().log(); }
  size_t count(const std::string& e) {
    auto ev = events();
    return std::count(ev.begin(), ev.end(), e);
  }

  testkit::platform::RecordingBackend be;
  MainLoop loop{[this]() -> platform::Backend& { return be; }};
  base::FakeClock clock;
  std::unique_ptr<Application> app;
};

TEST_F(ModulesTest, GuardedCallsBeforeRun) {
  struct {
    const char* name;
    std::function<void()> call;
  } guarded[] = {
      {"Shell.OpenExternal", [] { (void)Shell.OpenExternal("https://example.test/"); }},
      {"Shell.ShowItemInFolder", [] { Shell.ShowItemInFolder("/tmp"); }},
      {"Theme.IsDark", [] { (void)Theme.IsDark(); }},
  };
  for (const auto& g : guarded) {
    try {
      g.call();
      ADD_FAILURE() << g.name << " did not stop";
    } catch (const std::logic_error& e) {
      EXPECT_EQ(std::string(e.what()), std::string("ruvo: ") + g.name +
                                           " called before App.Run; call it once the application "
                                           "is ready (App.WhenReady)");
    }
  }
  EXPECT_TRUE(events().empty());
}

TEST_F(ModulesTest, ShellAndThemeRunOnTheMainThread) {
  {
    std::lock_guard lock(be.services().mu);
    be.services().dark = true;
  }
  // Off the main thread before Run: no stop; the call waits for the loop.
  bool dark = false;
  std::thread early([&] { dark = Theme.IsDark(); });
  while (be.signals() == 0) std::this_thread::yield();  // its step is queued
  base::Error openErr = base::Error::New("not run");
  runSteps({[&] {
    // From another thread: the main thread keeps turning while it waits.
    ResultChan<base::Error> ch;
    std::thread opener([&] { deliver(app->loop(), ch, Shell.OpenExternal("https://example.test/a")); });
    openErr = await(app->loop(), ch);
    opener.join();
    Shell.ShowItemInFolder("/tmp/f");
  }});
  early.join();
  EXPECT_TRUE(dark);
  EXPECT_FALSE(openErr);
  EXPECT_EQ(count("open-external:https://example.test/a"), 1u);
  EXPECT_EQ(count("show-in-folder:/tmp/f"), 1u);
}

TEST_F(ModulesTest, ThemePreferencesAreCachedUntilAChange) {
  {
    std::lock_guard lock(be.services().mu);
    be.services().preferences.Accent = {0x1a, 0x2b, 0x3c, 0xff};
    be.services().preferences.TextScale = 0;
    be.services().preferences.HighContrast = true;
  }
  int updates = 0;
  Theme.OnUpdated([&] { ++updates; });
  runSteps({[&] {
    ThemePreferences p = Theme.preferences();
    EXPECT_EQ(p.TextScale, 1);  // 0 or less is the normal size
    EXPECT_TRUE(p.HighContrast);
    EXPECT_EQ(p.Accent, (platform::Color{0x1a, 0x2b, 0x3c, 0xff}));
    {
      std::lock_guard lock(be.services().mu);
      be.services().preferences.TextScale = 1.25;
    }
    EXPECT_EQ(Theme.preferences().TextScale, 1);  // cached
    be.handler()->ThemeChanged();
    EXPECT_EQ(updates, 1);
    EXPECT_EQ(Theme.preferences().TextScale, 1.25);
  }});
}

TEST_F(ModulesTest, ThemeSourceReachesTheBackEndAtStart) {
  Theme.SetSource("dark");
  runSteps({});
  std::lock_guard lock(be.services().mu);
  EXPECT_EQ(be.services().themeSource, "dark");
}

TEST(ThemePreferencesJSON, Marshal) {
  struct {
    platform::Color accent;
    const char* want;
  } cases[] = {
      {{0x1a, 0x2b, 0x3c, 0xff}, R"({"accent":"#1a2b3c","reduceMotion":true,"reduceTransparency":false,"highContrast":false,"textScale":1.5})"},
      {{0x1a, 0x2b, 0x3c, 0x80}, R"({"accent":"#1a2b3c80","reduceMotion":true,"reduceTransparency":false,"highContrast":false,"textScale":1.5})"},
      {{0x1a, 0x2b, 0x3c, 0}, R"({"accent":null,"reduceMotion":true,"reduceTransparency":false,"highContrast":false,"textScale":1.5})"},
  };
  for (const auto& c : cases) {
    ThemePreferences p;
    p.Accent = c.accent;
    p.ReduceMotion = true;
    p.TextScale = 1.5;
    EXPECT_EQ(p.MarshalJSON(), c.want);
  }
  ThemePreferences whole;
  whole.TextScale = 1;
  EXPECT_EQ(whole.MarshalJSON(),
            R"({"accent":null,"reduceMotion":false,"reduceTransparency":false,"highContrast":false,"textScale":1})");
}

TEST(ThemePreferencesJSON, Unmarshal) {
  ThemePreferences p;
  p.ReduceMotion = true;
  p.Accent = {1, 2, 3, 4};
  ASSERT_FALSE(p.UnmarshalJSON(R"({"accent": null, "textScale": 1.5})"));
  EXPECT_EQ(p, (ThemePreferences{{0, 0, 0, 0}, false, false, false, 1.5}));

  ASSERT_FALSE(p.UnmarshalJSON(R"({"accent": "#abc", "highContrast": true, "other": 1})"));
  EXPECT_EQ(p, (ThemePreferences{{0xaa, 0xbb, 0xcc, 0xff}, false, false, true, 0}));

  // Names are matched exactly.
  ASSERT_FALSE(p.UnmarshalJSON(R"({"HighContrast": true})"));
  EXPECT_FALSE(p.HighContrast);

  // A bad colour: its error, the other members stored.
  base::Error err = p.UnmarshalJSON(R"({"accent": "Teal", "reduceMotion": true})");
  EXPECT_EQ(err.Message(), "ruvo: invalid color \"teal\"");
  EXPECT_TRUE(p.ReduceMotion);
  EXPECT_EQ(p.Accent, (platform::Color{}));

  // A decoding error stores nothing.
  ThemePreferences before = p;
  EXPECT_TRUE(p.UnmarshalJSON(R"({"reduceMotion": false, "textScale": "big"})"));
  EXPECT_TRUE(p.UnmarshalJSON(R"({"reduceMotion": false)"));
  EXPECT_EQ(p.UnmarshalJSON(R"({"reduceMotion": false, "accent": 5})").Message(),
            "json: cannot unmarshal number into Go struct field ThemePreferences.accent of type string");
  EXPECT_TRUE(p.UnmarshalJSON("[]"));
  EXPECT_EQ(p, before);

  // Round trip.
  ThemePreferences q{{0x10, 0x20, 0x30, 0x40}, true, true, false, 0.875};
  ThemePreferences r;
  ASSERT_FALSE(r.UnmarshalJSON(q.MarshalJSON()));
  EXPECT_EQ(r, q);
}

TEST(ParseColor, Forms) {
  struct {
    const char* text;
    platform::Color want;
  } ok[] = {
      {"transparent", {0, 0, 0, 0}},
      {"  #ABC ", {0xaa, 0xbb, 0xcc, 0xff}},
      {"#abcd", {0xaa, 0xbb, 0xcc, 0xdd}},
      {"#1a2b3c", {0x1a, 0x2b, 0x3c, 0xff}},
      {"#1a2b3c80", {0x1a, 0x2b, 0x3c, 0x80}},
      {"rgb(255, 0, 10)", {255, 0, 10, 255}},
      {"rgba(255,0,10,0.5)", {255, 0, 10, 128}},
      {"rgb(100% 0% 50% / 25%)", {255, 0, 128, 64}},
      {"RGB(300, -5, 0)", {255, 0, 0, 255}},
  };
  for (const auto& c : ok) {
    auto got = parseColor(c.text);
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.text;
  }
  for (const char* bad : {"", "#ab", "#abcde", "#ggg", "rgb(1,2)", "rgb(1,2,3,4,5)", "rgb(a,b,c)",
                          "rgb 1 2 3", "hsl(1,2%,3%)", "teal"}) {
    auto got = parseColor(bad);
    EXPECT_FALSE(got.ok()) << bad;
  }
  EXPECT_EQ(parseColor(" Red ").error().Message(), "ruvo: invalid color \"red\"");
}

TEST(NetworkStatusJSON, Members) {
  EXPECT_EQ(*base::json::Marshal(NetworkStatus{true, false}), R"({"online":true,"metered":false})");
  auto s = base::json::Decode<NetworkStatus>(R"({"metered": true, "online": true})");
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(*s, (NetworkStatus{true, true}));
  EXPECT_FALSE(base::json::Decode<NetworkStatus>(R"({"online": "yes"})").ok());
}

TEST_F(ModulesTest, NetworkPowerShortcutsNotificationsAndMedia) {
  std::vector<std::string> heard;
  Network.OnChanged([&](NetworkStatus s) {
    heard.push_back(std::string("net ") + (s.Online ? "online" : "offline") + (s.Metered ? " metered" : ""));
  });
  Network.OnChanged([&](NetworkStatus) { heard.push_back("net second"); });
  Power.OnSuspend([&] { heard.push_back("suspend"); });
  Power.OnResume([&] { heard.push_back("resume"); });
  GlobalShortcut.setHandler(7, [&] { heard.push_back("hotkey 7"); });
  auto shown = std::make_shared<ShownNotification>();
  shown->id = "n1";
  shown->onClick.add([&] { heard.push_back("n1 own click"); });
  registerNotification(shown);
  app->OnNotificationClick([&](std::string id) { heard.push_back("app click " + id); });
  // Nothing is watched before the application is ready.
  EXPECT_TRUE(events().empty());
  runSteps({[&] {
    // Each watch started once, at readiness; the current status is known.
    EXPECT_EQ(count("network-watch"), 1u);
    EXPECT_EQ(count("power-watch"), 1u);
    EXPECT_EQ(Network.last(), (NetworkStatus{true, false}));
    auto* h = be.handler();
    h->NetworkChanged({true, false});  // the same status: nobody hears it
    h->NetworkChanged({true, true});
    h->NetworkChanged({true, true});
    h->PowerEvent("suspend");
    h->PowerEvent("hibernate");
    h->PowerEvent("resume");
    h->HotkeyPressed(7);
    h->HotkeyPressed(8);
    h->NotificationClicked("n1");
    h->NotificationClicked("unknown");
    h->MediaCommand(platform::MediaPlay, {});  // no handler: ignored
    setMediaCommandHandler([&](platform::MediaCommand c, platform::Duration pos) {
      heard.push_back("media " + std::to_string(c) + " " + std::to_string(pos.count()));
    });
    h->MediaCommand(platform::MediaSeek, std::chrono::seconds(2));
    setMediaCommandHandler(nullptr);
  }});
  EXPECT_EQ(heard, (std::vector<std::string>{"net online metered", "net second", "suspend", "resume",
                                             "hotkey 7", "n1 own click", "app click n1",
                                             "app click unknown", "media 64 2000000000"}));
}

}  // namespace
}  // namespace ruvo
