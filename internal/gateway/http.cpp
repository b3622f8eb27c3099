// HTTP/1.1 over Boost.Beast. Each request runs on its own io_context on the
// calling thread; the caller's context closes the socket when it ends.
#include "internal/gateway/http.h"

#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include <boost/asio/connect.hpp>
#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/ascii.h"
#include "base/url/url.h"
#include "ruvo/netproxy/http.h"
#include "hook/localguard/owner.h"

namespace nadro::gateway {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// "Get", "Post": the operation word of a request error.
std::string OpWord(std::string_view method) {
  std::string s(method);
  for (size_t i = 1; i < s.size(); i++) s[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));
  return s;
}

// The context of the request running on this thread: a step that starts
// after it ended is abandoned (its socket closed) before it can block.
thread_local const base::Context* t_ctx = nullptr;

// Runs the io_context until the pending operation completes.
void RunOnce(asio::io_context& ioc) {
  ioc.restart();
  ioc.run();
}

// False once the request's context has ended: no new operation may start,
// since the close that the context posted may already have run.
bool Live() { return !(t_ctx && t_ctx->Done()); }

// Whether any of the addresses is one a connection reaches this machine by:
// loopback (127/8, ::1, IPv4 loopback mapped into IPv6) or unspecified.
bool ReachesThisMachine(const tcp::resolver::results_type& results) {
  for (const auto& r : results) {
    asio::ip::address a = r.endpoint().address();
    if (a.is_v6() && a.to_v6().is_v4_mapped()) a = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
    if (a.is_loopback() || a.is_unspecified()) return true;
  }
  return false;
}
const boost::system::error_code kAborted = asio::error::operation_aborted;

base::Error FromEc(const boost::system::error_code& ec) { return base::Error::New(ec.message()); }

// The body writer: streams `stream` in 64 KiB chunks, or sends `body`.
template <class Sock>
base::Error WriteStreamBody(asio::io_context& ioc, Sock& sock, const HttpRequest& req) {
  std::vector<char> buf(64 * 1024);
  const bool chunked = !req.stream_length.has_value();
  uint64_t left = req.stream_length.value_or(0);
  for (;;) {
    size_t want = buf.size();
    if (!chunked) {
      if (left == 0) break;
      want = static_cast<size_t>(std::min<uint64_t>(want, left));
    }
    base::Result<size_t> n = req.stream(buf.data(), want);
    if (!n.ok()) return n.error();
    if (*n == 0) {
      if (!chunked) return base::Error::New("http: ContentLength=" + std::to_string(*req.stream_length) +
                                            " with Body length " +
                                            std::to_string(*req.stream_length - left));
      break;
    }
    std::string chunk;
    if (chunked) {
      char hex[32];
      snprintf(hex, sizeof hex, "%zx\r\n", *n);
      chunk = hex;
    }
    chunk.append(buf.data(), *n);
    if (chunked) chunk += "\r\n";
    else left -= *n;
    boost::system::error_code ec;
    if (!Live()) return FromEc(kAborted);
    asio::async_write(sock, asio::buffer(chunk), [&](boost::system::error_code e, size_t) { ec = e; });
    RunOnce(ioc);
    if (ec) return FromEc(ec);
  }
  if (chunked) {
    boost::system::error_code ec;
    static const std::string kEnd = "0\r\n\r\n";
    if (!Live()) return FromEc(kAborted);
    asio::async_write(sock, asio::buffer(kEnd), [&](boost::system::error_code e, size_t) { ec = e; });
    RunOnce(ioc);
    if (ec) return FromEc(ec);
  }
  return {};
}

// The reply side of one exchange. Each read fills at most the buffer's free
// room (512 bytes when it has none), so it is given room up front: a large
// body then arrives in large reads instead of one small read per call.
struct ReplyParser {
  ReplyParser() { buf.reserve(256 * 1024); }
  beast::flat_buffer buf;
  http::response_parser<http::buffer_body> p;
};

// Sends the request and reads the reply's head.
template <class Sock>
base::Result<HttpResponse> SendAndReadHead(asio::io_context& ioc, Sock& sock, const HttpRequest& req,
                                           const std::string& host, const std::string& target, ReplyParser& rp) {
  std::string head = req.method + " " + target + " HTTP/1.1\r\nHost: " + host +
                     "\r\nUser-Agent: nadro-desk\r\n";
  for (const Header& h : req.headers) head += h.name + ": " + h.value + "\r\n";
  if (req.stream) {
    if (req.stream_length) head += "Content-Length: " + std::to_string(*req.stream_length) + "\r\n";
    else head += "Transfer-Encoding: chunked\r\n";
  } else if (!req.body.empty() || (req.method != "GET" && req.method != "HEAD")) {
    head += "Content-Length: " + std::to_string(req.body.size()) + "\r\n";
  }
  head += "\r\n";
  boost::system::error_code ec;
  if (!req.stream) head += req.body;
  if (!Live()) return FromEc(kAborted);
  asio::async_write(sock, asio::buffer(head), [&](boost::system::error_code e, size_t) { ec = e; });
  RunOnce(ioc);
  if (ec) return FromEc(ec);
  if (req.stream) {
    if (base::Error e = WriteStreamBody(ioc, sock, req)) return e;
  }

  rp.p.body_limit(boost::none);
  rp.p.header_limit(1 << 20);
  if (req.method == "HEAD") rp.p.skip(true);
  if (!Live()) return FromEc(kAborted);
  http::async_read_header(sock, rp.buf, rp.p, [&](boost::system::error_code e, size_t) { ec = e; });
  RunOnce(ioc);
  if (ec) return FromEc(ec);
  HttpResponse resp;
  resp.status = static_cast<int>(rp.p.get().result_int());
  for (const auto& f : rp.p.get()) resp.headers.push_back({std::string(f.name_string()), std::string(f.value())});
  if (auto cl = rp.p.content_length()) resp.content_length = *cl;
  return resp;
}

// Reads what has arrived of the body (at least one byte) into out: the
// count, 0 at the end of the body.
template <class Sock>
base::Result<size_t> ReadBody(asio::io_context& ioc, Sock& sock, ReplyParser& rp, char* out, size_t len) {
  if (len == 0 || rp.p.is_done()) return size_t(0);
  for (;;) {
    rp.p.get().body().data = out;
    rp.p.get().body().size = len;
    if (!Live()) return FromEc(kAborted);
    boost::system::error_code ec;
    http::async_read_some(sock, rp.buf, rp.p, [&](boost::system::error_code e, size_t) { ec = e; });
    RunOnce(ioc);
    if (ec == http::error::need_buffer) ec = {};
    if (ec == http::error::partial_message) return ruvo::netproxy::ErrUnexpectedEOF;
    if (ec) return FromEc(ec);
    const size_t got = len - rp.p.get().body().size;
    if (got > 0) return got;
    if (rp.p.is_done()) return size_t(0);
  }
}

template <class Sock>
base::Result<HttpResponse> Exchange(asio::io_context& ioc, Sock& sock, const HttpRequest& req,
                                    const std::string& host, const std::string& target,
                                    uint64_t max_body) {
  ReplyParser rp;
  base::Result<HttpResponse> resp = SendAndReadHead(ioc, sock, req, host, target, rp);
  if (!resp.ok()) return resp;
  std::vector<char> tmp(64 * 1024);
  while (resp->body.size() < max_body) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(tmp.size(), max_body - resp->body.size()));
    base::Result<size_t> n = ReadBody(ioc, sock, rp, tmp.data(), want);
    if (!n.ok()) return n.error();
    if (*n == 0) break;
    resp->body.append(tmp.data(), *n);
  }
  return resp;
}

bool Failed(const base::Error& e) { return static_cast<bool>(e); }
template <class T>
bool Failed(const base::Result<T>& r) {
  return !r.ok();
}

class BeastTransport final : public HttpClient {
 public:
  explicit BeastTransport(TransportHooks h) : hooks_(std::move(h)) {}

  base::Result<HttpResponse> Do(const base::Context& ctx, const HttpRequest& req,
                                uint64_t max_body) override {
    base::Result<HttpResponse> r = Run<base::Result<HttpResponse>>(
        ctx, req, [&](asio::io_context& ioc, auto& sock, const std::string& host, const std::string& target) {
          return Exchange(ioc, sock, req, host, target, max_body);
        });
    if (r.ok()) return r;
    base::Error cause = r.error();
    if (ctx.Done()) cause = ctx.Err();
    return base::url::MakeError(OpWord(req.method), req.url, cause);
  }

  base::Error Stream(const base::Context& ctx, const HttpRequest& req, const ReplyHandler& handler) override {
    bool handed = false;  // from then on errors are the handler's, passed on as they are
    base::Error e = Run<base::Error>(
        ctx, req,
        [&](asio::io_context& ioc, auto& sock, const std::string& host, const std::string& target) -> base::Error {
          ReplyParser rp;
          base::Result<HttpResponse> head = SendAndReadHead(ioc, sock, req, host, target, rp);
          if (!head.ok()) return head.error();
          handed = true;
          const ByteReader body = [&](char* out, size_t len) { return ReadBody(ioc, sock, rp, out, len); };
          return handler(*head, body);
        });
    if (!e || handed) return e;
    return base::url::MakeError(OpWord(req.method), req.url, ctx.Done() ? ctx.Err() : e);
  }

 private:
  // Dials the request's address (through the dial hook, a proxy or TCP) and
  // runs the exchange on the connection, which closes when the context ends.
  template <class R, class X>
  R Run(const base::Context& ctx, const HttpRequest& req, X&& exchange) {
    base::Result<base::url::URL> u = base::url::URL::Parse(req.url);
    if (!u.ok()) return u.error();
    if (u->Scheme != "http") return base::Error::New("unsupported protocol scheme \"" + u->Scheme + "\"");
    if (u->Host.empty()) return base::Error::New("no Host in request URL");
    if (ctx.Done()) return ctx.Err();
    std::string addr = u->Host;
    if (u->Port().empty()) addr += ":80";
    std::string target = u->RequestURI();
    asio::io_context ioc;

    if (hooks_.dial_hook) {
      if (std::optional<base::Result<int>> fd = hooks_.dial_hook(ctx, addr)) {
        if (!fd->ok()) return fd->error();
        asio::generic::stream_protocol::socket sock(ioc);
        boost::system::error_code ec;
        sock.assign(asio::generic::stream_protocol(AF_UNIX, SOCK_STREAM), **fd, ec);
        if (ec) {
          ::close(**fd);
          return FromEc(ec);
        }
        return Guarded(ctx, ioc, sock, [&]() -> R { return exchange(ioc, sock, u->Host, target); });
      }
    }

    std::string proxy = hooks_.proxy_for ? hooks_.proxy_for(addr) : "";
    auto split = [](const std::string& a) {
      size_t colon = a.rfind(':');
      std::string h = a.substr(0, colon), port = colon == std::string::npos ? "" : a.substr(colon + 1);
      if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
      return std::pair{h, port};
    };
    tcp::socket sock(ioc);
    tcp::resolver resolver(ioc);
    return Guarded(ctx, ioc, sock, [&]() -> R {
      boost::system::error_code ec;
      tcp::resolver::results_type results;
      auto resolve = [&](const std::string& dial) {
        auto [h, port] = split(dial);
        resolver.async_resolve(h, port, [&](boost::system::error_code e, tcp::resolver::results_type r) {
          ec = e;
          results = std::move(r);
        });
        RunOnce(ioc);
      };
      if (!Live()) return FromEc(kAborted);
      if (!proxy.empty()) {
        // A proxy would forward to whatever listens on this machine, out of
        // reach of the owner check: an address that resolves to this machine
        // (however it is spelled) is dialled directly. A name this machine
        // cannot resolve is left to the proxy.
        resolve(addr);
        if (!Live()) return FromEc(kAborted);
        if (!ec && ReachesThisMachine(results)) proxy.clear();
      }
      std::string dial_addr = addr;
      if (!proxy.empty()) {
        dial_addr = proxy;
        target = req.url;  // absolute form through a proxy
        resolve(dial_addr);
      } else if (results.empty() || ec) {
        resolve(dial_addr);
      }
      if (ec) return base::Error::New("dial tcp " + dial_addr + ": " + ec.message());
      if (!Live()) return FromEc(kAborted);
      asio::async_connect(sock, results, [&](boost::system::error_code e, const tcp::endpoint&) { ec = e; });
      RunOnce(ioc);
      if (ec) return base::Error::New("dial tcp " + dial_addr + ": " + ec.message());
      // Nothing goes to a loopback listener of another user (a proxy is the
      // user's choice and may run under a service account; it never carries
      // a dial to this machine, see above).
      if (proxy.empty())
        if (base::Error e = hook::localguard::CheckPeerOwner(sock.native_handle())) return e;
      sock.set_option(tcp::no_delay(true), ec);
      return exchange(ioc, sock, u->Host, target);
    });
  }

  // Runs f with the socket closed as soon as the context ends.
  template <class Sock, class F>
  static auto Guarded(const base::Context& ctx, asio::io_context& ioc, Sock& sock, F&& f) -> decltype(f()) {
    // Set once the callback has posted the close; a stop that comes too late
    // waits for it, since the callback may still be posting on another thread.
    struct Posted {
      std::mutex mu;
      std::condition_variable cv;
      bool done = false;
    };
    auto posted = std::make_shared<Posted>();
    std::function<bool()> stop = ctx.AfterDone([&ioc, &sock, posted] {
      asio::post(ioc, [&sock] {
        boost::system::error_code ignored;
        sock.close(ignored);
      });
      std::lock_guard lk(posted->mu);
      posted->done = true;
      posted->cv.notify_all();
    });
    const base::Context* outer = t_ctx;
    t_ctx = &ctx;
    auto r = f();
    t_ctx = outer;
    if (!stop()) {
      // The callback ran or is running: once it has posted the close, let
      // the close finish before the socket and the I/O context go away.
      {
        std::unique_lock lk(posted->mu);
        posted->cv.wait(lk, [&] { return posted->done; });
      }
      ioc.restart();
      ioc.run();
    }
    if (Failed(r) && ctx.Done()) return ctx.Err();
    return r;
  }

  TransportHooks hooks_;
};

}  // namespace

std::string HttpResponse::Get(std::string_view name) const {
  for (const Header& h : headers)
    if (base::EqualFoldASCII(h.name, name)) return h.value;
  return "";
}

base::Error HttpClient::Stream(const base::Context& ctx, const HttpRequest& req, const ReplyHandler& handler) {
  base::Result<HttpResponse> r = Do(ctx, req, kMaxHeldStreamBody + 1);
  if (!r.ok()) return r.error();
  if (r->body.size() > kMaxHeldStreamBody)
    return base::Error::New("http: reply body over " + std::to_string(kMaxHeldStreamBody) + " bytes");
  const std::string body = std::exchange(r->body, {});
  size_t off = 0;
  const ByteReader reader = [&](char* out, size_t len) -> base::Result<size_t> {
    const size_t k = std::min(len, body.size() - off);
    memcpy(out, body.data() + off, k);
    off += k;
    return k;
  };
  return handler(*r, reader);
}

base::Error StreamTo(HttpClient& client, const base::Context& ctx, const HttpRequest& req,
                     const std::function<base::Error(const HttpResponse&)>& head, const BodySink& sink) {
  return client.Stream(ctx, req, [&](const HttpResponse& h, const ByteReader& body) -> base::Error {
    if (head)
      if (base::Error e = head(h)) return e;
    std::vector<char> buf(64 * 1024);
    for (;;) {
      base::Result<size_t> n = body(buf.data(), buf.size());
      if (!n.ok()) return n.error();
      if (*n == 0) return {};
      if (base::Error e = sink(std::string_view(buf.data(), *n))) return e;
    }
  });
}

std::shared_ptr<HttpClient> NewTransport(TransportHooks hooks) {
  return std::make_shared<BeastTransport>(std::move(hooks));
}

}  // namespace nadro::gateway
