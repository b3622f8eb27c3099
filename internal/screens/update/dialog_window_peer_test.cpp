// The "Software Update" dialog in a real toolkit window on Xvfb: this
// program, with NADRO_UPDATE_WINDOW set to a theme, shows a window with a
// "Check for Updates…" button and the dialog over the macOS back end. Its
// updater answers from the lines this process writes to the window's
// standard input ("none", "available 1.4.0", "fail <why>", then for an
// install "progress <done> <total>", "done"), so every state is held as long
// as the test looks at it. This process clicks with xdotool and reads the
// dialog through AT-SPI; with NADRO_SCREENSHOT_DIR set, each state is saved
// there as PNG for a person to look at.
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/runner.h"
#include "base/thread_pool.h"

#include <cstdlib>
#include <sstream>
#include <string>

#include "internal/i18n/i18n.h"
#include "internal/kit/settings.h"
#include "internal/logic/memory_storage.h"
#include "internal/screens/update/dialog.h"
#include "internal/theme/fonts.h"
#include "internal/theme/theme.h"
#include "ruvo/application.h"
#include "ruvo/window.h"
#include "testing/atspi/atspi.h"
#include "testing/atspi/peer.h"
#include "testing/darwin/window_app.h"
#include "testing/display/display.h"
#include "testing/window/child.h"
#include "testing/window/x11.h"

namespace nadro::screens::update {
namespace {

namespace atspi = testkit::atspi;
namespace window = testkit::window;
using testkit::darwin::Say;

constexpr char kCheck[] = "Check for Updates\u2026";

// The next line of standard input; none once ctx is done or the input
// closed. Polls, so a cancelled check or install ends promptly.
std::optional<std::string> nextLine(const base::Context& ctx) {
  static std::string pending;
  for (;;) {
    if (size_t nl = pending.find('\n'); nl != std::string::npos) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      return line;
    }
    if (ctx.Done()) return std::nullopt;
    pollfd p{0, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char buf[256];
    ssize_t n = ::read(0, buf, sizeof buf);
    if (n <= 0) return std::nullopt;
    pending.append(buf, size_t(n));
  }
}

// An updater answering from the test's lines.
class LineUpdater : public Updater {
 public:
  explicit LineUpdater(bool enabled) : enabled_(enabled) {}
  std::pair<std::optional<Release>, base::Error> Check(const base::Context& ctx) override {
    Say("asked the feed");
    auto line = nextLine(ctx);
    if (!line) return {std::nullopt, ctx.Err() ? ctx.Err() : base::Error::New("input closed")};
    if (line->rfind("fail ", 0) == 0) return {std::nullopt, base::Error::New(line->substr(5))};
    if (line->rfind("available ", 0) != 0) return {std::nullopt, {}};
    Release r;
    r.Version = line->substr(10);
    r.Install = [](const base::Context& ctx, Progress progress) -> base::Error {
      Say("installing");
      for (;;) {
        auto step = nextLine(ctx);
        if (!step) return ctx.Err() ? ctx.Err() : base::Error::New("input closed");
        if (*step == "done") return {};
        if (step->rfind("fail ", 0) == 0) return base::Error::New(step->substr(5));
        std::istringstream in(*step);
        std::string word;
        int64_t done = 0, total = 0;
        if (in >> word >> done >> total && word == "progress") progress(done, total);
      }
    };
    return {std::move(r), {}};
  }
  bool Enabled() override { return enabled_; }
  void Relaunch() override { Say("relaunch"); }

 private:
  bool enabled_;
};

bool enabledByEnv() {
  const char* v = std::getenv("NADRO_UPDATE_ENABLED");
  return !v || std::string(v) == "1";
}

// The window's side; runs only in the child process, until killed.
TEST(UpdateWindowApp, Run) {
  const char* themeID = std::getenv("NADRO_UPDATE_WINDOW");
  if (!themeID) GTEST_SKIP() << "the window side of UpdateWindow";
  testkit::darwin::WindowApp app("update-window");
  ASSERT_FALSE(theme::RegisterFonts());
  logic::MemoryStorage kv;
  i18n::Init(&kv, [] { return base::Result<std::vector<std::string>>(std::vector<std::string>{"en-US"}); });
  Deps d;
  d.Updater = std::make_shared<LineUpdater>(enabledByEnv());
  base::Runner runner(base::BackgroundPool(), [&app](std::function<void()> f) {
    app.Update(std::move(f));
    return true;
  });
  d.Runner = &runner;
  d.Current = [] { return std::string("1.2.0"); };
  d.Releases = [] {
    return std::vector<logic::ReleaseNote>{
        {.Version = "1.4.0", .Date = "2026-11-30", .Notes = "- Tabs remember their order\n- Faster palette"},
        {.Version = "1.3.0", .Date = "2026-10-02", .Notes = "- Read-aloud through a speech service"},
        {.Version = "1.2.0", .Date = "2026-08-14", .Notes = "- The first release on Linux"},
    };
  };
  d.RefreshReleases = [] {};
  Dialog dialog(std::move(d));
  State said = State::Closed;
  ruvo::WindowOptions wo{.Title = "update window", .Width = 900, .Height = 640, .X = 20, .Y = 40};
  const theme::Theme& th = theme::Lookup(themeID);
  EXPECT_FALSE(app.Run(wo, [&](ui::Context& c) {
    c.SetTheme(&th.UI());
    ui::Column(c).Fill().Background(th.Chrome).Padding({24}).Children([&] {
      ui::Row(c).Children([&] {
        if (kit::AccentButton(c, kCheck, false)) dialog.CheckForUpdates();
      });
      dialog.View(c);
    });
    if (dialog.state() != said) {
      said = dialog.state();
      Say("state " + std::string(String(said)));
    }
  }));
}

// ---- the user's side ----

class UpdateWindow : public atspi::WindowPeer<::testing::TestWithParam<const char*>> {
 protected:
  void SetUp() override {
    if (!testkit::display::Shared().Ok()) GTEST_SKIP() << "no Xvfb";
  }
  void open(bool enabled) {
    ASSERT_EQ(app.Start("UpdateWindowApp.Run",
                        {{"NADRO_UPDATE_WINDOW", GetParam()}, {"NADRO_UPDATE_ENABLED", enabled ? "1" : "0"}}, true),
              "");
    ASSERT_TRUE(app.WaitLine("ready")) << "the window never started";
    ASSERT_TRUE(atspi::Init());
  }
  // Hands the updater its next answer.
  void answer(const std::string& line) {
    std::string l = line + "\n";
    ASSERT_EQ(::write(app.In(), l.data(), l.size()), ssize_t(l.size()));
  }
  // Waits for the dialog's n-th entry into a state.
  bool reaches(const std::string& state, long n = 1) {
    return app.Until([&] { return app.Count("state " + state) >= n; });
  }
  void check(long times = 1) {
    clickOn(kCheck, ATSPI_ROLE_PUSH_BUTTON);
    ASSERT_TRUE(app.Until([&] { return app.Count("asked the feed") >= times; })) << tree();
  }
  void shoot(const std::string& what) {
    shot("update-" + what + "-" + (std::string(GetParam()) == "nadro" ? "dark" : "light"));
  }
};

TEST_P(UpdateWindow, EachStateAsAUserMeetsIt) {
  ASSERT_NO_FATAL_FAILURE(open(true));
  ASSERT_TRUE(shown(kCheck, ATSPI_ROLE_PUSH_BUTTON)) << tree();

  // Checking: the dialog waits for the feed and offers Cancel.
  ASSERT_NO_FATAL_FAILURE(check(1));
  EXPECT_TRUE(shown("Checking for updates\u2026")) << tree();
  EXPECT_TRUE(shown("Software Update", ATSPI_ROLE_HEADING)) << tree();
  EXPECT_TRUE(shown("Cancel", ATSPI_ROLE_PUSH_BUTTON)) << tree();
  shoot("checking");

  // Nothing newer: up to date with the running version; OK closes.
  answer("none");
  ASSERT_TRUE(reaches("up to date")) << tree();
  EXPECT_TRUE(shown("You're up to date")) << tree();
  EXPECT_TRUE(shown("Nadro Desk 1.2.0 is the newest version.")) << tree();
  shoot("none");
  clickOn("OK", ATSPI_ROLE_PUSH_BUTTON);
  ASSERT_TRUE(reaches("closed")) << tree();
  EXPECT_TRUE(gone("You're up to date")) << tree();

  // A failed check names why and offers another try.
  ASSERT_NO_FATAL_FAILURE(check(2));
  answer("fail the update feed answered 503");
  ASSERT_TRUE(reaches("failed")) << tree();
  EXPECT_TRUE(shown("Couldn't check for updates")) << tree();
  EXPECT_TRUE(shown("the update feed answered 503")) << tree();
  shoot("failed");
  clickOn("Try again", ATSPI_ROLE_PUSH_BUTTON);
  ASSERT_TRUE(app.Until([&] { return app.Count("asked the feed") >= 3; })) << tree();

  // A newer version: its notes since the running one, and the choices.
  answer("available 1.4.0");
  ASSERT_TRUE(reaches("available")) << tree();
  EXPECT_TRUE(shown("Nadro Desk 1.4.0 is available")) << tree();
  EXPECT_TRUE(shown("You have 1.2.0.")) << tree();
  EXPECT_TRUE(listed("Tabs remember their order")) << tree();
  EXPECT_TRUE(listed("Read-aloud through a speech service")) << tree();
  EXPECT_FALSE(has("The first release on Linux")) << "the running version's own notes are old news";
  for (const char* b : {"Skip this version", "Later", "Install"})
    EXPECT_TRUE(shown(b, ATSPI_ROLE_PUSH_BUTTON)) << b << "\n" << tree();
  shoot("available");

  // Installing: the size line follows the download, then the install.
  clickOn("Install", ATSPI_ROLE_PUSH_BUTTON);
  ASSERT_TRUE(app.WaitLine("installing")) << tree();
  ASSERT_TRUE(reaches("downloading")) << tree();
  EXPECT_TRUE(shown("Downloading Nadro Desk 1.4.0\u2026")) << tree();
  answer("progress 1600 4194304");
  EXPECT_TRUE(shown("2 KB of 4.0 MB")) << tree();
  answer("progress 1572864 4194304");
  EXPECT_TRUE(shown("1.5 MB of 4.0 MB")) << tree();
  EXPECT_TRUE(shown("Cancel", ATSPI_ROLE_PUSH_BUTTON)) << tree();
  shoot("downloading");
  answer("progress 4194304 4194304");
  EXPECT_TRUE(shown("Installing\u2026")) << tree();
  answer("done");
  ASSERT_TRUE(reaches("ready")) << tree();
  EXPECT_TRUE(shown("Nadro Desk 1.4.0 is ready")) << tree();
  shoot("ready");
  clickOn("Restart to update", ATSPI_ROLE_PUSH_BUTTON);
  EXPECT_TRUE(app.WaitLine("relaunch")) << tree();
}

// A copy that cannot update itself says so at once, without asking any
// feed; OK closes the dialog.
TEST_P(UpdateWindow, ACopyThatCannotUpdateItselfSaysSo) {
  ASSERT_NO_FATAL_FAILURE(open(false));
  clickOn(kCheck, ATSPI_ROLE_PUSH_BUTTON);
  ASSERT_TRUE(reaches("unavailable")) << tree();
  EXPECT_TRUE(shown("Updates aren't available for this copy")) << tree();
  EXPECT_TRUE(shown("OK", ATSPI_ROLE_PUSH_BUTTON)) << tree();
  shoot("unavailable");
  clickOn("OK", ATSPI_ROLE_PUSH_BUTTON);
  EXPECT_TRUE(gone("Updates aren't available for this copy")) << tree();
  EXPECT_FALSE(app.Saw("asked the feed")) << "a copy that cannot update itself asked the feed";
}

INSTANTIATE_TEST_SUITE_P(Themes, UpdateWindow, ::testing::Values("nadro", "nadro-light"),
                         [](const auto& i) { return std::string(i.param) == "nadro" ? "Dark" : "Light"; });

}  // namespace
}  // namespace nadro::screens::update
