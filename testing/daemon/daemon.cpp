/*
 * Runs a small blocking HTTP/1.1 server for tests, with one thread accepting and one thread per
 * connection. Each connection loops in Serve: read a head and body, record the request, pick a
 * handler by path, wait out the reply's delay or hold, then write the reply, intact or
 * deliberately broken. Handlers, recorded requests and connection state sit behind one mutex, and
 * one condition variable wakes the waits for Release and Stop. Stop wakes blocked threads by
 * shutting their sockets down and joins them, so the shared state outlives every thread that uses
 * it.
 */
#include "testing/daemon/daemon.h"

#include <boost/beast/websocket/rfc6455.hpp>

#include "base/ascii.h"
#include "testing/daemon/ws.h"

#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <thread>

namespace testkit::daemon {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// The value of a hexadecimal digit in either case, or -1 for any other character; 0 is a valid
// digit, so callers must test for >= 0.
int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding; '+' becomes a blank only in query components.
std::string Unescape(std::string_view s, bool query) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    // An escape counts only with two hex digits after it: "%2Fa" gives "/a", while "%zz" and a
    // cut-off "%4" pass through unchanged.
    if (s[i] == '%' && i + 2 < s.size() && Hex(s[i + 1]) >= 0 && Hex(s[i + 2]) >= 0) {
      out += static_cast<char>(Hex(s[i + 1]) * 16 + Hex(s[i + 2]));
      i += 2;
    } else if (query && s[i] == '+') {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

// The reason phrase comes from Beast's table, so 404 gives "HTTP/1.1 404 Not Found". The line ends
// in one CRLF; callers append headers and the blank line.
std::string StatusLine(int status) {
  auto reason = http::obsolete_reason(static_cast<http::status>(status));
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
}

std::string JsonString(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (static_cast<unsigned char>(c) < 0x20) {
      // Six characters and the terminating NUL need 7 bytes.
      char buf[8];
      snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
      continue;
    }
    out += c;
  }
  return out + "\"";
}

std::string Version() {
  return R"({"version":"0.9.0","protocolVersion":2,"capabilities":["transcripts.v2"],"hostname":"devbox.example.com"})";
}

}  // namespace

std::string Request::Header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (base::EqualFoldASCII(k, name)) return v;
  return "";
}
bool Request::HasHeader(std::string_view name) const {
  for (const auto& kv : headers)
    if (base::EqualFoldASCII(kv.first, name)) return true;
  return false;
}

// Splits the raw query at '&' first and unescapes afterwards, so an escaped "%26" inside a value
// does not end it. With "a=1&b=x+y" the key "b" gives "x y". A key without '=' gives "", just like
// a missing one; HasQuery tells the two apart.
std::string Request::Query(std::string_view key) const {
  size_t start = 0;
  while (start <= raw_query.size() && !raw_query.empty()) {
    size_t end = raw_query.find('&', start);
    if (end == std::string::npos) end = raw_query.size();
    std::string_view pair = std::string_view(raw_query).substr(start, end - start);
    size_t eq = pair.find('=');
    // Without '=' eq is npos, and substr then takes the whole pair as the key.
    std::string k = Unescape(pair.substr(0, eq), true);
    if (k == key) return eq == std::string_view::npos ? "" : Unescape(pair.substr(eq + 1), true);
    start = end + 1;
  }
  return "";
}
bool Request::HasQuery(std::string_view key) const {
  size_t start = 0;
  while (start < raw_query.size()) {
    size_t end = raw_query.find('&', start);
    if (end == std::string::npos) end = raw_query.size();
    std::string_view pair = std::string_view(raw_query).substr(start, end - start);
    if (Unescape(pair.substr(0, pair.find('=')), true) == key) return true;
    start = end + 1;
  }
  return false;
}

Reply Reply::Json(int status, std::string body) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}
Reply Reply::Error(int status, std::string_view message) {
  return Json(status, "{\"error\":" + JsonString(message) + "}");
}
Reply Reply::Text(int status, std::string body, std::string content_type) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = std::move(content_type);
  return r;
}

Reply Reply::Hold() {
  Reply r;
  r.hold = true;
  return r;
}
Reply Reply::Drop() {
  Reply r;
  r.drop = true;
  return r;
}
Reply Reply::Faulty(Fault f, std::string body) {
  Reply r = Json(200, std::move(body));
  r.fault = f;
  return r;
}

struct Daemon::Impl {
  // Only backs the acceptor and the accepted sockets; nothing runs it, because all calls on them
  // block. It must be declared before the acceptor, which is built on it.
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  std::thread accept_thread;

  // Guards all the fields below. Connection threads, the accept thread and the test's own thread
  // all use them, so take it for each access, and do not hold it while calling a handler or doing
  // socket I/O.
  mutable std::mutex mu;
  // Signalled when stopping is set or release_gen moves; the waits re-check both under mu.
  std::condition_variable cv;
  bool stopping = false;
  // Counts Release calls. A held request keeps the value it saw when recorded and waits for a
  // different one: recorded at 3, it goes on at 4, and the release that made it 3 does not count.
  uint64_t release_gen = 0;
  std::map<std::string, Handler, std::less<>> handlers;
  std::map<std::string, WsHandler, std::less<>> ws_handlers;
  std::vector<Request> requests;
  std::vector<Request> unfinished;
  std::map<std::string, std::chrono::milliseconds, std::less<>> slow;
  int reading_slowly = 0;
  // One thread per connection; those that ended are joined at the next
  // connection, so a long run keeps no thread per past connection.
  std::map<uint64_t, std::thread> conns;
  // Ids of threads whose serve has returned. A thread cannot join itself, so it leaves its id here
  // for the next StartConnLocked.
  std::vector<uint64_t> ended;
  uint64_t next_conn = 0;
  std::vector<int> fds;  // open connection sockets, shut down on Stop
  int connections = 0;

  // With mu held: joins the threads that ended and starts one for serve.
  template <typename F>
  void StartConnLocked(F serve) {
    // Joining with mu held cannot deadlock: an id gets into ended only as the thread's last step
    // under mu, so a thread listed here no longer needs the lock.
    for (uint64_t id : ended) {
      auto it = conns.find(id);
      it->second.join();  // it has only to return
      conns.erase(it);
    }
    ended.clear();
    uint64_t id = next_conn++;
    // The new thread may finish at once, but it needs mu to report its end, so its entry is in
    // conns before its id can appear in ended.
    conns.emplace(id, std::thread([this, id, serve = std::move(serve)]() mutable {
      serve();
      std::lock_guard lk(mu);
      ended.push_back(id);
    }));
  }

  // Returns a copy of the handler, so the caller runs it without mu and the handler may itself
  // call Handle or Release. The result is empty when nothing matches.
  Handler Find(const std::string& path) {
    std::lock_guard lk(mu);
    auto it = handlers.find(path);
    if (it != handlers.end()) return it->second;
    // The longest folder handler ("/a/b/") above the path.
    for (size_t slash = path.rfind('/'); slash != std::string::npos && slash > 0;
         slash = path.rfind('/', slash - 1)) {
      // For "/a/b/c" this tries "/a/b/" and then "/a/". The loop stops before the leading slash,
      // so a handler for "/" serves only that exact path and is no catch-all.
      it = handlers.find(std::string_view(path).substr(0, slash + 1));
      if (it != handlers.end()) return it->second;
    }
    return nullptr;
  }

  void Track(int fd) {
    std::lock_guard lk(mu);
    fds.push_back(fd);
    connections++;
  }
  // Must run before the descriptor is closed: the system may reuse the number at once, and Stop
  // would then shut down an unrelated socket.
  void Untrack(int fd) {
    std::lock_guard lk(mu);
    fds.erase(std::remove(fds.begin(), fds.end(), fd), fds.end());
  }

  // Waits for the reply's delay or hold; false when the daemon stops first.
  // A hold ends with the first Release() after the request was recorded
  // (generation `gen`).
  bool Wait(const Reply& r, uint64_t gen) {
    // The delay runs first and the hold after it. Both release mu while they sleep, and Stop ends
    // either one early.
    std::unique_lock lk(mu);
    if (r.delay.count() > 0) {
      cv.wait_for(lk, r.delay, [&] { return stopping; });
    }
    if (r.hold) {
      cv.wait(lk, [&] { return stopping || release_gen != gen; });
    }
    return !stopping;
  }

  // Copies the message and splits its target. "/hosts/dev%20box/v1/keys?x=1" gives raw_host
  // "dev%20box", host "dev box", path "/v1/keys" and raw_query "x=1"; "/hosts/dev" alone gives the
  // path "/". The path stays escaped, so handlers are looked up by its raw form.
  static Request Parse(const http::request<http::string_body>& m) {
    Request r;
    r.method = std::string(m.method_string());
    r.target = std::string(m.target());
    for (const auto& f : m) r.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    r.body = m.body();
    std::string_view t = r.target;
    size_t q = t.find('?');
    std::string_view p = t.substr(0, q);
    if (q != std::string_view::npos) r.raw_query = std::string(t.substr(q + 1));
    if (p.rfind("/hosts/", 0) == 0) {
      std::string_view rest = p.substr(7);
      size_t slash = rest.find('/');
      r.bridged = true;
      r.raw_host = std::string(rest.substr(0, slash));
      r.host = Unescape(r.raw_host, false);
      p = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
    }
    r.path = std::string(p);
    return r;
  }

  // Writes a reply broken by its fault; the connection then closes.
  template <class Sock>
  void RespondFaulty(Sock& sock, const Reply& r, uint64_t gen) {
    // Built by hand, since a library serializer would not write such broken framing. The reply's
    // own status, headers and content type still apply.
    std::string head = StatusLine(r.status);
    if (!r.content_type.empty()) head += "Content-Type: " + r.content_type + "\r\n";
    for (const auto& [k, v] : r.headers) head += k + ": " + v + "\r\n";
    std::string out;
    switch (r.fault) {
      case Reply::Fault::kNone: return;
      case Reply::Fault::kStallAfterHead:
        out = head + "Content-Length: " + std::to_string(r.body.size()) + "\r\n\r\n";
        break;
      case Reply::Fault::kShortBody:
        // Integer division rounds down: an 11-byte body is announced as 11 bytes and 5 are sent.
        out = head + "Content-Length: " + std::to_string(r.body.size()) + "\r\nConnection: close\r\n\r\n" +
              r.body.substr(0, r.body.size() / 2);
        break;
      case Reply::Fault::kHugeHeaderLine:
        out = head + "X-Filler: " + std::string(1u << 20, 'a') + "\r\nContent-Length: " +
              std::to_string(r.body.size()) + "\r\nConnection: close\r\n\r\n" + r.body;
        break;
      case Reply::Fault::kBadChunk:
        // The chunk size "zz" is no hexadecimal number, so a client's parser has to give up before
        // the body.
        out = head + "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\nzz\r\n" + r.body + "\r\n0\r\n\r\n";
        break;
    }
    boost::system::error_code ec;
    asio::write(sock, asio::buffer(out), ec);
    // The client has a complete head and waits for the body. The socket stays open until a later
    // Release or Stop, after which Serve returns and the connection closes.
    if (!ec && r.fault == Reply::Fault::kStallAfterHead) {
      std::unique_lock lk(mu);
      cv.wait(lk, [&] { return stopping || release_gen != gen; });
    }
  }

  // Writes the reply; false when the connection must close.
  template <class Sock>
  bool Respond(Sock& sock, const Request& req, const Reply& r, bool keep_alive) {
    // Works on copies, because a range request changes the status, body and headers that go out.
    std::string body = r.body;
    int status = r.status;
    std::vector<std::pair<std::string, std::string>> hdrs = r.headers;
    if (r.ranges) {
      hdrs.emplace_back("Accept-Ranges", "bytes");
      std::string range = req.Header("Range");
      if (!range.empty() && range.rfind("bytes=", 0) == 0 && req.method != "HEAD") {
        std::string span = range.substr(6);
        size_t dash = span.find('-');
        uint64_t a = std::stoull(span.substr(0, dash));
        // For a 10-byte body "bytes=2-5" sends 4 bytes with "bytes 2-5/10". An open end, as in
        // "bytes=8-", runs to the last byte.
        uint64_t b = dash + 1 < span.size() ? std::stoull(span.substr(dash + 1)) : r.body.size() - 1;
        // A start at or past the end gives 416 with no body; an empty body therefore refuses every
        // range.
        if (a >= r.body.size() || b < a) {
          status = 416;
          body.clear();
        } else {
          // An end beyond the body is clamped: "bytes=8-20" of 10 bytes sends bytes 8 to 9.
          b = std::min<uint64_t>(b, r.body.size() - 1);
          body = r.body.substr(a, b - a + 1);
          status = 206;
          hdrs.emplace_back("Content-Range", "bytes " + std::to_string(a) + "-" + std::to_string(b) + "/" +
                                                 std::to_string(r.body.size()));
        }
      }
    }
    std::string head = StatusLine(status);
    if (!r.content_type.empty()) head += "Content-Type: " + r.content_type + "\r\n";
    for (const auto& [k, v] : hdrs) head += k + ": " + v + "\r\n";
    bool close = !keep_alive || r.close_delimited;
    // Announces the size of the whole body or slice, even when cut_after sends less or HEAD sends
    // none. With a body of 5 and cut_after 2, the client is told 5 and gets 2.
    if (!r.close_delimited && !(req.method == "HEAD" && r.head_no_length))
      head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    if (close) head += "Connection: close\r\n";
    head += "\r\n";
    bool cut = r.cut_after >= 0 || r.reset;
    // A reset without cut_after sends nothing at all, not even the status line.
    if (r.reset && r.cut_after < 0) head.clear();
    if (req.method != "HEAD")
      head += r.cut_after >= 0 ? body.substr(0, std::min<size_t>(body.size(), static_cast<size_t>(r.cut_after)))
                               : (r.reset ? std::string() : body);
    boost::system::error_code ec;
    asio::write(sock, asio::buffer(head), ec);
    // Repeats the bytes until a write fails or the daemon stops. The lock is held only for the
    // pause, not for the write, so a slow client does not block other connections.
    if (r.close_delimited && !r.repeat.empty() && req.method != "HEAD") {
      while (!ec) {
        {
          std::unique_lock lk(mu);
          if (cv.wait_for(lk, r.every, [&] { return stopping; })) return false;
        }
        asio::write(sock, asio::buffer(r.repeat), ec);
      }
      return false;
    }
    // Linger on with a timeout of zero makes close drop unsent data and send a reset instead of
    // the normal end of a connection. The socket object gives up the descriptor first, so it will
    // not close it a second time.
    if (r.reset) {
      // Asio clears a user's linger option when it closes; close here.
      boost::system::error_code rec;
      int fd = sock.release(rec);
      if (!rec) {
        struct linger lg {1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
        ::close(fd);
      }
      return false;
    }
    // A set cut_after closes the connection even when it is no smaller than the body.
    return !ec && !close && !cut;
  }

  // Reads the rest of a request whose head was read, slowly when its path
  // says so; false when the connection failed before the body was complete
  // (or the daemon stopped).
  template <class Sock>
  bool ReadBody(Sock& sock, beast::flat_buffer& buf, http::request_parser<http::string_body>& p) {
    std::chrono::milliseconds pause{0};
    // Only the head has been parsed here, which is enough to look up the pause. The lookup uses
    // the path without any "/hosts/" prefix, so one entry covers bridged and direct requests.
    const std::string path = Parse(p.get()).path;
    {
      std::lock_guard lk(mu);
      if (auto it = slow.find(path); it != slow.end()) pause = it->second;
    }
    boost::system::error_code ec;
    if (pause.count() <= 0) {
      http::read(sock, buf, p, ec);
      return !ec;
    }
    {
      std::lock_guard lk(mu);
      reading_slowly++;
    }
    bool complete = true;
    // A request without a body is already done, so the loop is skipped and it counts as complete.
    while (!p.is_done()) {
      {
        std::unique_lock lk(mu);
        // The pause comes before each read and sleeps on the condition variable, so Stop does not
        // have to wait it out.
        if (cv.wait_for(lk, pause, [&] { return stopping; })) {
          complete = false;
          break;
        }
      }
      // A read takes at most the buffer's free room, up to 64 KiB.
      buf.reserve(buf.size() + (64u << 10));
      http::read_some(sock, buf, p, ec);
      if (ec) {
        complete = false;
        break;
      }
    }
    // Reached by the breaks as well, so the count comes down however the read ended.
    std::lock_guard lk(mu);
    reading_slowly--;
    return complete;
  }

  template <class Sock>
  void Serve(Sock& sock) {
    // Lives across requests, because a read may take in bytes of the next request on the same
    // connection. The parser, in contrast, handles one message and is made anew for each.
    beast::flat_buffer buf;
    for (;;) {
      http::request_parser<http::string_body> p;
      // Raises Beast's default limit of 1 MiB for request bodies to 256 MiB, so large uploads can
      // be read.
      p.body_limit(256ull << 20);
      boost::system::error_code ec;
      http::read_header(sock, buf, p, ec);
      // The client closing an idle connection and Stop shutting the socket down both end here.
      if (ec) return;
      if (!ReadBody(sock, buf, p)) {
        std::lock_guard lk(mu);
        unfinished.push_back(Parse(p.get()));
        return;
      }
      Request req = Parse(p.get());
      uint64_t gen;
      {
        // Recording the request and reading the generation happen under one lock. A test that sees
        // the request in Requests() and then calls Release is therefore sure to free it.
        std::lock_guard lk(mu);
        requests.push_back(req);
        gen = release_gen;
      }
      // Upgrade requests are recorded above like the rest. Without a WebSocket handler for the
      // exact path they fall through to the HTTP handlers.
      if (beast::websocket::is_upgrade(p.get())) {
        WsHandler wh;
        {
          std::lock_guard lk(mu);
          if (auto it = ws_handlers.find(req.path); it != ws_handlers.end()) wh = it->second;
        }
        if (wh) {
          ServeWebSocket(sock.native_handle(), req, wh);
          return;
        }
      }
      Reply reply;
      if (Handler h = Find(req.path)) {
        reply = h(req);
      } else {
        reply = Reply::Error(404, "not found");
      }
      // The handler has already run by now, so its side effects come before the delay or hold,
      // which postpones only the reply.
      if (!Wait(reply, gen)) return;
      if (reply.drop) return;
      if (reply.fault != Reply::Fault::kNone) {
        RespondFaulty(sock, reply, gen);
        return;
      }
      if (!Respond(sock, req, reply, p.get().keep_alive())) return;
    }
  }
};

Daemon::Daemon() : impl_(std::make_unique<Impl>()) {
  Impl& d = *impl_;
  // Port 0 lets the system choose a free one, so several daemons can run side by side; the chosen
  // port is read back below.
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  d.acceptor.open(ep.protocol());
  d.acceptor.set_option(tcp::acceptor::reuse_address(true));
  d.acceptor.bind(ep);
  d.acceptor.listen();
  port_ = d.acceptor.local_endpoint().port();

  // The default endpoints are set before the accept thread starts, so the first connection already
  // finds them. A test replaces any of them by calling Handle or Script with the same path.
  Handle("/v1/version", [](const Request&) { return Reply::Json(200, Version()); });
  for (const char* p : {"/v1/prompt", "/v1/paste", "/v1/keys", "/v1/questions/answer", "/v1/approvals/answer",
                        "/v1/plans/answer", "/v1/workspaces/focus", "/v1/workspaces/close",
                        "/v1/workspaces/create", "/v1/workspaces/launch", "/v1/workspaces/rename",
                        "/v1/workspaces/move", "/v1/workspaces/git", "/v1/workspaces/worktree/create",
                        "/v1/files/rename", "/v1/files/mkdir", "/v1/files/delete", "/v1/files/upload",
                        "/v1/servers/kill", "/v1/hosts/forward", "/v1/hosts/unforward", "/v1/restart"})
    Script(p, Reply::Json(200, R"({"ok":true})"));
  Handle("/v1/upload", [](const Request& r) {
    return Reply::Json(200, "{\"ok\":true,\"path\":\"/tmp/uploads/" + r.Query("name") + "\"}");
  });
  Script("/v1/rewind", Reply::Json(200, R"({"ok":true,"inputCleared":true})"));
  Script("/v1/muxes", Reply::Json(200, R"({"muxes":[{"id":"tmux","label":"tmux"}]})"));
  Script("/v1/workspaces", Reply::Json(200, R"({"kind":"tmux","groups":[]})"));
  Script("/v1/workspaces/panes", Reply::Json(200, R"({"panes":[]})"));
  Script("/v1/workspaces/worktree/prepare", Reply::Json(200, R"({"ok":true})"));
  Handle("/v1/files/list", [](const Request& r) {
    return Reply::Json(200, "{\"path\":" + JsonString(r.Query("path")) + ",\"entries\":[]}");
  });
  Script("/v1/composer/suggestions", Reply::Json(200, R"({"items":[]})"));
  Script("/v1/session/options", Reply::Json(200, R"({"supported":false})"));
  Script("/v1/hosts/forwards", Reply::Json(200, R"({"forwards":[]})"));
  Script("/v1/integrations", Reply::Json(200, R"({"integrations":[]})"));
  for (const char* p : {"/v1/integrations/install", "/v1/integrations/uninstall"})
    Script(p, Reply::Json(200, R"({"integrations":[],"results":[]})"));
  Script("/v1/settings", Reply::Json(200, R"({"settings":{}})"));
  Script("/v1/update/check", Reply::Json(200, R"({"update":{"current":"0.9.0","available":false}})"));
  Script("/v1/update/apply", Reply::Json(200, R"({"update":{"current":"0.9.0","available":false}})"));
  Script("/v1/update/manifest", Reply::Json(200, R"({"latest":"0.9.0","releases":[]})"));
  Script("/vesk/api/simulators", Reply::Json(200, R"({"simulators":[]})"));
  Script("/vesk/api/simulators/", Reply::Json(200, R"({"ok":true})"));
  Script("/v1/tivra/status", Reply::Error(404, "not_installed"));
  Script("/v1/pty/command", Reply::Json(200, R"({"argv":["tmux","attach"]})"));
  // The diff viewer of every folder lives under "/diff/1/".
  Script("/v1/diff/start", Reply::Json(200, R"({"url":"/diff/1/","git":true})"));
  Script("/diff/1/api/state", Reply::Json(200, R"({"dirty":false,"files":[],"root":"/repo","source":{"type":"working-tree"}})"));
  Script("/diff/1/api/history", Reply::Json(200, R"({"entries":[]})"));
  Script("/diff/1/api/branches", Reply::Json(200, R"({"branches":[],"root":"/repo"})"));
  Script("/diff/1/api/source/tree", Reply::Json(200, R"({"entries":[]})"));
  Script("/diff/1/api/source/files", Reply::Json(200, R"({"files":[],"root":"/repo"})"));
  Script("/diff/1/api/source/blob", Reply::Error(404, "not found"));
  Script("/diff/1/api/source/raw", Reply::Error(404, "not found"));

  // Reports no errors: it ends when accept fails or when stopping is set. The lock is taken only
  // after accept returns, so waiting for a client blocks nobody.
  d.accept_thread = std::thread([&d] {
    for (;;) {
      boost::system::error_code ec;
      tcp::socket s(d.ioc);
      d.acceptor.accept(s, ec);
      if (ec) return;
      std::lock_guard lk(d.mu);
      if (d.stopping) return;
      s.set_option(tcp::no_delay(true), ec);
      // Taken before the socket moves into the lambda, which needs the number for Untrack after
      // Serve, when the socket may already have given it up.
      int fd = s.native_handle();
      d.fds.push_back(fd);
      d.connections++;
      d.StartConnLocked([&d, s = std::move(s), fd]() mutable {
        d.Serve(s);
        d.Untrack(fd);
        boost::system::error_code ignored;
        s.shutdown(tcp::socket::shutdown_both, ignored);
        s.close(ignored);
      });
    }
  });
}

Daemon::~Daemon() { Stop(); }

std::string Daemon::addr() const { return "127.0.0.1:" + std::to_string(port_); }

void Daemon::Handle(std::string path, Handler h) {
  std::lock_guard lk(impl_->mu);
  impl_->handlers[std::move(path)] = std::move(h);
}

void Daemon::Script(std::string path, Reply r) {
  Handle(std::move(path), [r = std::move(r)](const Request&) { return r; });
}

// Needs at least one reply. With two, the requests get indexes 0, 1, 1 and so on.
void Daemon::ScriptSequence(std::string path, std::vector<Reply> replies) {
  // The state is shared because std::function copies its target and Find hands out copies; they
  // must all advance the same counter. It has a mutex of its own because handlers run without the
  // daemon's.
  auto state = std::make_shared<std::pair<std::mutex, size_t>>();
  Handle(std::move(path), [state, replies = std::move(replies)](const Request&) {
    std::lock_guard lk(state->first);
    size_t i = std::min(state->second++, replies.size() - 1);
    return replies[i];
  });
}

void Daemon::HandleWS(std::string path, WsHandler h) {
  std::lock_guard lk(impl_->mu);
  impl_->ws_handlers[std::move(path)] = std::move(h);
}

void Daemon::Release() {
  std::lock_guard lk(impl_->mu);
  impl_->release_gen++;
  impl_->cv.notify_all();
}

void Daemon::ReadSlowly(std::string path, std::chrono::milliseconds pause) {
  std::lock_guard lk(impl_->mu);
  if (pause.count() <= 0) impl_->slow.erase(path);
  else impl_->slow[std::move(path)] = pause;
}

int Daemon::ReadingSlowly() const {
  std::lock_guard lk(impl_->mu);
  return impl_->reading_slowly;
}

void Daemon::ServeFd(int fd) {
  Impl& d = *impl_;
  std::lock_guard lk(d.mu);
  // The descriptor belongs to the daemon from the call on, so it is closed even when no connection
  // is started.
  if (d.stopping) {
    ::close(fd);
    return;
  }
  d.fds.push_back(fd);
  d.connections++;
  d.StartConnLocked([&d, fd] {
    // Local to the thread and declared before the socket, so it is destroyed after it.
    asio::io_context ioc;
    asio::generic::stream_protocol::socket s(ioc);
    boost::system::error_code ec;
    s.assign(asio::generic::stream_protocol(AF_UNIX, SOCK_STREAM), fd, ec);
    // After a failed assign the socket does not own the descriptor, so it is closed by hand.
    if (ec) {
      d.Untrack(fd);
      ::close(fd);
      return;
    }
    d.Serve(s);
    d.Untrack(fd);
    s.shutdown(asio::socket_base::shutdown_both, ec);
    s.close(ec);
  });
}

// A copy made under the lock, so a test can walk it while further requests arrive.
std::vector<Request> Daemon::Requests() const {
  std::lock_guard lk(impl_->mu);
  return impl_->requests;
}

std::vector<Request> Daemon::Requests(std::string_view path) const {
  std::lock_guard lk(impl_->mu);
  std::vector<Request> out;
  for (const Request& r : impl_->requests)
    if (r.path == path) out.push_back(r);
  return out;
}

std::vector<Request> Daemon::Unfinished() const {
  std::lock_guard lk(impl_->mu);
  return impl_->unfinished;
}

void Daemon::ClearRequests() {
  std::lock_guard lk(impl_->mu);
  impl_->requests.clear();
  impl_->unfinished.clear();
}

int Daemon::Connections() const {
  std::lock_guard lk(impl_->mu);
  return impl_->connections;
}

// Must not be called from a handler: it joins the connection threads, and a thread cannot join
// itself. A later call, such as the destructor's after an explicit Stop, returns at once.
void Daemon::Stop() {
  Impl& d = *impl_;
  std::map<uint64_t, std::thread> conns;
  {
    std::lock_guard lk(d.mu);
    if (d.stopping) return;
    d.stopping = true;
    d.cv.notify_all();
    // Shutdown wakes threads blocked in a read or write but leaves the descriptors open; each
    // connection thread still closes its own.
    for (int fd : d.fds) ::shutdown(fd, SHUT_RDWR);
  }
  boost::system::error_code ec;
  ::shutdown(d.acceptor.native_handle(), SHUT_RDWR);
  d.acceptor.cancel(ec);
  if (d.accept_thread.joinable()) {
    // A blocking accept is woken by connecting once.
    tcp::socket poke(d.ioc);
    poke.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), ec);
    // Once this thread is gone and stopping is set, no new connection thread can start, so the
    // swap below catches them all.
    d.accept_thread.join();
  }
  d.acceptor.close(ec);
  {
    std::lock_guard lk(d.mu);
    // Moved out so that the joins run without mu; the threads need it for Untrack and to report
    // their end, and joining under it would deadlock.
    conns.swap(d.conns);
  }
  for (auto& [id, t] : conns) t.join();
}

}  // namespace testkit::daemon
