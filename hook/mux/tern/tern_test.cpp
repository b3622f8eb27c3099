#include "hook/mux/tern/tern.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "base/json/json.h"
#include "base/os/file.h"
#include "hook/binpath/binpath.h"
#include "testing/fakemux/program.h"
#include "testing/temp_dir.h"

namespace hook::mux::tern {
namespace {

using V = std::vector<std::string>;

EnvLookup Env(std::map<std::string, std::string> m) {
  return [m](std::string_view k) -> std::optional<std::string> {
    auto it = m.find(std::string(k));
    if (it == m.end()) return std::nullopt;
    return it->second;
  };
}

TEST(Detect, Table) {
  Driver d;
  auto [loc, ok] = d.Detect(Env({{"TERN_PANE", " 12 "}, {"TERN_WINDOW_KEY", " w "}, {"TERN_PANE_SOCKET", "/d"}}));
  ASSERT_TRUE(ok);
  EXPECT_EQ(loc, (Location{"tern", "", " w ", "12", "/d"}));
  EXPECT_FALSE(d.Detect(Env({{"TERN_PANE", "   "}})).second);
  EXPECT_FALSE(d.Detect(Env({})).second);
}

struct Ran {
  V env, args;
};

// A driver whose runner records each command and answers with out.
struct Recorder {
  std::vector<Ran> ran;
  std::string out;
  Driver d{[this](const base::Context&, const V& env, const V& args) -> base::Result<std::string> {
    ran.push_back({env, args});
    return out;
  }};
};

TEST(Run, CommandLines) {
  const Location win{"tern", "", "wk", "7", "/sock"};
  const Location plain{"tern", "", "", "7", ""};
  struct Case {
    std::string name;
    std::function<void(Driver&)> op;
    std::vector<Ran> want;
  } cases[] = {
      {"capture with window",
       [&](Driver& d) { (void)d.Capture({}, win, 0); },
       {{{"TERN_DAEMON_SOCKET=/sock"}, {"capture", "--window", "wk", "7"}}}},
      {"scrollback",
       [&](Driver& d) { (void)d.Capture({}, plain, 2); },
       {{{}, {"capture", "7", "--scrollback"}}}},
      {"listing with window",
       [&](Driver& d) { (void)d.ListPanes({}, win); },
       {{{"TERN_DAEMON_SOCKET=/sock"}, {"ls", "--window", "wk", "--json"}}}},
      {"keys run together",
       [&](Driver& d) { (void)d.SendKeys({}, plain, {"C-c", "Enter"}); },
       {{{}, {"send", "7", "keys", "ctrl+c", "Enter"}}}},
      {"renamed keys",
       [&](Driver& d) { (void)d.SendKeys({}, plain, {"BTab", "PageDn", "BSpace", ","}); },
       {{{}, {"send", "7", "keys", "shift+tab", "PageDown", "Backspace", ","}}}},
      {"text first",
       [&](Driver& d) { (void)d.SendKeys({}, plain, {"ls", "Enter"}); },
       {{{}, {"send", "7", "text", "--", "ls"}}, {{}, {"send", "7", "keys", "Enter"}}}},
      {"no keys", [&](Driver& d) { (void)d.SendKeys({}, plain, {}); }, {}},
      {"paste",
       [&](Driver& d) { (void)d.Paste({}, win, "-x"); },
       {{{"TERN_DAEMON_SOCKET=/sock"}, {"send", "--window", "wk", "7", "paste", "--", "-x"}}}},
      {"bad id refused", [&](Driver& d) { (void)d.Capture({}, {"tern", "", "", "abc", ""}, 0); }, {}},
      {"bad id listing runs",
       [&](Driver& d) { (void)d.ListPanes({}, {"tern", "", "", "abc", ""}); },
       {{{}, {"ls", "--json"}}}},
      {"negative id refused", [&](Driver& d) { (void)d.SendText({}, {"tern", "", "", "-1", ""}, "x"); }, {}},
      {"too large id refused",
       [&](Driver& d) { (void)d.SendText({}, {"tern", "", "", "18446744073709551616", ""}, "x"); },
       {}},
  };
  for (const Case& c : cases) {
    Recorder r;
    r.out = R"({"sessions":[]})";
    c.op(r.d);
    ASSERT_EQ(r.ran.size(), c.want.size()) << c.name;
    for (size_t i = 0; i < c.want.size(); i++) {
      EXPECT_EQ(r.ran[i].args, c.want[i].args) << c.name;
      EXPECT_EQ(r.ran[i].env, c.want[i].env) << c.name;
    }
  }
  Recorder r;
  EXPECT_EQ(r.d.Capture({}, {"tern", "", "", "abc", ""}, 0).error().Message(), R"(tern: invalid block id "abc")");
}

TEST(ParseList, LiveBlocksOnly) {
  std::string out = R"({"sessions":[{"tabs":[{"blocks":[
    {"id":1,"title":"a","cwd":"/a","program":"zsh","command":"vim x","focused":true,"live":true},
    {"id":2,"program":"zsh","live":false},
    {"id":3,"program":"zsh","live":true,"exited":0},
    {"id":4,"program":"fish","command":null,"live":true,"exited":null},
    {"id":18446744073709551615,"program":"sh","command":"","live":true}]}]},
    {"tabs":[{"blocks":[{"id":5,"program":"bash","live":true}]}]}]})";
  auto panes = parseList(out, "/s", "wk");
  ASSERT_TRUE(panes.ok()) << panes.error().Message();
  V ids, cmds;
  for (const Pane& p : *panes) {
    ids.push_back(p.Location::Pane);
    cmds.push_back(p.Command);
    EXPECT_EQ(p.Socket, "/s");
    EXPECT_EQ(p.Window, "wk");
    EXPECT_EQ(p.Kind, "tern");
  }
  EXPECT_EQ(ids, (V{"1", "4", "18446744073709551615", "5"}));
  EXPECT_EQ(cmds, (V{"vim x", "fish", "sh", "bash"}));
  EXPECT_TRUE((*panes)[0].Focused);
  EXPECT_EQ((*panes)[0].Cwd, "/a");
  EXPECT_EQ((*panes)[0].Title, "a");
  EXPECT_EQ(parseList("nope", "", "").error().Message().rfind("tern ls: invalid character", 0), 0u);
}

TEST(Classify, Table) {
  struct Case {
    std::string msg;
    bool missing, unavailable;
  } cases[] = {{"error: no block is called 4", true, false},
               {"error: no Tern is running", false, true},
               {"error: something else", false, false}};
  for (const Case& c : cases) {
    base::Error e = classify(c.msg);
    EXPECT_EQ(base::Is(e, ErrPaneNotFound), c.missing);
    EXPECT_EQ(base::Is(e, ErrMultiplexerUnavailable), c.unavailable);
    EXPECT_NE(e.Message().find(c.msg), std::string::npos);
  }
  EXPECT_EQ(classify("plain").Message(), "plain");
}

TEST(SamePane, Table) {
  struct Case {
    Location a, b;
    bool same;
  } cases[] = {
      {{"tern", "", "", "3", ""}, {"tern", "", "", "3", "/s"}, true},
      {{"tern", "", "", "3", "/a"}, {"tern", "", "", "3", "/b"}, false},
      {{"tern", "", "", "3", "/a"}, {"tern", "", "", "3", "/a"}, true},
      {{"tern", "", "", "", ""}, {"tern", "", "", "", ""}, false},
      {{"tern", "", "", "3", ""}, {"tern", "", "", "4", ""}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(Driver::SamePane(c.a, c.b), c.same) << c.a.Pane << c.a.Socket << c.b.Socket;
}

TEST(Health, VersionText) {
  struct Case {
    std::string out, want;
  } cases[] = {{"tern 2.4.1\n", "2.4.1"}, {"2.4.1", "2.4.1"}, {"tern ", "tern"}, {"tern x", "x"}};
  for (const Case& c : cases) {
    Driver d([&](const base::Context&, const V&, const V& args) -> base::Result<std::string> {
      if (args[0] == "--version") return c.out;
      return std::string(R"({"sessions":[]})");
    });
    mux::Health h = d.Health({});
    EXPECT_EQ(h.Version, c.want) << c.out;
    EXPECT_TRUE(h.Running);
    EXPECT_EQ(h.Socket, "");
  }
}

// The fake tool as "tern" on a private PATH, its daemon on a socket.
class TernFake : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string bin = dir.MakeDir("bin").string();
    ASSERT_EQ(::symlink(NADRO_FAKETERN, (bin + "/tern").c_str()), 0);
    saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", bin.c_str(), 1);
    ::unsetenv("NADRO_TERN_PATH");
    ::setenv("HOME", dir.path().c_str(), 1);
    binpath::SetFallbackRootForTest(dir.path().string() + "/none");
    socket = dir.path().string() + "/daemon.sock";
    log = dir.path().string() + "/log";
    daemon = std::make_unique<testkit::FakeProgram>(V{NADRO_FAKETERN, "--daemon", socket, log});
    for (const char* b : {"block 1 0 0 1 - 1 vim /src zsh \"nvim\"", "block 2 0 1 1 - 0 - /tmp bash -",
                          "block 3 1 0 0 - 0 - - sh -"})
      ASSERT_EQ(daemon->Command(b), "ok");
  }
  void TearDown() override {
    ::setenv("PATH", saved_path.c_str(), 1);
    ::unsetenv("TERN_PANE");
    ::unsetenv("TERN_WINDOW_SOCKET");
    binpath::SetFallbackRootForTest("");
  }
  // Each run's arguments and TERN_* environment, as the daemon logged them.
  std::vector<base::json::Value> Runs() const {
    std::vector<base::json::Value> out;
    for (const std::string& r : testkit::ReadFakeLog(log)) out.push_back(*base::json::Parse(r));
    return out;
  }
  Location At(std::string id) const { return {"tern", "", "", std::move(id), socket}; }

  testkit::TempDir dir{"tern"};
  std::string saved_path, socket, log;
  std::unique_ptr<testkit::FakeProgram> daemon;
  Driver d;
};

TEST_F(TernFake, DrivesTheTool) {
  ::setenv("TERN_PANE", "99", 1);
  ::setenv("TERN_WINDOW_SOCKET", "/elsewhere", 1);
  auto panes = d.ListPanes({}, At(""));
  ASSERT_TRUE(panes.ok()) << panes.error().Message();
  ASSERT_EQ(panes->size(), 2u);
  EXPECT_EQ((*panes)[0].Command, "nvim");
  EXPECT_EQ((*panes)[1].Command, "bash");
  EXPECT_TRUE(d.Exists({}, At("2")));
  EXPECT_FALSE(d.Exists({}, At("3"))) << "a block that is not live";

  ASSERT_EQ(daemon->Command("screen 1 line one"), "ok");
  ASSERT_EQ(daemon->Command("scroll 1 older lines"), "ok");
  EXPECT_EQ(d.Capture({}, At("1"), 0).value_or("?"), "line one");
  EXPECT_EQ(d.Capture({}, At("1"), 2).value_or("?"), "older lines");
  ASSERT_FALSE(d.SendKeys({}, At("1"), {"C-c", "echo hi", "Enter", "--", "BTab"}));
  ASSERT_FALSE(d.Paste({}, At("1"), "p"));
  EXPECT_EQ(daemon->Command("typed 1"), R"("\u003cctrl+c\u003eecho hi\u003cEnter\u003e--\u003cshift+tab\u003e[paste:p]")");

  std::vector<base::json::Value> runs = Runs();
  EXPECT_GE(runs.size(), 4u) << "every run is logged";
  for (const base::json::Value& run : runs) {
    V env;
    for (const auto& e : run.Find("env")->array()) env.push_back(e.string());
    EXPECT_EQ(env, V{"TERN_DAEMON_SOCKET=" + socket}) << "inherited TERN_* entries never reach the tool";
  }

  base::Error gone = d.SendText({}, At("42"), "x");
  EXPECT_TRUE(base::Is(gone, ErrPaneNotFound));
  EXPECT_EQ(gone.Message(), "mux: pane not found: error: no block is called 42");
  base::Error down = d.SendText({}, {"tern", "", "", "1", dir.path().string() + "/none.sock"}, "x");
  EXPECT_TRUE(base::Is(down, ErrMultiplexerUnavailable)) << down.Message();

  mux::Health h = d.Health({});
  EXPECT_TRUE(h.Installed);
  EXPECT_EQ(h.Version, "2.4.1");
  EXPECT_FALSE(h.Running) << "without a socket the fake finds no daemon";
  EXPECT_NE(h.Detail.find("no Tern is running"), std::string::npos);
}

TEST_F(TernFake, NulBytesFailBeforeRunning) {
  size_t before = Runs().size();
  base::Error e = d.SendText({}, At("1"), std::string("a\0b", 3));
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Message(), R"(tern: NUL byte in "a\x00b")");
  Location bad = At("1");
  bad.Socket = std::string("/s\0x", 4);
  EXPECT_TRUE(d.SendText({}, bad, "ok"));
  EXPECT_EQ(Runs().size(), before);
}

TEST_F(TernFake, OutputHeldByADescendantIsNotAwaited) {
  ASSERT_EQ(daemon->Command("screen 1 shown"), "ok");
  ASSERT_EQ(daemon->Command("linger 1"), "ok");
  auto start = std::chrono::steady_clock::now();
  auto r = d.Capture({}, At("1"), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(r.value_or("?"), "shown");
}

bool Gone(pid_t pid) {
  const std::string stat = base::os::ReadFile("/proc/" + std::to_string(pid) + "/stat").value_or("");
  size_t close = stat.rfind(')');
  return stat.empty() || (close != std::string::npos && stat.substr(close + 2, 1) == "Z");
}

TEST_F(TernFake, AnEndedContextKillsTheToolsGroup) {
  ASSERT_EQ(daemon->Command("hang 1"), "ok");
  // The context ends once the tool has started the child that holds its
  // output open (a fixed deadline could pass before a loaded machine has
  // even started the tool, and then there is no child to find).
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  std::atomic<bool> seen{false};
  std::chrono::steady_clock::time_point seenAt;
  std::thread ender([&, cancel = cancel] {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
      std::ifstream f(log + ".pids");
      pid_t p = 0;
      if (f >> p && p > 0) {
        seenAt = std::chrono::steady_clock::now();
        seen = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    cancel();
  });
  auto r = d.Capture(ctx, At("1"), 0);
  ender.join();
  ASSERT_TRUE(seen) << "the tool never started its child";
  // Bounded only to show the request did not wait out the child's 30 s.
  EXPECT_LT(std::chrono::steady_clock::now() - seenAt, std::chrono::seconds(20));
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(base::Is(r.error(), base::Canceled)) << r.error().Message();
  std::string pids = daemon->Command("pids");
  ASSERT_FALSE(pids.empty());
  pid_t child = std::stoi(pids);
  // The child ends by itself 30 s after it started: it must be seen gone
  // well before that, or it was not killed.
  bool gone = false;
  while (!gone && std::chrono::steady_clock::now() < seenAt + std::chrono::seconds(20)) {
    gone = Gone(child);
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(gone) << "the tool's own child outlived the request";
}

TEST_F(TernFake, OutputIsCapped) {
  ASSERT_EQ(daemon->Command("bigscreen 1 " + std::to_string(kMaxStdout)), "ok");
  auto fits = d.Capture({}, At("1"), 0);
  ASSERT_TRUE(fits.ok()) << fits.error().Message();
  EXPECT_EQ(fits->size(), kMaxStdout);
  ASSERT_EQ(daemon->Command("bigscreen 1 " + std::to_string(kMaxStdout + 1)), "ok");
  auto over = d.Capture({}, At("1"), 0);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().Message(), "tern: output over 67108864 bytes");
}

TEST_F(TernFake, MissingTool) {
  ::setenv("PATH", (dir.path().string() + "/none").c_str(), 1);
  base::Error e = d.SendText({}, At("1"), "x");
  EXPECT_EQ(e.Message(), "mux: multiplexer unavailable: tern not found");
  EXPECT_TRUE(base::Is(e, ErrMultiplexerUnavailable));
  mux::Health h = d.Health({});
  EXPECT_FALSE(h.Installed);
  EXPECT_EQ(h.Detail, "");
}

}  // namespace
}  // namespace hook::mux::tern
