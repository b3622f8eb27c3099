#include "internal/platform/boot/boot.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/os/exec.h"
#include "internal/platform/boot/fixture_test.h"
#include "testing/daemon/daemon.h"
#include "testing/eventually.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace nadro::platform::boot {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testkit::daemon::Daemon;
using testkit::daemon::Reply;

TEST(ChildPath, KeepsOrderAndAppendsKnownFolders) {
  struct Case {
    const char *home, *path, *want;
  } cases[] = {
      {"/home/a", "/usr/bin:/bin:/usr/bin", "/usr/bin:/bin:/home/a/.local/bin:/opt/homebrew/bin:/usr/local/bin"},
      {"/home/a", "", "/home/a/.local/bin:/opt/homebrew/bin:/usr/local/bin"},
      {"/home/a", "/usr/local/bin:.:bin::/x/", "/usr/local/bin:/x/:/home/a/.local/bin:/opt/homebrew/bin"},
      {"", "/usr/bin", "/usr/bin:/opt/homebrew/bin:/usr/local/bin"},  // no home: no relative .local/bin
  };
  for (const auto& c : cases) EXPECT_EQ(ChildPath(c.home, c.path), c.want) << c.path;
}

TEST(Candidates, KnownThenSearchPath) {
  auto [known, full] = Candidates("/home/a/", "");
  EXPECT_EQ(known, (std::vector<std::string>{"/home/a/.local/bin/nadro-hook", "/home/a/.local/bin/nadro",
                                             "/opt/homebrew/bin/nadro-hook", "/opt/homebrew/bin/nadro",
                                             "/usr/local/bin/nadro-hook", "/usr/local/bin/nadro"}));
  EXPECT_EQ(full, known);
  auto [k2, f2] = Candidates("/h", "/x/::/y/");
  ASSERT_EQ(f2.size(), 10u);
  EXPECT_EQ(std::vector<std::string>(f2.begin() + 6, f2.end()),
            (std::vector<std::string>{"/x/nadro-hook", "/x/nadro", "/y/nadro-hook", "/y/nadro"}));
}

TEST(HumanSeconds, Table) {
  struct Case {
    std::chrono::nanoseconds d;
    const char* want;
  } cases[] = {{10s, "10 seconds"}, {1s, "1 seconds"}, {1500ms, "1.5s"}, {150500ms, "2m30.5s"}, {700ms, "700ms"},
               {120s, "120 seconds"}};
  for (const auto& c : cases) EXPECT_EQ(humanSeconds(c.d), c.want);
}

TEST(FormatLogLine, LocalTimeWithOffset) {
  const base::Time t = *base::Time::ParseRFC3339Nano("2026-01-05T08:30:12.75Z");
  struct Case {
    const char *tz, *want;
  } cases[] = {{"UTC", "[2026-01-05T08:30:12Z] hello\n"},
               {"Asia/Kolkata", "[2026-01-05T14:00:12+05:30] hello\n"},
               {"Europe/Berlin", "[2026-01-05T09:30:12+01:00] hello\n"},
               {"America/St_Johns", "[2026-01-05T05:00:12-03:30] hello\n"}};
  for (const auto& c : cases) {
    testkit::ScopedTZ scope(c.tz);
    EXPECT_EQ(FormatLogLine(t.Local(), "hello"), c.want) << c.tz;
    EXPECT_EQ(FormatLogLine(t, "hello").back(), '\n');
  }
}

TEST(LineWriter, WholeLinesOnlyAndBoundedBuffer) {
  auto w = std::make_shared<MemWriter>();
  lineWriter lw(w, "[p] ");
  EXPECT_EQ(lw.Write("a\nb"), 3u);
  EXPECT_EQ(w->Text(), "[p] a\n");
  lw.Write("c\n\nd");
  EXPECT_EQ(w->Text(), "[p] a\n[p] bc\n[p] \n");
  EXPECT_EQ(w->Writes(), 3);  // one write per line
  // An endless line goes out in 64 KiB chunks instead of growing.
  auto big = std::make_shared<MemWriter>();
  lineWriter lb(big, "");
  std::string chunk(40 << 10, 'x');
  lb.Write(chunk);
  EXPECT_EQ(big->Writes(), 0);
  lb.Write(chunk);
  lb.Write(chunk);  // 120 KiB with no newline
  EXPECT_EQ(big->Writes(), 1);
  EXPECT_EQ(big->Text(), std::string(lineWriter::kMaxLine, 'x') + "\n");
  lb.Write("y\n");
  EXPECT_EQ(big->Text().size(), (120u << 10) + 1 + 2);
}

TEST(OpenShellLog, PrivateAppendOnlyAndRotated) {
  testkit::TempDir t;
  const std::string path = t.Path("shell.log").string();
  OpenShellLog(path)->Write("one\n");
  OpenShellLog(path)->Write("two\n");
  EXPECT_EQ(*t.ReadFile("shell.log"), "one\ntwo\n");
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A file left readable by others is narrowed.
  ::chmod(path.c_str(), 0644);
  OpenShellLog(path)->Write("three\n");
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Over 8 MiB it moves aside at the next start.
  {
    std::ofstream f(path, std::ios::app);
    f << std::string((8 << 20) + 1, 'z');
  }
  OpenShellLog(path)->Write("fresh\n");
  EXPECT_EQ(*t.ReadFile("shell.log"), "fresh\n");
  EXPECT_EQ(fs::file_size(t.Path("shell.log.1")), (8u << 20) + 1 + 14);
  // A link in its place is never followed.
  t.WriteFile("target", "");
  fs::create_symlink(t.Path("target"), t.Path("link.log"));
  OpenShellLog(t.Path("link.log").string())->Write("leak\n");
  EXPECT_EQ(*t.ReadFile("target"), "");
}

TEST(Probe, Statuses) {
  struct Case {
    Reply reply;
    bool up;
  } cases[] = {
      {Reply::Json(200, "{}"), true},
      {Reply::Json(302, ""), true},
      {Reply::Json(399, ""), true},
      {Reply::Error(404, "no"), false},
      {Reply::Error(500, "no"), false},
      {Reply::Hold(), false},
      {Reply::Drop(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.status);
    Daemon d;
    d.Script("/v1/version", c.reply);
    // A held reply is given up at the deadline, which the daemon's reader
    // can pass before it has recorded the request on a loaded machine: the
    // record is waited for. Replies that come at once get a deadline no
    // loaded machine reaches.
    const bool held = c.reply.hold;
    EXPECT_EQ(Probe(base::Context::Background(), "http://" + d.addr() + "/v1/version", held ? 300ms : 10s), c.up);
    if (!c.reply.drop) {
      ASSERT_TRUE(testkit::Eventually([&] { return !d.Requests("/v1/version").empty(); }));
      auto reqs = d.Requests("/v1/version");
      ASSERT_EQ(reqs.size(), 1u);
      EXPECT_EQ(reqs[0].Header("Connection"), "close");
    }
    d.Release();
  }
  Daemon d;
  EXPECT_FALSE(Probe(base::Context::Background(), "https://" + d.addr() + "/v1/version", 300ms));
  EXPECT_FALSE(Probe(base::Context::Background(), "ftp://" + d.addr() + "/v1/version", 300ms));
  EXPECT_EQ(d.Connections(), 0);
  // A closed port answers nothing.
  std::string addr = d.addr();
  d.Stop();
  EXPECT_FALSE(Probe(base::Context::Background(), "http://" + addr + "/v1/version", 300ms));
}

TEST_F(BootTest, AlreadyUpRunsNothing) {
  Daemon d;
  Options o = Opts();
  o.URL = "http://" + d.addr() + "/v1/version";
  Booter b(o);
  Result r = b.Boot(base::Context::Background());
  EXPECT_TRUE(r.OK);
  EXPECT_FALSE(r.Spawned);
  EXPECT_EQ(r.Binary, "");
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(log->Text(), "");
  EXPECT_FALSE(b.Stop());  // no child
  EXPECT_FALSE(b.Spawned());
}

TEST_F(BootTest, NotFound) {
  Options o = Opts();
  o.PATH = "/nonexistent";
  Booter b(o);
  Result r = b.Boot(base::Context::Background());
  EXPECT_FALSE(r.OK);
  const std::string h = t.path().string();
  EXPECT_EQ(r.Diagnostic, "nadro-hook not found in " + h + "/.local/bin/nadro-hook, " + h +
                              "/.local/bin/nadro, /opt/homebrew/bin/nadro-hook, /opt/homebrew/bin/nadro, "
                              "/usr/local/bin/nadro-hook, /usr/local/bin/nadro");
  EXPECT_TRUE(log->Has("] " + r.Diagnostic + "\n"));
}

TEST_F(BootTest, InstallsServiceWhenStatusFails) {
  Booter b(Opts());
  Result r = b.Boot(base::Context::Background());
  EXPECT_TRUE(r.OK) << r.Diagnostic << log->Text();
  EXPECT_FALSE(r.Spawned);
  EXPECT_EQ(r.Binary, Exe());
  EXPECT_EQ(Calls(), (std::vector<std::string>{"status", "install", "serve"}));
  EXPECT_TRUE(log->Has("] nadro found at " + Exe() + "\n"));
  EXPECT_TRUE(log->Has("] installed nadro-hook as a login service\n"));
  // Children run in Home with the child search path.
  auto calls = t.ReadFile(".fakehook/calls");
  EXPECT_NE(calls->find("status cwd=" + t.path().string() + " PATH=/nonexistent:" + t.Path("bin").string() + ":" +
                        t.path().string() + "/.local/bin:/opt/homebrew/bin:/usr/local/bin\n"),
            std::string::npos)
      << *calls;
  // Up now: a second Boot asks nothing.
  EXPECT_TRUE(b.Boot(base::Context::Background()).OK);
  EXPECT_EQ(Calls().size(), 3u);
}

TEST_F(BootTest, StartsServeWhenInstallFails) {
  Script("install.exit", "3");
  Script("install.out", "  boom  \n\nlast words\n");
  auto b = New(Opts());
  Result r = b->Boot(base::Context::Background());
  ASSERT_TRUE(r.OK) << r.Diagnostic << log->Text();
  EXPECT_TRUE(r.Spawned);
  EXPECT_TRUE(b->Spawned());
  std::string text = log->Text();
  EXPECT_NE(text.find("] [nadro-hook service] boom\n"), std::string::npos) << text;
  EXPECT_NE(text.find("] [nadro-hook service] last words\n"), std::string::npos) << text;
  EXPECT_NE(text.find("] service install: exit status 3: last words\n"), std::string::npos) << text;
  EXPECT_NE(text.find("] no login service; starting nadro-hook serve for this session\n"), std::string::npos);
  EXPECT_NE(text.find("] started nadro-hook serve as pid "), std::string::npos);
  EXPECT_EQ(text.find("service status"), std::string::npos);  // its failure is silent
  // A second Boot while the child runs skips the service commands.
  EXPECT_TRUE(b->Boot(base::Context::Background()).OK);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"status", "install", "serve"}));
  EXPECT_EQ(b->unjoined(), 1u);
  EXPECT_FALSE(b->Stop());
  EXPECT_FALSE(b->Spawned());
  // The program's Booter is never destroyed: Stop joins the child's threads.
  EXPECT_EQ(b->unjoined(), 0u);
  EXPECT_FALSE(Probe(base::Context::Background(), Opts().URL, 300ms));
  EXPECT_FALSE(b->Stop());  // twice
}

TEST_F(BootTest, ChildThatExitsLeavesItsWholeLines) {
  Script("install.exit", "1");
  Script("serve.out", "a\nb");
  Script("serve.exit", "0");
  Options o = Opts();
  o.StartTimeout = 1500ms;
  Booter b(o);
  Result r = b.Boot(base::Context::Background());
  EXPECT_FALSE(r.OK);
  EXPECT_EQ(r.Diagnostic, "nadro-hook found at " + Exe() + ", but its daemon did not start within 1.5s");
  std::string text = log->Text();
  EXPECT_NE(text.find("\n[nadro-hook] a\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("[nadro-hook] b"), std::string::npos) << text;
  EXPECT_FALSE(b.Spawned());
  EXPECT_FALSE(b.Stop());  // died by itself
  EXPECT_EQ(b.unjoined(), 0u);
}

TEST_F(BootTest, RestartOfAServiceThatDoesNotAnswer) {
  Script("service", "");
  Script("restart.exit", "4");
  Script("restart.err", "no unit\n");
  Options o = Opts();
  o.StartTimeout = 600ms;
  Booter b(o);
  Result r = b.Boot(base::Context::Background());
  EXPECT_FALSE(r.OK);
  EXPECT_FALSE(r.Spawned);
  EXPECT_EQ(r.Diagnostic, "nadro-hook found at " + Exe() +
                              ", but restarting its service failed: service restart: exit status 4: no unit");
  EXPECT_TRUE(log->Has("] nadro-hook service is registered but not answering; restarting it\n"));
  // A restart that works brings the daemon up.
  t.WriteFile(".fakehook/restart.exit", "0");
  r = b.Boot(base::Context::Background());
  EXPECT_TRUE(r.OK) << r.Diagnostic;
  EXPECT_EQ(Calls(), (std::vector<std::string>{"status", "restart", "status", "restart", "serve"}));
}

TEST_F(BootTest, HttpsNeverUpAndCancelEndsWaits) {
  Options o = Opts();
  o.URL = "https://127.0.0.1:" + std::to_string(port) + "/v1/version";
  o.StartTimeout = 800ms;
  Booter b(o);
  Result r = b.Boot(base::Context::Background());
  EXPECT_FALSE(r.OK);  // installed and serving, but never probed over https
  EXPECT_NE(r.Diagnostic.find("did not start within 800ms"), std::string::npos);
  EXPECT_TRUE(Probe(base::Context::Background(), Opts().URL, 300ms));

  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  Options slow = Opts();
  testkit::RefusingPort refusing;
  slow.URL = "http://127.0.0.1:" + std::to_string(refusing.port()) + "/v1/version";
  slow.StartTimeout = 60s;
  Booter c(slow);
  auto start = std::chrono::steady_clock::now();
  r = c.Boot(ctx);
  EXPECT_FALSE(r.OK);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

TEST(FindNadro, SafetyTable) {
  testkit::TempDir t;
  t.MakeDir("home/.local/bin");
  t.MakeDir("a");
  t.MakeDir("b");
  auto exe = [&](const std::string& rel, mode_t mode) {
    t.WriteFile(rel, "#!/bin/sh\n");
    ::chmod(t.Path(rel).c_str(), mode);
    return t.Path(rel).string();
  };
  const std::string home = t.Path("home").string();
  exe("home/.local/bin/nadro", 0644);  // no execute bit
  std::string good = exe("b/nadro-hook", 0755);
  std::vector<std::string> skipped;
  auto note = [&](const std::string& s) { skipped.push_back(s); };
  EXPECT_EQ(*FindNadro(home, t.Path("a").string() + ":" + t.Path("b").string(), note), good);
  EXPECT_TRUE(skipped.empty());

  // Writable by others, or by the group: passed over and told.
  std::string loose = exe("a/nadro-hook", 0757);
  EXPECT_EQ(*FindNadro(home, t.Path("a").string() + ":" + t.Path("b").string(), note), good);
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(skipped[0], "skipped " + loose + ": writable by group or others");
  ::chmod(loose.c_str(), 0775);
  skipped.clear();
  EXPECT_EQ(*FindNadro(home, t.Path("a").string() + ":" + t.Path("b").string(), note), good);
  EXPECT_EQ(skipped.size(), 1u);
  // Owned by another user.
  if (::geteuid() == 0) {
    ::chmod(loose.c_str(), 0755);
    ASSERT_EQ(::chown(loose.c_str(), 65534, 65534), 0);
    skipped.clear();
    EXPECT_EQ(*FindNadro(home, t.Path("a").string() + ":" + t.Path("b").string(), note), good);
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_EQ(skipped[0], "skipped " + loose + ": owned by uid 65534, not by you or root");
  }
  // Relative entries are never taken, even when the working folder holds
  // the program: neither "." in the search path nor ".local/bin" of an
  // empty home.
  const fs::path cwd = fs::current_path();
  fs::current_path(t.Path("home"));
  exe("home/nadro-hook", 0755);
  exe("home/.local/bin/nadro-hook", 0755);
  skipped.clear();
  auto rel = FindNadro("", ".:", note);
  fs::current_path(cwd);
  EXPECT_FALSE(rel.ok());
  EXPECT_EQ(skipped, (std::vector<std::string>{"skipped .local/bin/nadro-hook: not an absolute path",
                                               "skipped .local/bin/nadro: not an absolute path",
                                               "skipped nadro-hook: not an absolute path",
                                               "skipped nadro: not an absolute path"}));
}

}  // namespace
}  // namespace nadro::platform::boot
