/*
 * Builds the address of a host daemon's gateway, sends requests to it and judges from the version
 * reply whether a host can be used. Requests made with do_ get their URL when they are sent, so a
 * route or process-wide address changed in between takes effect on an existing Client. doURL
 * returns HTTP statuses of every kind as a Reply; getRaw and the version checks above it decide
 * what a status means. The address, the in-process dialer and the routes live in one Globals
 * object behind locks, because other threads may replace them while requests run.
 */
#include "internal/gateway/client.h"

#include <sys/socket.h>

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <unordered_map>

#include <re2/re2.h>

#include <condition_variable>
#include <cstdlib>
#include "base/ascii.h"
#include "base/scope_exit.h"
#include "base/thread_pool.h"
#include "base/url/url.h"
#include "ruvo/netproxy/netproxy.h"

namespace nadro::gateway {

const base::Error ErrHookTooOld = base::Error::New("hook-too-old");
const base::Error ErrMalformedResponse = base::Error::New("gateway: malformed response");
const base::Error ErrHookBusy = base::Error::New("nadro-hook is busy with an approval, prompt, or update");

namespace {

constexpr auto kVersionTimeoutRemote = std::chrono::seconds(15);
constexpr auto kVersionTimeoutLocal = std::chrono::seconds(6);
constexpr auto kGetJSONTimeout = std::chrono::seconds(15);
// One second longer than kVersionTimeoutRemote, so that a slow remote check can end by its own 15
// s limit and report its detail before the gate stops waiting.
constexpr auto kSwitchGuard = std::chrono::seconds(16);
// Cuts the body kept in a StatusError, since Text() copies it whole into the message. An error
// page of 10000 bytes keeps 4096.
constexpr size_t kStatusBodyCap = 4096;

// A value replaced whole from any thread; readers take a reference to the
// current one. A plain lock, not std::atomic<std::shared_ptr>: libstdc++ 12's
// load releases its internal lock with a relaxed store, so a later store is
// not ordered after the pointer read under that lock.
template <class T>
class SharedCell {
 public:
  // The returned pointer counts as a reference, so the value outlives a Store that replaces it
  // while the reader still uses it. It is null when nothing is set.
  std::shared_ptr<const T> Load() const {
    std::lock_guard lk(mu_);
    return v_;
  }
  void Store(std::shared_ptr<const T> v) {
    {
      std::lock_guard lk(mu_);
      // The swap leaves the old pointer in the parameter, which outlives the inner block. A
      // destructor that ran under mu_ and touched this cell would deadlock.
      v_.swap(v);
    }
    // The old value (a dialer's captures) goes outside the lock.
  }

 private:
  mutable std::mutex mu_;
  std::shared_ptr<const T> v_;
};

// Process-wide state, made on first use and never freed.
struct Globals {
  // Null means that no address is set, and Client::addr() then falls back to kLocalGatewayAddr.
  SharedCell<std::string> gateway_addr;
  SharedCell<ConnDialer> in_process;
  // Guards the map, not the routes in it: entries are const and shared, so a reader may go on
  // using one after unlocking.
  std::shared_mutex routes_mu;
  std::unordered_map<std::string, std::shared_ptr<const HostRoute>> routes;
  std::shared_ptr<HttpClient> transport;
};

// The local static is initialised once even when threads race for the first call. As the object is
// never freed, the raw pointer captured by the dial hook stays valid.
Globals& G() {
  static Globals* g = [] {
    auto* g = new Globals();
    TransportHooks hooks;
    // Uses the captured pointer instead of G(), whose static is still being initialised while
    // NewTransport runs; entering G() again from there would be undefined.
    hooks.dial_hook = [g](const base::Context& ctx,
                          const std::string& addr) -> std::optional<base::Result<int>> {
      if (addr != kInProcessAddr) return std::nullopt;
      std::shared_ptr<const ConnDialer> d = g->in_process.Load();
      // Both tests are needed: the cell may be null, and a stored std::function may itself be
      // empty, in which case calling it would throw.
      if (!d || !*d) return std::nullopt;
      return (*d)(ctx);
    };
    hooks.proxy_for = [](const std::string& addr) -> std::string {
      if (addr == kInProcessAddr) return "";
      return ruvo::netproxy::EnvironmentProxyFor(addr);
    };
    g->transport = NewTransport(std::move(hooks));
    return g;
  }();
  return *g;
}

// Returns a shared pointer so that the caller can use the route without holding routes_mu, even if
// ClearHostRoute removes it meanwhile. An empty host means the local daemon and has no route.
std::shared_ptr<const HostRoute> LookupRoute(const std::string& host) {
  if (host.empty()) return nullptr;
  Globals& g = G();
  std::shared_lock lk(g.routes_mu);
  auto it = g.routes.find(host);
  return it == g.routes.end() ? nullptr : it->second;
}

const RE2& VersionDetailPattern() {
  // The greedy group runs from the first opening bracket to a closing one at the very end, so "ssh
  // failed (Permission denied (publickey))" gives "Permission denied (publickey)". Text that does
  // not end in a bracket does not match.
  static const RE2* re = [] {
    auto* r = new RE2(R"(\((.*)\)$)");
    if (!r->ok()) std::abort();
    return r;
  }();
  return *re;
}

}  // namespace

std::string_view HostVersionStateText(HostVersionState s) {
  switch (s) {
    case HostVersionState::kOK: return "ok";
    case HostVersionState::kOutdated: return "outdated";
    case HostVersionState::kUnreachable: return "unreachable";
  }
  return "unreachable";
}

// --- errors ---------------------------------------------------------------

std::string StatusError::DaemonError() const { return errorField(Body); }
std::string StatusError::Text() const {
  return "gateway: " + std::to_string(Status) + " " + base::TrimAsciiSpace(Body);
}
base::Error MakeStatusError(int status, std::string body) {
  StatusError e{status, std::move(body)};
  // Must come before the move below, because Text() reads Body.
  std::string text = e.Text();
  return base::Error::WithPayload(std::move(e), std::move(text));
}

std::string errorField(std::string_view body) {
  struct ErrBody {
    std::optional<base::json::Value> error;
    // The member is a raw JSON value, so that an "error" of another type can be told apart
    // afterwards: {"error":3} gives "".
    static constexpr auto JsonMembers() {
      return base::json::Fields("ErrBody", base::json::Field("error", &ErrBody::error));
    }
  };
  // Only an object is read; any decoding trouble gives "".
  base::Result<base::json::Value> v = base::json::Parse(body);
  if (!v.ok() || !v->is_object()) return "";
  ErrBody e;
  (void)base::json::Unmarshal(body, e);
  if (!e.error || !e.error->is_string()) return "";
  return e.error->string();
}

// --- addressing -------------------------------------------------------------

std::string EscapeHostSegment(std::string_view host) {
  // PathEscape leaves dots as they are, so a name made of dots alone is handled here: ".." becomes
  // %2E%2E, while "a.." goes to PathEscape and keeps its dots.
  if (!host.empty() && host.find_first_not_of('.') == std::string_view::npos) {
    std::string out;
    for (size_t i = 0; i < host.size(); i++) out += "%2E";
    return out;
  }
  return base::url::PathEscape(host);
}

// Bridged is not carried over: the new client starts with false and may use a direct route.
Client Client::For(std::string host) const {
  Client c;
  c.Addr = Addr;
  c.HTTP = HTTP;
  c.Host = std::move(host);
  return c;
}

Client Client::Local() const {
  Client c;
  c.Addr = Addr;
  c.HTTP = HTTP;
  return c;
}

std::optional<HostRoute> Client::route() const {
  // A bridged client ignores the table, so its requests keep the /hosts/ prefix even while a
  // direct route is registered.
  if (Bridged) return std::nullopt;
  if (auto r = LookupRoute(Host)) return *r;
  return std::nullopt;
}

// The first address found wins: the route, the client's own Addr, the process-wide one, the
// built-in local one. With the route first, a client that has an explicit Addr still moves to a
// direct route once one is registered.
std::string Client::addr() const {
  if (auto r = route()) return r->Addr;
  if (!Addr.empty()) return Addr;
  if (auto a = G().gateway_addr.Load()) return *a;
  return std::string(kLocalGatewayAddr);
}

std::string Client::prefix() const {
  // A routed host is reached at its own gateway, which needs no prefix to tell hosts apart.
  if (Host.empty() || route()) return "";
  return "/hosts/" + EscapeHostSegment(Host);
}

std::string Client::url(std::string_view scheme, std::string_view path, const Query& query) const {
  base::url::URL u;
  u.Scheme = std::string(scheme);
  u.Host = addr();
  std::string pre = prefix();
  if (pre.empty()) {
    u.Path = std::string(path);
  } else {
    // Path holds the host as it is and RawPath its escaped form. For a host "a/b" they differ in
    // the slash: RawPath has %2F, which keeps the host a single segment.
    u.Path = "/hosts/" + Host + std::string(path);
    u.RawPath = pre + std::string(path);
  }
  if (!query.empty()) {
    base::url::Values v;
    for (const auto& [k, vals] : query)
      for (const std::string& x : vals) v.Add(k, x);
    u.RawQuery = v.Encode();
  }
  return u.String();
}

std::string Client::BaseURL() const { return "http://" + addr() + prefix(); }
std::string Client::WSBaseURL() const { return "ws://" + addr() + prefix(); }

// The default transport carries the in-process dial hook and the proxy choice made in G(); a
// client with its own HTTP goes by that client's settings instead.
std::shared_ptr<HttpClient> Client::http() const { return HTTP ? HTTP : DefaultHTTPClient(); }

// --- process-wide settings ----------------------------------------------------

void setGatewayAddr(std::string addr) {
  // Storing null rather than an empty string lets addr() fall through to the built-in address
  // instead of building a URL without a host.
  if (addr.empty()) G().gateway_addr.Store(nullptr);
  else G().gateway_addr.Store(std::make_shared<const std::string>(std::move(addr)));
}

void UseInProcess(ConnDialer dial) {
  // The dialer goes in before the address. In the other order, a thread could read kInProcessAddr,
  // find no dialer and leave that name to TCP.
  G().in_process.Store(std::make_shared<const ConnDialer>(std::move(dial)));
  setGatewayAddr(std::string(kInProcessAddr));
}

void SetHostRoute(const std::string& host, std::string addr,
                  std::function<base::Error(const std::vector<int>&)> forward,
                  std::function<std::string()> detail) {
  // The route is built in full before the lock is taken and then swapped in by pointer, so readers
  // see the old route or the new one, not a mix.
  auto r = std::make_shared<HostRoute>();
  r->Addr = std::move(addr);
  r->Forward = std::move(forward);
  r->Detail = std::move(detail);
  Globals& g = G();
  std::unique_lock lk(g.routes_mu);
  g.routes[host] = std::move(r);
}

void ClearHostRoute(const std::string& host) {
  Globals& g = G();
  std::unique_lock lk(g.routes_mu);
  g.routes.erase(host);
}

// Unlike Client::route(), this knows nothing of Bridged. The fields are copies, and ok stays false
// when the host is empty or has no route.
RouteInfo RouteFor(const std::string& host) {
  auto r = LookupRoute(host);
  if (!r) return {};
  return {r->Addr, r->Forward, r->Detail, true};
}

std::shared_ptr<HttpClient> DefaultHTTPClient() { return G().transport; }

// The two layers differ: nullopt means the address is not handled here, while an error inside the
// optional is a failed in-process dial and must not be retried over TCP.
std::optional<base::Result<int>> dialInProcess(const base::Context& ctx, const std::string& addr) {
  if (addr != kInProcessAddr) return std::nullopt;
  std::shared_ptr<const ConnDialer> d = G().in_process.Load();
  if (!d || !*d) return std::nullopt;
  return (*d)(ctx);
}

// --- requests -------------------------------------------------------------------

base::Result<Reply> Client::do_(const base::Context& ctx, std::chrono::nanoseconds timeout,
                                std::string_view method, std::string_view path, const Query& query,
                                std::string_view content_type, const Body& body) const {
  return doURL(ctx, timeout, method, url("http", path, query), content_type, body);
}

base::Result<Reply> Client::doURL(const base::Context& ctx, std::chrono::nanoseconds timeout,
                                  std::string_view method, const std::string& url,
                                  std::string_view content_type, const Body& body,
                                  const std::vector<Header>& extra_headers) const {
  base::Context rctx = ctx;
  base::CancelFunc cancel;
  if (timeout.count() > 0) std::tie(rctx, cancel) = base::WithTimeout(ctx, timeout);
  // Runs on each way out, the early return for a JSON failure included. cancel is empty when no
  // timeout was set, hence the test.
  base::ScopeExit release([&cancel] {
    if (cancel) cancel();
  });

  HttpRequest req;
  req.method = std::string(method);
  req.url = url;
  std::string ctype(content_type);
  switch (body.kind) {
    case Body::Kind::kNone: break;
    case Body::Kind::kBytes: req.body = body.bytes; break;
    case Body::Kind::kStream:
      req.stream = body.stream;
      req.stream_length = body.stream_length;
      break;
    case Body::Kind::kJson:
      // Body::Json cannot return its encoding failure itself, so it surfaces here, before anything
      // is sent.
      if (body.err) return body.err;
      req.body = body.bytes;
      // Bytes and streams get no such default: with an empty content_type they go out without a
      // Content-Type header.
      if (ctype.empty()) ctype = "application/json";
      break;
  }
  if (!ctype.empty()) req.headers.push_back({"Content-Type", ctype});
  for (const Header& h : extra_headers) req.headers.push_back(h);
  base::Result<HttpResponse> resp = http()->Do(rctx, req, kMaxReplyBody);
  // Transport failures end here. A 404 or 502 is a Reply like a 200.
  if (!resp.ok()) return resp.error();
  return Reply{resp->status, std::move(resp->body), std::move(resp->headers)};
}

base::Result<std::string> Client::getRaw(const base::Context& ctx, std::string_view path,
                                         const Query& query) const {
  // Zero makes doURL add no limit, so a caller's deadline of an hour is not cut to 15 s.
  std::chrono::nanoseconds timeout = ctx.Deadline() ? std::chrono::nanoseconds(0) : kGetJSONTimeout;
  base::Result<Reply> r = do_(ctx, timeout, "GET", path, query, "", Body::None());
  if (!r.ok()) return r.error();
  if (!r->ok()) return MakeStatusError(r->status, r->body.substr(0, kStatusBodyCap));
  // The explicit move matters, as returning a member of r would otherwise copy up to 64 MiB.
  return std::move(r->body);
}

base::Result<VersionInfo> Client::Version(const base::Context& ctx) const {
  struct Info {
    std::string version;
    int64_t protocolVersion = 0;
    std::vector<std::string> capabilities;
    std::string hostname;
    static constexpr auto JsonMembers() {
      return base::json::Fields("GatewayInfo", base::json::Field("version", &Info::version),
                                base::json::Field("protocolVersion", &Info::protocolVersion),
                                base::json::Field("capabilities", &Info::capabilities),
                                base::json::Field("hostname", &Info::hostname));
    }
  } info;
  if (base::Error e = getJSON(ctx, "/v1/version", {}, info)) return e;
  return VersionInfo{info.version, info.protocolVersion, info.capabilities, info.hostname};
}

// --- version gate ----------------------------------------------------------------

bool parseIntPrefix(const std::vector<std::string>& parts, size_t index, int64_t& out) {
  // Set first, so that a missing part counts as 0 and "0.3" compares like "0.3.0".
  out = 0;
  if (index >= parts.size()) return true;
  std::string_view p = parts[index];
  while (!p.empty() && (p.front() == ' ' || p.front() == '\t' || p.front() == '\n')) p.remove_prefix(1);
  size_t i = 0;
  bool neg = false;
  if (i < p.size() && (p[i] == '-' || p[i] == '+')) {
    neg = p[i] == '-';
    i++;
  }
  size_t digits_start = i;
  // Saturating accumulation: a part too long for 64 bits fails, as a decimal
  // parse out of range would.
  uint64_t v = 0;
  for (; i < p.size() && p[i] >= '0' && p[i] <= '9'; i++) {
    uint64_t d = static_cast<uint64_t>(p[i] - '0');
    // The limit is 2^63, the magnitude of INT64_MIN. After 922337203685477580 a digit 8 still
    // fits, since (2^63 - 8) / 10 equals v, but a 9 makes the quotient one smaller and fails.
    if (v > (static_cast<uint64_t>(INT64_MAX) + 1 - d) / 10) return false;
    v = v * 10 + d;
  }
  // An empty part, a lone sign or a leading letter fails; text after the digits is ignored, so
  // "1rc" reads as 1.
  if (i == digits_start) return false;
  if (!neg && v > static_cast<uint64_t>(INT64_MAX)) return false;
  // Negating in unsigned arithmetic also works for 2^63, where negating an int64_t would overflow.
  out = neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
  return true;
}

namespace {
// Empty parts are kept: "" gives one empty part and "1..2" gives three. An empty part fails to
// parse, unlike a missing one.
std::vector<std::string> SplitDots(std::string_view s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t dot = s.find('.', start);
    out.emplace_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}
}  // namespace

bool versionAtLeast(std::string_view version, std::string_view minimum) {
  if (version == "dev") return true;
  std::vector<std::string> v = SplitDots(version), m = SplitDots(minimum);
  for (size_t i = 0; i < 3; i++) {
    int64_t a = 0, b = 0;
    // An unreadable part of the version fails the check, but in the minimum it counts as 0. It
    // matters only if the earlier parts were equal: "1.x" passes 0.3.1 on its first part.
    if (!parseIntPrefix(v, i, a)) return false;
    if (!parseIntPrefix(m, i, b)) b = 0;
    // The first difference decides, by number and not as text: 0.10.0 is above 0.3.1 because 10 >
    // 3.
    if (a != b) return a > b;
  }
  return true;
}

HostVersionCheck Client::CheckHostVersion(const base::Context& ctx) const {
  HostVersionCheck out;
  auto timeout = Host.empty() ? std::chrono::nanoseconds(kVersionTimeoutLocal)
                              : std::chrono::nanoseconds(kVersionTimeoutRemote);
  base::Result<Reply> r = do_(ctx, timeout, "GET", "/v1/version", {}, "", Body::None());
  if (!r.ok()) {
    out.State = HostVersionState::kUnreachable;
    // Looks the route up directly, not through route(), so that a bridged client gets the detail
    // too. Detail runs after routes_mu is released and may therefore use the route table itself.
    if (auto route = LookupRoute(Host); route && route->Detail) out.Detail = route->Detail();
    return out;
  }
  // The host answered but lacks the endpoint, which marks an old daemon. This must precede the
  // general status check, which would call it unreachable.
  if (r->status == 404) {
    out.State = HostVersionState::kOutdated;
    return out;
  }
  if (!r->ok()) {
    out.State = HostVersionState::kUnreachable;
    std::string msg = errorField(r->body);
    std::string inner;
    if (RE2::PartialMatch(msg, VersionDetailPattern(), &inner)) out.Detail = inner;
    else out.Detail = msg;
    return out;
  }
  // Raw values keep a wrong type from failing the decoding: {"version":3,"hostname":"b.c"} still
  // gives the hostname "b" and counts as outdated.
  struct Raw {
    base::json::Value version;
    base::json::Value hostname;
    static constexpr auto JsonMembers() {
      return base::json::Fields("versionReply", base::json::Field("version", &Raw::version),
                                base::json::Field("hostname", &Raw::hostname));
    }
  } raw;
  if (base::json::Unmarshal(r->body, raw)) {
    out.State = HostVersionState::kUnreachable;
    return out;
  }
  // Read before the version is judged, so that an outdated result also carries the name.
  if (raw.hostname.is_string()) {
    const std::string& h = raw.hostname.string();
    out.Hostname = h.substr(0, h.find('.'));
  }
  if (!raw.version.is_string() || raw.version.string().empty()) {
    out.State = HostVersionState::kOutdated;
    return out;
  }
  out.Version = raw.version.string();
  out.State = versionAtLeast(out.Version, "0.3.1") ? HostVersionState::kOK : HostVersionState::kOutdated;
  return out;
}

std::optional<std::chrono::nanoseconds> Client::Latency(const base::Context& ctx,
                                                          base::Clock& clock) const {
  std::optional<std::chrono::nanoseconds> best;
  for (int i = 0; i < 3; i++) {
    auto start = clock.Now();
    base::Result<Reply> r = do_(ctx, std::chrono::seconds(5), "GET", "/v1/version", {}, "", Body::None());
    auto took = clock.Since(start);
    // A failed probe is skipped, not repeated; a quick error reply would otherwise count as the
    // best time.
    if (!r.ok() || !r->ok()) continue;
    if (!best || took < *best) best = took;
  }
  return best;
}

HostSwitchGate Client::GuardHostSwitch(const base::Context& ctx, base::Clock& clock) const {
  HostSwitchGate gate;
  if (Host.empty()) {
    gate.OK = true;
    return gate;
  }
  auto [gctx, cancel] = base::WithTimeout(ctx, kSwitchGuard, clock);
  // Room for one result, so the task never blocks when nobody waits.
  struct Slot {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<HostVersionCheck> result;
  };
  // Shared with the task and the callback, which may still use it after this function has
  // returned. The client is copied for the same reason.
  auto slot = std::make_shared<Slot>();
  Client self = *this;
  // The check may outlive the wait below; it ends with gctx.
  bool queued = base::BackgroundPool().Submit([self, gctx = gctx, slot] {
    HostVersionCheck c = self.CheckHostVersion(gctx);
    std::lock_guard lk(slot->mu);
    slot->result = std::move(c);
    slot->cv.notify_all();
  });
  // Without a task no result will come, so ending gctx lets the wait below finish at once.
  if (!queued) cancel();  // the process is exiting
  auto wake = gctx.AfterDone([slot] {
    // Taking the lock keeps the wake-up from falling between the waiter's test of gctx and its
    // sleep, where it would be lost.
    std::lock_guard lk(slot->mu);
    slot->cv.notify_all();
  });
  HostVersionCheck check;
  {
    std::unique_lock lk(slot->mu);
    slot->cv.wait(lk, [&] { return slot->result.has_value() || gctx.Done(); });
    // A result that is present wins even if gctx has ended too.
    if (slot->result) check = *slot->result;
    else check.State = HostVersionState::kUnreachable;
  }
  wake();
  cancel();
  switch (check.State) {
    case HostVersionState::kOK: gate.OK = true; break;
    case HostVersionState::kOutdated:
      gate.Reason = HostVersionState::kOutdated;
      gate.Version = check.Version;
      break;
    case HostVersionState::kUnreachable:
      gate.Reason = HostVersionState::kUnreachable;
      gate.Detail = check.Detail;
      break;
  }
  return gate;
}

}  // namespace nadro::gateway
