#include "hook/hostproxy/proxy.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <thread>

#include "base/url/url.h"
#include "hook/hostproxy/relay.h"
#include "hook/hostproxy/stream.h"
#include "hook/localguard/localguard.h"

namespace hook::hostproxy {

namespace beast = boost::beast;
namespace http = boost::beast::http;

namespace {

base::Error EndOfStreamError(std::string text) { return base::Error::WithPayload(EndOfStream{}, std::move(text)); }

base::Error FromEc(const beast::error_code& ec, bool timedOut) {
  if (timedOut) return base::Errorf("net/http: timeout awaiting response headers");
  if (ec == http::error::end_of_stream || ec == boost::asio::error::eof) return EndOfStreamError("EOF");
  if (ec == http::error::partial_message) return EndOfStreamError("unexpected EOF");
  if (ec == boost::asio::error::connection_reset || ec == boost::asio::error::broken_pipe ||
      ec.value() == ECONNRESET || ec.value() == EPIPE)
    return EndOfStreamError("EOF");
  return base::Errorf("{}", ec.message());
}

// One exchange with the daemon on one connection. The buffer has room up
// front so that a large reply body is read in large pieces.
struct Upstream {
  Upstream() { buf.reserve(256 * 1024); }
  std::unique_ptr<sshPipeConn> conn;
  std::unique_ptr<FdStream> s;
  beast::flat_buffer buf;
  std::unique_ptr<http::response_parser<http::buffer_body>> parser;
};

// Reads the next piece of the reply body into chunk (cap bytes); n is set
// to the bytes that came. A full chunk is not an error.
beast::error_code ReadBodySome(Upstream& up, char* chunk, size_t cap, size_t& n) {
  auto& body = up.parser->get().body();
  body.data = chunk;
  body.size = cap;
  beast::error_code ec;
  http::read_some(*up.s, up.buf, *up.parser, ec);
  if (ec == http::error::need_buffer) ec = {};
  n = cap - body.size;
  return ec;
}

// Sends the request and reads the reply header, on an idle connection when
// there is one; a reused connection that dies before answering is
// replaced once.
base::Error Exchange(hostBridge& b, const base::Context& ctx, const std::string& method, const std::string& text,
                     Upstream& up, std::optional<std::chrono::steady_clock::time_point> until = std::nullopt) {
  for (int attempt = 0; attempt < 2; attempt++) {
    bool reused = false;
    base::Result<std::unique_ptr<sshPipeConn>> c = b.getConn(ctx, reused);
    if (!c.ok()) return c.error();
    up.conn = std::move(*c);
    up.s = std::make_unique<FdStream>(up.conn->fd(), up.conn->fd(), false);
    up.buf.consume(up.buf.size());
    up.parser = std::make_unique<http::response_parser<http::buffer_body>>();
    up.parser->body_limit(boost::none);
    up.parser->header_limit(1 << 20);
    if (method == "HEAD") up.parser->skip(true);
    base::Error we = up.s->WriteAll(text);
    beast::error_code ec;
    if (!we) {
      auto headerBy = std::chrono::steady_clock::now() + b.headerTimeout;
      up.s->SetReadDeadline(until ? std::min(*until, headerBy) : headerBy);
      http::read_header(*up.s, up.buf, *up.parser, ec);
      up.s->SetReadDeadline(std::nullopt);
      if (!ec) return {};
    }
    bool retry = reused && up.s->bytes_read() == 0 && (we || IdempotentMethod(method));
    base::Error err = we ? EndOfStreamError("EOF") : FromEc(ec, up.s->TimedOut());
    up.conn->Close();
    up.conn.reset();
    if (!retry) return err;
  }
  return base::Errorf("unreachable");
}

void Fail(hostBridge& b, ResponseWriter& w, const base::Error& err) {
  std::string last = b.lastError();
  for (int i = 1; i < 6 && last.empty(); i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    last = b.lastError();
  }
  std::string msg = "ssh bridge to " + b.name() + " failed: " + err.Message();
  if (std::string d = bridgeFailureDetail(err, last, b.gateway()); !d.empty()) msg += " (" + d + ")";
  if (!w.Wrote()) writeError(w, 502, msg);
  else w.Abort();
}

}  // namespace

std::string bridgeFailureDetail(const base::Error& err, const std::string& lastError, const std::string& gateway) {
  if (!lastError.empty()) return lastError;
  if (base::As<EndOfStream>(err))
    return "connect failed: nothing answered on " + gateway + " (is the nadro-hook daemon running?)";
  return "";
}

void proxyRequest(hostBridge& b, ResponseWriter& w, Request& r, const std::string& path) {
  Headers h = r.header;
  std::string upgrade = ForwardRequestHeaders(h);
  localguard::StripBrowserHeaders(h.fields);
  // The rest of the raw path after the host segment keeps the client's
  // escapes when it encodes the new path; otherwise the path is escaped.
  std::string target;
  std::string_view raw = r.raw_path;
  if (raw.substr(0, 7) == "/hosts/") {
    raw.remove_prefix(7);
    size_t slash = raw.find('/');
    if (slash != std::string_view::npos) {
      base::Result<std::string> dec = base::url::PathUnescape(raw.substr(slash));
      if (dec.ok() && *dec == path) target = std::string(raw.substr(slash));
    }
  }
  if (target.empty()) {
    base::url::URL u;
    u.Path = path;
    target = u.EscapedPath();
  }
  if (!r.raw_query.empty()) target += "?" + r.raw_query;

  Upstream up;
  if (base::Error e = Exchange(b, r.ctx, r.method, RequestText(r.method, target, b.gateway(), h, r.body), up)) {
    return Fail(b, w, e);
  }
  auto& res = up.parser->get();
  Headers rh;
  for (const auto& f : res) rh.Add(std::string(f.name_string()), std::string(f.value()));
  int status = static_cast<int>(res.result_int());

  if (status == 101) {
    if (base::Error e = ForwardSwitchHeaders(rh, upgrade)) {
      up.conn->Close();
      return Fail(b, w, e);
    }
    w.Header() = rh;
    w.WriteHeader(101);
    base::Result<Hijacked> client = w.Hijack();
    if (!client.ok()) return up.conn->Close();
    auto d = up.buf.data();
    std::string early(static_cast<const char*>(d.data()), d.size());
    RelayUpgraded(client->fd, std::move(client->buffered), up.conn->fd(), std::move(early));
    up.conn->Close();
    return;
  }

  RemoveHopByHop(rh);
  w.Header() = rh;
  w.WriteHeader(status);
  char chunk[32 << 10];
  // While the daemon is silent (an event stream), a client that goes away
  // ends the exchange and its ssh connection.
  up.s->SetWatch(w.PeerFd());
  while (!up.parser->is_done()) {
    size_t n = 0;
    beast::error_code ec = ReadBodySome(up, chunk, sizeof chunk, n);
    if (n > 0 && w.Write(std::string_view(chunk, n))) {
      up.conn->Close();
      return w.Abort();
    }
    if (ec) {
      up.conn->Close();
      return w.Abort();
    }
  }
  if (up.parser->keep_alive()) b.putConn(std::move(up.conn));
  else up.conn->Close();
}

base::Result<SimpleReply> getThrough(hostBridge& b, const base::Context& ctx, const std::string& target,
                                     size_t max, std::chrono::milliseconds limit) {
  return requestThrough(b, ctx, "GET", target, max, limit);
}

base::Result<SimpleReply> requestThrough(hostBridge& b, const base::Context& ctx, const std::string& method,
                                         const std::string& target, size_t max, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  Upstream up;
  if (base::Error e = Exchange(b, ctx, method, RequestText(method, target, b.gateway(), {}, ""), up, until)) return e;
  up.s->SetReadDeadline(until);  // the whole reply comes within the limit
  auto& res = up.parser->get();
  SimpleReply out{static_cast<int>(res.result_int()), ""};
  char chunk[16 << 10];
  while (!up.parser->is_done()) {
    size_t n = 0;
    beast::error_code ec = ReadBodySome(up, chunk, sizeof chunk, n);
    if (out.body.size() < max) out.body.append(chunk, std::min(n, max - out.body.size()));
    if (ec) {
      up.conn->Close();
      return FromEc(ec, up.s->TimedOut());
    }
  }
  if (up.parser->keep_alive()) b.putConn(std::move(up.conn));
  else up.conn->Close();
  return out;
}

}  // namespace hook::hostproxy
