#include "hook/desktopbridge/desktopbridge.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "hook/hostproxy/recording_writer_test.h"
#include "testing/temp_dir.h"

namespace hook::desktopbridge {
namespace {

using hostproxy::Request;
using hostproxy::testhttp::MakeRequest;
using hostproxy::testhttp::RecordingWriter;

struct Served {
  int status;
  std::string body;
};

Served Serve(DesktopBridge& b, const std::string& target, const char* token) {
  RecordingWriter w;
  Request r = MakeRequest("GET", target);
  if (token) r.header.Add(std::string(kTokenHeader), token);
  b.ServeHTTP(w, r);
  if (!w.body.empty() && w.body.back() == '\n') w.body.pop_back();
  return {w.status, w.body};
}

TEST(DesktopBridge, TokenCheck) {
  testkit::TempDir d("db");
  auto open = New("s3cret", d.Path("c").string()).value();
  auto closed = New("", d.Path("c2").string()).value();
  const char* kUnauth = R"({"error":"unauthorized"})";
  struct {
    DesktopBridge* b;
    const char* token;
    int status;
  } cases[] = {
      {closed.get(), "", 401},         {closed.get(), nullptr, 401},  {open.get(), nullptr, 401},
      {open.get(), "s3cret!", 401},    {open.get(), "s3creT", 401},   {open.get(), "", 401},
      {open.get(), "s3cret", 404},
  };
  for (const auto& c : cases) {
    Served s = Serve(*c.b, "/v1/unknown", c.token);
    EXPECT_EQ(s.status, c.status) << (c.token ? c.token : "(none)");
    if (c.status == 401) {
      EXPECT_EQ(s.body, kUnauth);
    }
  }
}

TEST(DesktopBridge, Admission) {
  testkit::TempDir d("db");
  auto b = New("t", d.Path("c").string()).value();
  const std::string nf = R"({"error":"not found"})";
  struct {
    std::string target;
    int status;
    std::string body;
  } cases[] = {
      {"/gateway/", 404, nf},
      {"/gateway", 404, nf},
      {"/v1/pty", 404, nf},
      {"/v1/pty?host=", 404, nf},
      {"/v1/pty?host=&host=box", 404, nf},
      {"/v1/mux/binary?mux=tmux", 404, nf},
      {"/gateway/v1/mux/binary?mux=tmux", 404, nf},
      {"/v1/herdr/sidebar", 404, nf},
      {"/v1/pty/command", 404, nf},
      {"/hosts", 404, nf},
      {"/v1/hosts/forward/", 404, nf},
      {"/hosts/box", 404, nf},
      // Admitted and routed: the proxy route refuses the target itself.
      {"/hosts/box:0/v1/info", 400, R"({"error":"invalid ssh host box:0"})"},
      {"/gateway/hosts/box:0/v1/info", 400, R"({"error":"invalid ssh host box:0"})"},
  };
  for (const auto& c : cases) {
    Served s = Serve(*b, c.target, "t");
    EXPECT_EQ(s.status, c.status) << c.target;
    EXPECT_EQ(s.body, c.body) << c.target;
  }
}

TEST(DesktopBridge, WithoutBridgeTokenLeavesTheCallersRequest) {
  Request r = MakeRequest("GET", "/x");
  r.header.Add("x-nadro-bridge-token", "t");
  r.header.Add("Other", "o");
  Request c = withoutBridgeToken(r);
  EXPECT_FALSE(c.header.Has(kTokenHeader));
  EXPECT_EQ(c.header.Get("Other"), "o");
  EXPECT_EQ(r.header.Get(kTokenHeader), "t");
}

// Close ends each host's master once; a second Close runs nothing.
TEST(DesktopBridge, CloseRunsTheExitsOnce) {
  testkit::TempDir d("db");
  std::string log = d.Path("ssh.log").string();
  std::string fake = d.WriteFile("bin/ssh", "#!/bin/sh\nprintf '%s ' \"$@\" >> '" + log + "'\necho >> '" + log + "'\n").string();
  chmod(fake.c_str(), 0755);
  std::string savedPath = getenv("PATH");
  setenv("PATH", (d.Path("bin").string() + ":" + savedPath).c_str(), 1);
  std::string dir = d.Path("c").string();
  auto b = New("t", dir).value();
  // Two hosts are known once requests named them.
  Serve(*b, "/hosts/box:0/x", "t");
  ASSERT_NE(b->server().hosts().bridge("u@one:2222"), nullptr);
  ASSERT_NE(b->server().hosts().bridge("two#7"), nullptr);
  b->Close();
  b->Close();
  setenv("PATH", savedPath.c_str(), 1);
  std::string common = "-o BatchMode=yes -o ServerAliveInterval=30 -o ServerAliveCountMax=3 -o ConnectTimeout=10 ";
  std::string ctl = "-o ControlMaster=auto -o ControlPath=" + dir + "/%C -o ControlPersist=10m ";
  EXPECT_EQ(d.ReadFile("ssh.log").value_or(""),
            common + ctl + "-O exit -- two \n" + common + "-p 2222 " + ctl + "-O exit -- u@one \n");
}

TEST(DefaultControlDir, RuntimeFolderWhenPrivate) {
  testkit::TempDir d("rt");
  const char* saved = getenv("XDG_RUNTIME_DIR");
  std::string savedS = saved ? saved : "";
  std::string tmpDefault = "/tmp/nadro-desktop-ssh-" + std::to_string(getuid());
  std::string run = d.MakeDir("run").string();
  struct {
    std::string env;
    mode_t mode;
    std::string want;
  } cases[] = {
      {run, 0700, run + "/nadro-desktop-ssh"},
      {run, 0755, tmpDefault},
      {"", 0700, tmpDefault},
      {"relative", 0700, tmpDefault},
      {d.Path("missing").string(), 0700, tmpDefault},
  };
  for (const auto& c : cases) {
    chmod(run.c_str(), c.mode);
    setenv("XDG_RUNTIME_DIR", c.env.c_str(), 1);
    EXPECT_EQ(DefaultControlDir(), c.want) << c.env << " " << c.mode;
  }
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(DefaultControlDir(), tmpDefault);
  saved ? setenv("XDG_RUNTIME_DIR", savedS.c_str(), 1) : unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace hook::desktopbridge
