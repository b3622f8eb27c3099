#include "hook/mux/drivers/drivers.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "hook/mux/hc/hc.h"
#include "hook/mux/vez/vez.h"
#include "testing/temp_dir.h"

namespace hook::mux::drivers {
namespace {

TEST(Drivers, ProgramRegistry) {
  auto r = New();
  struct Row {
    std::string kind;
    std::vector<std::string> keys;
    bool attach, pane, snapshot, env, namer, denier;
  } want[] = {
      {"tuios", {"TUIOS_ENV", "TUIOS_PANE_ID", "TUIOS_WINDOW_ID", "TUIOS_SESSION", "TUIOS_SOCKET"},
       true, false, false, false, false, false},
      {"hc", {"HC_TERMINAL_ID", "HC_TERMINAL_SOCKET", "HC_SESSION"}, true, true, false, true, false, true},
      {"tern", {"TERN_PANE", "TERN_PANE_SOCKET", "TERN_WINDOW_KEY"}, false, false, false, false, false, false},
      {"vez", {"VEZ_BLOCK", "VEZ_SERVER", "VEZ_SESSION"}, true, true, true, false, true, false},
  };
  auto ds = r->Drivers();
  ASSERT_EQ(ds.size(), std::size(want));
  for (size_t i = 0; i < ds.size(); i++) {
    const Row& w = want[i];
    SCOPED_TRACE(w.kind);
    Driver* d = ds[i].get();
    EXPECT_EQ(d->Kind(), w.kind);
    EXPECT_EQ(d->EnvKeys(), w.keys);
    EXPECT_EQ(dynamic_cast<Attacher*>(d) != nullptr, w.attach);
    EXPECT_EQ(dynamic_cast<PaneAttacher*>(d) != nullptr, w.pane);
    EXPECT_EQ(dynamic_cast<SnapshotAttacher*>(d) != nullptr, w.snapshot);
    EXPECT_EQ(dynamic_cast<SessionEnver*>(d) != nullptr, w.env);
    EXPECT_EQ(dynamic_cast<ClientNamer*>(d) != nullptr, w.namer);
    EXPECT_EQ(dynamic_cast<EnhancedPasteDenier*>(d) != nullptr, w.denier);
    EXPECT_EQ(r->Lookup(w.kind).get(), d);
  }
  std::vector<std::string> keys = r->EnvKeys();
  EXPECT_EQ(keys.size(), 14u);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_EQ(keys.front(), "HC_SESSION");
  EXPECT_EQ(keys.back(), "VEZ_SESSION");
}

TEST(Drivers, AttachArguments) {
  auto r = New();
  auto attach = [&](const char* kind, const std::string& session) {
    return dynamic_cast<Attacher&>(*r->Lookup(kind)).AttachArgs(session);
  };
  auto pane = [&](const char* kind, Location l) { return dynamic_cast<PaneAttacher&>(*r->Lookup(kind)).PaneAttachArgs(l); };
  using V = std::vector<std::string>;
  EXPECT_EQ(attach("tuios", "w"), (V{"attach", "-c", "--", "w"}));
  EXPECT_EQ(attach("tuios", "-x"), (V{"attach", "-c", "--", "-x"}));
  EXPECT_EQ(attach("tuios", ""), (V{"attach"}));
  EXPECT_EQ(attach("hc", "w"), (V{"attach"}));
  EXPECT_EQ(attach("vez", "w"), (V{"vez", "attach", "--session", "w"}));
  EXPECT_EQ(attach("vez", ""), (V{"vez", "attach"}));
  EXPECT_EQ(pane("hc", {"hc", "s", "", "7", ""}), (V{"attach", "--history", "1000", "7"}));
  EXPECT_EQ(pane("vez", {"vez", "s", "", "b1", ""}), (V{"vez", "attach", "--session", "s", "--block", "b1"}));
  EXPECT_EQ(pane("vez", {"vez", "", "", "b1", ""}), (V{"vez", "attach", "--block", "b1"}));
  EXPECT_EQ(pane("vez", {"vez", "s", "", "", ""}), (V{"vez", "attach", "--session", "s"}));

  hc::Driver h;
  EXPECT_EQ(h.AttachEnv("  "), V{});
  EXPECT_EQ(h.AttachEnv(" default "), V{});
  EXPECT_EQ(h.AttachEnv(" work "), (V{"HC_SESSION=work"}));
  vez::Driver v;
  EXPECT_EQ(v.SnapshotArgs("abc"), (V{"--snapshot", "abc"}));
  EXPECT_EQ(v.ClientName(), "nadro-hook");
  for (auto [tok, ok] : std::vector<std::pair<std::string, bool>>{
           {"abcd1234", true}, {"abcd123", false}, {std::string(64, 'a'), true}, {std::string(65, 'a'), false},
           {"abcd-1234", false}, {"abcd\xc3\xa9" "1234", false}})
    EXPECT_EQ(v.ValidSnapshotToken(tok), ok) << tok;
}

TEST(Drivers, VezBinaryNeedsAServerSocket) {
  testkit::TempDir dir("vez");
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  for (const char* k : {"VEZ_SERVER", "XDG_DATA_HOME", "NADRO_HOOK_CONFIG_DIR"}) {
    const char* v = std::getenv(k);
    saved.emplace_back(k, v ? std::optional<std::string>(v) : std::nullopt);
  }
  setenv("XDG_DATA_HOME", dir.MakeDir("data").c_str(), 1);
  setenv("NADRO_HOOK_CONFIG_DIR", dir.MakeDir("conf").c_str(), 1);
  unsetenv("VEZ_SERVER");
  vez::Driver v;
  EXPECT_EQ(v.Binary(), "");
  std::string sock = dir.Path("s.sock").string();
  dir.WriteFile("plain", "");
  setenv("VEZ_SERVER", dir.Path("plain").c_str(), 1);  // not a socket
  EXPECT_EQ(v.Binary(), "");

  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  snprintf(sa.sun_path, sizeof sa.sun_path, "%s", sock.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self);
  ASSERT_GT(n, 0);
  std::string exe(self, static_cast<size_t>(n));

  setenv("VEZ_SERVER", sock.c_str(), 1);
  EXPECT_EQ(v.Binary(), exe);
  unsetenv("VEZ_SERVER");
  dir.WriteFile("conf/config.toml", "[vez]\nserver = \"unix://" + sock + "\"\n");
  EXPECT_EQ(v.Binary(), exe);
  dir.WriteFile("conf/config.toml", "");
  EXPECT_EQ(v.Binary(), "");
  dir.MakeDir("data/vez");
  ASSERT_EQ(rename(sock.c_str(), dir.Path("data/vez/server.sock").c_str()), 0);
  EXPECT_EQ(v.Binary(), exe);
  close(fd);
  for (auto& [k, val] : saved) val ? setenv(k.c_str(), val->c_str(), 1) : unsetenv(k.c_str());
}

}  // namespace
}  // namespace hook::mux::drivers
