#include "internal/platform/bridge/bridge.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "base/json/json.h"
#include "base/os/random.h"
#include "base/url/url.h"
#include "hook/desktopbridge/desktopbridge.h"
#include "hook/hostproxy/relay.h"
#include "hook/hostproxy/stream.h"
#include "hook/localguard/owner.h"

namespace nadro::platform::bridge {

namespace beast = boost::beast;
namespace http = boost::beast::http;
using hook::hostproxy::Headers;
using hook::hostproxy::Request;
using hook::hostproxy::ResponseWriter;
using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

const base::Error ErrListenerClosed = base::Error::New("use of closed network connection");

namespace {

constexpr auto kUpLimit = 300ms;
constexpr auto kDialLimit = 30s;
constexpr auto kShutdownLimit = 2s;
constexpr auto kHeaderTimeout = std::chrono::milliseconds(5s);
constexpr int kMaxIdleWorkers = 4;
constexpr size_t kMaxKept = 4;

void unavailable(ResponseWriter& w, const base::Error& err) {
  if (w.Wrote()) return w.Abort();
  std::string body = "{\"error\":";
  base::json::AppendString(body, "gateway unavailable: " + err.Message());
  body += "}\n";
  w.Header().Set("Content-Type", "application/json; charset=utf-8");
  w.Header().Set("Content-Length", std::to_string(body.size()));
  w.WriteHeader(502);
  (void)w.Write(body);
}

// A TCP connection to "host:port" within the limit, or the reason it failed
// in the usual words ("dial tcp 127.0.0.1:9: connect: connection refused").
base::Result<int> DialTCP(const base::Context& ctx, const std::string& addr, std::chrono::nanoseconds limit) {
  size_t colon = addr.rfind(':');
  if (colon == std::string::npos) return base::Errorf("dial tcp {}: missing port in address", addr);
  std::string host = addr.substr(0, colon), port = addr.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* res = nullptr;
  if (int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &res); rc != 0)
    return base::Errorf("dial tcp {}: lookup {}: {}", addr, host, ::gai_strerror(rc));
  const auto deadline = Steady::now() + limit;
  std::string why = "no address";
  int fd = -1;
  for (addrinfo* ai = res; ai && fd < 0; ai = ai->ai_next) {
    int s = ::socket(ai->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0) continue;
    int err = ::connect(s, ai->ai_addr, ai->ai_addrlen) == 0 ? 0 : errno;
    while (err == EINPROGRESS) {
      if (ctx.Done()) {
        err = -1;
        break;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
      if (left <= 0) {
        err = ETIMEDOUT;
        break;
      }
      pollfd p{s, POLLOUT, 0};
      if (::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 20))) > 0) {
        socklen_t len = sizeof err;
        if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
      }
    }
    if (err == 0) {
      ::fcntl(s, F_SETFL, ::fcntl(s, F_GETFL) & ~O_NONBLOCK);
      fd = s;
      break;
    }
    ::close(s);
    if (err == -1) {
      ::freeaddrinfo(res);
      return ctx.Err();
    }
    why = err == ETIMEDOUT ? "i/o timeout" : std::string("connect: ") + std::strerror(err);
    if (!why.empty() && why.compare(0, 9, "connect: ") == 0) why[9] = static_cast<char>(std::tolower(why[9]));
  }
  ::freeaddrinfo(res);
  if (fd < 0) return base::Errorf("dial tcp {}: {}", addr, why);
  return fd;
}

}  // namespace

bool IsBridgeRequest(std::string_view path, std::string_view rawQuery) {
  if (path.substr(0, 9) == "/gateway/") path.remove_prefix(8);
  if (path.size() <= 6) return false;
  if (path.substr(0, 7) == "/hosts/") return true;
  if (path == "/v1/hosts/forward" || path == "/v1/hosts/forwards" || path == "/v1/hosts/unforward") return true;
  if (path == "/v1/pty") {
    base::url::ParsedQuery q = base::url::ParseQuery(rawQuery);
    auto it = q.values.map().find("host");
    return it != q.values.map().end() && !it->second.empty() && !it->second.front().empty();
  }
  return false;
}

// --- memListener ---------------------------------------------------------------

base::Result<int> memListener::Accept() {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return offered_ >= 0 || done_; });
  if (done_) return ErrListenerClosed;
  int fd = offered_;
  offered_ = -1;
  ++taken_;
  cv_.notify_all();
  return fd;
}

base::Error memListener::Close() {
  std::lock_guard lk(mu_);
  done_ = true;
  cv_.notify_all();
  return {};
}

uint64_t memListener::waitingDials() {
  std::lock_guard lk(mu_);
  return offers_ - taken_;
}

base::Result<int> memListener::dial(const base::Context& ctx) {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
    return base::Errorf("socketpair: {}", std::strerror(errno));
  auto wake = ctx.AfterDone([this] {
    std::lock_guard lk(mu_);
    cv_.notify_all();
  });
  std::unique_lock lk(mu_);
  auto fail = [&](base::Error e) -> base::Result<int> {
    lk.unlock();
    wake();
    ::close(sv[0]);
    ::close(sv[1]);
    return e;
  };
  cv_.wait(lk, [&] { return offered_ < 0 || done_ || ctx.Done(); });
  if (done_) return fail(ErrListenerClosed);
  if (ctx.Done()) return fail(ctx.Err());
  offered_ = sv[1];
  const uint64_t mine = ++offers_;
  cv_.notify_all();
  cv_.wait(lk, [&] { return taken_ >= mine || done_ || ctx.Done(); });
  if (taken_ < mine) {
    // Still ours (the slot holds one offer at a time): take it back.
    offered_ = -1;
    --offers_;
    return fail(done_ ? ErrListenerClosed : ctx.Err());
  }
  lk.unlock();
  wake();
  return sv[0];
}

// --- Front -----------------------------------------------------------------------

base::Result<std::string> newToken() {
  base::Result<std::string> raw = base::os::RandomBytes(32);
  if (!raw.ok()) return raw.error();
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : *raw) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

base::Result<std::unique_ptr<Front>> Start(std::string daemon) {
  base::Result<std::string> token = newToken();
  if (!token.ok()) return base::Error::WithCause("could not create bridge token: " + token.error().Message(),
                                                 token.error());
  auto b = hook::desktopbridge::New(*token, hook::desktopbridge::DefaultControlDir());
  if (!b.ok())
    return base::Error::WithCause("could not start the desktop bridge: " + b.error().Message(), b.error());
  std::unique_ptr<Front> f(new Front());
  f->daemon_ = std::move(daemon);
  f->token_ = std::move(*token);
  f->bridge_ = std::move(*b);
  {
    std::lock_guard lk(f->mu_);
    f->waiting_ = 1;
    f->threads_.emplace_back([p = f.get()] { p->worker(); });
  }
  return f;
}

Front::~Front() { (void)Close(); }

base::Result<int> Front::Dial(const base::Context& ctx) { return ln_.dial(ctx); }

// Workers wait in Accept and serve the connection they take; the one that
// takes the last waiting place starts another, so a dial never waits for a
// thread to be made, and workers beyond a few idle ones end.
void Front::worker() {
  for (;;) {
    base::Result<int> fd = ln_.Accept();
    std::unique_lock lk(mu_);
    --waiting_;
    if (!fd.ok()) break;
    // A second descriptor of the connection, to end it at shutdown without
    // touching a number the server may already have closed and reused.
    int watch = ::fcntl(*fd, F_DUPFD_CLOEXEC, 0);
    conns_.push_back(watch);
    ++active_;
    if (waiting_ == 0 && !closed_) {
      ++waiting_;
      threads_.emplace_back([this] { worker(); });
    }
    lk.unlock();
    hook::hostproxy::ServeConn(*fd, [this](ResponseWriter& w, Request& r) { ServeHTTP(w, r); }, kHeaderTimeout);
    lk.lock();
    std::erase(conns_, watch);
    ::close(watch);
    --active_;
    idle_.notify_all();
    if (closed_ || waiting_ >= kMaxIdleWorkers) return;
    ++waiting_;
  }
}

base::Error Front::Close() {
  {
    std::lock_guard lk(mu_);
    if (closed_) return {};
    closed_ = true;
  }
  (void)ln_.Close();
  std::unique_lock lk(mu_);
  if (!idle_.wait_for(lk, kShutdownLimit, [&] { return active_ == 0; })) {
    for (int fd : conns_) ::shutdown(fd, SHUT_RDWR);
  }
  // No worker starts another once closed_ is set.
  while (!threads_.empty()) {
    std::vector<std::thread> all;
    all.swap(threads_);
    lk.unlock();
    for (auto& t : all) t.join();
    lk.lock();
  }
  for (int fd : kept_) ::close(fd);
  kept_.clear();
  lk.unlock();
  bridge_->Close();
  return {};
}

base::Result<int> Front::daemonConn(const base::Context& ctx, bool& reused) {
  {
    std::lock_guard lk(mu_);
    if (!kept_.empty()) {
      int fd = kept_.back();
      kept_.pop_back();
      reused = true;
      return fd;
    }
  }
  reused = false;
  base::Result<int> fd = DialTCP(ctx, daemon_, kDialLimit);
  if (!fd.ok()) return fd;
  if (base::Error e = hook::localguard::CheckPeerOwner(*fd)) {
    ::close(*fd);
    return e;
  }
  return fd;
}

void Front::keepConn(int fd) {
  std::lock_guard lk(mu_);
  if (closed_ || kept_.size() >= kMaxKept) {
    ::close(fd);
    return;
  }
  kept_.push_back(fd);
}

bool Front::daemonUp(const base::Context& ctx) const {
  base::Result<int> fd = DialTCP(ctx, daemon_, kUpLimit);
  if (!fd.ok()) return false;
  // A listener of another user is not our daemon.
  bool ours = !hook::localguard::CheckPeerOwner(*fd);
  ::close(*fd);
  return ours;
}

void Front::ServeHTTP(ResponseWriter& w, Request& r) {
  // Never a caller's own token, and never the token to the daemon.
  r.header.Del(kTokenHeader);
  if (IsBridgeRequest(r.path, r.raw_query) && !daemonUp(r.ctx)) {
    r.header.Set(std::string(kTokenHeader), token_);
    bridge_->ServeHTTP(w, r);
    return;
  }
  proxy(w, r);
}

void Front::proxy(ResponseWriter& w, Request& r) {
  Headers h = r.header;
  const std::string upgrade = hook::hostproxy::ForwardRequestHeaders(h);
  std::string target = r.raw_path.empty() ? "/" : r.raw_path;
  if (!r.raw_query.empty()) target += "?" + r.raw_query;
  const std::string text = hook::hostproxy::RequestText(r.method, target, daemon_, h, r.body);

  // A kept connection that the daemon closed meanwhile fails before any
  // answer: the request then goes once more on a new one, when sending it
  // again is harmless.
  const bool idempotent = hook::hostproxy::IdempotentMethod(r.method);
  std::unique_ptr<hook::hostproxy::FdStream> up;
  beast::flat_buffer buf;
  std::unique_ptr<http::response_parser<http::buffer_body>> parser;
  for (int attempt = 0;; ++attempt) {
    bool reused = false;
    base::Result<int> fd = daemonConn(r.ctx, reused);
    if (!fd.ok()) return unavailable(w, fd.error());
    up = std::make_unique<hook::hostproxy::FdStream>(*fd, *fd, true);
    buf.consume(buf.size());
    parser = std::make_unique<http::response_parser<http::buffer_body>>();
    parser->body_limit(boost::none);
    parser->header_limit(1 << 20);
    if (r.method == "HEAD") parser->skip(true);
    base::Error we = up->WriteAll(text);
    beast::error_code ec;
    if (!we) {
      // A client that goes away ends the wait for the daemon.
      up->SetWatch(w.PeerFd());
      http::read_header(*up, buf, *parser, ec);
      if (!ec) break;
    }
    const bool retry = reused && attempt == 0 && up->bytes_read() == 0 && (we || idempotent);
    if (!retry)
      return unavailable(w, we ? we : (ec == http::error::end_of_stream ? base::Error::New("EOF")
                                                                        : base::Error::New(ec.message())));
  }
  auto& res = parser->get();
  Headers rh;
  for (const auto& f : res) rh.Add(std::string(f.name_string()), std::string(f.value()));
  const int status = static_cast<int>(res.result_int());

  if (status == 101) {
    if (base::Error e = hook::hostproxy::ForwardSwitchHeaders(rh, upgrade)) return unavailable(w, e);
    w.Header() = rh;
    w.WriteHeader(101);
    base::Result<hook::hostproxy::Hijacked> client = w.Hijack();
    if (!client.ok()) return;
    auto early = buf.data();
    std::string first(static_cast<const char*>(early.data()), early.size());
    hook::hostproxy::RelayUpgraded(client->fd, std::move(client->buffered), up->rfd(), std::move(first));
    return;
  }

  hook::hostproxy::RemoveHopByHop(rh);
  w.Header() = rh;
  w.WriteHeader(status);
  char chunk[32 << 10];
  beast::error_code ec;
  while (!parser->is_done()) {
    auto& body = parser->get().body();
    body.data = chunk;
    body.size = sizeof chunk;
    http::read_some(*up, buf, *parser, ec);
    if (ec == http::error::need_buffer) ec = {};
    size_t n = sizeof chunk - body.size;
    if (n > 0 && w.Write(std::string_view(chunk, n))) return w.Abort();
    if (ec) return w.Abort();
  }
  // A whole reply with nothing read beyond it leaves the connection usable.
  if (parser->keep_alive() && buf.size() == 0) keepConn(up->Release());
}

}  // namespace nadro::platform::bridge
