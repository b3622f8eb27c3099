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

}  // namespace
}  // namespace hook::mux::drivers
