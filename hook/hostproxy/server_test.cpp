#include "hook/hostproxy/server.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "base/os/exec.h"
#include "hook/hostproxy/recording_writer_test.h"
#include "testing/temp_dir.h"

namespace hook::hostproxy {
namespace {

using testhttp::MakeRequest;
using testhttp::RecordingWriter;

TEST(MuxBinary, Answers) {
  testkit::TempDir d("mux");
  Server s(d.Path("c").string());
  std::string herdr = d.WriteFile("bin/herdr-real", "#!/bin/sh\n").string();
  chmod(herdr.c_str(), 0755);
  std::filesystem::create_symlink(herdr, d.Path("bin/herdr"));
  std::string herdrLink = d.Path("bin/herdr").string();
  std::string tmux = base::os::LookPath("tmux").value_or("");
  ASSERT_FALSE(tmux.empty()) << "tmux is a test peer";
  char real[PATH_MAX];
  std::string tmuxReal = realpath(tmux.c_str(), real) ? real : tmux;

  std::string herdrAnswer;
  auto saved = resolveHerdr;
  resolveHerdr = [&] { return herdrAnswer; };
  const char* savedTuios = getenv("NADRO_TUIOS_PATH");
  setenv("NADRO_TUIOS_PATH", herdr.c_str(), 1);
  struct {
    std::string method, target, herdr;
    int status;
    std::string body;
  } cases[] = {
      {"POST", "/v1/mux/binary?mux=tmux", "", 405, R"({"error":"method not allowed"})"},
      {"GET", "/v1/mux/binary?mux=tmux", "", 200, R"({"os":"linux","path":")" + tmuxReal + "\"}"},
      {"GET", "/v1/mux/binary?mux=herdr", herdrLink, 200, R"({"os":"linux","path":")" + herdr + "\"}"},
      {"GET", "/v1/mux/binary?mux=herdr", "", 422, R"({"error":"mux binary not found"})"},
      {"GET", "/v1/mux/binary?mux=tuios", "", 200, R"({"os":"linux","path":")" + herdr + "\"}"},
      {"GET", "/v1/mux/binary?mux=zellij", "", 400, R"({"error":"mux must be one of herdr, tmux, tuios, hc, vez"})"},
      {"GET", "/v1/mux/binary?mux=tern", "", 400, R"({"error":"mux must be one of herdr, tmux, tuios, hc, vez"})"},
      {"GET", "/v1/mux/binary", "", 400, R"({"error":"mux must be one of herdr, tmux, tuios, hc, vez"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + " " + c.method);
    herdrAnswer = c.herdr;
    RecordingWriter w;
    Request r = MakeRequest(c.method, c.target);
    hostproxy::Handler h = s.Handler("/v1/mux/binary");
    ASSERT_TRUE(h);
    h(w, r);
    EXPECT_EQ(w.status, c.status);
    EXPECT_EQ(w.body, c.body + "\n");
    EXPECT_EQ(w.h.Get("Content-Type"), "application/json");
  }
  resolveHerdr = saved;
  savedTuios ? setenv("NADRO_TUIOS_PATH", savedTuios, 1) : unsetenv("NADRO_TUIOS_PATH");
}

TEST(HostProxy, RefusesBadPathsBeforeAnySsh) {
  testkit::TempDir d("hp");
  Server s(d.Path("c").string());
  struct {
    std::string path;
    int status;
    std::string body;
  } cases[] = {
      {"/hosts/box", 404, R"({"error":"not found"})"},
      {"/hosts//v1/x", 404, R"({"error":"not found"})"},
      {"/hosts/box:0/v1/x", 400, R"({"error":"invalid ssh host box:0"})"},
      {"/hosts/-oProxyCommand=touch x/v1/x", 400, R"({"error":"invalid ssh host -oProxyCommand=touch x"})"},
  };
  for (const auto& c : cases) {
    RecordingWriter w;
    Request r = MakeRequest("GET", c.path);
    s.Handler(c.path)(w, r);
    EXPECT_EQ(w.status, c.status) << c.path;
    EXPECT_EQ(w.body, c.body + "\n") << c.path;
  }
  for (const char* none : {"/v1/hosts", "/v1/other", "/hosts"}) EXPECT_FALSE(s.Handler(none)) << none;
}

}  // namespace
}  // namespace hook::hostproxy
