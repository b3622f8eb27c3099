#include "hook/hostproxy/forwards.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <thread>

#include "base/ascii.h"
#include "base/json/json.h"
#include "base/os/exec.h"
#include "base/os/file.h"
#include "base/path/path.h"
#include "base/scope_exit.h"
#include "hook/gatewayapi/requests.h"
#include "hook/hostproxy/pidfd.h"
#include "hook/hostproxy/registry.h"
#include "hook/hostproxy/server.h"

namespace hook::hostproxy {
namespace {

std::vector<std::string_view> splitAny(std::string_view s, std::string_view seps) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && seps.find(s[i]) != std::string_view::npos) i++;
    size_t b = i;
    while (i < s.size() && seps.find(s[i]) == std::string_view::npos) i++;
    if (i > b) out.push_back(s.substr(b, i - b));
  }
  return out;
}

std::string sshDetail(const SSHResult& r) { return sshFailureDetail(r.output, r.err); }

}  // namespace

bool localPortFree(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 1) == 0;
  ::close(fd);
  return ok;
}

std::string forwardSpec(int port) {
  return "127.0.0.1:" + std::to_string(port) + ":127.0.0.1:" + std::to_string(port);
}

std::string sshTunnelTarget(std::string_view line) {
  std::vector<std::string_view> w = splitAny(line, " \t\r\n\v\f");
  for (size_t i = 0; i + 1 < w.size(); i++)
    if (w[i] == "--") return std::string(w[i + 1]);
  if (w.size() >= 2 && ValidHostTarget(w.back())) return std::string(w.back());
  return "";
}

std::vector<ListeningPort> parseLsofListening(std::string_view out) {
  std::vector<ListeningPort> res;
  pid_t pid = 0;
  std::string cmd;
  size_t b = 0;
  while (b < out.size()) {
    size_t e = out.find('\n', b);
    if (e == std::string_view::npos) e = out.size();
    std::string_view l = out.substr(b, e - b);
    b = e + 1;
    if (l.size() < 2) continue;
    std::string_view rest = l.substr(1);
    switch (l[0]) {
      case 'p':
        pid = 0;
        for (char c : rest) {
          if (c < '0' || c > '9' || pid > 100000000) {
            pid = 0;
            break;
          }
          pid = pid * 10 + (c - '0');
        }
        cmd.clear();
        break;
      case 'c':
        cmd = rest;
        break;
      case 'n': {
        if (rest.ends_with(" (LISTEN)")) rest.remove_suffix(9);
        size_t colon = rest.rfind(':');
        if (colon == std::string_view::npos) break;
        std::string_view host = rest.substr(0, colon);
        while (!host.empty() && (host.front() == '[' || host.front() == ']')) host.remove_prefix(1);
        while (!host.empty() && (host.back() == '[' || host.back() == ']')) host.remove_suffix(1);
        int port = 0;
        for (char c : rest.substr(colon + 1)) {
          if (c < '0' || c > '9' || port > 65535) {
            port = 0;
            break;
          }
          port = port * 10 + (c - '0');
        }
        if (port > 0 && pid > 0) res.push_back({std::string(host), port, cmd, pid});
        break;
      }
      default:
        break;
    }
  }
  return res;
}

std::function<base::Result<std::vector<ListeningPort>>(const base::Context&)> listListeningPorts =
    [](const base::Context& ctx) -> base::Result<std::vector<ListeningPort>> {
  base::os::Cmd c(ctx, "lsof", {"-nP", "-a", "-iTCP", "-sTCP:LISTEN", "-Fpcn"});
  base::os::CmdOutput o = c.Output();
  if (!o.ok()) return o.err;
  return parseLsofListening(o.output);
};

std::function<bool(std::string_view)> isSSHTunnelListener = [](std::string_view name) {
  std::string l = base::ToLowerASCII(name);
  return l == "ssh" || l.ends_with("/ssh");
};

// The arguments joined by spaces, as ps prints a command, read from /proc:
// one process started per tunnel would outlast the listing's time limit on a
// busy machine with many tunnels.
std::function<std::string(const base::Context&, pid_t)> processCommandLine = [](const base::Context&, pid_t pid) {
  base::Result<std::string> raw = base::os::ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
  if (!raw.ok()) return std::string();
  std::string line = *raw;
  std::replace(line.begin(), line.end(), '\0', ' ');
  return std::string(base::TrimAsciiSpaceView(line));
};

std::function<base::Result<std::string>(const base::Context&)> tailscaleStatus =
    [](const base::Context& ctx) -> base::Result<std::string> {
  base::Result<std::string> p = base::os::LookPath("tailscale");
  if (!p.ok()) return p.error();
  auto [c, cancel] = base::WithTimeout(ctx, std::chrono::seconds(5));
  base::os::Cmd cmd(c, *p, {"status", "--json"});
  base::os::CmdOutput o = cmd.Output();
  cancel();
  if (!o.ok()) return o.err;
  return o.output;
};

bool sshListenerMatches(const base::Context& ctx, int port, pid_t pid) {
  auto l = listListeningPorts(ctx);
  if (!l.ok()) return false;
  for (const auto& s : *l)
    if (s.Port == port && s.PID == pid && isSSHTunnelListener(s.Process)) return true;
  return false;
}

// --- forwards of a host bridge ---------------------------------------------

base::Error hostBridge::forwardPorts(const base::Context& ctx, const std::vector<int>& ports) {
  if (controlDir_.empty()) return base::Errorf("port forwarding needs ssh ControlMaster, unavailable on this platform");
  std::lock_guard lk(forwardMu);
  SSHResult check = runSSH(ctx, name_, controlDir_, {"-O", "check"});
  if (check.err) {
    forwarded.clear();
    SSHResult start = runSSH(ctx, name_, controlDir_, {"-f", "-N"});
    if (start.err) return base::Errorf("ssh bridge to {} failed: {}", name_, sshDetail(start));
  }
  for (int p : ports) {
    if (forwarded.count(p)) continue;
    if (!localPortFree(p)) {
      (void)runSSH(ctx, name_, controlDir_, {"-O", "cancel", "-L", forwardSpec(p)});
      if (!localPortFree(p))
        return base::Errorf(
            "can't tunnel the remote :{} here — local port {} is already in use; stop whatever is listening on it "
            "and retry",
            p, p);
    }
    SSHResult f = runSSH(ctx, name_, controlDir_, {"-O", "forward", "-L", forwardSpec(p)});
    if (f.err) return base::Errorf("forwarding port {} to {} failed: {}", p, name_, sshDetail(f));
    forwarded.insert(p);
  }
  return {};
}

base::Error hostBridge::cancelForward(const base::Context& ctx, int port) {
  std::lock_guard lk(forwardMu);
  (void)runSSH(ctx, name_, controlDir_, {"-O", "cancel", "-L", forwardSpec(port)});
  forwarded.erase(port);
  if (localPortFree(port)) return {};
  return base::Errorf("port {} is still in use after cancelling the tunnel — something else is listening on it", port);
}

// --- the registry's forward state ------------------------------------------

std::vector<hostRegistry::activeForward> hostRegistry::activeForwards() {
  std::vector<hostBridge*> list;
  {
    std::lock_guard lk(mu_);
    for (auto& [k, b] : bridges_) list.push_back(b.get());
  }
  std::vector<activeForward> out;
  for (hostBridge* b : list) {
    std::lock_guard lk(b->forwardMu);
    for (auto it = b->forwarded.begin(); it != b->forwarded.end();) {
      if (localPortFree(*it)) {
        it = b->forwarded.erase(it);
        continue;
      }
      out.push_back({b->name(), *it});
      ++it;
    }
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return a.host != b.host ? a.host < b.host : a.port < b.port;
  });
  return out;
}

std::string hostRegistry::forwardStatePath() const {
  return controlDir_.empty() ? "" : base::path::Join(controlDir_, "forwards.json");
}

void hostRegistry::loadForwardState() {
  std::string path = forwardStatePath();
  if (path.empty()) return;
  base::Result<std::string> data = base::os::ReadFile(path);
  if (!data.ok()) return;
  std::map<std::string, std::vector<int64_t>> state;
  if (base::json::Unmarshal(*data, state)) return;
  for (const auto& [host, ports] : state) {
    hostBridge* b = bridge(host);
    if (!b) continue;
    std::lock_guard lk(b->forwardMu);
    for (int64_t p : ports)
      if (p >= 1 && p <= 65535 && !localPortFree(static_cast<int>(p))) b->forwarded.insert(static_cast<int>(p));
  }
}

void hostRegistry::persistForwardState() {
  std::string path = forwardStatePath();
  if (path.empty()) return;
  std::vector<hostBridge*> list;
  {
    std::lock_guard lk(mu_);
    for (auto& [k, b] : bridges_) list.push_back(b.get());
  }
  std::map<std::string, std::vector<int>> state;
  for (hostBridge* b : list) {
    std::lock_guard lk(b->forwardMu);
    if (b->forwarded.empty()) continue;
    state[b->name()] = std::vector<int>(b->forwarded.begin(), b->forwarded.end());  // a set: ascending
  }
  base::Result<std::string> j = base::json::Marshal(state);
  if (!j.ok()) return;
  (void)base::os::WriteFileAtomic(path, *j, 0600);
}

// --- tunnel names ----------------------------------------------------------

std::string sshTargetHostPart(std::string_view t) {
  size_t at = t.rfind('@');
  if (at != std::string_view::npos) t = t.substr(at + 1);
  if (t.starts_with("[")) t.remove_prefix(1);
  if (t.ends_with("]")) t.remove_suffix(1);
  return std::string(t);
}

std::map<std::string, std::string> parseSSHConfigNames(std::string_view text) {
  std::map<std::string, std::string> out;
  std::optional<std::string> alias;
  size_t b = 0;
  while (b < text.size()) {
    size_t e = text.find('\n', b);
    if (e == std::string_view::npos) e = text.size();
    std::string_view l = base::TrimAsciiSpaceView(text.substr(b, e - b));
    b = e + 1;
    if (l.empty() || l[0] == '#') continue;
    std::vector<std::string_view> w = splitAny(l, " \t=");
    if (w.size() < 2) continue;
    std::string key = base::ToLowerASCII(w[0]);
    if (key == "host") {
      alias.reset();
      for (size_t i = 1; i < w.size(); i++)
        if (w[i].find_first_of("*?!") == std::string_view::npos) {
          alias = std::string(w[i]);
          break;
        }
    } else if (key == "hostname" && alias) {
      out.emplace(base::ToLowerASCII(w[1]), *alias);
    }
  }
  return out;
}

std::map<std::string, std::string> parseTailscaleNames(std::string_view json) {
  struct peer {
    std::string HostName, DNSName;
    std::vector<std::string> TailscaleIPs;
  };
  std::map<std::string, std::string> out;
  base::Result<base::json::Value> v = base::json::Parse(json);
  if (!v.ok() || !v->is_object()) return out;
  auto member = [](const base::json::Value& o, std::string_view name) -> const base::json::Value* {
    if (!o.is_object()) return nullptr;
    for (const auto& [k, val] : o.object())
      if (base::ToLowerASCII(k) == base::ToLowerASCII(name)) return &val;
    return nullptr;
  };
  auto add = [&](const base::json::Value& p) {
    if (!p.is_object()) return;
    auto str = [&](std::string_view n) {
      const base::json::Value* x = member(p, n);
      return x && x->is_string() ? x->string() : std::string();
    };
    std::string dns = base::ToLowerASCII(str("DNSName"));
    if (dns.ends_with(".")) dns.pop_back();
    std::string name = str("HostName");
    if (name.empty()) name = dns.substr(0, dns.find('.'));
    if (name.empty()) return;
    if (const base::json::Value* ips = member(p, "TailscaleIPs"); ips && ips->is_array())
      for (const auto& ip : ips->array()) {
        if (!ip.is_string()) continue;
        unsigned char buf[16];
        const std::string& s = ip.string();
        if (inet_pton(AF_INET, s.c_str(), buf) == 1 || inet_pton(AF_INET6, s.c_str(), buf) == 1)
          out[base::ToLowerASCII(s)] = name;
      }
    if (!dns.empty()) {
      out[dns] = name;
      size_t dot = dns.find('.');
      if (dot != std::string::npos && dot > 0) out[dns.substr(0, dot)] = name;
    }
  };
  if (const base::json::Value* self = member(*v, "Self")) add(*self);
  if (const base::json::Value* peers = member(*v, "Peer"); peers && peers->is_object())
    for (const auto& [k, p] : peers->object()) add(p);
  return out;
}

void tunnelNameResolver::refreshSSHLocked() {
  if (sshPath_.empty()) {
    base::Result<std::string> home = base::os::UserHomeDir();
    if (!home.ok() || home->empty()) {
      sshNames_.emplace();
      return;
    }
    sshPath_ = base::path::Join(*home, ".ssh", "config");
  }
  base::Result<base::os::FileInfo> st = base::os::Stat(sshPath_);
  if (!st.ok()) {
    sshNames_.emplace();
    return;
  }
  int64_t mtime = int64_t(st->mtime.tv_sec) * 1000000000 + st->mtime.tv_nsec;
  if (sshNames_ && sshMtime_ == mtime) return;
  sshMtime_ = mtime;
  base::Result<std::string> text = base::os::ReadFile(sshPath_);
  sshNames_ = text.ok() ? parseSSHConfigNames(*text) : std::map<std::string, std::string>{};
}

void tunnelNameResolver::refreshTailscaleLocked(const base::Context& ctx) {
  if (tailscaleNames_ && clock_.Since(tailscaleAt_) < std::chrono::seconds(60)) return;
  tailscaleAt_ = clock_.Now();
  base::Result<std::string> j = tailscaleStatus ? tailscaleStatus(ctx) : base::Result<std::string>(base::Errorf("none"));
  tailscaleNames_ = j.ok() ? parseTailscaleNames(*j) : std::map<std::string, std::string>{};
}

std::string tunnelNameResolver::resolve(const base::Context& ctx, std::string_view target) {
  std::string host = base::ToLowerASCII(sshTargetHostPart(target));
  if (host.empty()) return "";
  std::lock_guard lk(mu_);
  refreshSSHLocked();
  if (auto it = sshNames_->find(host);
      it != sshNames_->end() && !it->second.empty() && base::ToLowerASCII(it->second) != host)
    return it->second;
  refreshTailscaleLocked(ctx);
  if (auto it = tailscaleNames_->find(host);
      it != tailscaleNames_->end() && !it->second.empty() && base::ToLowerASCII(it->second) != host)
    return it->second;
  return "";
}

tunnelNameResolver& tunnelNames() {
  static tunnelNameResolver r(base::RealClock());
  return r;
}

// --- handlers ----------------------------------------------------------------

std::vector<gatewayapi::HostForward> Server::tunnelSnapshot(const base::Context& ctx) {
  std::vector<gatewayapi::HostForward> out;
  std::set<int> seen;
  for (const auto& f : hosts_->activeForwards()) {
    out.push_back({f.host, f.port, 0, ""});
    seen.insert(f.port);
  }
  if (auto l = listListeningPorts(ctx); l.ok()) {
    for (const auto& s : *l) {
      if (!isSSHTunnelListener(s.Process) || seen.count(s.Port)) continue;
      seen.insert(s.Port);
      out.push_back({sshTunnelTarget(processCommandLine(ctx, s.PID)), s.Port, s.PID, ""});
    }
  }
  for (auto& f : out)
    if (!f.Host.empty()) f.Name = names().resolve(ctx, f.Host);
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return a.Host != b.Host ? a.Host < b.Host : a.Port < b.Port;
  });
  return out;
}

void Server::handleHostForward(ResponseWriter& w, Request& r) {
  if (r.method != "POST") return writeError(w, 405, "method not allowed");
  gatewayapi::HostForwardRequest req;
  if (r.body.size() > (1u << 20) || base::json::Unmarshal(r.body, req)) return writeError(w, 400, "invalid JSON body");
  std::vector<int64_t> ports = req.Ports.value_or(std::vector<int64_t>{});
  if (ports.empty() || ports.size() > 16) return writeError(w, 400, "ports must list 1-16 ports");
  for (int64_t p : ports)
    if (p < 1 || p > 65535) return writeError(w, 400, "invalid port " + std::to_string(p));
  hostBridge* b = hosts_->bridge(req.Host);
  if (!b) return writeError(w, 400, "invalid ssh host " + req.Host);
  auto [ctx, cancel] = base::WithTimeout(r.ctx, std::chrono::seconds(30));
  base::Error e = b->forwardPorts(ctx, std::vector<int>(ports.begin(), ports.end()));
  cancel();
  if (e) return writeError(w, 502, e.Message());
  hosts_->persistForwardState();
  writeJSON(w, 200, R"({"ok":true})");
}

void Server::handleHostForwards(ResponseWriter& w, Request& r) {
  if (r.method != "GET") return writeError(w, 405, "method not allowed");
  auto [ctx, cancel] = base::WithTimeout(r.ctx, std::chrono::seconds(10));
  gatewayapi::HostForwards reply{tunnelSnapshot(ctx)};
  cancel();
  writeJSON(w, 200, base::json::Marshal(reply).value_or(R"({"forwards":[]})"));
}

void Server::handleHostUnforward(ResponseWriter& w, Request& r) {
  if (r.method != "POST") return writeError(w, 405, "method not allowed");
  gatewayapi::HostUnforwardRequest req;
  if (r.body.size() > (1u << 20) || base::json::Unmarshal(r.body, req)) return writeError(w, 400, "invalid JSON body");
  if (req.Port < 1 || req.Port > 65535) return writeError(w, 400, "invalid port " + std::to_string(req.Port));
  const int port = static_cast<int>(req.Port);
  hostBridge* b = req.Host.empty() ? nullptr : hosts_->bridge(req.Host);
  if (!b && req.PID <= 0) return writeError(w, 400, "need a valid ssh host or the tunnel's pid");
  auto [ctx, cancel] = base::WithTimeout(r.ctx, std::chrono::seconds(15));
  struct done {
    base::CancelFunc f;
    ~done() { f(); }
  } d{cancel};
  if (b) {
    base::Error e = b->cancelForward(ctx, port);
    if (!e) {
      hosts_->persistForwardState();
      return writeJSON(w, 200, R"({"ok":true})");
    }
    if (req.PID <= 0) return writeError(w, 502, e.Message());
  }
  if (localPortFree(port)) {
    hosts_->persistForwardState();
    return writeJSON(w, 200, R"({"ok":true})");
  }
  if (req.PID > 0 && req.PID <= INT32_MAX) {
    // The pidfd is opened before the check, so the signal reaches the
    // process that was checked even if its number is reused meanwhile.
    int pidfd = PidfdOpen(static_cast<pid_t>(req.PID));
    base::ScopeExit closePidfd([pidfd] {
      if (pidfd >= 0) ::close(pidfd);
    });
    if (pidfd >= 0 && sshListenerMatches(ctx, port, static_cast<pid_t>(req.PID))) {
      if (PidfdSignal(pidfd, SIGTERM) != 0 && errno != ESRCH)
        return writeError(w, 502, std::string("kill: ") + strerror(errno));
      for (int i = 0; i < 20; i++) {
        if (localPortFree(port)) {
          hosts_->persistForwardState();
          return writeJSON(w, 200, R"({"ok":true})");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      return writeError(w, 502, "port " + std::to_string(port) + " is still in use after stopping the tunnel");
    }
  }
  writeError(w, 400, "pid " + std::to_string(req.PID) + " is not an ssh tunnel listening on port " + std::to_string(port));
}

}  // namespace hook::hostproxy
