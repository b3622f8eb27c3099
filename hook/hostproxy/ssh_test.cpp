#include "hook/hostproxy/ssh.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "hook/hostproxy/registry.h"
#include "testing/temp_dir.h"

namespace hook::hostproxy {
namespace {

using V = std::vector<std::string>;

TEST(HostTarget, SplitAndDaemonAddress) {
  struct {
    std::string target{};
    bool ok = false;
    std::string dest{}, port{}, gateway{};
  } cases[] = {
      {"user@box:2222#24600", true, "user@box", "2222", "127.0.0.1:24600"},
      {"box", true, "box", "", "127.0.0.1:24543"},
      {"127.0.0.1:2200#7", true, "127.0.0.1", "2200", "127.0.0.1:7"},
      {"a.b-c_d@h-1.example", true, "a.b-c_d@h-1.example", "", "127.0.0.1:24543"},
      {"box:65535#65535", true, "box", "65535", "127.0.0.1:65535"},
      {"box:0", false},
      {"box:70000", false},
      {"box#0", false},
      {"box#99999", false},
      {"box:22:23", false},
      {"box:", false},
      {"-oProxyCommand=x", false},
      {"box;rm", false},
      {"@box", false},
      {"", false},
      {"box#1#2", false},
      {"u@v@box", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(ValidHostTarget(c.target), c.ok);
    std::optional<SSHTarget> t = splitSSHTarget(c.target);
    ASSERT_EQ(t.has_value(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(t->destination, c.dest);
    EXPECT_EQ(t->port, c.port);
    EXPECT_EQ(gatewayAddrFor(c.target), c.gateway);
  }
}

TEST(BuildSSHArgs, ByteExact) {
  V common = {"-o", "BatchMode=yes", "-o", "ServerAliveInterval=30", "-o", "ServerAliveCountMax=3", "-o",
              "ConnectTimeout=10"};
  auto cat = [](V a, const V& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  EXPECT_EQ(buildSSHArgs("box", "/tmp/d", true, {"-W", "127.0.0.1:24543"}),
            cat(common, {"-o", "ControlMaster=auto", "-o", "ControlPath=/tmp/d/%C", "-o", "ControlPersist=10m", "-W",
                         "127.0.0.1:24543", "--", "box"}));
  EXPECT_EQ(buildSSHArgs("u@box:2222#9", "/tmp/d", false, {"-O", "check"}),
            cat(common, {"-p", "2222", "-o", "ControlMaster=no", "-o", "ControlPath=none", "-O", "check", "--", "u@box"}));
  EXPECT_EQ(buildSSHArgs("box#9", "", false, {"-t"}), cat(common, {"-t", "--", "box"}));
}

class ControlDirTest : public ::testing::Test {
 protected:
  testkit::TempDir dir_{"cd"};
  // A path under the temp folder padded to exactly n bytes.
  std::string PathOfLength(size_t n) {
    std::string base = dir_.path().string() + "/";
    if (base.size() + 1 > n) ADD_FAILURE() << "temporary folder too long";
    return base + std::string(n - base.size(), 'x');
  }
};

TEST_F(ControlDirTest, LengthLimit) {
  std::string ok = PathOfLength(58), tooLong = PathOfLength(59);
  EXPECT_EQ(chooseControlDir(ok), ok);
  EXPECT_EQ(chooseControlDir(tooLong), "");
  struct stat st;
  ASSERT_EQ(stat(ok.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_NE(stat(tooLong.c_str(), &st), 0) << "a folder that is too long is not even made";
}

TEST_F(ControlDirTest, RefusesFoldersOthersCouldUse) {
  std::string open = dir_.MakeDir("open").string();
  chmod(open.c_str(), 0755);
  std::string priv = dir_.MakeDir("priv").string();
  chmod(priv.c_str(), 0700);
  std::string link = dir_.Path("link").string();
  std::filesystem::create_directory_symlink(priv, link);
  struct {
    std::string dir;
    bool ready;
  } cases[] = {{open, false}, {link, false}, {priv, true}, {dir_.Path("new/sub").string(), true}, {"", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(controlDirReady(c.dir), c.ready) << c.dir;
    if (!c.dir.empty()) { EXPECT_EQ(chooseControlDir(c.dir), c.ready ? c.dir : "") << c.dir; }
  }
  struct stat st;
  ASSERT_EQ(stat(open.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u) << "an existing folder keeps its permissions";
  if (geteuid() == 0) {
    std::string other = dir_.MakeDir("other").string();
    chmod(other.c_str(), 0700);
    ASSERT_EQ(chown(other.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(controlDirReady(other));
  }
  SSHResult r = runSSH(base::Context::Background(), "box", open, {"-O", "check"});
  EXPECT_EQ(r.err.Message(), "ssh ControlMaster needs " + open + " to be a private directory owned by this user");
  EXPECT_EQ(runSSH(base::Context::Background(), "box", "", {"-O", "check"}).err.Message(),
            "ssh ControlMaster needs  to be a private directory owned by this user");
}

TEST_F(ControlDirTest, DefaultCandidates) {
  const char* saved = getenv("TMPDIR");
  std::string savedS = saved ? saved : "";
  setenv("TMPDIR", dir_.path().c_str(), 1);
  std::string want = dir_.path().string() + "/nadro-ssh-" + std::to_string(getuid());
  EXPECT_EQ(chooseControlDir(""), want);
  // An unusable first candidate falls back to /tmp (removed again when
  // this test made it).
  chmod(want.c_str(), 0755);
  std::string fallback = "/tmp/nadro-ssh-" + std::to_string(getuid());
  bool existed = access(fallback.c_str(), F_OK) == 0;
  EXPECT_EQ(chooseControlDir(""), fallback);
  if (!existed) rmdir(fallback.c_str());
  saved ? setenv("TMPDIR", savedS.c_str(), 1) : unsetenv("TMPDIR");
}

TEST(SSHFailureDetail, Table) {
  base::Error e = base::Errorf("exit status 255");
  EXPECT_EQ(sshFailureDetail("warn\n  last line  \n", e), "last line");
  EXPECT_EQ(sshFailureDetail("  \n", e), "exit status 255");
  EXPECT_EQ(sshFailureDetail("one", e), "one");
}

TEST(LastErrorLine, Table) {
  struct {
    const char *in, *want;
  } cases[] = {
      {"", ""},
      {"a\n  b  \n", "b"},
      {"channel 0: open failed: connect failed: Connection refused\nstdio forwarding failed\n",
       "channel 0: open failed: connect failed: Connection refused"},
      {"stdio forwarding failed", "stdio forwarding failed"},
      {"Session open refused by peer\r\n", "Session open refused by peer"},
  };
  for (const auto& c : cases) EXPECT_EQ(lastErrorLine(c.in), c.want) << c.in;
}

TEST(RemoteMuxCommand, QuotesEveryWord) {
  struct {
    std::string path, os;
    V args;
    std::optional<V> want;
  } cases[] = {
      {"/usr/bin/tmux", "linux", {"attach", "-t", "main"}, V{"/usr/bin/tmux", "attach", "-t", "main"}},
      {"/opt/my tools/herdr", "darwin", {"attach"}, V{"'/opt/my tools/herdr'", "attach"}},
      // A session name that a shell would read as a redirection stays one word.
      {"/usr/bin/tmux", "linux", {"attach", "-t", "x>~/.bashrc"}, V{"/usr/bin/tmux", "attach", "-t", "'x>~/.bashrc'"}},
      {"/bin/t", "linux", {"it's", "", "$(id)"}, V{"/bin/t", "'it'\\''s'", "''", "'$(id)'"}},
      {"C:\\Program Files\\hc.exe", "windows", {"attach"}, V{"cmd", "/c", "\"C:\\Program Files\\hc.exe\"", "\"attach\""}},
      {"C:\\hc.exe", "windows", {"a&b"}, std::nullopt},
      {"C:\\hc.exe", "windows", {"%PATH%"}, std::nullopt},
      {"C:\\hc.exe", "windows", {"x>y"}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(remoteMuxCommand(c.path, c.os, c.args), c.want) << c.path;
}

TEST(Registry, OneBridgePerTargetUnderConcurrentFirstUse) {
  testkit::TempDir d("reg");
  hostRegistry reg(d.Path("c").string());
  std::vector<hostBridge*> seen(16);
  std::vector<std::thread> ts;
  for (size_t i = 0; i < seen.size(); i++) ts.emplace_back([&, i] { seen[i] = reg.bridge(i % 2 ? "box" : "BOX"); });
  for (auto& t : ts) t.join();
  for (size_t i = 2; i < seen.size(); i++) EXPECT_EQ(seen[i], seen[i % 2]);
  EXPECT_NE(seen[0], seen[1]) << "target names are compared case by case";
  ASSERT_NE(seen[1], nullptr);
  EXPECT_EQ(seen[1]->gateway(), "127.0.0.1:24543");
  for (const char* bad : {"box:0", "box:70000", "box#0", "box:22:23"}) EXPECT_EQ(reg.bridge(bad), nullptr) << bad;
}

TEST(Registry, NoControlMasterAfterClose) {
  testkit::TempDir d("reg");
  std::string dir = d.Path("c").string();
  hostRegistry reg(dir);
  ASSERT_EQ(reg.controlDir(), dir);
  V before = reg.sshArgs("box", {"-t"});
  EXPECT_NE(std::find(before.begin(), before.end(), "ControlMaster=auto"), before.end());
  d.WriteFile("c/forwards.json", "{}");
  reg.close(base::Context::Background());
  EXPECT_FALSE(d.Exists("c/forwards.json"));
  V after = reg.sshArgs("box", {"-t"});
  EXPECT_NE(std::find(after.begin(), after.end(), "ControlMaster=no"), after.end());
  EXPECT_NE(std::find(after.begin(), after.end(), "ControlPath=none"), after.end());
  EXPECT_EQ(std::find(after.begin(), after.end(), "ControlMaster=auto"), after.end());
  EXPECT_EQ(reg.bridge("box")->sshArgs({}), reg.sshArgs("box", {}));
}

}  // namespace
}  // namespace hook::hostproxy
