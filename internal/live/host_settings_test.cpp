/*
 * Runs a real Store over an in-memory settings map and the fake hub, and checks each setting both
 * through the Store's getters and as the raw JSON text under its key. The steps in a test build on
 * one another, so their order matters. Some tests write raw text straight into the map to see how
 * the Store reads values it would not write itself.
 */
#include <gtest/gtest.h>

#include "internal/live/fake_hub_test.h"
#include "internal/live/store.h"
#include "internal/logic/memkv_test.h"

namespace nadro::live {
namespace {

// The Store gets raw pointers to hub and kv. Both are declared before s, so they are built first
// and destroyed after it.
class HostSettings : public ::testing::Test {
 protected:
  HostSettings() {
    Deps d;
    d.Client = gateway::Client{};
    d.Hub = &hub;
    d.Settings = &kv;
    s = std::make_unique<Store>(std::move(d));
  }
  std::string Get(std::string_view k) { return kv.Get(k).first; }
  testhub::FakeHub hub;
  logic::testkv::MapStorage kv;
  std::unique_ptr<Store> s;
};

TEST_F(HostSettings, NicknamesIconsAndLocalName) {
  // The surrounding spaces are trimmed before storing, and a name of only spaces, used further
  // down, reads back as no nickname.
  s->SetHostNickname("box", "  Work  ");
  EXPECT_EQ(Get(kHostNamesKey), R"({"box":"Work"})");
  auto a = s->HostNicknames();
  EXPECT_EQ(a, s->HostNicknames());  // cached while the text is unchanged
  EXPECT_EQ(s->HostNickname("box"), "Work");
  s->SetHostNickname("box", " ");
  EXPECT_EQ(s->HostNickname("box"), "");
  // a still holds the old map, so its address can't be reused and the pointers must differ once
  // the text has changed.
  EXPECT_NE(a, s->HostNicknames());

  EXPECT_EQ(s->HostIcon(""), "desktop");
  EXPECT_EQ(s->HostIcon("box"), "server");
  s->SetHostIcon("box", "toaster");  // stored, but reads back as the default
  EXPECT_EQ(Get(kHostIconsKey), R"({"box":"toaster"})");
  EXPECT_EQ(s->HostIcon("box"), "server");
  s->SetHostIcon("box", "cloud");
  EXPECT_EQ(s->HostIcon("box"), "cloud");

  EXPECT_EQ(s->LocalMachineName(), "");
  s->RememberLocalHostname("mini.local");
  EXPECT_EQ(s->LocalMachineName(), "mini.local");
  // The empty host is this machine: its nickname takes over the display name, while the remembered
  // hostname stays as it was.
  s->SetHostNickname("", "My Mac");
  EXPECT_EQ(s->LocalMachineName(), "My Mac");
  EXPECT_EQ(s->LocalHostname(), "mini.local");
}

TEST_F(HostSettings, RecentHostsTable) {
  // Written directly to the map to show that the number and the null are skipped and the order of
  // the strings is kept.
  kv.Set(kRecentHostsKey, R"(["a",1,"b",null,"c"])");
  EXPECT_EQ(s->RecentHosts(), (std::vector<std::string>{"a", "b", "c"}));
  s->AddHost("c");
  EXPECT_EQ(s->RecentHosts(), (std::vector<std::string>{"c", "a", "b"}));
  // Six more hosts on top of c, a, b make nine, and the oldest, b, falls off the end to leave
  // eight.
  for (const char* h : {"d", "e", "f", "g", "h", "i"}) s->AddHost(h);
  EXPECT_EQ(s->RecentHosts(), (std::vector<std::string>{"i", "h", "g", "f", "e", "d", "c", "a"}));
  s->RenameHost("zz", "c");  // c listed, zz not: c moves to the front once
  EXPECT_EQ(s->RecentHosts(), (std::vector<std::string>{"c", "i", "h", "g", "f", "e", "d", "a"}));
  // g is listed at index 3 and is renamed in place, so the order doesn't change.
  s->RenameHost("g", "g2");
  EXPECT_EQ(s->RecentHosts()[3], "g2");
  kv.Set(kRecentHostsKey, "{bad");
  EXPECT_TRUE(s->RecentHosts().empty());
}

TEST_F(HostSettings, TransportsServerIPAndEnrollments) {
  EXPECT_EQ(s->HostTransport("box"), "ssh");
  s->SetHostTransport("box", "tivra");
  s->SetHostTransport("", "tivra");  // this machine: never stored
  EXPECT_EQ(Get(kHostTransportsKey), R"({"box":"tivra"})");
  // Going back to ssh removes the entry instead of storing "ssh", which leaves an empty object.
  s->SetHostTransport("box", "ssh");
  EXPECT_EQ(s->HostTransport("box"), "ssh");
  EXPECT_EQ(Get(kHostTransportsKey), "{}");

  // Counts writes to the map. Turning the flag on for the local machine is treated as off, and box
  // is already off, so neither call may write.
  int sets = kv.sets;
  s->SetTivraUseServerIP("", true);
  s->SetTivraUseServerIP("box", false);
  EXPECT_EQ(kv.sets, sets);  // nothing to write
  s->SetTivraUseServerIP("box", true);
  EXPECT_TRUE(s->TivraUseServerIP("box"));
  EXPECT_EQ(Get(kTivraUseServerIPKey), R"({"box":true})");

  logic::TivraEnrollment e;
  e.Addr = "10.0.0.1:7322";
  e.ServerKey = "k";
  e.Port = 7322;
  s->SaveTivraEnrollment("box#2200", e);
  auto [got, ok] = s->TivraEnrollment("box#2200");
  EXPECT_TRUE(ok);
  EXPECT_EQ(got, e);

  // Same address, other port: the enrolment follows; another address drops it.
  s->SetHostTransport("box#2200", "auto");
  s->RenameHost("box#2200", "box#2201");
  EXPECT_TRUE(s->TivraEnrollment("box#2201").second);
  EXPECT_FALSE(s->TivraEnrollment("box#2200").second);
  EXPECT_EQ(s->HostTransport("box#2201"), "auto");
  EXPECT_EQ(s->HostTransport("box#2200"), "ssh");
  // The transport follows the rename to any address, but the enrolment doesn't.
  s->RenameHost("box#2201", "other");
  EXPECT_FALSE(s->TivraEnrollment("other").second);
  EXPECT_EQ(s->HostTransport("other"), "auto");
}

TEST_F(HostSettings, ForgetHostClearsEverythingButTheMux) {
  s->AddHost("box");
  s->AddHost("keep");
  s->SetHostNickname("box", "B");
  s->SetHostIcon("box", "cloud");
  s->SetHostTransport("box", "auto");
  s->SetTivraUseServerIP("box", true);
  logic::TivraEnrollment e;
  e.Addr = "a";
  e.ServerKey = "k";
  s->SaveTivraEnrollment("box", e);
  // Stored under the host's own key and passed on to the hub; it is the one setting here that
  // ForgetHost must leave alone.
  s->SetActiveMuxFor("box", "zellij");
  EXPECT_EQ(hub.MuxFor("box"), "zellij");
  s->ForgetHost("box");
  EXPECT_EQ(s->RecentHosts(), std::vector<std::string>{"keep"});
  EXPECT_EQ(s->HostNickname("box"), "");
  EXPECT_EQ(s->HostIcon("box"), "server");
  EXPECT_EQ(s->HostTransport("box"), "ssh");
  EXPECT_FALSE(s->TivraUseServerIP("box"));
  EXPECT_FALSE(s->TivraEnrollment("box").second);
  EXPECT_EQ(Get("nadro.activeMux:box"), "zellij");

  s->SetActiveMuxFor("", "tmux");
  EXPECT_EQ(Get(kActiveMuxKey), "tmux");
  // Clears only the hub's choice, so the next lookup has to fall back to the stored "tmux".
  hub.SetMuxFor("", "");
  EXPECT_EQ(s->ActiveMuxFor(""), "tmux");  // the stored one when the hub has none
  s->SetActiveMuxFor("", "");
  EXPECT_FALSE(kv.Get(kActiveMuxKey).second);
}

}  // namespace
}  // namespace nadro::live
