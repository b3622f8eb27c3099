#include "internal/logic/tivra.h"

#include <cmath>

namespace nadro::logic {

namespace json = base::json;

namespace {

// The members of a JSON object body, matched regardless of case; an absent
// member or a body that is not an object leaves the value null.
struct Members {
  std::optional<json::Value> platform, port, build, installed, running, can_install, managed, server_key,
      quic_port, error;
  static constexpr auto JsonMembers() {
    return json::Fields("tivraReply", json::Field("platform", &Members::platform),
                        json::Field("port", &Members::port), json::Field("build", &Members::build),
                        json::Field("installed", &Members::installed), json::Field("running", &Members::running),
                        json::Field("can_install", &Members::can_install),
                        json::Field("managed", &Members::managed), json::Field("server_key", &Members::server_key),
                        json::Field("quic_port", &Members::quic_port), json::Field("error", &Members::error));
  }
};

bool DecodeObject(std::string_view body, Members& m) {
  base::Result<json::Value> v = json::Parse(body);
  if (!v.ok() || !v->is_object()) return false;
  return !json::Unmarshal(body, m);
}

bool IsTrue(const std::optional<json::Value>& v) { return v && v->is_bool() && v->bool_value(); }

std::string Text(const std::optional<json::Value>& v) { return v && v->is_string() ? v->string() : ""; }

// A whole number from 1 to 65535, else the fallback.
int64_t PortOr(const std::optional<json::Value>& v, int64_t fallback) {
  if (!v || !v->is_number()) return fallback;
  double d = v->number();
  if (!std::isfinite(d) || d != std::floor(d) || d < 1 || d > 65535) return fallback;
  return static_cast<int64_t>(d);
}

}  // namespace

std::optional<TivraBuild> ParseTivraBuild(const json::Value& v) {
  if (!v.is_object()) return std::nullopt;
  struct B {
    std::optional<json::Value> tivra, version, ghostty, snapshot_version;
    static constexpr auto JsonMembers() {
      return json::Fields("tivraBuild", json::Field("tivra", &B::tivra), json::Field("version", &B::version),
                          json::Field("ghostty", &B::ghostty),
                          json::Field("snapshot_version", &B::snapshot_version));
    }
  } b;
  base::Result<std::string> raw = json::Marshal(v);
  if (!raw.ok() || json::Unmarshal(*raw, b)) return std::nullopt;
  TivraBuild out;
  out.Tivra = Text(b.tivra);
  out.Version = Text(b.version);
  out.Ghostty = Text(b.ghostty);
  if (b.snapshot_version && b.snapshot_version->is_number()) {
    double d = b.snapshot_version->number();
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.0e15) out.SnapshotVersion = static_cast<int64_t>(d);
  }
  return out;
}

base::Error MakeTivraSetupError(TivraSetupError e) {
  std::string text = e.Message;
  return base::Error::WithPayload(std::move(e), std::move(text));
}

TivraHostStatus ParseTivraStatus(std::string_view body) {
  TivraHostStatus s;
  Members m;
  if (!DecodeObject(body, m)) return s;
  s.Platform = Text(m.platform);
  s.Port = PortOr(m.port, kTivraDefaultPort);
  if (m.build) s.Build = ParseTivraBuild(*m.build);
  s.Installed = IsTrue(m.installed);
  s.Running = IsTrue(m.running);
  s.CanInstall = IsTrue(m.can_install);
  s.Managed = IsTrue(m.managed);
  return s;
}

base::Result<TivraEnrollment> ParseTivraEnrollResponse(std::string_view body, const std::string& dialHost,
                                                       std::chrono::system_clock::time_point now) {
  Members m;
  bool decoded = DecodeObject(body, m);
  if (!decoded || !m.server_key || !m.server_key->is_string())
    return MakeTivraSetupError({"failed", "tivra enroll answered without a server key", std::nullopt});
  TivraEnrollment e;
  e.ServerKey = m.server_key->string();
  e.Port = PortOr(m.port, kTivraDefaultPort);
  std::string port = std::to_string(e.Port);
  e.Addr = dialHost.find(':') != std::string::npos ? "[" + dialHost + "]:" + port : dialHost + ":" + port;
  e.QUICPort = PortOr(m.quic_port, 0);
  e.EnrolledAt = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  return e;
}

TivraSetupError ClassifyTivraGatewayAnswer(int status, std::string_view body) {
  Members m;
  std::string err;
  if (DecodeObject(body, m)) err = Text(m.error);
  if (status == 404 && err == "not_installed") return {"not_installed", "tivra is not installed on the host", {}};
  if (status == 404) return {"hook_outdated", "nadro-hook on the host has no tivra endpoints", {}};
  if (status == 409 && err == "incompatible") {
    TivraSetupError e{"incompatible", "tivra versions differ", {}};
    if (m.build) e.HostBuild = ParseTivraBuild(*m.build);
    return e;
  }
  if (status == 409 && err == "checksum_mismatch")
    return {"checksum_mismatch", "the downloaded tivra does not match this app's checksums", {}};
  if (status == 422 && err == "unsupported_platform")
    return {"unsupported_platform", "no tivra build for this host's platform", {}};
  constexpr std::string_view kDownload = "download_failed";
  if (status == 502 && err.rfind(kDownload, 0) == 0) {
    std::string_view rest = std::string_view(err).substr(kDownload.size());
    if (!rest.empty() && rest[0] == ':') rest.remove_prefix(1);
    const char* ws = " \t\n\r\v\f";
    size_t a = rest.find_first_not_of(ws);
    rest = a == std::string_view::npos ? std::string_view() : rest.substr(a, rest.find_last_not_of(ws) - a + 1);
    return {"download_failed", std::string(rest), {}};
  }
  if (err.empty()) return {"failed", "tivra setup failed (" + std::to_string(status) + ")", {}};
  return {"failed", err, {}};
}

}  // namespace nadro::logic
