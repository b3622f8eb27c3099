/*
 * Builds analytics hits on the caller's thread and posts them from a single sender thread, with a
 * queue between the two. A page view is an event with a location and title added; each event
 * updates the session state under mu_ before it is queued. The client id and session count outlive
 * the process only if Settings is given. Close stops intake, lets the sender drain the queue for
 * up to two seconds, then cancels what is left and joins the thread.
 */
#include "internal/platform/analytics/analytics.h"

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>

#include "base/ascii.h"
#include "base/os/random.h"
#include "ruvo/netproxy/http.h"
#include "ruvo/netproxy/netproxy.h"

namespace nadro::platform::analytics {
namespace {

constexpr auto kSessionGap = std::chrono::minutes(30);
constexpr auto kSendLimit = std::chrono::seconds(10);
constexpr auto kCloseWait = std::chrono::seconds(2);
constexpr const char* kUserAgent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 Safari/537.36";

// A random number from 0 to 2^31-1: four bytes of the kernel's random
// source, big-endian, top bit cleared.
std::string randomNumber() {
  unsigned char b[4] = {};
  (void)base::os::ReadRandom(b, sizeof b);
  uint32_t v = (uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3])) & 0x7fffffffu;
  return std::to_string(v);
}

long long unixSeconds(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

std::string pageTitle(std::string_view route) {
  if (route == "/") return "Home";
  if (route == "/session/$paneId") return "Session";
  return std::string(route);
}

}  // namespace

std::string DefaultMeasurementID() { return NADRO_ANALYTICS_MEASUREMENT_ID; }
std::string DefaultEndpoint() { return NADRO_ANALYTICS_ENDPOINT; }
std::string DefaultOrigin() { return NADRO_ANALYTICS_ORIGIN; }

// Only the exact value "0" disables; unset, empty or "false" all count as enabled. New does not
// consult this.
bool Enabled() {
  const char* v = std::getenv("NADRO_ANALYTICS");
  return !(v && std::string_view(v) == "0");
}

// Uses the first VERSION_ID= line and strips one matching pair of quotes, so VERSION_ID="24.04"
// gives 24.04. An unreadable file or a missing key gives an empty string.
std::string SystemVersion(const std::string& osRelease) {
  std::ifstream in(osRelease);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VERSION_ID=", 0) != 0) continue;
    std::string v = line.substr(11);
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
    return v;
  }
  return "";
}

// Returns null when there is no measurement ID or no endpoint even after the defaults, so callers
// must check the result.
std::unique_ptr<Tracker> New(Options opts) {
  if (opts.MeasurementID.empty()) return nullptr;
  if (opts.Endpoint.empty()) opts.Endpoint = DefaultEndpoint();
  if (opts.Origin.empty()) opts.Origin = DefaultOrigin();
  if (opts.Endpoint.empty()) return nullptr;  // nowhere to send
  return std::unique_ptr<Tracker>(new Tracker(std::move(opts)));
}

Tracker::Tracker(Options opts)
    : opts_(std::move(opts)), clock_(opts_.Clock ? *opts_.Clock : base::RealClock()) {
  if (!opts_.HTTP) opts_.HTTP = ruvo::netproxy::Transport();
  pageLoad_ = randomNumber();
  std::tie(root_, cancel_) = base::WithCancel(base::Context::Background());

  if (opts_.Settings) {
    auto [id, ok] = opts_.Settings->Get(kClientIDKey);
    if (ok && !id.empty()) clientID_ = id;
  }
  // The id is a random number, a dot and the Unix time, such as 12345.1700000000. Without Settings
  // each Tracker makes a new one and counts as a first visit.
  if (clientID_.empty()) {
    clientID_ = randomNumber() + "." + std::to_string(unixSeconds(clock_.WallNow()));
    if (opts_.Settings) opts_.Settings->Set(kClientIDKey, clientID_);
    firstVisit_ = true;
  }
  if (opts_.Settings) {
    auto [n, ok] = opts_.Settings->Get(kSessionCountKey);
    if (ok) {
      char* end = nullptr;
      errno = 0;
      long long v = std::strtoll(n.c_str(), &end, 10);
      // strtoll skips leading spaces and stops at the first bad character, so both ends are
      // checked, and errno catches overflow. " 12", "12x" and an out-of-range number all give 0.
      bool number = !n.empty() && end && *end == '\0' && errno == 0 && (std::isdigit(static_cast<unsigned char>(n[0])) || n[0] == '-' || n[0] == '+');
      sessionCount_ = number ? v : 0;
    }
  }
  // Started last, because run uses the queue, root_ and opts_ at once.
  sender_ = std::thread([this] { run(); });
}

Tracker::~Tracker() { Close(); }

void Tracker::PageView(std::string_view route, std::string_view path) {
  {
    // Held only for the repeat check, as Event locks mu_ itself.
    std::lock_guard lk(mu_);
    if (path == lastPage_) return;
    lastPage_ = std::string(path);
  }
  std::string location = opts_.Origin;
  // The location comes from the route pattern, not from path, which serves only to detect repeats:
  // "/session/$paneId" is sent as "/session/:paneId".
  for (char c : route) location += c == '$' ? ':' : c;
  base::url::Values extra;
  extra.Set("dl", location);
  extra.Set("dt", pageTitle(route));
  Event("page_view", extra);
}

void Tracker::Event(std::string_view name, const base::url::Values& extra) {
  base::url::Values hit;
  hit.Set("v", "2");
  hit.Set("tid", opts_.MeasurementID);
  hit.Set("_p", pageLoad_);
  hit.Set("en", std::string(name));
  hit.Set("uap", "Linux");
  hit.Set("uamb", "0");
  hit.Set("up.app_shell", "native");
  hit.Set("up.desktop_version", opts_.Version);
  if (!opts_.Language.empty()) hit.Set("ul", base::ToLowerASCII(opts_.Language));
  if (!opts_.OSVersion.empty()) hit.Set("uapv", opts_.OSVersion);
  if (opts_.Version == "dev") {
    hit.Set("_dbg", "1");
    hit.Set("ep.debug_mode", "true");
  }
  for (const auto& [k, vs] : extra.map())
    if (!vs.empty()) hit.Set(k, vs.front());
  const auto now = clock_.WallNow();

  // Covers both the session state and the push, so hits enter the queue in the order of their _s
  // numbers.
  std::lock_guard lk(mu_);
  if (closed_) return;
  hit.Set("cid", clientID_);
  if (firstVisit_) {
    hit.Set("_fv", "1");
    firstVisit_ = false;
  }
  auto gap = now - last_;
  // The empty id catches the first event, when last_ holds no earlier hit. A gap of exactly 30
  // minutes stays in the session; 31 minutes starts a new one.
  if (sessionID_.empty() || gap > kSessionGap) {
    sessionID_ = std::to_string(unixSeconds(now));
    ++sessionCount_;
    if (opts_.Settings) opts_.Settings->Set(kSessionCountKey, std::to_string(sessionCount_));
    hits_ = 0;
    hit.Set("_ss", "1");
    hit.Set("_nsi", "1");
    gap = {};
  }
  last_ = now;
  ++hits_;
  hit.Set("sid", sessionID_);
  hit.Set("sct", std::to_string(sessionCount_));
  hit.Set("_s", std::to_string(hits_));
  hit.Set("seg", hits_ < 2 ? "0" : "1");
  long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(gap).count();
  // At least 1, also for a session's first hit, whose gap was zeroed, and when the wall clock went
  // backwards.
  hit.Set("_et", std::to_string(ms > 0 ? ms : 1));
  queue_.TryPush(std::move(hit));  // a full queue drops the hit
}

void Tracker::run() {
  for (;;) {
    auto hit = queue_.Pop(root_);
    if (!hit.ok()) break;  // closed and drained, or cut off by Close
    send(*hit);
  }
  {
    std::lock_guard lk(signal_->mu);
    // Set under the mutex so that Close cannot miss the wakeup between testing done and going to
    // sleep.
    signal_->done = true;
  }
  signal_->cv.notify_all();
}

void Tracker::send(const base::url::Values& hit) {
  // Derived from root_, so a post ends at the ten-second limit or when Close cancels, whichever
  // comes first.
  auto [ctx, cancel] = base::WithTimeout(root_, kSendLimit, clock_);
  ruvo::netproxy::Request req;
  req.method = "POST";
  req.url = opts_.Endpoint + "?" + hit.Encode();
  req.headers = {{"User-Agent", kUserAgent}, {"Origin", opts_.Origin}, {"Referer", opts_.Origin + "/"}};
  auto r = opts_.HTTP->Do(ctx, std::move(req));  // failures lose the hit; nothing retries
  if (r.ok()) r->body.reset();
  cancel();
}

void Tracker::Close() {
  {
    std::lock_guard lk(mu_);
    // Later calls return at once, which lets the destructor follow an explicit Close.
    if (closed_) return;
    closed_ = true;
    queue_.Close();
  }
  // Captures the shared signal_ and not this, so the callback does not depend on the Tracker still
  // existing.
  base::Timer t = clock_.AfterFunc(kCloseWait, [sig = signal_] {
    {
      std::lock_guard lk(sig->mu);
      sig->late = true;
    }
    sig->cv.notify_all();
  });
  {
    std::unique_lock lk(signal_->mu);
    signal_->cv.wait(lk, [&] { return signal_->done || signal_->late; });
  }
  t.Stop();
  // Must precede the join, which could otherwise wait out the send limit for each hit still
  // queued.
  cancel_();  // a send still running ends now
  if (sender_.joinable()) sender_.join();
}

}  // namespace nadro::platform::analytics
