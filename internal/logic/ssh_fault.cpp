/*
 * Turns the error text of a failed ssh attempt into a fault code by the first pattern that
 * matches, and from there into a translated message. The code links the two steps: it picks the
 * message key, while the host target supplies the parameters. The pattern table and the key map
 * are built once, on first use, and only read after that.
 */
#include "internal/logic/ssh_fault.h"

#include <re2/re2.h>

#include <memory>
#include <vector>

#include "internal/logic/host_target.h"

namespace nadro::logic {

namespace {

struct FaultPattern {
  const char* code;
  std::unique_ptr<RE2> re;
};

// Order decides, since a line can match several patterns: "connect failed: Connection refused"
// must give noListener, so that pattern stands before sshRefused.
const std::vector<FaultPattern>& Patterns() {
  static const std::vector<FaultPattern> p = [] {
    std::pair<const char*, const char*> table[] = {
        {"forwardingBlocked", "(?i)administratively prohibited|open failed: administratively"},
        {"noListener", "(?i)session open refused|connect failed|refused by peer"},
        {"hostKey", "(?i)host key verification failed|host identification has changed"},
        {"auth", "(?i)permission denied|too many authentication|no supported authentication|publickey"},
        {"unknownHost", "(?i)could not resolve hostname|name or service not known|nodename nor servname"},
        {"timeout", "(?i)timed out|timeout|operation timed out"},
        {"sshRefused", "(?i)connection refused|connection closed by|network is unreachable|no route to host"},
    };
    std::vector<FaultPattern> out;
    // An RE2 can be neither copied nor moved, so the vector holds pointers.
    for (auto [code, re] : table) out.push_back({code, std::make_unique<RE2>(re)});
    return out;
  }();
  return p;
}

}  // namespace

std::string ClassifySSHFault(std::string_view text) {
  if (text.empty()) return "unknown";
  re2::StringPiece s(text.data(), text.size());
  for (const FaultPattern& p : Patterns())
    if (RE2::PartialMatch(s, *p.re)) return p.code;
  return "unknown";
}

// Each code that ClassifySSHFault can return needs an entry here, because SSHFaultMessage uses the
// result of find directly.
const std::map<std::string, std::string, std::less<>>& sshFaultKeys() {
  static const std::map<std::string, std::string, std::less<>> keys = {
      {"noListener", "sshFault.noListener"},   {"forwardingBlocked", "sshFault.forwardingBlocked"},
      {"auth", "sshFault.auth"},               {"hostKey", "sshFault.hostKey"},
      {"unknownHost", "sshFault.unknownHost"}, {"sshRefused", "sshFault.sshRefused"},
      {"timeout", "sshFault.timeout"},         {"unknown", "common.hostUnreachable"},
  };
  return keys;
}

std::string SSHFaultMessage(const Translate& t, std::string_view host, std::string_view errorText) {
  std::string code = ClassifySSHFault(errorText);
  std::map<std::string, std::string> params{
      {"host", ParseHostTarget(host).Address}, {"addr", GatewayAddr(host)}, {"sshTarget", SSHCommandTarget(host)}};
  return t(sshFaultKeys().find(code)->second, params);
}

}  // namespace nadro::logic
