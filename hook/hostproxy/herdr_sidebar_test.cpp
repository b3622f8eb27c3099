#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/os/file.h"
#include "hook/hostproxy/recording_writer_test.h"
#include "hook/hostproxy/server.h"
#include "testing/daemon/daemon.h"
#include "testing/sshd/sshd.h"
#include "testing/temp_dir.h"

namespace hook::hostproxy {
namespace {

using testhttp::MakeRequest;
using testhttp::RecordingWriter;

TEST(SetHerdrSidebarMode, Rewrites) {
  const std::string set = "sidebar_collapsed_mode = \"hidden\"\n";
  struct {
    std::string in, want;
  } cases[] = {
      {"", "[ui]\n" + set},
      {"theme = 1", "theme = 1\n\n[ui]\n" + set},
      {"[ui]\nsidebar_collapsed_mode = 'compact' # mine\nx = 1\n", "[ui]\nsidebar_collapsed_mode = \"hidden\" # mine\nx = 1\n"},
      {"[other]\nsidebar_collapsed_mode = \"compact\"\n[ui]\nx = 1\n",
       "[other]\nsidebar_collapsed_mode = \"compact\"\n[ui]\n" + set + "x = 1\n"},
      {"[ui]\nsidebar_collapsed_mode = compact\n", "[ui]\n" + set + "sidebar_collapsed_mode = compact\n"},
      {"[ui]   # look\r\nsidebar_collapsed_mode=\"compact\"\r\n", "[ui]   # look\r\nsidebar_collapsed_mode=\"hidden\"\r\n"},
      {"\xEF\xBB\xBFtheme = 1\n", "\xEF\xBB\xBFtheme = 1\n\n[ui]\n" + set},
      {"[ui]\n" + set, "[ui]\n" + set},
  };
  for (const auto& c : cases) EXPECT_EQ(setHerdrSidebarMode(c.in, "hidden"), c.want) << c.in;
}

// herdr of our own: "config check" fails when told to, and every call is
// written to a log.
struct FakeHerdr : ::testing::Test {
  testkit::TempDir d{"herdr"};
  std::string herdr, log, config;
  std::optional<std::string> oldConfig;
  void SetUp() override {
    log = d.Path("calls").string();
    config = d.Path("cfg/herdr/config.toml").string();
    herdr = d.WriteFile("bin/herdr",
                        "#!/bin/sh\necho \"$*\" >> '" + log + "'\n"
                        "if [ \"$1\" = config ] && [ -e '" + d.Path("bad").string() + "' ]; then echo 'line 3: bad key'; exit 1; fi\n"
                        "if [ \"$1\" != config ] && [ -e '" + d.Path("down").string() + "' ]; then echo '{\"code\":\"server_not_running\"}'; exit 1; fi\n")
                .string();
    chmod(herdr.c_str(), 0755);
    if (const char* o = getenv("HERDR_CONFIG_PATH")) oldConfig = o;
    setenv("HERDR_CONFIG_PATH", config.c_str(), 1);
  }
  void TearDown() override { oldConfig ? setenv("HERDR_CONFIG_PATH", oldConfig->c_str(), 1) : unsetenv("HERDR_CONFIG_PATH"); }
  std::string Calls() { return base::os::ReadFile(log).value_or(""); }
};

TEST_F(FakeHerdr, AppliesAfterTheCheck) {
  base::Context bg;
  d.WriteFile("bad", "");
  base::Error e = applyHerdrSidebar(bg, herdr, "hidden", "");
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Message(), "herdr config check failed: line 3: bad key (exit status 1)");
  EXPECT_FALSE(base::os::Stat(config).ok()) << "nothing written when the check fails";
  std::filesystem::remove(d.Path("bad"));

  EXPECT_FALSE(applyHerdrSidebar(bg, herdr, "hidden", "work"));
  EXPECT_EQ(base::os::ReadFile(config).value_or(""), "[ui]\nsidebar_collapsed_mode = \"hidden\"\n");
  EXPECT_EQ(base::os::Stat(config)->Perm(), 0600u);
  EXPECT_EQ(base::os::Stat(d.Path("cfg/herdr").string())->Perm(), 0700u);
  EXPECT_EQ(Calls(), "config check\nconfig check\n--session work server reload-config\n");

  // The same mode again: the file is left alone, herdr still reloads; a
  // server that is not running counts as done.
  struct stat before;
  stat(config.c_str(), &before);
  d.WriteFile("down", "");
  EXPECT_FALSE(applyHerdrSidebar(bg, herdr, "hidden", ""));
  struct stat after;
  stat(config.c_str(), &after);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(applyHerdrSidebar(bg, herdr, "wide", "").Message(), "invalid sidebar mode \"wide\"");
}

TEST_F(FakeHerdr, Endpoints) {
  Server s(d.Path("c").string());
  auto saved = resolveHerdr;
  std::string found = herdr;
  resolveHerdr = [&] { return found; };
  struct {
    std::string method, target;
    int status;
    std::string body;
  } cases[] = {
      {"GET", "/v1/herdr/sidebar?mode=hidden", 405, R"({"error":"method not allowed"})"},
      {"POST", "/v1/herdr/sidebar?mode=wide", 400, R"({"error":"mode must be hidden or compact"})"},
      {"POST", "/v1/herdr/sidebar?mode=hidden&muxSession=a%3Bb", 400, R"({"error":"invalid muxSession"})"},
      {"POST", "/v1/herdr/sidebar?mode=compact&muxSession=w", 204, ""},
      {"POST", "/v1/pty?mux=herdr&hideSidebar=", 204, ""},
  };
  for (const auto& c : cases) {
    RecordingWriter w;
    Request r = MakeRequest(c.method, c.target);
    s.Handler(r.path)(w, r);
    EXPECT_EQ(w.status, c.status) << c.target;
    EXPECT_EQ(w.body, c.body.empty() ? "" : c.body + "\n") << c.target;
  }
  EXPECT_EQ(base::os::ReadFile(config).value_or(""), "[ui]\nsidebar_collapsed_mode = \"compact\"\n");
  found = "";
  RecordingWriter w;
  Request r = MakeRequest("POST", "/v1/herdr/sidebar?mode=hidden");
  s.Handler(r.path)(w, r);
  EXPECT_EQ(w.status, 422);
  EXPECT_EQ(w.body, R"({"error":"herdr is not installed"})" "\n");
  resolveHerdr = saved;
}

TEST(RemoteHerdrSidebar, DaemonAnswers) {
  if (!testkit::sshd::Available()) GTEST_SKIP() << "sshd is not installed";
  testkit::sshd::Server sshd;
  testkit::daemon::Daemon daemon;
  testkit::TempDir d("rherdr");
  Server s(d.Path("c").string());
  std::string target = sshd.Target(daemon.port());
  struct {
    testkit::daemon::Reply reply;
    std::string err;
  } cases[] = {
      {testkit::daemon::Reply::Json(204, ""), ""},
      {testkit::daemon::Reply::Text(404, "404 page not found"),
       "nadro-hook on " + target + " is too old to change the Herdr sidebar; update it"},
      {testkit::daemon::Reply::Error(500, "herdr config check failed: bad"), "herdr config check failed: bad"},
      {testkit::daemon::Reply::Text(500, "oops"), "Herdr sidebar update on " + target + " failed (500)"},
  };
  for (const auto& c : cases) {
    daemon.Script("/v1/herdr/sidebar", c.reply);
    base::Error e = s.applyRemoteHerdrSidebar(base::Context::Background(), target, "hidden", "a b");
    EXPECT_EQ(e ? e.Message() : "", c.err);
  }
  EXPECT_EQ(s.applyRemoteHerdrSidebar(base::Context::Background(), "-x", "hidden", "").Message(), "invalid ssh host -x");
  s.Close(base::Context::Background());
}

}  // namespace
}  // namespace hook::hostproxy
