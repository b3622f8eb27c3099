/*
 * Turns the JSON replies of the host's daemon and the output of an SSH probe into plain records,
 * and answers the questions a client has before it dials. Replies go through DecodeObject, so a
 * garbled body ends in defaults or in an error, depending on the parser. A status then feeds
 * PlanTivraEnroll and TivraNeedsEnroll, and an enrolment feeds TivraDialAddr. The functions share
 * no state, so calls depend on one another just through the records passed between them.
 */
#include "internal/logic/tivra.h"

#include <arpa/inet.h>

#include <cmath>
#include <vector>

namespace nadro::logic {

namespace json = base::json;

namespace {

// The reply body as a JSON object; anything else counts as an empty one.
// Members are looked up by their exact key.
json::Value DecodeObject(std::string_view body) {
  base::Result<json::Value> v = json::Parse(body);
  if (!v.ok() || !v->is_object()) return json::Value::MakeObject();
  return std::move(*v);
}

// host:port, an IPv6 host in brackets.
std::string HostPort(const std::string& host, int64_t port) {
  // A colon in the host is taken as the sign of an IPv6 address, so the host must come without a
  // port or brackets: "fe80::1" and 7322 give "[fe80::1]:7322".
  std::string p = std::to_string(port);
  return host.find(':') != std::string::npos ? "[" + host + "]:" + p : host + ":" + p;
}

// The JSON value true alone counts; 1 and "true" read as false, as does a missing member.
bool IsTrue(const json::Value* v) { return v && v->is_bool() && v->bool_value(); }

std::string Text(const json::Value* v) { return v && v->is_string() ? v->string() : ""; }

// A whole number from 1 to 65535, else the fallback.
int64_t PortOr(const json::Value* v, int64_t fallback) {
  if (!v || !v->is_number()) return fallback;
  double d = v->number();
  // The range is tested before the cast, because casting a double that does not fit the integer
  // type is undefined. 7400.5 fails the floor test and 1e9 the upper bound, so both give the
  // fallback.
  if (!std::isfinite(d) || d != std::floor(d) || d < 1 || d > 65535) return fallback;
  return static_cast<int64_t>(d);
}

// A number truncated to an integer, clamped to the 64-bit range.
int64_t Truncate(double d) {
  if (std::isnan(d)) return 0;
  // 9.2e18 lies a little below 2^63, so whatever passes both bounds fits the cast. 1e300 becomes
  // INT64_MAX and -2.5 becomes -2.
  if (d >= 9.2e18) return INT64_MAX;
  if (d <= -9.2e18) return INT64_MIN;
  return static_cast<int64_t>(d);
}

}  // namespace

std::optional<TivraBuild> ParseTivraBuild(const json::Value& v) {
  if (!v.is_object()) return std::nullopt;
  const json::Value* version = v.Find("version");
  const json::Value* ghostty = v.Find("ghostty");
  const json::Value* snapshot = v.Find("snapshot_version");
  if (!version || !version->is_number() || !ghostty || !ghostty->is_string() || !snapshot ||
      !snapshot->is_number())
    return std::nullopt;
  return TivraBuild{Text(v.Find("tivra")), Truncate(version->number()), ghostty->string(),
                    Truncate(snapshot->number())};
}

base::Error MakeTivraSetupError(TivraSetupError e) {
  // The text is copied out first, since e is moved into the payload in the same call that takes
  // the text.
  std::string text = e.Message;
  return base::Error::WithPayload(std::move(e), std::move(text));
}

TivraHostStatus ParseTivraStatus(std::string_view body) {
  json::Value o = DecodeObject(body);
  TivraHostStatus s;
  s.Platform = Text(o.Find("platform"));
  s.Port = PortOr(o.Find("port"), kTivraDefaultPort);
  if (const json::Value* b = o.Find("build")) s.Build = ParseTivraBuild(*b);
  s.Installed = IsTrue(o.Find("installed"));
  s.Running = IsTrue(o.Find("running"));
  s.CanInstall = IsTrue(o.Find("can_install"));
  s.Managed = IsTrue(o.Find("managed"));
  return s;
}

base::Result<TivraEnrollment> ParseTivraEnrollResponse(std::string_view body, const std::string& dialHost,
                                                       std::chrono::system_clock::time_point now) {
  json::Value o = DecodeObject(body);
  TivraEnrollment e;
  e.ServerKey = Text(o.Find("server_key"));
  // Text gives "" for a missing key and for one of another type, so this single test refuses those
  // and an empty key alike.
  if (e.ServerKey.empty())
    return MakeTivraSetupError({"failed", "tivra enroll answered without a server key", std::nullopt});
  e.Port = PortOr(o.Find("port"), kTivraDefaultPort);
  // Addr is built from the checked port, so Port has to be set first. DialHost and DialHostFor
  // stay empty here, and until they are filled TivraDialAddr has no server address to offer.
  e.Addr = HostPort(dialHost, e.Port);
  // 0 stands for no usable QUIC port; it is also the value that omitempty leaves out of the stored
  // JSON.
  e.QUICPort = PortOr(o.Find("quic_port"), 0);
  e.EnrolledAt = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  return e;
}

TivraSetupError ClassifyTivraGatewayAnswer(int status, std::string_view body) {
  json::Value o = DecodeObject(body);
  std::string err = Text(o.Find("error"));
  // The named 404 must be tested before the plain one, which takes a 404 with any other body as a
  // sign that the endpoints do not exist.
  if (status == 404 && err == "not_installed") return {"not_installed", "tivra is not installed on the host", {}};
  if (status == 404) return {"hook_outdated", "nadro-hook on the host has no tivra endpoints", {}};
  if (status == 409 && err == "incompatible") {
    TivraSetupError e{"incompatible", "tivra versions differ", {}};
    if (const json::Value* b = o.Find("build")) e.HostBuild = ParseTivraBuild(*b);
    return e;
  }
  if (status == 409 && err == "checksum_mismatch")
    return {"checksum_mismatch", "the downloaded tivra does not match this app's checksums", {}};
  if (status == 422 && err == "unsupported_platform")
    return {"unsupported_platform", "no tivra build for this host's platform", {}};
  constexpr std::string_view kDownload = "download_failed";
  // A prefix test, because the reason follows the code in the same string: "download_failed:
  // timeout " loses the prefix, one colon and the outer blanks, leaving "timeout".
  if (status == 502 && err.rfind(kDownload, 0) == 0) {
    std::string_view rest = std::string_view(err).substr(kDownload.size());
    if (!rest.empty() && rest[0] == ':') rest.remove_prefix(1);
    const char* ws = " \t\n\r\v\f";
    size_t a = rest.find_first_not_of(ws);
    // A reason of nothing but blanks has no first character to cut from, and substr would throw on
    // npos, so it becomes an empty message.
    rest = a == std::string_view::npos ? std::string_view() : rest.substr(a, rest.find_last_not_of(ws) - a + 1);
    return {"download_failed", std::string(rest), {}};
  }
  if (err.empty()) return {"failed", "tivra setup failed (" + std::to_string(status) + ")", {}};
  return {"failed", err, {}};
}

std::optional<TivraSetupError> PlanTivraEnroll(const TivraHostStatus& status) {
  if (!status.Installed) return TivraSetupError{"not_installed", "tivra is not installed on the host", {}};
  return std::nullopt;
}

// The two text members, Tivra and Ghostty, play no part, so builds that differ just in those still
// match.
bool TivraBuildsCompatible(const TivraBuild& a, const TivraBuild& b) {
  return a.Version == b.Version && a.SnapshotVersion == b.SnapshotVersion;
}

bool TivraNeedsEnroll(const TivraHostStatus& status, const TivraEnrollment& e) {
  return status.Installed && (!status.Running || status.Port != e.Port);
}

namespace {
// A decimal integer (an optional sign, then digits) from 1 to 65535.
bool PortText(std::string_view s) {
  // A leading plus is dropped and a minus refused, so "+22" passes and "-22" does not.
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    if (s[0] == '-') return false;
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  int64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
    // Stopping inside the loop keeps n below 655360 at its largest, so a digit string of any
    // length cannot overflow.
    if (n > 65535) return false;
  }
  return n > 0;
}
}  // namespace

std::optional<std::string> TivraDialAddr(const TivraEnrollment& e, std::string_view sshTarget, bool useServerIP) {
  if (!useServerIP) return e.Addr;
  // The learnt host belongs to one SSH target; comparing the target keeps it from being dialled
  // for another. The port is still the enrolment's.
  if (!e.DialHost.empty() && e.DialHostFor == sshTarget) return HostPort(e.DialHost, e.Port);
  return std::nullopt;
}

std::string TivraClientID(std::string_view publicKey) {
  std::string id;
  for (char c : publicKey) {
    // The limit counts accepted characters, not those read, and a short key simply gives a shorter
    // id.
    if (id.size() == 16) break;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) id += c;
  }
  return "nadro-desk-" + id;
}

bool WantsTivra(std::string_view transport) { return transport == "tivra" || transport == "auto"; }

std::optional<std::string> ParseTivraServerIP(std::string_view output) {
  constexpr std::string_view kMarker = "KIRN SSH_CONNECTION ";
  size_t start = 0;
  while (start <= output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string_view::npos) end = output.size();
    std::string_view line = output.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.substr(0, kMarker.size()) == kMarker) {
      std::string_view rest = line.substr(kMarker.size());
      std::vector<std::string_view> f;
      size_t s = 0;
      // Splits at every single space, so two spaces in a row yield an empty field and the count of
      // four below fails.
      while (true) {
        size_t sp = rest.find(' ', s);
        f.push_back(rest.substr(s, sp == std::string_view::npos ? std::string_view::npos : sp - s));
        if (sp == std::string_view::npos) break;
        s = sp + 1;
      }
      // The fields are client address, client port, server address and server port. The first
      // marked line decides: when it is malformed, later ones are not tried.
      if (f.size() != 4 || !PortText(f[1]) || !PortText(f[3])) return std::nullopt;
      std::string addr(f[2]);
      unsigned char buf[16];
      // inet_pton needs a terminated string, hence the copy in addr. It takes numeric addresses,
      // so a host name is refused, and 16 bytes hold either family.
      if (inet_pton(AF_INET, addr.c_str(), buf) != 1 && inet_pton(AF_INET6, addr.c_str(), buf) != 1)
        return std::nullopt;
      return addr;
    }
    if (end == output.size()) break;
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace nadro::logic
