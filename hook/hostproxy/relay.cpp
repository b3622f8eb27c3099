#include "hook/hostproxy/relay.h"

#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "base/ascii.h"
#include "hook/hostproxy/stream.h"

namespace hook::hostproxy {

namespace {

// Optional white space around a header token: spaces and tabs only.
std::string_view TrimOWS(std::string_view s) {
  const char* ws = " \t";
  size_t a = s.find_first_not_of(ws);
  if (a == std::string_view::npos) return {};
  return s.substr(a, s.find_last_not_of(ws) - a + 1);
}

bool HasToken(const Headers& h, std::string_view name, std::string_view token) {
  for (const auto& t : HeaderTokens(h, name))
    if (base::EqualFoldASCII(t, token)) return true;
  return false;
}

void RemoveForwarding(Headers& h) {
  std::erase_if(h.fields, [](const auto& kv) {
    return base::EqualFoldASCII(kv.first, "Forwarded") ||
           (kv.first.size() >= 12 && strncasecmp(kv.first.data(), "X-Forwarded-", 12) == 0);
  });
}

// Copies from one socket to the other until either side ends.
void Relay(int from, int to, std::string first) {
  FdStream out(to, to, false);
  if (!first.empty() && out.WriteAll(first)) {
    ::shutdown(from, SHUT_RDWR);
    ::shutdown(to, SHUT_RDWR);
    return;
  }
  char buf[32 << 10];
  while (true) {
    ssize_t n = ::read(from, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) {
      ::shutdown(to, SHUT_WR);
      return;
    }
    if (n < 0 || out.WriteAll(std::string_view(buf, static_cast<size_t>(n)))) {
      ::shutdown(from, SHUT_RDWR);
      ::shutdown(to, SHUT_RDWR);
      return;
    }
  }
}

}  // namespace

std::vector<std::string> HeaderTokens(const Headers& h, std::string_view name) {
  std::vector<std::string> out;
  for (const auto& [k, v] : h.fields) {
    if (!base::EqualFoldASCII(k, name)) continue;
    std::string_view rest = v;
    while (!rest.empty()) {
      size_t c = rest.find(',');
      std::string_view t = TrimOWS(rest.substr(0, c));
      if (!t.empty()) out.emplace_back(t);
      if (c == std::string_view::npos) break;
      rest.remove_prefix(c + 1);
    }
  }
  return out;
}

std::string UpgradeType(const Headers& h) { return HasToken(h, "Connection", "upgrade") ? h.Get("Upgrade") : ""; }

void RemoveHopByHop(Headers& h) {
  for (const auto& t : HeaderTokens(h, "Connection")) h.Del(t);
  for (const char* n : {"Connection", "Proxy-Connection", "Keep-Alive", "Proxy-Authenticate", "Proxy-Authorization",
                        "Te", "Trailer", "Transfer-Encoding", "Upgrade"})
    h.Del(n);
}

std::string ForwardRequestHeaders(Headers& h) {
  std::string upgrade = UpgradeType(h);
  RemoveHopByHop(h);
  RemoveForwarding(h);
  if (!upgrade.empty()) {
    h.Set("Connection", "Upgrade");
    h.Set("Upgrade", upgrade);
  }
  return upgrade;
}

base::Error ForwardSwitchHeaders(Headers& reply, const std::string& upgrade) {
  std::string proto = UpgradeType(reply);
  if (upgrade.empty() || !base::EqualFoldASCII(proto, upgrade))
    return base::Errorf("backend tried to switch protocol {} when {} was requested", proto, upgrade);
  RemoveHopByHop(reply);
  reply.Set("Connection", "Upgrade");
  reply.Set("Upgrade", proto);
  return {};
}

std::string RequestText(const std::string& method, const std::string& target, const std::string& host,
                        const Headers& h, const std::string& body) {
  std::string t = method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
  for (const auto& [k, v] : h.fields) {
    if (base::EqualFoldASCII(k, "Host") || base::EqualFoldASCII(k, "Content-Length")) continue;
    t += k + ": " + v + "\r\n";
  }
  if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH")
    t += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  t += "\r\n";
  t += body;
  return t;
}

bool IdempotentMethod(std::string_view m) { return m == "GET" || m == "HEAD" || m == "OPTIONS" || m == "TRACE"; }

void RelayUpgraded(int client, std::string fromClient, int upstream, std::string fromUpstream) {
  std::thread toUpstream(Relay, client, upstream, std::move(fromClient));
  Relay(upstream, client, std::move(fromUpstream));
  toUpstream.join();
  ::close(client);
}

}  // namespace hook::hostproxy
