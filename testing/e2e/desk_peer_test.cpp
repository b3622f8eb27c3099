// nadro-desk end to end: the built program started as a user starts it, in
// a temporary home on a private X display, with the daemon's port kept free.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "base/os/file.h"
#include "internal/theme/theme.h"
#include "testing/display/display.h"
#include "testing/e2e/e2e.h"
#include "testing/sshd/sshd.h"
#include "testing/e2e/internal.h"
#include "testing/window/x11.h"
#include "testing/paths.h"
#include "testing/temp_dir.h"

namespace testkit::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string readFile(const fs::path& p) { return base::os::ReadFile(p.string()).value_or(""); }

// One standard error log line: local date and time, then the message.
const std::regex kLogLine(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (.*))");

std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == '\n') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// The command line, with no display needed: help and malformed flags end
// the program before anything opens.
struct FlagCase {
  const char* name;
  std::vector<std::string> args;
  int status;
  std::string firstLine;  // "" when the usage comes first
};

class DeskFlags : public ::testing::TestWithParam<FlagCase> {};

TEST_P(DeskFlags, EndBeforeAnythingOpens) {
  const FlagCase& c = GetParam();
  Home home;
  App app(home, {.Args = c.args, .NoDisplay = true});
  ASSERT_EQ(app.StartError(), "");
  EXPECT_EQ(app.Wait(), c.status);
  auto out = lines(app.Stderr());
  ASSERT_FALSE(out.empty());
  size_t usage = 0;
  if (!c.firstLine.empty()) {
    EXPECT_EQ(out[0], c.firstLine);
    usage = 1;
  }
  ASSERT_GT(out.size(), usage);
  EXPECT_EQ(out[usage], "Usage of " + DeskBinary() + ":");
  EXPECT_NE(app.Stderr().find("  -dir string\n    \tworkspace directory (defaults to the current directory)\n"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(home.Path(".config/Nadro Desk"))) << "the flags opened the user-data folder";
}

INSTANTIATE_TEST_SUITE_P(
    Table, DeskFlags,
    ::testing::Values(FlagCase{"H", {"-h"}, 0, ""}, FlagCase{"Help", {"-help"}, 0, ""},
                      FlagCase{"HelpAfterAFlag", {"--dir", "x", "-h"}, 0, ""},
                      FlagCase{"Unknown", {"-bogus"}, 2, "flag provided but not defined: -bogus"},
                      FlagCase{"MissingValue", {"-dir"}, 2, "flag needs an argument: -dir"},
                      FlagCase{"BadSyntax", {"---dir=x"}, 2, "bad flag syntax: ---dir=x"}),
    [](const ::testing::TestParamInfo<FlagCase>& i) { return std::string(i.param.name); });

TEST(Desk, WithoutADisplayEndsAtOnceWithOneLine) {
  Home home;
  App app(home, {.NoDisplay = true});
  ASSERT_EQ(app.StartError(), "");
  EXPECT_EQ(app.Wait(), 1);
  auto out = lines(app.Stderr());
  ASSERT_EQ(out.size(), 1u) << app.Stderr();
  std::smatch m;
  ASSERT_TRUE(std::regex_match(out[0], m, kLogLine)) << out[0];
  EXPECT_EQ(m[1].str(), "no X display: DISPLAY is not set");
}

// scripts/run says at once that there is no display, before any set-up.
TEST(DeskRunScript, WithoutADisplayEndsAtOnceWithOneLine) {
  Home home;
  std::string out = home.Path("out").string();
  std::string cmd = "cd '" + home.Root().string() + "' && env -u DISPLAY '" + NADRO_SOURCE_DIR + "/scripts/run' -h 2>'" +
                    out + "' >&2";
  int st = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 1);
  EXPECT_EQ(readFile(out), "scripts/run: no X display: DISPLAY is not set\n");
}

class DeskRunning : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!DisplayUp()) GTEST_SKIP() << "no Xvfb";
  }
  Home home;
};

// Started from "/" as from the desktop: the workspace is the home folder,
// the window keeps the window manager's title bar and the class the desktop
// entry names, the data folder holds its files, and SIGTERM quits in order.
TEST_F(DeskRunning, OpensTheWindowAndQuitsInOrderOnSigterm) {
  fs::path data = home.Path("data");
  App app(home, {.Env = {{"NADRO_DATA_DIR", data.string()}}, .Cwd = "/"});
  ASSERT_EQ(app.StartError(), "");
  unsigned long w = app.WaitWindow();
  ASSERT_NE(w, 0u) << app.Stderr();
  EXPECT_EQ(window::Title(w), "Nadro Desk — " + home.Root().filename().string());
  EXPECT_TRUE(Eventually([&] { return window::FrameTop(w) > 0; })) << "no title bar from the window manager " << WindowManagerState();
  std::string entry = readFile(NADRO_BUILD_DIR + "/app/share/applications/dev.nadro.Desk.desktop");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(entry, m, std::regex("StartupWMClass=(.*)\n")));
  auto cls = lines(window::WMClass(w));
  ASSERT_EQ(cls.size(), 2u);
  EXPECT_EQ(cls[0], m[1].str()) << "WM_CLASS " << cls[0] << " / " << cls[1];
  app.Screenshot("desk-started");

  for (const char* f : {"history.db", "shell.log"}) {
    struct stat st{};
    ASSERT_EQ(::stat((data / f).c_str(), &st), 0) << f;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
  }
  app.Signal(SIGTERM);
  EXPECT_EQ(app.Wait(), 0) << app.Stderr();
  // The settings were flushed at quit.
  EXPECT_TRUE(fs::is_regular_file(data / "settings.json"));
}

// The window opens at 1440 by 900 showing the shell router's surface, cannot be
// made smaller than 1000 by 560, and opens at its saved bounds next time.
TEST_F(DeskRunning, TheWindowKeepsItsSizesAndColour) {
  // NADRO_THEME holds the dark built-in theme whatever the desktop's
  // appearance (the stored preference follows the system by default).
  std::map<std::string, std::string> env{{"NADRO_DATA_DIR", home.Path("data").string()}, {"NADRO_THEME", "nadro"}};
  {
    App app(home, {.Env = env});
    ASSERT_EQ(app.StartError(), "");
    unsigned long w = app.WaitWindow();
    ASSERT_NE(w, 0u) << app.Stderr();
    EXPECT_TRUE(Eventually([&] { return window::Size(w) == std::make_pair(1440, 900); }))
        << window::Size(w).first << "x" << window::Size(w).second;
    EXPECT_EQ(window::MinSize(w), std::make_pair(1000, 560));
    // The window's background, near the bottom-left corner: without a
    // daemon the machines screen's card fills the middle once it has faded
    // in.
    const auto& deep = nadro::theme::Default().BgDeep;
    long want = long(deep.R) << 16 | long(deep.G) << 8 | deep.B;
    EXPECT_TRUE(Eventually([&] { return app.Pixel(20, 880) == want; }))
        << std::hex << app.Pixel(20, 880) << " want " << want;
    // The saved bounds are the ones the app knows at quit: the quit waits
    // until the app has laid the machines card out again, centred in the
    // narrower window, so a busy app still reading the resize is not raced.
    auto centre = [&]() -> std::optional<int> {
      auto b = app.Bounds("push button", "This machine");
      if (!b) return std::nullopt;
      return (*b)[0] + (*b)[2] / 2;
    };
    ASSERT_TRUE(app.WaitFor("push button", "This machine"));
    std::optional<int> before;
    ASSERT_TRUE(Eventually([&] { return (before = centre()).has_value(); }));
    ASSERT_EQ(testkit::display::Shared().Run("xdotool windowsize --sync " + std::to_string(w) + " 1200 700"), 0);
    ASSERT_TRUE(Eventually([&] { return window::Size(w) == std::make_pair(1200, 700); }));
    ASSERT_TRUE(Eventually([&] {
      auto c = centre();
      return c && std::abs(*c - (*before - 120)) <= 2;
    })) << "the card's centre stayed at " << centre().value_or(-1) << ", was " << *before;
    app.Signal(SIGTERM);
    ASSERT_EQ(app.Wait(), 0);
  }
  App app(home, {.Env = env});
  unsigned long w = app.WaitWindow();
  ASSERT_NE(w, 0u) << app.Stderr();
  EXPECT_TRUE(Eventually([&] { return window::Size(w) == std::make_pair(1200, 700); }))
      << window::Size(w).first << "x" << window::Size(w).second;
}

// Closing the main window quits the application in order.
TEST_F(DeskRunning, ClosingTheWindowQuits) {
  fs::path data = home.Path("data");
  App app(home, {.Env = {{"NADRO_DATA_DIR", data.string()}}});
  ASSERT_EQ(app.StartError(), "");
  unsigned long w = app.WaitWindow();
  ASSERT_NE(w, 0u) << app.Stderr();
  window::CloseWindow(w);
  EXPECT_EQ(app.Wait(), 0) << app.Stderr();
  EXPECT_TRUE(fs::is_regular_file(data / "settings.json")) << "quit without flushing the settings";
}

// A second SIGTERM while the orderly quit runs ends the app at once with 143.
// The quit is held open by a real wait: the daemon the app started for the
// session leaves a process behind that holds its output, and stopping the
// daemon reads that output for a second more after killing it.
TEST_F(DeskRunning, ASecondSigtermEndsAtOnceWith143) {
  fs::path data = home.Path("data");
  home.Seed(".fakehook/install.exit", "1");  // no login service: the app starts serve itself
  // The daemon's program: the fake, whose serve first starts a process that
  // keeps the output open. The children run in the home folder.
  fs::path bin = home.Path("hook-bin");
  fs::create_directories(bin);
  {
    std::ofstream script(bin / "nadro-hook");
    script << "#!/bin/sh\n"
              "if [ \"$1\" = serve ]; then\n"
              "  echo $$ > .fakehook/serve.child\n"
              "  /bin/sleep 120 &\n"
              "  echo $! > .fakehook/left.pid\n"
              "fi\n"
              "exec '" << FakeHookBinary() << "' \"$@\"\n";
  }
  fs::permissions(bin / "nadro-hook", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                          fs::perms::others_read | fs::perms::others_exec);
  App app(home, {.Env = {{"NADRO_DATA_DIR", data.string()},
                         {"PATH", bin.string()},
                         {"FAKEHOOK_PORT", std::to_string(kDaemonPort)}},
                 .Daemon = DaemonChoice::None});
  ASSERT_EQ(app.StartError(), "");
  // The processes the app may leave behind when it ends at once (each only
  // while its pid still names it).
  auto killLeft = [&] {
    const std::pair<const char*, std::string> left[] = {{".fakehook/serve.child", FakeHookBinary()},
                                                        {".fakehook/left.pid", "/bin/sleep"}};
    for (const auto& [file, program] : left) {
      int pid = std::atoi(readFile(home.Path(file)).c_str());
      if (pid > 0 && readFile("/proc/" + std::to_string(pid) + "/cmdline").rfind(program, 0) == 0) ::kill(pid, SIGKILL);
    }
  };
  struct Cleanup {
    std::function<void()> f;
    ~Cleanup() { f(); }
  } cleanup{killLeft};
  ASSERT_NE(app.WaitWindow(), 0u) << app.Stderr();
  std::string holder;
  ASSERT_TRUE(Eventually([&] { return (holder = PortHolder()).find("(nadro-hook)") != std::string::npos; }))
      << holder << "\n" << readFile(data / "shell.log");
  // Signals of one kind merge while one waits to be handled (in the kernel,
  // and in ThreadSanitizer, which holds a signal back until the thread
  // reaches one of its hooks), so SIGTERM goes again and again until the app
  // ends: the first one handled starts the quit, the next ends the app.
  app.Signal(SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + kEventually;
  while (app.Running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
    app.Signal(SIGTERM);
  }
  EXPECT_EQ(app.Wait(), 143) << app.Stderr() << "\n" << readFile(data / "shell.log");
}

// The quit cancels the update check's version request: a daemon that
// answers the booter's probe (sent with "Connection: close") but holds the
// gateway client's version requests does not hold up the quit, which ends in
// order without giving up on the check.
TEST_F(DeskRunning, AQuitEndsTheUpdateChecksHeldVersionRequest) {
  auto clientAsks = [](const daemon::Request& r) { return r.Header("Connection") != "close"; };
  App app(home, {.Env = {{"NADRO_DATA_DIR", home.Path("data").string()}},
                 .Daemon = DaemonChoice::Scripted,
                 .Prepare = [clientAsks](PortDaemon& d) {
                   d.Scripts().Handle("/v1/version", [clientAsks](const daemon::Request& r) {
                     if (clientAsks(r)) return daemon::Reply::Hold();
                     return daemon::Reply::Json(200, R"({"version":"0.9.0","protocolVersion":2,)"
                                                     R"("capabilities":["transcripts.v2"]})");
                   });
                 }});
  ASSERT_EQ(app.StartError(), "");
  ASSERT_NE(app.WaitWindow(), 0u) << app.Stderr();
  daemon::Daemon& d = app.Daemon()->Scripts();
  ASSERT_TRUE(Eventually([&] {
    for (const daemon::Request& r : d.Requests("/v1/version"))
      if (clientAsks(r)) return true;
    return false;
  })) << "no version request of the update check was held";
  app.Signal(SIGTERM);
  EXPECT_EQ(app.Wait(), 0) << app.Stderr();
  EXPECT_EQ(app.Stderr().find("quit: update check did not end"), std::string::npos) << app.Stderr();
  d.Release();
}

// Asked to write the typed page client, the program writes it and ends with
// 0 before opening any window; with only the framework's own window service
// bound there is nothing to write, so no file and no folder appear.
TEST_F(DeskRunning, GeneratingThePageClientOpensNoWindow) {
  fs::path out = home.Path("web/gen/client.ts");
  App app(home, {.Env = {{"NADRO_DATA_DIR", home.Path("data").string()}, {"RUVO_GENERATE", out.string()}}});
  ASSERT_EQ(app.StartError(), "");
  EXPECT_EQ(app.Wait(), 0) << app.Stderr();
  EXPECT_EQ(app.Stderr(), "");
  EXPECT_FALSE(fs::exists(home.Path("web")));
}

// A second launch hands its command line to the first and ends with 0; the
// first brings its minimised window back.
TEST_F(DeskRunning, ASecondLaunchRaisesTheFirst) {
  std::map<std::string, std::string> env{{"NADRO_DATA_DIR", home.Path("data").string()}};
  App first(home, {.Env = env});
  ASSERT_EQ(first.StartError(), "");
  unsigned long w = first.WaitWindow();
  ASSERT_NE(w, 0u) << first.Stderr();
  // Minimised once its first screen is up: a window minimised while the app
  // still starts may be shown again by its start.
  ASSERT_TRUE(first.WaitFor("push button", "This machine")) << first.Tree();
  // xdotool's --sync does not wait for an unmap (its wait starts from the
  // state it waits for), so the test waits for the window to go itself.
  ASSERT_EQ(testkit::display::Shared().Run("xdotool windowminimize " + std::to_string(w)), 0);
  ASSERT_TRUE(Eventually([&] { return window::WindowOf(first.Pid()) == 0u; }))
      << "still mapped after minimising window " << w;

  App second(home, {.Args = {"-dir", home.Path("Documents").string()}, .Env = env});
  ASSERT_EQ(second.StartError(), "");
  EXPECT_EQ(second.Wait(), 0) << second.Stderr();
  EXPECT_TRUE(Eventually([&] { return window::WindowOf(first.Pid()) == w; })) << "the first window stayed hidden";
  EXPECT_TRUE(first.Running());
}

// Sent lists of older versions in the settings: kept in the settings (and
// served from memory) while history.db will not open; moved into it and
// deleted from the settings once it opens.
TEST_F(DeskRunning, OldSentListsMoveIntoTheHistoryOnlyWhenItOpens) {
  fs::path data = home.Path("data");
  home.Seed("data/settings.json", R"({"nadro.sent.s1": "[\"hello\",\"again\"]", "nadro.sent.s2": "[\"x\"]"})");
  fs::create_directories(data / "history.db");  // a folder: SQLite cannot open it
  std::map<std::string, std::string> env{{"NADRO_DATA_DIR", data.string()}};
  {
    App app(home, {.Env = env});
    ASSERT_EQ(app.StartError(), "");
    ASSERT_NE(app.WaitWindow(), 0u) << app.Stderr();
    app.Signal(SIGTERM);
    ASSERT_EQ(app.Wait(), 0);
    EXPECT_NE(app.Stderr().find(" sent history: "), std::string::npos) << app.Stderr();
    std::string settings = readFile(data / "settings.json");
    EXPECT_NE(settings.find("nadro.sent.s1"), std::string::npos) << settings;
    EXPECT_NE(settings.find("nadro.sent.s2"), std::string::npos) << settings;
  }
  fs::remove(data / "history.db");
  App app(home, {.Env = env});
  ASSERT_NE(app.WaitWindow(), 0u) << app.Stderr();
  app.Signal(SIGTERM);
  ASSERT_EQ(app.Wait(), 0);
  EXPECT_NE(app.Stderr().find(" sent history: moved 2 sessions' lists from settings\n"), std::string::npos)
      << app.Stderr();
  EXPECT_EQ(readFile(data / "settings.json").find("nadro.sent."), std::string::npos);
  EXPECT_TRUE(fs::is_regular_file(data / "history.db"));
}

// The application menu follows the Linux locale, and the language stored in
// the settings over it, from the first frame: a screen reader reads the menu
// bar's titles in that language.
TEST_F(DeskRunning, TheMenuBarSpeaksTheUsersLanguage) {
  struct Case { const char* lang; const char* stored; const char* edit; } cases[] = {
      {"de_DE.UTF-8", nullptr, "Bearbeiten"}, {"ru_RU.UTF-8", nullptr, "Правка"},
      {"zh_TW.UTF-8", nullptr, "編輯"}, {"de_DE.UTF-8", "ja", "編集"}, {"C.UTF-8", nullptr, "Edit"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.lang) + (k.stored ? std::string(" stored ") + k.stored : ""));
    fs::path data = home.Path(std::string("data-") + k.lang + (k.stored ? k.stored : ""));
    fs::create_directories(data);
    if (k.stored) std::ofstream(data / "settings.json") << R"({"nadro.language": ")" << k.stored << R"("})";
    App app(home, {.Env = {{"NADRO_DATA_DIR", data.string()}, {"LANG", k.lang}, {"LC_ALL", ""},
                           {"LC_MESSAGES", ""}, {"LANGUAGE", ""}},
                   .Daemon = DaemonChoice::Scripted});
    ASSERT_EQ(app.StartError(), "");
    ASSERT_NE(app.WaitWindow(), 0u) << app.Stderr();
    EXPECT_TRUE(app.WaitFor("menu", k.edit)) << app.Tree();
    app.Signal(SIGTERM);
    EXPECT_EQ(app.Wait(), 0) << app.Stderr();
  }
}

// Fatal start-up failures after the flags keep their line on standard error
// and then show the window on the recovery screen with that text; closing
// it ends the program with 1.
struct FatalCase {
  const char* name;
  std::function<Options(const Home&)> setUp;
  std::function<std::string(const Home&)> message;
};

class DeskFatal : public ::testing::TestWithParam<FatalCase> {
 protected:
  void SetUp() override {
    if (!DisplayUp()) GTEST_SKIP() << "no Xvfb";
  }
};

TEST_P(DeskFatal, ShowsTheRecoveryScreenWithItsLine) {
  Home home;
  App app(home, GetParam().setUp(home));
  ASSERT_EQ(app.StartError(), "");
  unsigned long w = app.WaitWindow();
  ASSERT_NE(w, 0u) << app.Stderr();
  std::string want = GetParam().message(home);
  ASSERT_TRUE(app.WaitFor("push button", "Retry"));
  EXPECT_TRUE(app.WaitFor("", want)) << "the diagnostic is not shown";
  bool logged = false;
  for (const auto& l : lines(app.Stderr())) {
    std::smatch m;
    logged = logged || (std::regex_match(l, m, kLogLine) && m[1].str() == want);
  }
  EXPECT_TRUE(logged) << app.Stderr();
  app.Screenshot(std::string("desk-recovery-") + GetParam().name);
  window::CloseWindow(w);
  EXPECT_EQ(app.Wait(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DeskFatal,
    ::testing::Values(
        FatalCase{"WorkspaceIsAFile",
                  [](const Home& h) {
                    h.Seed("notes.txt", "x");
                    return Options{.Args = {"-dir", "notes.txt"}};
                  },
                  [](const Home& h) { return "workspace is not a directory: " + h.Path("notes.txt").string(); }},
        FatalCase{"SettingsIsAFolder",
                  [](const Home& h) {
                    fs::create_directories(h.Path("data/settings.json"));
                    return Options{.Env = {{"NADRO_DATA_DIR", h.Path("data").string()}}};
                  },
                  [](const Home& h) {
                    return "read " + h.Path("data/settings.json").string() + ": is a directory";
                  }}),
    [](const ::testing::TestParamInfo<FatalCase>& i) { return std::string(i.param.name); });

// From the recovery screen the diagnostics go to the clipboard, and Retry,
// once the fault is mended, starts the program again.
TEST_F(DeskRunning, RecoveryCopiesItsDiagnosticAndRetryStartsAgain) {
  fs::path data = home.Path("data");
  fs::create_directories(data / "settings.json");
  App app(home, {.Env = {{"NADRO_DATA_DIR", data.string()}}});
  ASSERT_EQ(app.StartError(), "");
  ASSERT_NE(app.WaitWindow(), 0u) << app.Stderr();
  ASSERT_TRUE(app.WaitFor("push button", "Copy diagnostics"));
  ASSERT_TRUE(app.Click("push button", "Copy diagnostics"));
  std::string want = "read " + (data / "settings.json").string() + ": is a directory";
  EXPECT_TRUE(Eventually([&] { return app.Clipboard() == want; }, 30s)) << app.Clipboard();

  fs::remove(data / "settings.json");
  ASSERT_TRUE(app.Click("push button", "Retry"));
  EXPECT_EQ(app.Wait(), 1) << "the first process stayed";
  std::string title = "Nadro Desk — " + home.Root().filename().string();
  unsigned long again = 0;
  EXPECT_TRUE(Eventually([&] { return (again = window::WindowTitled(title)) != 0; })) << "no window after Retry";
  long pid = again ? window::PidOf(again) : -1;
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(fs::is_regular_file(data / "history.db"));
  ::kill(pid_t(pid), SIGTERM);
  EXPECT_TRUE(Eventually([&] { return ::kill(pid_t(pid), 0) != 0; })) << "the relaunched program stayed";
}

// With no daemon and no daemon program, the app goes remote-only through
// the in-process bridge, says so in shell.log, and shows no recovery screen.
TEST_F(DeskRunning, WithoutADaemonItGoesRemoteOnly) {
  fs::path data = home.Path("data");
  App app(home, {.Env = {{"NADRO_DATA_DIR", data.string()}}, .Daemon = DaemonChoice::None});
  ASSERT_EQ(app.StartError(), "");
  ASSERT_NE(app.WaitWindow(), 0u) << app.Stderr();
  const std::regex line(R"(\[\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(Z|[+-]\d{2}:\d{2})\] continuing with remote-only )"
                        R"(desktop mode through the in-process SSH bridge\n)");
  EXPECT_TRUE(Eventually([&] { return std::regex_search(readFile(data / "shell.log"), line); }))
      << readFile(data / "shell.log");
  EXPECT_FALSE(internal::Find(app.Pid(), "push button", "Retry")) << app.Tree();
  app.Signal(SIGTERM);
  EXPECT_EQ(app.Wait(), 0) << app.Stderr();
}

// With no daemon and a fresh home the machines screen comes first, in the
// dark and the light theme: this machine cannot be reached (its row's tag
// is drawn inside the row's button, so the screenshot shows it) and picking
// it opens the local setup dialog instead of the main content.
class DeskMachines : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (!DisplayUp()) GTEST_SKIP() << "no Xvfb";
  }
  Home home;
};

TEST_P(DeskMachines, WithoutADaemonThisMachineOpensTheLocalSetup) {
  fs::path data = home.Path("data");
  App app(home, {.Env = {{"NADRO_DATA_DIR", data.string()}, {"NADRO_THEME", GetParam()}},
                 .Daemon = DaemonChoice::None});
  ASSERT_EQ(app.StartError(), "");
  ASSERT_NE(app.WaitWindow(), 0u) << app.Stderr();
  ASSERT_TRUE(app.WaitFor("push button", "This machine")) << app.Tree();
  ASSERT_TRUE(app.WaitFor("push button", "Connect over SSH")) << app.Tree();
  // The main content never showed.
  EXPECT_FALSE(internal::Find(app.Pid(), "push button", "Integrations")) << app.Tree();
  app.Screenshot(std::string("desk-machines-") + GetParam());
  ASSERT_TRUE(app.Click("push button", "This machine"));
  ASSERT_TRUE(app.WaitFor("", "Install Nadro to continue locally")) << app.Tree();
  EXPECT_FALSE(internal::Find(app.Pid(), "push button", "Integrations")) << app.Tree();
  app.Screenshot(std::string("desk-machines-local-setup-") + GetParam());
  app.Signal(SIGTERM);
  EXPECT_EQ(app.Wait(), 0) << app.Stderr();
}

// Typing a host reached over sshd (its ssh wrapper first on the app's
// PATH) with the test daemon's port and pressing Enter connects: the main
// content replaces the machines screen with that host's tab, and the daemon
// was reached, its event socket included. The daemon serves that socket: a
// host whose event socket keeps failing is rightly shown as unreachable
// after a few tries, which a slow run reaches before the main content.
TEST_P(DeskMachines, TypingAHostConnects) {
  testkit::sshd::Server sshd;
  testkit::daemon::Daemon daemon;
  testkit::daemon::EventsEndpoint events{daemon};
  fs::path data = home.Path("data");
  std::string path = sshd.wrapper().substr(0, sshd.wrapper().rfind('/')) + ":/usr/bin:/bin";
  App app(home, {.Env = {{"NADRO_DATA_DIR", data.string()}, {"NADRO_THEME", GetParam()}, {"PATH", path}},
                 .Daemon = DaemonChoice::None});
  ASSERT_EQ(app.StartError(), "");
  ASSERT_NE(app.WaitWindow(), 0u) << app.Stderr();
  ASSERT_TRUE(app.WaitFor("push button", "This machine")) << app.Tree();
  ASSERT_TRUE(app.Click("entry", "user@host:port (default 22) or ssh alias…"));
  ASSERT_TRUE(app.Type("127.0.0.1:" + std::to_string(sshd.port())));
  ASSERT_TRUE(app.Click("entry", "24543"));
  ASSERT_TRUE(app.Type(daemon.addr().substr(daemon.addr().rfind(':') + 1)));
  app.Screenshot(std::string("desk-machines-typed-") + GetParam());
  ASSERT_TRUE(app.Key("Return"));
  ASSERT_TRUE(app.WaitFor("push button", "Integrations")) << app.Tree() << app.Stderr();
  // The active host's tab names the target, and its daemon answered.
  std::string target = sshd.Target(uint16_t(std::stoi(daemon.addr().substr(daemon.addr().rfind(':') + 1))));
  EXPECT_TRUE(app.WaitFor("", target)) << app.Tree();
  EXPECT_FALSE(daemon.Requests("/v1/version").empty());
  EXPECT_TRUE(Eventually([&] { return events.OpenNow() > 0; })) << "the host's event socket is not open";
  EXPECT_FALSE(internal::Find(app.Pid(), "push button", "Try again")) << app.Tree();
  app.Screenshot(std::string("desk-machines-connected-") + GetParam());
  app.Signal(SIGTERM);
  EXPECT_EQ(app.Wait(), 0) << app.Stderr();
}

// A typed host that ssh would read as an option is never dialled: Enter
// does nothing (the later click on this machine is handled after it, so the
// Enter was seen), no command ran and the machines screen stays.
TEST_P(DeskMachines, AnOptionAsHostIsNeverDialled) {
  fs::path data = home.Path("data");
  fs::path marker = home.Path("marker");
  App app(home, {.Env = {{"NADRO_DATA_DIR", data.string()}, {"NADRO_THEME", GetParam()}, {"PATH", "/usr/bin:/bin"}},
                 .Daemon = DaemonChoice::None});
  ASSERT_EQ(app.StartError(), "");
  ASSERT_NE(app.WaitWindow(), 0u) << app.Stderr();
  ASSERT_TRUE(app.WaitFor("push button", "This machine")) << app.Tree();
  ASSERT_TRUE(app.Click("entry", "user@host:port (default 22) or ssh alias…"));
  ASSERT_TRUE(app.Type("-oProxyCommand=touch " + marker.string()));
  ASSERT_TRUE(app.Key("Return"));
  app.Screenshot(std::string("desk-machines-option-host-") + GetParam());
  ASSERT_TRUE(app.Click("push button", "This machine"));
  ASSERT_TRUE(app.WaitFor("", "Install Nadro to continue locally")) << app.Tree();
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_FALSE(internal::Find(app.Pid(), "push button", "Integrations")) << app.Tree();
  EXPECT_FALSE(internal::Find(app.Pid(), "", "Connecting…")) << app.Tree();
  app.Signal(SIGTERM);
  EXPECT_EQ(app.Wait(), 0) << app.Stderr();
}

INSTANTIATE_TEST_SUITE_P(Themes, DeskMachines, ::testing::Values("nadro", "nadro-light"),
                         [](const auto& i) { return std::string(i.param) == "nadro" ? "dark" : "light"; });

// With the test daemon answering, the app boots at once: the live store
// starts and talks to it, no remote-only mode begins, and the main content
// shows.
TEST_F(DeskRunning, WithTheDaemonAnsweringTheLiveStoreStarts) {
  fs::path data = home.Path("data");
  App app(home, {.Env = {{"NADRO_DATA_DIR", data.string()}}, .Daemon = DaemonChoice::Scripted});
  ASSERT_EQ(app.StartError(), "");
  ASSERT_NE(app.WaitWindow(), 0u) << app.Stderr();
  auto& d = app.Daemon()->Scripts();
  EXPECT_TRUE(Eventually([&] {
    for (const auto& r : d.Requests())
      if (r.path != "/v1/version") return true;
    return false;
  })) << "the live store never reached the daemon";
  ASSERT_FALSE(d.Requests("/v1/version").empty()) << "no probe";
  EXPECT_EQ(readFile(data / "shell.log").find("remote-only"), std::string::npos);
  // The main content: the sidebar beside the session screen; maximising
  // the centre (Ctrl+Shift+Enter) moves the sidebar out, and again brings
  // it back.
  ASSERT_TRUE(app.WaitFor("push button", "Integrations")) << app.Tree();
  app.Screenshot("desk-main");
  ASSERT_TRUE(app.Key("ctrl+shift+Return"));
  EXPECT_TRUE(Eventually([&] { return app.Tree().find("Integrations") == std::string::npos; })) << app.Tree();
  app.Screenshot("desk-main-maximized");
  ASSERT_TRUE(app.Key("ctrl+shift+Return"));
  EXPECT_TRUE(app.WaitFor("push button", "Integrations")) << app.Tree();
  app.Signal(SIGTERM);
  EXPECT_EQ(app.Wait(), 0) << app.Stderr();
}

// The dialog keys in the running app: Ctrl+, opens the settings sheet, where
// a theme click recolours the window and is stored; Escape closes it; Ctrl+K
// opens the palette over the main content and Escape closes it again.
TEST_F(DeskRunning, SettingsAndPaletteOpenFromTheirKeys) {
  fs::path data = home.Path("data");
  App app(home, {.Env = {{"NADRO_DATA_DIR", data.string()}}, .Daemon = DaemonChoice::Scripted});
  ASSERT_EQ(app.StartError(), "");
  ASSERT_NE(app.WaitWindow(), 0u) << app.Stderr();
  ASSERT_TRUE(app.WaitFor("push button", "Integrations")) << app.Tree();
  // The centre's terminal takes the keyboard once attached; it keeps Ctrl
  // for its program, so the app's chords are sent with Ctrl+Shift.
  ASSERT_TRUE(app.WaitFor("status bar", "attached")) << app.Tree();
  const long before = app.Pixel(20, 880);
  ASSERT_TRUE(app.WaitTerminalFocused());
  ASSERT_TRUE(app.Key("ctrl+shift+comma"));
  ASSERT_TRUE(app.WaitFor("push button", "Dracula")) << app.Tree();
  app.Screenshot("desk-settings");
  ASSERT_TRUE(app.Click("push button", "Dracula"));
  EXPECT_TRUE(Eventually([&] { return readFile(data / "settings.json").find("dracula") != std::string::npos; }))
      << readFile(data / "settings.json");
  EXPECT_TRUE(Eventually([&] { return app.Pixel(20, 880) != before; })) << "the window kept its colours";
  app.Screenshot("desk-settings-dracula");
  ASSERT_TRUE(app.Key("Escape"));
  EXPECT_TRUE(Eventually([&] { return app.Tree().find("Dracula") == std::string::npos; })) << app.Tree();

  ASSERT_TRUE(app.WaitTerminalFocused());
  ASSERT_TRUE(app.Key("ctrl+shift+k"));
  EXPECT_TRUE(Eventually([&] { return app.Tree().find("Jump to workspace, tab, or pane") != std::string::npos; }))
      << app.Tree();
  app.Screenshot("desk-palette");
  ASSERT_TRUE(app.Key("Escape"));
  EXPECT_TRUE(Eventually([&] { return app.Tree().find("Jump to workspace, tab, or pane") == std::string::npos; }))
      << app.Tree();
  app.Signal(SIGTERM);
  EXPECT_EQ(app.Wait(), 0) << app.Stderr();
}

// The sidebar footer's Integrations button opens the daemon sheet of the
// active host over the main content; its Options tab is there and Escape
// closes it.
TEST_F(DeskRunning, TheDaemonSheetOpensFromTheSidebarFooter) {
  fs::path data = home.Path("data");
  App app(home, {.Env = {{"NADRO_DATA_DIR", data.string()}}, .Daemon = DaemonChoice::Scripted});
  ASSERT_EQ(app.StartError(), "");
  ASSERT_NE(app.WaitWindow(), 0u) << app.Stderr();
  ASSERT_TRUE(app.WaitFor("push button", "Integrations")) << app.Tree();
  ASSERT_TRUE(app.Click("push button", "Integrations"));
  ASSERT_TRUE(app.WaitFor("", "Options")) << app.Tree();
  app.Screenshot("desk-host-sheet");
  auto& d = app.Daemon()->Scripts();
  EXPECT_TRUE(Eventually([&] { return !d.Requests("/v1/integrations").empty(); })) << "the sheet asked nothing";
  ASSERT_TRUE(app.Key("Escape"));
  EXPECT_TRUE(Eventually([&] { return app.Tree().find("Options") == std::string::npos; })) << app.Tree();
  app.Signal(SIGTERM);
  EXPECT_EQ(app.Wait(), 0) << app.Stderr();
}

// The side rail beside the session: its Web, Files and Diff tabs read
// through AT-SPI; Ctrl+Shift+B collapses it to its strip of buttons and
// expands it again.
TEST_F(DeskRunning, TheRailShowsItsTabsAndCollapses) {
  fs::path data = home.Path("data");
  App app(home, {.Env = {{"NADRO_DATA_DIR", data.string()}}, .Daemon = DaemonChoice::Scripted});
  ASSERT_EQ(app.StartError(), "");
  ASSERT_NE(app.WaitWindow(), 0u) << app.Stderr();
  for (const char* tab : {"Web", "Files", "Diff"}) ASSERT_TRUE(app.WaitFor("page tab", tab)) << app.Tree();
  ASSERT_TRUE(app.WaitFor("status bar", "attached")) << app.Tree();
  app.Screenshot("desk-rail");
  // The click takes the focus from the terminal: the app's own chord.
  ASSERT_TRUE(app.Click("page tab", "Files"));
  ASSERT_TRUE(app.Key("ctrl+b"));
  EXPECT_TRUE(Eventually([&] { return app.Tree().find("page tab: Files") == std::string::npos; })) << app.Tree();
  EXPECT_TRUE(app.WaitFor("push button", "Files")) << app.Tree();
  app.Screenshot("desk-rail-strip");
  ASSERT_TRUE(app.Key("ctrl+b"));
  EXPECT_TRUE(app.WaitFor("page tab", "Files")) << app.Tree();
  app.Signal(SIGTERM);
  EXPECT_EQ(app.Wait(), 0) << app.Stderr();
}

// With only the daemon program on PATH and no login service to install, the
// app starts the daemon for this session; SIGTERM quits in order and kills
// it.
TEST_F(DeskRunning, SigtermStopsTheDaemonItStarted) {
  fs::path data = home.Path("data");
  home.Seed(".fakehook/install.exit", "1");
  App app(home, {.Env = {{"NADRO_DATA_DIR", data.string()}}, .Daemon = DaemonChoice::FakeHook});
  ASSERT_EQ(app.StartError(), "");
  ASSERT_NE(app.WaitWindow(), 0u) << app.Stderr();
  std::string holder;
  ASSERT_TRUE(Eventually([&] { return (holder = PortHolder()).find("(nadro-hook)") != std::string::npos; }))
      << holder << "\n" << readFile(data / "shell.log");
  EXPECT_NE(readFile(data / "shell.log").find("starting nadro-hook serve for this session"), std::string::npos);
  app.Signal(SIGTERM);
  EXPECT_EQ(app.Wait(), 0) << app.Stderr();
  EXPECT_EQ(PortHolder(), "") << "the daemon outlived the app";
}

// The desktop entry and the metainfo of the build tree and of an install
// validate, and the metainfo's release is the program's version.
TEST(DeskFiles, DesktopEntryAndMetainfoValidate) {
  std::string share = NADRO_BUILD_DIR + "/app/share";
  std::string entry = share + "/applications/dev.nadro.Desk.desktop";
  std::string meta = share + "/metainfo/dev.nadro.Desk.metainfo.xml";
  EXPECT_EQ(std::system(("desktop-file-validate '" + entry + "'").c_str()), 0);
  EXPECT_EQ(std::system(("appstreamcli validate --no-net --pedantic '" + meta + "' >&2").c_str()), 0);
  EXPECT_NE(readFile(meta).find("<release version=\"" NADRO_DESK_VERSION "\""), std::string::npos);

  TempDir prefix{"nadro-install"};
  std::string cmd = "cmake --install '" + NADRO_BUILD_DIR + "' --component Unspecified --prefix '" +
                    prefix.path().string() + "' >&2";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  fs::path installed = prefix.path() / "share/applications/dev.nadro.Desk.desktop";
  EXPECT_EQ(std::system(("desktop-file-validate '" + installed.string() + "'").c_str()), 0);
  EXPECT_NE(readFile(installed).find("\nExec=nadro-desk %U\n"), std::string::npos);
  EXPECT_TRUE(fs::is_regular_file(prefix.path() / "share/metainfo/dev.nadro.Desk.metainfo.xml"));
  fs::path bin = prefix.path() / "bin/nadro-desk";
  ASSERT_TRUE(fs::is_symlink(bin));
  EXPECT_TRUE(fs::is_regular_file(fs::canonical(bin).parent_path() / "libSqlitecore.so"));
}

}  // namespace
}  // namespace testkit::e2e
