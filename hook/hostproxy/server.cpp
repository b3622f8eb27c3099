#include "hook/hostproxy/server.h"

#include <climits>
#include <cstdlib>

#include "base/json/json.h"
#include "base/os/exec.h"
#include "base/url/url.h"
#include "hook/binpath/binpath.h"
#include "hook/hostproxy/proxy.h"
#include "hook/mux/drivers/drivers.h"

namespace hook::hostproxy {

std::function<std::string()> resolveHerdr = [] { return binpath::ResolveHerdr(); };

std::shared_ptr<mux::Registry> Drivers() {
  static const std::shared_ptr<mux::Registry> r = mux::drivers::New();
  return r;
}

std::string attachableMuxList() {
  std::string out = "herdr, tmux";
  for (const auto& d : Drivers()->Drivers())
    if (dynamic_cast<mux::Attacher*>(d.get())) out += ", " + d->Kind();
  return out;
}

Server::Server(std::string controlDir) : hosts_(std::make_unique<hostRegistry>(std::move(controlDir))) {}
Server::~Server() = default;

hostproxy::Handler Server::Handler(std::string_view path) {
  if (path.substr(0, 7) == "/hosts/") return [this](ResponseWriter& w, Request& r) { handleHostProxy(w, r); };
  if (path == "/v1/mux/binary") return [this](ResponseWriter& w, Request& r) { handleMuxBinary(w, r); };
  if (path == "/v1/herdr/sidebar") return [this](ResponseWriter& w, Request& r) { handleHerdrSidebar(w, r); };
  if (path == "/v1/hosts/forward") return [this](ResponseWriter& w, Request& r) { handleHostForward(w, r); };
  if (path == "/v1/hosts/forwards") return [this](ResponseWriter& w, Request& r) { handleHostForwards(w, r); };
  if (path == "/v1/hosts/unforward") return [this](ResponseWriter& w, Request& r) { handleHostUnforward(w, r); };
  if (path == "/v1/pty" || path == "/v1/pty/command") return [this](ResponseWriter& w, Request& r) { handlePTY(w, r); };
  return nullptr;
}

void Server::Close(const base::Context& ctx) { hosts_->close(ctx); }

void Server::handleHostProxy(ResponseWriter& w, Request& r) {
  std::string_view rest = r.path;
  if (rest.size() > 6 && rest.substr(0, 7) == "/hosts/") rest.remove_prefix(7);
  size_t slash = rest.find('/');
  if (slash == std::string_view::npos || slash == 0) return writeError(w, 404, "not found");
  std::string target(rest.substr(0, slash));
  hostBridge* b = hosts_->bridge(target);
  if (!b) return writeError(w, 400, "invalid ssh host " + target);
  proxyRequest(*b, w, r, "/" + std::string(rest.substr(slash + 1)));
}

void Server::handleMuxBinary(ResponseWriter& w, Request& r) {
  if (r.method != "GET") return writeError(w, 405, "method not allowed");
  std::string mux = r.Query("mux").first;
  std::string path;
  if (mux == "tmux") {
    base::Result<std::string> p = base::os::LookPath("tmux");
    if (p.ok()) path = *p;
  } else if (mux == "herdr") {
    path = resolveHerdr ? resolveHerdr() : "";
  } else {
    std::shared_ptr<mux::Driver> d = Drivers()->Lookup(mux);
    auto* a = d ? dynamic_cast<mux::Attacher*>(d.get()) : nullptr;
    if (!a) return writeError(w, 400, "mux must be one of " + attachableMuxList());
    path = a->Binary();
  }
  if (path.empty()) return writeError(w, 422, "mux binary not found");
  char buf[PATH_MAX];
  std::string resolved = ::realpath(path.c_str(), buf) ? std::string(buf) : path;
  // This program runs on Linux, and says so: a remote caller builds its
  // command line for this machine's shell.
  std::map<std::string, std::string> reply{{"os", "linux"}, {"path", resolved}};
  writeJSON(w, 200, base::json::Marshal(reply).value_or("{}"));
}

std::vector<std::string> Server::remoteMuxWords(const base::Context& ctx, const std::string& host,
                                                const std::string& mux, const std::string& name,
                                                const std::vector<std::string>& args) {
  MuxBinary mb = resolveRemoteMuxBinary(ctx, host, mux);
  if (!mb.path.empty())
    if (auto c = remoteMuxCommand(mb.path, mb.os, args)) return *c;
  std::vector<std::string> words{ShellQuote(name)};
  for (const auto& a : args) words.push_back(ShellQuote(a));
  return words;
}

Server::MuxBinary Server::resolveRemoteMuxBinary(const base::Context& ctx, const std::string& host,
                                                 const std::string& mux) {
  hostBridge* b = hosts_->bridge(host);
  if (!b) return {};
  base::Result<SimpleReply> r =
      getThrough(*b, ctx, "/v1/mux/binary?mux=" + base::url::QueryEscape(mux), 1 << 20, muxBinaryTimeout);
  if (!r.ok() || r->status != 200) return {};
  struct Reply {
    std::string path, os;
    static constexpr auto JsonMembers() {
      namespace json = base::json;
      return json::Fields("muxBinary", json::Field("path", &Reply::path), json::Field("os", &Reply::os));
    }
  } rep;
  if (base::json::Unmarshal(r->body, rep)) return {};
  if (rep.path.empty() || rep.path.find_first_of("\"'`$;|&<>\n\r\t") != std::string::npos) return {};
  return {rep.path, rep.os};
}

bool Server::retireWedgedMaster(const base::Context& ctx, hostBridge& b) {
  if (!b.retireWedgedMaster(ctx)) return false;
  hosts_->persistForwardState();  // that master's forwards ended with it
  return true;
}

}  // namespace hook::hostproxy
