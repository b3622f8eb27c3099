/*
 * Narrows one live::Store to four interfaces, one for each screen that uses it. The adapters hold
 * no state beyond the store reference, so a nickname set through the sidebar's goes to the same
 * store that the tab strip's asks. Most methods pass straight through; the others copy or reduce
 * an answer, reach the host tabs through Tabs(), or query the daemon through the store's client.
 * No adapter takes a lock, so the threading rules are those of the store.
 */
#include "internal/wire/live_adapters.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace nadro::wire {

namespace {

class connectHosts final : public screens::connect::Hosts {
 public:
  explicit connectHosts(live::Store& s) : s_(s) {}
  void AddHost(const std::string& host) override { s_.AddHost(host); }
  void ForgetHost(const std::string& host) override { s_.ForgetHost(host); }
  std::string HostIcon(const std::string& host) override { return s_.HostIcon(host); }
  // Gives the screen its own sorted copy, so later nickname changes show only when it asks again.
  // A null pointer from the store becomes an empty map, which spares the caller a null test.
  std::map<std::string, std::string> HostNicknames() override {
    // Held in a local so that the null test and both iterators use the same map, even if the
    // store's nicknames change meanwhile.
    auto names = s_.HostNicknames();
    return names ? std::map<std::string, std::string>(names->begin(), names->end())
                 : std::map<std::string, std::string>();
  }
  std::string HostTransport(const std::string& host) override { return s_.HostTransport(host); }
  std::string LocalHostname() override { return s_.LocalHostname(); }
  bool TivraUseServerIP(const std::string& host) override { return s_.TivraUseServerIP(host); }
  std::vector<std::string> RecentHosts() override { return s_.RecentHosts(); }
  void RememberLocalHostname(const std::string& name) override { s_.RememberLocalHostname(name); }
  void RenameHost(const std::string& o, const std::string& n) override { s_.RenameHost(o, n); }
  void SetHostIcon(const std::string& host, const std::string& icon) override { s_.SetHostIcon(host, icon); }
  void SetHostNickname(const std::string& host, const std::string& name) override {
    s_.SetHostNickname(host, name);
  }
  void SetHostTransport(const std::string& host, const std::string& t) override { s_.SetHostTransport(host, t); }
  void SetTivraUseServerIP(const std::string& host, bool on) override { s_.SetTivraUseServerIP(host, on); }

 private:
  live::Store& s_;
};

class sessionLive final : public screens::session::LiveStore {
 public:
  explicit sessionLive(live::Store& s) : s_(s) {}
  void WatchSession(const std::string& source, const std::string& session) override {
    s_.WatchSession(source, session);
  }
  void SetTerminalSurface(bool shown) override { s_.SetTerminalSurface(shown); }
  void SetViewed(const std::vector<std::string>& ids) override { s_.SetViewed(ids); }
  void ExpandChild(const std::string& g, const std::string& w) override { s_.ExpandChild(g, w); }
  void RetryNow() override { s_.RetryNow(); }
  // Asks the host tabs afresh on each call; nothing is cached here.
  bool TabsSwitching() override { return s_.Tabs().Switching(); }
  std::string LocalMachineName() override { return s_.LocalMachineName(); }

 private:
  live::Store& s_;
};

class sidebarLive final : public screens::sidebar::Live {
 public:
  explicit sidebarLive(live::Store& s) : s_(s) {}
  std::string LocalMachineName() override { return s_.LocalMachineName(); }
  std::string LocalHostname() override { return s_.LocalHostname(); }
  // Hands on the store's pointer without copying the names. It can be null, the case connectHosts
  // turns into an empty map, so test it before reading.
  std::shared_ptr<const logic::HostNames> HostNicknames() override { return s_.HostNicknames(); }
  std::string HostNickname(const std::string& host) override { return s_.HostNickname(host); }
  void SetHostNickname(const std::string& host, const std::string& name) override {
    s_.SetHostNickname(host, name);
  }
  logic::HostTabsSnapshot TabsState() override { return s_.Tabs().State(); }
  // Keeps just the OK flag of the result: on false the sidebar learns that the call did not
  // succeed, but not why.
  bool CloseTabAndActivate(const std::string& id, const base::Context& ctx) override {
    return s_.Tabs().CloseTabAndActivate(id, ctx).OK;
  }
  void SetViewed(const std::vector<std::string>& ids) override { s_.SetViewed(ids); }
  void ExpandChild(const std::string& g, const std::string& w) override { s_.ExpandChild(g, w); }

 private:
  live::Store& s_;
};

class stripStore final : public screens::chrome::Store {
 public:
  explicit stripStore(live::Store& s) : s_(s) {}
  // Returns the store's own tabs by reference, so what the strip does to them acts on the live
  // object, whereas the sidebar's TabsState() gives it a snapshot. The reference must not be kept
  // longer than the store.
  logic::HostTabs& Tabs() override { return s_.Tabs(); }
  std::string HostNickname(const std::string& host) override { return s_.HostNickname(host); }
  std::string HostIcon(const std::string& host) override { return s_.HostIcon(host); }
  std::string LocalMachineName() override { return s_.LocalMachineName(); }
  std::string LocalHostname() override { return s_.LocalHostname(); }
  void RememberLocalHostname(const std::string& name) override { s_.RememberLocalHostname(name); }
  std::vector<std::string> RecentHosts() override { return s_.RecentHosts(); }
  std::string ActiveMuxFor(const std::string& host) override { return s_.ActiveMuxFor(host); }
  base::Result<std::vector<live::gw::MuxOption>> Muxes(const std::string& host,
                                                       const base::Context& ctx) override {
    return s_.Muxes(host, ctx);
  }
  // The empty host name picks the client of the local daemon. The answer is requested anew on each
  // call, unlike LocalHostname(), which asks the store.
  base::Result<std::string> LocalDaemonHostname(const base::Context& ctx) override {
    live::gw::GatewayInfo info;
    // A set error ends the call here and is returned unchanged, so info is read only after a
    // successful request.
    if (base::Error err = s_.Client().For("").getJSON(ctx, "/v1/version", {}, info)) return err;
    return std::move(info.Hostname);
  }

 private:
  live::Store& s_;
};

}  // namespace

// The connection screen is the sole owner of its adapter, as the strip is of its own.
std::unique_ptr<screens::connect::Hosts> ConnectHosts(live::Store& s) { return std::make_unique<connectHosts>(s); }

// Several holders may share this adapter, but sharing it does not prolong the life of the store
// behind it.
std::shared_ptr<screens::session::LiveStore> SessionLive(live::Store& s) { return std::make_shared<sessionLive>(s); }

std::shared_ptr<screens::sidebar::Live> SidebarLive(live::Store& s) { return std::make_shared<sidebarLive>(s); }

std::unique_ptr<screens::chrome::Store> StripStore(live::Store& s) { return std::make_unique<stripStore>(s); }

}  // namespace nadro::wire
