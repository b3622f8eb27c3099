#include "internal/logic/tivra.h"

#include <cmath>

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

bool IsTrue(const json::Value* v) { return v && v->is_bool() && v->bool_value(); }

std::string Text(const json::Value* v) { return v && v->is_string() ? v->string() : ""; }

// A whole number from 1 to 65535, else the fallback.
int64_t PortOr(const json::Value* v, int64_t fallback) {
  if (!v || !v->is_number()) return fallback;
  double d = v->number();
  if (!std::isfinite(d) || d != std::floor(d) || d < 1 || d > 65535) return fallback;
  return static_cast<int64_t>(d);
}

// A number truncated to an integer, clamped to the 64-bit range.
int64_t Truncate(double d) {
  if (std::isnan(d)) return 0;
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
  if (e.ServerKey.empty())
    return MakeTivraSetupError({"failed", "tivra enroll answered without a server key", std::nullopt});
  e.Port = PortOr(o.Find("port"), kTivraDefaultPort);
  std::string port = std::to_string(e.Port);
  e.Addr = dialHost.find(':') != std::string::npos ? "[" + dialHost + "]:" + port : dialHost + ":" + port;
  e.QUICPort = PortOr(o.Find("quic_port"), 0);
  e.EnrolledAt = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  return e;
}

TivraSetupError ClassifyTivraGatewayAnswer(int status, std::string_view body) {
  json::Value o = DecodeObject(body);
  std::string err = Text(o.Find("error"));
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
