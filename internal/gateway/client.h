// The typed client of a host daemon's gateway: addressing (local daemon,
// the desktop bridge's "/hosts/" prefix, or a registered direct route), the
// one request routine, reply conventions, shared errors and the version gate.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json/json.h"
#include "internal/gateway/actions.h"
#include "internal/gateway/http.h"

namespace hook::gatewayapi {
struct PromptRequest;
struct PendingPrompt;
}  // namespace hook::gatewayapi

namespace nadro::gateway {

// Replies are read up to this many bytes; the rest is dropped.
inline constexpr uint64_t kMaxReplyBody = 64ull << 20;
inline constexpr std::string_view kLocalGatewayAddr = "127.0.0.1:24543";
// The address of the desktop bridge when it runs inside this process.
inline constexpr std::string_view kInProcessAddr = "desktop-bridge.invalid:80";

// A reply whose status is not 2xx.
struct StatusError {
  int Status = 0;
  std::string Body;
  // The daemon's own message: the "error" member of the body.
  std::string DaemonError() const;
  // "gateway: <status> <trimmed body>".
  std::string Text() const;
};
base::Error MakeStatusError(int status, std::string body);

extern const base::Error ErrHookTooOld;
extern const base::Error ErrMalformedResponse;
extern const base::Error ErrHookBusy;

// A request body: none, raw bytes, a byte stream, or JSON.
struct Body {
  enum class Kind { kNone, kBytes, kStream, kJson };
  Kind kind = Kind::kNone;
  std::string bytes;
  ByteReader stream;
  std::optional<uint64_t> stream_length;
  base::Error err;  // a JSON encoding failure

  static Body None() { return {}; }
  static Body Bytes(std::string b) {
    Body x;
    x.kind = Kind::kBytes;
    x.bytes = std::move(b);
    return x;
  }
  static Body Stream(ByteReader r, std::optional<uint64_t> len) {
    Body x;
    x.kind = Kind::kStream;
    x.stream = std::move(r);
    x.stream_length = len;
    return x;
  }
  template <class T>
  static Body Json(const T& v) {
    Body x;
    x.kind = Kind::kJson;
    base::Result<std::string> s = base::json::Marshal(v);
    if (s.ok()) x.bytes = std::move(*s);
    else x.err = s.error();
    return x;
  }
  static Body RawJson(std::string s) {
    Body x;
    x.kind = Kind::kJson;
    x.bytes = std::move(s);
    return x;
  }
};

// Query parameters: keys in ascending order, each with its values.
using Query = std::map<std::string, std::vector<std::string>>;

struct Reply {
  int status = 0;
  std::string body;
  std::vector<Header> headers;
  bool ok() const { return status >= 200 && status <= 299; }
};

struct HostRoute {
  std::string Addr;
  std::function<base::Error(const std::vector<int>& ports)> Forward;
  std::function<std::string()> Detail;
  std::string detail() const { return Detail ? Detail() : std::string(); }
};

enum class HostVersionState { kOK, kOutdated, kUnreachable };
// "ok", "outdated", "unreachable".
std::string_view HostVersionStateText(HostVersionState s);

struct HostVersionCheck {
  HostVersionState State = HostVersionState::kUnreachable;
  std::string Version;
  std::string Hostname;
  std::string Detail;
};

struct HostSwitchGate {
  bool OK = false;
  std::optional<HostVersionState> Reason;
  std::string Version;
  std::string Detail;
};

struct VersionInfo {
  std::string Version;
  int64_t ProtocolVersion = 0;
  std::vector<std::string> Capabilities;
  std::string Hostname;
};

class Client {
 public:
  std::string Addr;
  std::string Host;
  std::shared_ptr<HttpClient> HTTP;
  bool Bridged = false;

  Client For(std::string host) const;
  Client Local() const;

  std::string addr() const;
  std::string prefix() const;
  std::string url(std::string_view scheme, std::string_view path, const Query& query = {}) const;
  std::string BaseURL() const;
  std::string WSBaseURL() const;
  std::shared_ptr<HttpClient> http() const;
  std::optional<HostRoute> route() const;

  // The request routine: the status, the body (at most 64 MiB) and transport
  // failures unwrapped. A time-out of zero or less adds no limit.
  base::Result<Reply> do_(const base::Context& ctx, std::chrono::nanoseconds timeout,
                          std::string_view method, std::string_view path, const Query& query,
                          std::string_view content_type, const Body& body) const;
  base::Result<Reply> doURL(const base::Context& ctx, std::chrono::nanoseconds timeout,
                            std::string_view method, const std::string& url,
                            std::string_view content_type, const Body& body,
                            const std::vector<Header>& extra_headers = {}) const;

  // GET and decode a 2xx reply into target; 15 s unless ctx has a deadline.
  template <class T>
  base::Error getJSON(const base::Context& ctx, std::string_view path, const Query& query,
                      T& target) const {
    base::Result<std::string> body = getRaw(ctx, path, query);
    if (!body.ok()) return body.error();
    return base::json::Unmarshal(*body, target);
  }
  // The 2xx body of a GET, or the transport failure / StatusError.
  base::Result<std::string> getRaw(const base::Context& ctx, std::string_view path,
                                   const Query& query) const;

  base::Result<VersionInfo> Version(const base::Context& ctx) const;
  HostVersionCheck CheckHostVersion(const base::Context& ctx) const;
  // The fastest of three probes, or nullopt when none succeeded.
  std::optional<std::chrono::nanoseconds> Latency(const base::Context& ctx,
                                                  base::Clock& clock = base::RealClock()) const;
  HostSwitchGate GuardHostSwitch(const base::Context& ctx,
                                 base::Clock& clock = base::RealClock()) const;

  // Chat actions (errors carry an ActionError).
  base::Error SendPrompt(const base::Context& ctx, const std::string& sessionID,
                         const std::string& source, const std::string& text,
                         const std::optional<PaneTarget>& target, const std::string& mux,
                         const std::optional<PromptInput>& input) const;
  base::Error SendPromptToPane(const base::Context& ctx, const std::string& source,
                               const std::string& pane, const std::string& tab,
                               const std::string& mux, const std::string& text,
                               const std::optional<PromptInput>& input) const;
  base::Error Prompt(const base::Context& ctx, const std::string& mux,
                     const hook::gatewayapi::PromptRequest& req) const;
  base::Error PasteImage(const base::Context& ctx, const std::string& data, const std::string& mime,
                         const std::string& source, const std::string& sessionID,
                         const std::string& pane, const std::string& tab,
                         const std::string& mux) const;
  base::Result<std::string> Upload(const base::Context& ctx, const std::string& name,
                                   const std::string& bytes, const std::string& daemonVersion) const;
  base::Result<std::string> UploadReader(const base::Context& ctx, const std::string& name,
                                         ByteReader r, int64_t length) const;
  base::Error AnswerQuestions(const base::Context& ctx, const std::string& source,
                              const std::string& sessionID, const std::vector<QuestionAnswer>& answers,
                              const hook::gatewayapi::PendingPrompt& prompt) const;
  base::Error AnswerAsyncQuestions(const base::Context& ctx, const std::string& source,
                                   const std::string& sessionID,
                                   const std::vector<AsyncQuestion>& questions,
                                   const std::vector<AsyncAnswer>& answers) const;
  base::Error AnswerApproval(const base::Context& ctx, const std::string& source,
                             const std::string& sessionID, const std::string& actionID,
                             const std::string& decision) const;
  base::Error SendKeys(const base::Context& ctx, const std::string& source,
                       const std::string& sessionID, const std::vector<std::string>& keys) const;
  // Whether the agent's input was cleared.
  base::Result<bool> Rewind(const base::Context& ctx, const std::string& source,
                            const std::string& sessionID, const std::string& promptText,
                            int64_t occurrence, int64_t promptsAfter,
                            const std::string& restore) const;
  base::Error AnswerPlan(const base::Context& ctx, const std::string& source,
                         const std::string& sessionID, const PlanAnswer& answer) const;
};

// The "error" member of a JSON object body, "" otherwise.
std::string errorField(std::string_view body);

// Process-wide settings.
void setGatewayAddr(std::string addr);
void UseInProcess(ConnDialer dial);
void SetHostRoute(const std::string& host, std::string addr,
                  std::function<base::Error(const std::vector<int>&)> forward,
                  std::function<std::string()> detail);
void ClearHostRoute(const std::string& host);
struct RouteInfo {
  std::string addr;
  std::function<base::Error(const std::vector<int>&)> forward;
  std::function<std::string()> detail;
  bool ok = false;
};
RouteInfo RouteFor(const std::string& host);
std::shared_ptr<HttpClient> DefaultHTTPClient();
// The connection to the in-process bridge when addr ("host:port") is its
// address and a dialer is set; nullopt leaves the address to TCP.
std::optional<base::Result<int>> dialInProcess(const base::Context& ctx, const std::string& addr);

// Version comparison of the gate.
bool versionAtLeast(std::string_view version, std::string_view minimum);
bool parseIntPrefix(const std::vector<std::string>& parts, size_t index, int64_t& out);

// The host escaped as one path segment; a dot-only name has its dots
// escaped too, so that it can never be read as "." or "..".
std::string EscapeHostSegment(std::string_view host);

}  // namespace nadro::gateway
