/*
 * Sends one HTTP/1.1 request per connection, directly or through a SOCKS5 or HTTP proxy, and
 * follows redirects on top of that. Client::Do loops over the hops; for each, RoundTrip dials,
 * sets up any tunnel, starts TLS if needed, writes the request and reads the response header, in
 * that order. The body is not read there: BeastBody takes over the connection, the parser and the
 * bytes already buffered, and reads as the caller asks. A Guard shared with the context's callback
 * lets cancellation wake blocked I/O, and must be detached before the socket closes.
 */
#include "ruvo/netproxy/http.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <mutex>

#include "base/ascii.h"
#include "base/strconv.h"

namespace ruvo::netproxy {

const base::Error ErrUnexpectedEOF = base::Error::New("unexpected EOF");

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

base::Error NetErr(std::string op, const error_code& ec, std::string_view what = {}) {
  // Both resolver codes set the same flag, so a temporary lookup failure looks like a missing name
  // to callers.
  NetError ne{op, ec == asio::error::timed_out, ec == asio::error::host_not_found ||
                                                    ec == asio::error::host_not_found_try_again};
  std::string msg = what.empty() ? op + ": " + ec.message() : op + " " + std::string(what) + ": " + ec.message();
  return base::Error::WithPayload(ne, msg);
}

// The TCP socket, with TLS over it once started.
struct Conn {
  // Members are destroyed in reverse order, so tls goes before the socket it refers to. That
  // reference also means a Conn must stay at one address, which is why RoundTrip keeps it behind a
  // unique_ptr.
  asio::io_context ioc;
  tcp::socket sock{ioc};
  std::unique_ptr<ssl::context> tls_ctx;
  std::unique_ptr<ssl::stream<tcp::socket&>> tls;

  template <class MB>
  size_t read_some(const MB& b, error_code& ec) {
    return tls ? tls->read_some(b, ec) : sock.read_some(b, ec);
  }
  // Beast's check for a synchronous stream asks for the throwing overloads too, though the calls
  // here pass an error_code.
  template <class MB>
  size_t read_some(const MB& b) {
    error_code ec;
    size_t n = read_some(b, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }
  template <class CB>
  size_t write_some(const CB& b, error_code& ec) {
    return tls ? tls->write_some(b, ec) : sock.write_some(b, ec);
  }
  template <class CB>
  size_t write_some(const CB& b) {
    error_code ec;
    size_t n = write_some(b, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }
};

// Client::Do also compares these values, so an https URL without a port and one with port 443
// count as the same place.
std::string DefaultPort(const base::url::URL& u) {
  std::string p = u.Port();
  if (!p.empty()) return p;
  if (u.Scheme == "https") return "443";
  if (u.Scheme == "socks5" || u.Scheme == "socks5h") return "1080";
  return "80";
}

base::Error Dial(Conn& c, const std::string& host, const std::string& port) {
  tcp::resolver res(c.ioc);
  error_code ec;
  auto eps = res.resolve(host, port, ec);
  if (ec) return NetErr("dial tcp", ec, "lookup " + host);
  // Tries the resolved addresses in turn until one accepts, so ec is set when none did.
  asio::connect(c.sock, eps, ec);
  if (ec) return NetErr("dial tcp", ec, host + ":" + port);
  return {};
}

base::Error StartTLS(Conn& c, const std::string& host) {
  c.tls_ctx = std::make_unique<ssl::context>(ssl::context::tls_client);
  error_code ec;
  // The system trust store (SSL_CERT_FILE / SSL_CERT_DIR when set).
  c.tls_ctx->set_default_verify_paths(ec);
  // Without verify_peer, an OpenSSL client would complete the handshake even with a certificate
  // that fails verification.
  c.tls_ctx->set_verify_mode(ssl::verify_peer);
  c.tls = std::make_unique<ssl::stream<tcp::socket&>>(c.sock, *c.tls_ctx);
  SSL* s = c.tls->native_handle();
  boost::system::error_code aec;
  asio::ip::make_address(host, aec);
  // An error here means host is a name, not an IP literal. A name is sent as SNI and matched
  // against the certificate's names; a literal is matched against its IP entries, as SNI does not
  // permit literals.
  if (aec) {
    SSL_set_tlsext_host_name(s, host.c_str());
    SSL_set1_host(s, host.c_str());
  } else {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(s), host.c_str());
  }
  c.tls->handshake(ssl::stream_base::client, ec);
  if (ec) {
    // A rejected certificate shows up in ec as a general handshake error, so the verify result is
    // asked first for the real reason.
    long v = SSL_get_verify_result(s);
    if (v != X509_V_OK)
      return base::Errorf("tls: failed to verify certificate: {}", X509_verify_cert_error_string(v));
    return NetErr("remote error", ec, "tls");
  }
  return {};
}

base::Error WriteAll(Conn& c, const std::string& data, const char* op) {
  error_code ec;
  asio::write(c, asio::buffer(data), ec);
  if (ec) return NetErr(op, ec);
  return {};
}

base::Error ReadAll(Conn& c, char* p, size_t n, const char* op) {
  error_code ec;
  // Reads exactly n bytes, unless it fails, so Socks5 never takes bytes that belong to the tunnel.
  asio::read(c, asio::buffer(p, n), ec);
  if (ec) return NetErr(op, ec);
  return {};
}

base::Error Socks5(Conn& c, const base::url::URL& proxy, const std::string& host, uint16_t port) {
  bool auth = proxy.User.has_value();
  // Offers no authentication, plus username/password when the proxy URL has a user. The lengths
  // are explicit because a zero byte would end a plain literal early.
  std::string hello = auth ? std::string("\x05\x02\x00\x02", 4) : std::string("\x05\x01\x00", 3);
  if (auto e = WriteAll(c, hello, "socks connect")) return e;
  unsigned char rep[2];
  if (auto e = ReadAll(c, reinterpret_cast<char*>(rep), 2, "socks connect")) return e;
  if (rep[0] != 5) return base::Error::New("socks connect: unexpected protocol version");
  if (rep[1] == 2 && auth) {
    std::string u = proxy.User->Username(), pw = proxy.User->Password();
    // Each length travels in a single byte, so 256 would wrap to 0.
    if (u.size() > 255 || pw.size() > 255) return base::Error::New("socks connect: credentials too long");
    std::string req = std::string(1, '\x01') + char(u.size()) + u + char(pw.size()) + pw;
    if (auto e = WriteAll(c, req, "socks connect")) return e;
    if (auto e = ReadAll(c, reinterpret_cast<char*>(rep), 2, "socks connect")) return e;
    if (rep[1] != 0) return base::Error::New("socks connect: username/password authentication failed");
  } else if (rep[1] != 0) {
    return base::Error::New("socks connect: no acceptable authentication methods");
  }
  std::string req("\x05\x01\x00", 3);
  error_code aec;
  // An IP literal goes out in binary. A name goes out unresolved, so the proxy does the lookup,
  // for socks5 and socks5h alike.
  auto addr = asio::ip::make_address(host, aec);
  if (!aec && addr.is_v4()) {
    auto b = addr.to_v4().to_bytes();
    req += '\x01';
    req.append(reinterpret_cast<const char*>(b.data()), b.size());
  } else if (!aec) {
    auto b = addr.to_v6().to_bytes();
    req += '\x04';
    req.append(reinterpret_cast<const char*>(b.data()), b.size());
  } else {
    if (host.size() > 255) return base::Error::New("socks connect: host name too long");
    req += '\x03';
    req += static_cast<char>(host.size());
    req += host;
  }
  // The port is sent high byte first: 443 becomes 0x01 0xbb.
  req += static_cast<char>(port >> 8);
  req += static_cast<char>(port & 0xff);
  if (auto e = WriteAll(c, req, "socks connect")) return e;
  unsigned char head[4];
  if (auto e = ReadAll(c, reinterpret_cast<char*>(head), 4, "socks connect")) return e;
  if (head[1] != 0) return base::Errorf("socks connect: failed with reply code {}", head[1]);
  size_t skip = head[3] == 1 ? 4 : head[3] == 4 ? 16 : 0;
  if (head[3] == 3) {
    unsigned char len;
    if (auto e = ReadAll(c, reinterpret_cast<char*>(&len), 1, "socks connect")) return e;
    skip = len;
  }
  // The bound address and two-byte port are unused but must be drained, or they would be read as
  // the tunnel's first bytes. An IPv4 reply has 4 + 2 = 6 left.
  std::string rest(skip + 2, '\0');
  return ReadAll(c, rest.data(), rest.size(), "socks connect");
}

base::Error Connect(Conn& c, const std::string& host, const std::string& port) {
  std::string req = "CONNECT " + host + ":" + port + " HTTP/1.1\r\nHost: " + host + ":" + port + "\r\n\r\n";
  if (auto e = WriteAll(c, req, "proxyconnect")) return e;
  boost::beast::flat_buffer buf;
  http::response_parser<http::empty_body> p;
  p.skip(true);  // a reply to CONNECT has no body
  error_code ec;
  http::read_header(c, buf, p, ec);
  if (ec) return NetErr("proxyconnect tcp", ec);
  if (p.get().result_int() != 200)
    return base::Errorf("proxyconnect tcp: {} {}", p.get().result_int(), std::string(p.get().reason()));
  return {};
}

// An fd of -1 means there is nothing to shut down. Shutdown holds the lock through the system
// call, so Close cannot return midway and let the number be closed and reused under the callback.
struct Guard {
  std::mutex mu;
  int fd = -1;
  void Shutdown() {
    std::lock_guard lk(mu);
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  }
  void Close() {
    std::lock_guard lk(mu);
    fd = -1;
  }
};

// Detaches the guard from the descriptor before the connection closes.
struct Disarm {
  std::shared_ptr<Guard> g;
  std::function<bool()> stop;
  bool armed = true;
  ~Disarm() {
    // Once disarmed, BeastBody does both steps instead. stop is still empty when dialing failed.
    if (!armed) return;
    if (stop) stop();
    g->Close();
  }
};

class BeastBody : public Body {
 public:
  BeastBody(std::unique_ptr<Conn> c, boost::beast::flat_buffer buf,
            std::unique_ptr<http::response_parser<http::buffer_body>> p, base::Context ctx,
            std::function<void()> stop)
      : c_(std::move(c)), buf_(std::move(buf)), p_(std::move(p)), ctx_(std::move(ctx)), stop_(std::move(stop)) {}
  ~BeastBody() override {
    // This runs before the members are destroyed, so the guard is detached while c_ still holds
    // the socket open.
    if (stop_) stop_();
  }
  base::Result<size_t> Read(char* out, size_t n) override {
    if (n == 0) return size_t(0);
    // A pass may consume chunk framing and yield no body bytes. Returning 0 then would signal the
    // end of the body, so the loop goes on.
    while (!p_->is_done()) {
      p_->get().body().data = out;
      p_->get().body().size = n;
      error_code ec;
      http::read_some(*c_, buf_, *p_, ec);
      // The parser writes into out and lowers size to the room left: with n = 4096 and 3096 left,
      // got is 1000.
      size_t got = n - p_->get().body().size;
      // need_buffer reports that the caller's buffer ran out of room, not a failure of the
      // connection.
      if (ec == http::error::need_buffer) ec = {};
      if (got > 0) return got;
      if (ec) {
        if (ctx_.Done()) return ctx_.Err();
        // stream_truncated is a TLS stream that ended without its closing alert, so it counts as
        // cut off too.
        if (ec == http::error::partial_message || ec == asio::error::eof ||
            ec == asio::ssl::error::stream_truncated)
          return ErrUnexpectedEOF;
        return NetErr("read", ec);
      }
    }
    return size_t(0);
  }

 private:
  std::unique_ptr<Conn> c_;
  boost::beast::flat_buffer buf_;
  std::unique_ptr<http::response_parser<http::buffer_body>> p_;
  base::Context ctx_;
  std::function<void()> stop_;
};

// One request, no redirects.
base::Result<Response> RoundTrip(const base::Context& ctx, const base::url::URL& u,
                                 const std::optional<base::url::URL>& proxy, const std::string& method,
                                 const Headers& headers, const std::string& body) {
  if (u.Scheme != "http" && u.Scheme != "https")
    return base::Errorf("unsupported protocol scheme {}", base::Quote(u.Scheme));
  if (u.Hostname().empty()) return base::Error::New("no Host in request URL");
  if (ctx.Done()) return ctx.Err();
  auto c = std::make_unique<Conn>();
  const std::string host = u.Hostname(), port = DefaultPort(u);
  bool absolute_form = false;
  // Shutting the socket down unblocks any read or write when the context
  // ends; the guard keeps the callback off a descriptor that was closed.
  auto guard = std::make_shared<Guard>();
  // Declared after c and so destroyed before it, which detaches the guard while the socket is
  // still open.
  Disarm disarm{guard, nullptr};
  // Cancellation shuts the socket down, which surfaces as an ordinary I/O error; the context's own
  // error is reported instead.
  auto finish = [&](base::Error e) -> base::Error {
    if (ctx.Done()) return ctx.Err();
    return e;
  };
  if (proxy) {
    if (auto e = Dial(*c, proxy->Hostname(), DefaultPort(*proxy))) return finish(e);
  } else {
    if (auto e = Dial(*c, host, port)) return finish(e);
  }
  {
    // The descriptor must be set before the callback is registered, or an early Shutdown would see
    // -1 and do nothing.
    std::lock_guard lk(guard->mu);
    guard->fd = c->sock.native_handle();
  }
  auto stop = ctx.AfterDone([guard] { guard->Shutdown(); });
  disarm.stop = stop;
  if (proxy) {
    std::string ps = proxy->Scheme;
    if (ps == "socks5" || ps == "socks5h") {
      if (auto e = Socks5(*c, *proxy, host, static_cast<uint16_t>(std::stoi(port)))) return finish(e);
    } else if (ps == "http") {
      if (u.Scheme == "https") {
        if (auto e = Connect(*c, host, port)) return finish(e);
      } else {
        absolute_form = true;
      }
    } else {
      return base::Errorf("proxy scheme {} is not supported", base::Quote(ps));
    }
  }
  if (u.Scheme == "https")
    if (auto e = StartTLS(*c, host)) return finish(e);

  http::request<http::string_body> req;
  req.method_string(method);
  // A plain HTTP proxy needs the whole URL to find the origin. On a direct or tunnelled connection
  // the origin itself reads the request line.
  req.target(absolute_form ? u.String() : u.RequestURI());
  req.version(11);
  req.set(http::field::host, u.Host);
  bool ua = false;
  for (const auto& [k, v] : headers) {
    if (base::EqualFoldASCII(k, "User-Agent")) ua = true;
    req.insert(k, v);
  }
  if (!ua) req.set(http::field::user_agent, "ruvo");
  // set replaces a Connection header from the caller, whereas insert above keeps repeated headers.
  req.set(http::field::connection, "close");
  req.body() = body;
  // A POST with an empty body still states a length of 0, so the server need not guess whether one
  // follows.
  if (!body.empty() || (method != "GET" && method != "HEAD")) req.content_length(body.size());
  error_code ec;
  http::write(*c, req, ec);
  if (ec) return finish(NetErr("write", ec));
  boost::beast::flat_buffer buf;
  auto parser = std::make_unique<http::response_parser<http::buffer_body>>();
  // Beast limits response bodies by default; this one is streamed to the caller, so no limit
  // applies.
  parser->body_limit(boost::none);
  // This may pull the start of the body into buf, so buf has to move into BeastBody with the
  // parser.
  http::read_header(*c, buf, *parser, ec);
  if (ec) {
    if (ec == http::error::end_of_stream || ec == asio::error::eof || ec == http::error::partial_message)
      return finish(ErrUnexpectedEOF);
    return finish(NetErr("read", ec));
  }
  Response r;
  auto& msg = parser->get();
  r.code = static_cast<int>(msg.result_int());
  r.status = std::to_string(r.code) + " " + std::string(msg.reason());
  for (const auto& f : msg) r.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  if (parser->content_length()) r.content_length = static_cast<int64_t>(*parser->content_length());
  r.url = u.String();
  // The body owns the connection (and the guard) from here.
  disarm.armed = false;
  r.body = std::make_unique<BeastBody>(std::move(c), std::move(buf), std::move(parser), ctx,
                                       [guard, stop] {
                                         stop();
                                         guard->Close();
                                       });
  return r;
}

}  // namespace

std::string Response::Header(std::string_view name) const {
  // The first match wins, and an absent header looks the same as an empty one.
  for (const auto& [k, v] : headers)
    if (base::EqualFoldASCII(k, name)) return v;
  return "";
}

base::Result<Response> Client::Get(const base::Context& ctx, const std::string& raw,
                                   const Headers& headers, RedirectCheck check) const {
  return Do(ctx, Request{"GET", raw, headers, {}}, std::move(check));
}

namespace {

bool credential(std::string_view name) {
  return base::EqualFoldASCII(name, "Authorization") || base::EqualFoldASCII(name, "Cookie") ||
         base::EqualFoldASCII(name, "Proxy-Authorization");
}

}  // namespace

base::Result<Response> Client::Do(const base::Context& ctx, Request req, RedirectCheck check) const {
  std::string verb = req.method;
  for (size_t i = 1; i < verb.size(); ++i) verb[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(verb[i])));
  auto wrap = [&verb](const std::string& url, const base::Error& e) {
    // Keeping e as the cause lets callers still match it, such as a cancellation, beneath the
    // added text.
    return base::Error::WithCause(fmt::format("{} {}: {}", verb, base::Quote(url), e.Message()), e);
  };
  auto parsed = base::url::URL::Parse(req.url);
  if (!parsed) return wrap(req.url, parsed.error());
  base::url::URL u = *parsed;
  const base::url::URL first = u;
  for (int redirects = 0;; ++redirects) {
    std::optional<base::url::URL> proxy;
    if (proxy_) {
      // The proxy is chosen again for each hop, since a redirect may lead to a host with a
      // different rule.
      auto p = proxy_(u);
      if (!p) return wrap(u.String(), p.error());
      proxy = *p;
    }
    auto r = RoundTrip(ctx, u, proxy, req.method, req.headers, req.body);
    if (!r) return wrap(u.String(), r.error());
    int code = r->code;
    if (code != 301 && code != 302 && code != 303 && code != 307 && code != 308) return r;
    std::string loc = r->Header("Location");
    if (loc.empty()) return r;
    auto next = u.ParseRef(loc);
    if (!next) return wrap(u.String(), next.error());
    // redirects is 0 for the first request, so ten redirects are followed and the eleventh is
    // refused.
    if (redirects + 1 > 10) return wrap(next->String(), base::Error::New("stopped after 10 redirects"));
    if (check)
      if (base::Error e = check(*next, redirects + 1)) return wrap(next->String(), e);
    // These codes turn a POST into a GET without a body, while 307 and 308 repeat the method and
    // body unchanged.
    if ((code == 301 || code == 302 || code == 303) && req.method != "GET" && req.method != "HEAD") {
      req.method = "GET";
      req.body.clear();
      std::erase_if(req.headers, [](const auto& h) { return base::EqualFoldASCII(h.first, "Content-Type"); });
    }
    // The comparison is with the first URL, not the previous hop. The same name on ports 80 and
    // 443 counts as two places.
    const bool sameHost =
        base::EqualFoldASCII(next->Hostname(), first.Hostname()) && DefaultPort(*next) == DefaultPort(first);
    // Matters when the ports agree, such as https and then http on port 8443, where sameHost is
    // true.
    const bool downgrade = first.Scheme == "https" && next->Scheme != "https";
    // The headers are erased for good, so a chain that leaves the first host and returns continues
    // without them.
    if (!sameHost || downgrade)
      std::erase_if(req.headers, [](const auto& h) { return credential(h.first); });
    u = *next;
  }
}

}  // namespace ruvo::netproxy
