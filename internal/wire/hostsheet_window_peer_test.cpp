// The daemon sheet, the what's-new dialog and the outdated-daemon advice in
// a real toolkit window on Xvfb, against the loopback test daemon run by this
// process. With NADRO_HOSTSHEET_WINDOW set, this program shows them over the
// macOS back end, in the theme NADRO_HOSTSHEET_THEME, with the daemon at
// NADRO_HOSTSHEET_DAEMON; this process clicks with xdotool, reads the window
// through libatspi and checks what the daemon was sent. The window says on
// standard output when a dialog closes. With NADRO_SCREENSHOT_DIR set, each
// tab and dialog is saved there as PNG.
#include <atspi/atspi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "internal/wire/hostsheet.h"
#include "base/runner.h"
#include "base/thread_pool.h"
#include "base/update_runner.h"
#include "internal/i18n/i18n.h"
#include "internal/logic/memory_storage.h"
#include "internal/logic/update.h"
#include "internal/screens/hostsheet/outdated.h"
#include "internal/screens/hostsheet/sheet.h"
#include "internal/screens/hostsheet/whatsnew.h"
#include "internal/theme/theme.h"
#include "ruvo/application.h"
#include "ruvo/window.h"
#include "testing/atspi/atspi.h"
#include "testing/atspi/peer.h"
#include "testing/daemon/daemon.h"
#include "testing/daemon/ws.h"
#include "testing/darwin/window_app.h"
#include "testing/display/display.h"
#include "testing/display/until.h"
#include "testing/window/child.h"
#include "testing/window/x11.h"

namespace nadro::wire {
namespace {

namespace hs = screens::hostsheet;
namespace ui = ruvo::ui;
namespace window = testkit::window;
namespace atspi = testkit::atspi;
using testkit::daemon::Reply;
using testkit::darwin::Say;

// One name serves as the active host, the report's hostname and the route of the version request,
// so that the window and the checks on it agree.
constexpr const char* kHost = "devbox";

logic::ReleaseNote release(std::string v, std::string date, std::string notes) {
  return logic::ReleaseNote{std::move(v), std::move(date), std::move(notes), std::nullopt};
}

// The window's side; runs only in the child process, until killed.
TEST(HostSheetWindowApp, Run) {
  // In a normal run the variable is missing and the test skips here, before a window is opened.
  // The fixture's start call sets it together with the theme and the daemon's address, which are
  // read below without a check.
  if (!std::getenv("NADRO_HOSTSHEET_WINDOW")) GTEST_SKIP() << "the window side of HostSheetWindow";
  testkit::darwin::WindowApp app("hostsheet-window");
  logic::MemoryStorage kv;
  // English is fixed because the other process finds buttons and texts by their English names.
  i18n::Init(&kv, [] { return base::Result<std::vector<std::string>>(std::vector<std::string>{"en-US"}); });
  // With 1.0.0 stored as seen, the what's-new dialog has 1.1.0 and 1.2.0 left to show and must
  // leave out 1.0.0.
  kv.Set("nadro.desktop.seenVersion", "1.0.0");
  gateway::Client client;
  client.Addr = std::getenv("NADRO_HOSTSHEET_DAEMON");
  const theme::Theme& th = theme::Lookup(std::getenv("NADRO_HOSTSHEET_THEME"));
  // Work finished elsewhere goes through the window app; the sheet, the advice and the runner
  // share this one route.
  auto update = [&app](std::function<void()> f) { app.Update(std::move(f)); };

  // The daemon's release feed, and this host's daemon version.
  logic::UpdateManifest hookFeed{"0.5.0",
                                 {release("0.5.0", "2026-12-01",
                                          "## What's Changed\n- Restart from the app\n- Faster doctor checks"),
                                  release("0.4.38", "2026-11-10", "Fixed the **install** of Codex hooks.")}};
  // Passed to feed by reference, so it is declared first and outlives it.
  base::Runner checks(base::BackgroundPool(), nullptr);
  logic::UpdateCheck feed({
      .Storage = &kv,
      .Desktop = true,
      .FetchManifest = [&](const base::Context&, std::string_view, bool) -> base::Result<base::json::Value> {
        // The feed is answered from memory, so the notes shown do not depend on a network or on a
        // real release.
        return logic::ManifestValue(hookFeed);
      },
      .CheckHostVersion = [](const base::Context&, const std::string&) { return std::pair<std::string, bool>{"0.4.20", true}; },
      .ActiveHost = [] { return std::string(kHost); },
  }, checks);

  // Of the three features one is ok, one fails and one warns, which gives the "2 features need
  // attention" that the other process looks for.
  auto report = std::make_shared<logic::DoctorReport>();
  report->Version = "0.4.20";
  report->Hostname = kHost;
  report->Features = {{"inbox", "Inbox", "", "ok", "", {}, {"claude"}, {}},
                      {"diff", "Diff", "", "fail", "git is missing", {}, {}, {}},
                      {"usage", "Usage", "", "warn", "no accounts", {}, {}, {"codex"}}};
  report->Update = logic::HookUpdateStatus{"0.4.20", "0.5.0", true, "ask", true, "", "idle", std::nullopt};
  // Filled once here and not written again, so the sheet keeps drawing this report whatever the
  // daemon sends over its socket.
  live::View liveView;
  liveView.ActiveHost = kHost;
  liveView.Health = live::SocketHealth::Connected;
  liveView.Doctor = report;
  auto gw = std::make_shared<live::gw::GatewayInfo>();
  gw->Capabilities = std::vector<std::string>{"restart"};
  liveView.Gateway = gw;

  auto runner = base::UpdateRunner(update);
  hs::Deps d;
  // For(kHost) routes the calls to the host by name, while the address stays that of the loopback
  // daemon. The lambda holds client by reference, so client has to outlive the sheet.
  d.Client = [&] { return NewHostDaemon(client.For(kHost)); };
  d.Update = update;
  d.Runner = runner.get();
  d.View = [&] { return liveView; };
  d.Feed = &feed;
  hs::Sheet sheet(std::move(d));

  hs::WhatsNewDialog whatsNew(&kv, [] {
    return logic::DesktopUpdateInfo{true, "1.2.0", "1.2.0", false,
                                    {release("1.2.0", "2026-12-10", "- The daemon sheet\n- Release notes you can select"),
                                     release("1.1.0", "2026-11-20", "Steadier **SSH** reconnects."),
                                     release("1.0.0", "2026-10-01", "The first release.")}};
  });
  // The sheet's client is fixed to one host; here the host is an argument, as the advice is asked
  // about a host by name in Check.
  hs::Outdated outdated({
      .Storage = &kv,
      .Client = [&](const std::string& host) { return NewHostClient(client.For(host)); },
      .Update = update,
      .Runner = runner.get(),
      .Desktop = true,
      .SwitchMachine = [] { Say("switch machine"); },
  });

  sheet.Open();
  // The dialogs come one after another: the sheet, then what's new, then
  // the advice, so that each is seen and driven alone.
  bool sheetClosed = false, whatsNewClosed = false, adviceAsked = false, adviceClosed = false;
  ruvo::WindowOptions wo{.Title = "hostsheet window", .Width = 900, .Height = 700, .X = 20, .Y = 40};
  // Keeps running until this process is killed, so what the other side needs to know has to be
  // printed from inside the callback.
  EXPECT_FALSE(app.Run(wo, [&](ui::Context& c) {
    c.SetTheme(&th.UI());
    ui::Column(c).Fill().Background(th.BgDeep).Children([&] {
      // Drawn before IsOpen is asked, so a dismissal handled in this frame is announced in this
      // frame.
      sheet.View(c);
      if (!sheet.IsOpen()) {
        if (!sheetClosed) {
          sheetClosed = true;
          Say("sheet closed");
        }
        whatsNew.View(c);
        // IsOpen is asked after View, which gives the dialog its chance to open. Asked the other
        // way round, the first frame would take a dialog that has not opened yet for a closed one.
        if (!whatsNew.IsOpen() && !whatsNewClosed) {
          whatsNewClosed = true;
          // Prints the stored version, not just the fact of closing, so the other process can tell
          // that dismissing moved it from 1.0.0 to 1.2.0.
          Say("seen " + kv.Get("nadro.desktop.seenVersion").first);
        }
      }
      if (whatsNewClosed && !adviceAsked) {
        adviceAsked = true;
        outdated.Check(kHost);
      }
      outdated.View(c);
      // A closed advice and one that has not appeared yet look the same to IsOpen. Prompted tells
      // them apart, so nothing is announced while the version answer is still on its way.
      if (adviceAsked && !outdated.IsOpen() && !adviceClosed && hs::Prompted(kHost)) {
        adviceClosed = true;
        // Prints what the "don't ask again" choice stored, for the other process to inspect.
        Say("advice closed " + kv.Get("nadro.hookNagDismissed").first);
      }
    });
  }));
}

// ---- the user's side ----

struct Themed {
  const char* theme;
  const char* suffix;
};

// Each test has its own daemon in this process and a child process that shows the window. The
// daemon is scripted here and its request record is read here, while the screen is reached through
// accessibility and real input.
class HostSheetWindow : public atspi::WindowPeer<::testing::TestWithParam<Themed>> {
 protected:
  void SetUp() override {
    if (!testkit::display::Shared().Ok()) GTEST_SKIP() << "no Xvfb";
    // The replies have to be in place before start at the end, because the window opens the sheet
    // at once and sends its first requests unprompted.
    d.Script("/v1/integrations",
             Reply::Json(200, R"({"integrations":[{"target":"claude","status":"current"},)"
                              R"({"target":"codex","status":"stale"},{"target":"gemini","status":"not_found"}]})"));
    d.Script("/v1/integrations/install",
             Reply::Json(200, R"({"integrations":[{"target":"claude","status":"current"},)"
                              R"({"target":"codex","status":"current"},{"target":"gemini","status":"not_found"}],)"
                              R"("results":[{"target":"codex","action":"installed"}]})"));
    // The same options in three stages: unchanged, saved but waiting for a restart, and applied.
    // From the second to the third just the pending mark goes.
    std::string on = R"({"settings":{"options":[{"name":"inline-visuals","summary":"Inline HTML visuals",)"
                     R"("value":true,"default":true},{"name":"usage-collection","summary":"Usage",)"
                     R"("value":true,"default":true}],"autoUpdate":"ask"}})";
    std::string pending = R"({"settings":{"options":[{"name":"inline-visuals","summary":"Inline HTML visuals",)"
                          R"("value":false,"default":true,"pending":true},{"name":"usage-collection",)"
                          R"("summary":"Usage","value":true,"default":true}],"autoUpdate":"ask"}})";
    std::string applied = R"({"settings":{"options":[{"name":"inline-visuals","summary":"Inline HTML visuals",)"
                          R"("value":false,"default":true},{"name":"usage-collection","summary":"Usage",)"
                          R"("value":true,"default":true}],"autoUpdate":"ask"}})";
    // The options tab's load, the switch's save, the restart's polls, then
    // the update tab's load.
    d.ScriptSequence("/v1/settings", {Reply::Json(200, on), Reply::Json(200, pending), Reply::Json(200, pending),
                                      Reply::Json(200, applied), Reply::Json(200, applied)});
    d.Script("/v1/restart", Reply::Json(200, "{}"));
    d.Script("/v1/update/check", Reply::Json(200, "{}"));
    // The text in this body is expected word for word on the update tab.
    d.Script("/v1/update/apply", Reply::Json(500, R"({"error":"no space left on /usr/local"})"));
    d.Script("/v1/version", Reply::Json(200, R"({"version":"0.4.20","hostname":"devbox"})"));
    d.HandleWS("/events", [](testkit::daemon::WsPeer& p) {
      if (!p.Accept()) return;
      // This report lists no features, yet the section goes on showing two, because the window
      // draws from its own fixed report. The message serves to end the refresh as one that brought
      // an answer.
      p.Send(R"({"type":"doctor","doctor":{"version":"0.4.20","features":[]}})");
      p.CloseAndWait();
    });
    start("HostSheetWindowApp.Run", {{"NADRO_HOSTSHEET_WINDOW", "1"},
                                     {"NADRO_HOSTSHEET_THEME", GetParam().theme},
                                     {"NADRO_HOSTSHEET_DAEMON", d.addr()}});
  }
  void TearDown() override { d.Stop(); }

  // Whether the node's accessibility description becomes want; its last
  // description in failure messages.
  bool describes(const std::string& name, AtspiRole role, const std::string& want) {
    std::string last;
    bool ok = app.Until([&] {
      auto a = atspi::First(app.Pid(), atspi::Named(name, role));
      if (!a.get()) return false;
      gchar* s = atspi_accessible_get_description(a.get(), nullptr);
      last = s ? s : "";
      g_free(s);
      return last == want;
    });
    if (!ok) ADD_FAILURE() << name << " is described as \"" << last << "\", not \"" << want << "\"";
    return ok;
  }
  // Hides the base class's version to add the theme's suffix; without it the second theme would
  // overwrite the first one's pictures.
  void shot(const std::string& name) { WindowPeer::shot(name + GetParam().suffix); }
  // As a body follows the method after a space, a request without one reads "GET " or "POST ".
  std::vector<std::string> bodies(std::string_view path) {
    std::vector<std::string> out;
    for (const auto& r : d.Requests(path)) out.push_back(r.method + " " + r.body);
    return out;
  }
  // Waits until the daemon was sent n requests on path.
  bool sent(std::string_view path, size_t n) {
    return app.Until([&] { return d.Requests(path).size() >= n; });
  }

  testkit::daemon::Daemon d;
};

// One long pass, because the steps build on each other: the settings replies are used up in order,
// and each dialog appears after the one before it has closed.
TEST_P(HostSheetWindow, TabsAndDialogsThroughRealClicks) {
  // Integrations with the doctor section; the tab's dot is told.
  ASSERT_TRUE(shown("Integrations", ATSPI_ROLE_HEADING)) << tree();
  ASSERT_TRUE(shown("Update Codex", ATSPI_ROLE_PUSH_BUTTON)) << tree();
  EXPECT_TRUE(shown("2 features need attention")) << tree();
  // The stale Codex hooks set this description, and the available update in the report sets the
  // one on the Update tab. Once Codex is installed, the doctor's findings take over on the first.
  describes("Integrations", ATSPI_ROLE_PUSH_BUTTON, "needs update");
  describes("Update", ATSPI_ROLE_PUSH_BUTTON, "needs update");
  // The refresh runs beside the drawing, so the request has to be waited for before the first
  // entry is read.
  ASSERT_TRUE(sent("/events", 1));
  EXPECT_EQ(d.Requests("/events")[0].raw_query, "doctor=refresh");
  shot("hostsheet-integrations");
  clickOn("Update Codex", ATSPI_ROLE_PUSH_BUTTON);
  EXPECT_TRUE(shown("Hooks installed for Codex.")) << tree();
  EXPECT_EQ(bodies("/v1/integrations/install"), std::vector<std::string>{R"(POST {"targets":["codex"]})"});
  // The dot stays for the doctor's findings.
  describes("Integrations", ATSPI_ROLE_PUSH_BUTTON, "2 features need attention");

  // Options: the switch posts its value; the restart posts and polls.
  clickOn("Options", ATSPI_ROLE_PUSH_BUTTON);
  ASSERT_TRUE(shown("inline-visuals", ATSPI_ROLE_TOGGLE_BUTTON)) << tree();
  describes("inline-visuals", ATSPI_ROLE_TOGGLE_BUTTON, "Let agents show HTML visual cards inline in the chat.");
  shot("hostsheet-options");
  clickOn("inline-visuals", ATSPI_ROLE_TOGGLE_BUTTON);
  ASSERT_TRUE(shown("Restart nadro-hook", ATSPI_ROLE_PUSH_BUTTON)) << tree();
  // The restart button shows that the save was answered, so exactly the load and the save are on
  // record and polling has not begun.
  EXPECT_EQ(bodies("/v1/settings"),
            (std::vector<std::string>{"GET ", R"(POST {"name":"inline-visuals","value":"off"})"}));
  shot("hostsheet-options-restart");
  clickOn("Restart nadro-hook", ATSPI_ROLE_PUSH_BUTTON);
  // Four requests are the load, the save, a poll still answered as pending and a poll answered as
  // applied. A sheet that stopped after one poll would stay at three.
  ASSERT_TRUE(sent("/v1/settings", 4)) << "the restart polls until the option applied";
  EXPECT_EQ(bodies("/v1/restart"), std::vector<std::string>{"POST "});
  EXPECT_TRUE(gone("Restart nadro-hook")) << tree();

  // Update: one check per opening; "Update now" shows the daemon's error.
  clickOn("Update", ATSPI_ROLE_PUSH_BUTTON);
  // The role matters: "Update" alone is the tab, and this button appears on the tab's page.
  ASSERT_TRUE(shown("Update now", ATSPI_ROLE_PUSH_BUTTON)) << tree();
  ASSERT_TRUE(sent("/v1/update/check", 1));
  shot("hostsheet-update");
  clickOn("Update now", ATSPI_ROLE_PUSH_BUTTON);
  EXPECT_TRUE(shown("no space left on /usr/local")) << tree();
  EXPECT_EQ(bodies("/v1/update/apply"), std::vector<std::string>{"POST "});

  // What's New: the daemon's notes, the newer release marked.
  clickOn("What's New", ATSPI_ROLE_PUSH_BUTTON);
  // The tab's button has the same name, so the heading role is what proves that the page itself is
  // shown.
  ASSERT_TRUE(shown("What's New", ATSPI_ROLE_HEADING)) << tree();
  EXPECT_TRUE(shown("NEW")) << tree();
  EXPECT_TRUE(shown("0.4.38"));
  shot("hostsheet-whatsnew");
  // Still one check after visiting two tabs, since the sheet has stayed open throughout.
  EXPECT_EQ(bodies("/v1/update/check"), std::vector<std::string>{"POST "});

  // Escape dismisses the sheet; the what's-new dialog follows.
  ASSERT_EQ(window::Xdo("key Escape"), "");
  // The window draws the next dialog once the sheet is closed, so this line has to come before
  // looking for its button.
  ASSERT_TRUE(app.WaitLine("sheet closed"));
  ASSERT_TRUE(shown("Dismiss", ATSPI_ROLE_PUSH_BUTTON)) << tree();
  EXPECT_TRUE(shown("1.1.0"));
  // Looked for after 1.1.0 has appeared, so that its absence says something about a dialog that is
  // already drawn.
  EXPECT_FALSE(atspi::First(app.Pid(), atspi::Named("1.0.0")).get()) << "the seen release is not shown again";
  shot("whatsnew-dialog");
  clickOn("Dismiss", ATSPI_ROLE_PUSH_BUTTON);
  ASSERT_TRUE(app.WaitLine("seen 1.2.0"));

  // The advice for the remote daemon at 0.4.20.
  ASSERT_TRUE(shown("devbox runs nadro-hook 0.4.20")) << tree();
  ASSERT_TRUE(sent("/v1/version", 1));
  // The host seen by the daemon shows that the advice asked through the named route, although the
  // address is the loopback one.
  EXPECT_EQ(d.Requests("/v1/version")[0].host, kHost);
  EXPECT_TRUE(shown("Choose another machine", ATSPI_ROLE_PUSH_BUTTON));
  shot("outdated-dialog");
  clickOn("Don't ask again for 0.4.20", ATSPI_ROLE_CHECK_BOX);
  // The click travels through another process, so the test waits until the box reports itself
  // checked; pressing Continue earlier could close the advice before the choice is taken in. The
  // outcome is not asserted here, but the checks on the stored value depend on it.
  app.Until([&] {
    auto box = atspi::First(app.Pid(), atspi::Named("Don't ask again for 0.4.20", ATSPI_ROLE_CHECK_BOX));
    return box.get() && atspi::HasState(box.get(), ATSPI_STATE_CHECKED);
  });
  clickOn("Continue", ATSPI_ROLE_PUSH_BUTTON);
  // Waits for text after the prefix, so an empty stored value does not pass.
  ASSERT_TRUE(app.Until([&] { return !app.Last("advice closed ").empty(); })) << tree();
  std::string nag = app.Last("advice closed ");
  EXPECT_NE(nag.find("devbox"), std::string::npos) << nag;
  EXPECT_NE(nag.find("0.4.20"), std::string::npos) << nag;
  EXPECT_NE(nag.find("0.4.38"), std::string::npos) << nag;
}

// The whole pass runs once per theme, each with a fresh daemon and window.
INSTANTIATE_TEST_SUITE_P(Themes, HostSheetWindow,
                         ::testing::Values(Themed{"nadro", ""}, Themed{"nadro-light", "-light"}),
                         [](const ::testing::TestParamInfo<Themed>& i) {
                           // An empty suffix has the terminating zero as its first character, so
                           // "" gives "Dark" and "-light" gives "Light".
                           return std::string(i.param.suffix[0] ? "Light" : "Dark");
                         });

}  // namespace
}  // namespace nadro::wire
