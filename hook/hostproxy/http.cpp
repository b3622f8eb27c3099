#include "hook/hostproxy/http.h"

#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "base/json/json.h"
#include "base/url/url.h"
#include "hook/hostproxy/stream.h"

namespace hook::hostproxy {

namespace beast = boost::beast;
namespace http = boost::beast::http;

std::string Headers::Get(std::string_view name) const {
  for (const auto& [k, v] : fields)
    if (k.size() == name.size() && strncasecmp(k.data(), name.data(), k.size()) == 0) return v;
  return "";
}
bool Headers::Has(std::string_view name) const {
  for (const auto& kv : fields)
    if (kv.first.size() == name.size() && strncasecmp(kv.first.data(), name.data(), name.size()) == 0) return true;
  return false;
}
void Headers::Set(std::string name, std::string value) {
  Del(name);
  fields.emplace_back(std::move(name), std::move(value));
}
void Headers::Add(std::string name, std::string value) { fields.emplace_back(std::move(name), std::move(value)); }
void Headers::Del(std::string_view name) {
  std::erase_if(fields, [&](const auto& kv) {
    return kv.first.size() == name.size() && strncasecmp(kv.first.data(), name.data(), name.size()) == 0;
  });
}

std::pair<std::string, bool> Request::Query(std::string_view key) const {
  base::url::ParsedQuery q = base::url::ParseQuery(raw_query);
  auto it = q.values.map().find(key);
  if (it == q.values.map().end() || it->second.empty()) return {"", false};
  return {it->second.front(), true};
}

namespace {

const char* Reason(int status) {
  std::string_view r = http::obsolete_reason(static_cast<http::status>(status));
  return r.data();
}

class ConnWriter : public ResponseWriter {
 public:
  ConnWriter(FdStream& s, beast::flat_buffer& buf, bool head, bool keep_alive)
      : s_(s), buf_(buf), head_(head), keep_alive_(keep_alive) {}

  Headers& Header() override { return h_; }
  bool Wrote() const override { return wrote_; }

  void WriteHeader(int status) override {
    if (wrote_) return;
    wrote_ = true;
    status_ = status;
    bool no_body = head_ || status == 204 || status == 304 || (status >= 100 && status < 200);
    if (status == 101) {
      upgraded_ = true;
    } else if (!no_body && !h_.Has("Content-Length")) {
      chunked_ = true;
      h_.Del("Transfer-Encoding");
      h_.Add("Transfer-Encoding", "chunked");
    }
    if (status != 101 && !keep_alive_) h_.Set("Connection", "close");
    if (!h_.Has("Date") && status != 101) h_.Add("Date", HttpDate());
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) + "\r\n";
    for (const auto& [k, v] : h_.fields) head += k + ": " + v + "\r\n";
    head += "\r\n";
    if (s_.WriteAll(head)) failed_ = true;
    body_allowed_ = !no_body || status == 101;
  }

  base::Error Write(std::string_view data) override {
    if (!wrote_) WriteHeader(200);
    if (failed_) return base::Errorf("client connection closed");
    if (!body_allowed_ || data.empty()) return {};
    base::Error e;
    if (chunked_) {
      char len[32];
      snprintf(len, sizeof len, "%zx\r\n", data.size());
      std::string frame = len;
      frame.append(data);
      frame += "\r\n";
      e = s_.WriteAll(frame);
    } else {
      e = s_.WriteAll(data);
    }
    if (e) failed_ = true;
    return e;
  }

  base::Result<Hijacked> Hijack() override {
    if (hijacked_) return base::Errorf("connection already taken");
    hijacked_ = true;
    Hijacked h;
    h.fd = s_.Release();
    auto d = buf_.data();
    h.buffered.assign(static_cast<const char*>(d.data()), d.size());
    buf_.consume(buf_.size());
    return h;
  }

  int PeerFd() const override { return hijacked_ ? -1 : s_.rfd(); }

  void Abort() override {
    if (hijacked_) return;
    failed_ = true;
    ::shutdown(s_.wfd(), SHUT_RDWR);
  }

  // Ends the reply: the last chunk, or a default empty 200.
  void Finish() {
    if (hijacked_ || failed_) return;
    if (!wrote_) {
      h_.Set("Content-Length", "0");
      WriteHeader(200);
    }
    if (chunked_ && !failed_) failed_ = static_cast<bool>(s_.WriteAll("0\r\n\r\n"));
  }
  bool Reusable() const { return !hijacked_ && !failed_ && !upgraded_ && keep_alive_; }
  bool hijacked() const { return hijacked_; }

 private:
  static std::string HttpDate() {
    char buf[64];
    time_t t = time(nullptr);
    struct tm tm;
    gmtime_r(&t, &tm);
    strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return buf;
  }

  FdStream& s_;
  beast::flat_buffer& buf_;
  Headers h_;
  bool head_, keep_alive_;
  bool wrote_ = false, chunked_ = false, failed_ = false, upgraded_ = false, hijacked_ = false;
  bool body_allowed_ = true;
  int status_ = 0;
};

}  // namespace

void ServeConn(int fd, const Handler& h, std::chrono::milliseconds headerTimeout) {
  FdStream s(fd, fd, true);
  beast::flat_buffer buf;
  for (bool first = true;; first = false) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(kMaxRequestBody);
    parser.header_limit(64 * 1024);
    beast::error_code ec;
    if (headerTimeout.count() > 0) {
      // An idle kept-alive connection waits without limit for its next
      // request; the header's time starts with the request's first byte.
      if (!first && buf.size() == 0) {
        pollfd p{fd, POLLIN, 0};
        while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
        }
      }
      s.SetReadDeadline(std::chrono::steady_clock::now() + headerTimeout);
      http::read_header(s, buf, parser, ec);
      s.SetReadDeadline(std::nullopt);
    }
    if (!ec) http::read(s, buf, parser, ec);
    if (ec) {
      if (ec != http::error::end_of_stream && ec != beast::errc::make_error_code(beast::errc::connection_reset) &&
          buf.size() > 0) {
        std::string bad = "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
                          "Connection: close\r\nContent-Length: 11\r\n\r\nbad request";
        (void)s.WriteAll(bad);
      }
      return;
    }
    auto& m = parser.get();
    Request r;
    r.method = std::string(m.method_string());
    r.target = std::string(m.target());
    std::string_view t = r.target;
    size_t q = t.find('?');
    r.raw_path = std::string(t.substr(0, q));
    if (q != std::string_view::npos) r.raw_query = std::string(t.substr(q + 1));
    base::Result<std::string> p = base::url::PathUnescape(r.raw_path);
    if (!p.ok() || r.raw_path.empty() || r.raw_path[0] != '/') {
      (void)s.WriteAll("HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 11\r\n\r\nbad request");
      return;
    }
    r.path = *p;
    for (const auto& f : m) r.header.Add(std::string(f.name_string()), std::string(f.value()));
    r.body = std::move(m.body());
    bool keep_alive = m.keep_alive();
    auto [ctx, cancel] = base::WithCancel(base::Context::Background());
    r.ctx = ctx;
    ConnWriter w(s, buf, r.method == "HEAD", keep_alive);
    h(w, r);
    cancel();
    if (w.hijacked()) return;
    w.Finish();
    if (!w.Reusable()) return;
  }
}

void writeJSON(ResponseWriter& w, int status, std::string_view json) {
  w.Header().Set("Content-Type", "application/json");
  w.WriteHeader(status);
  (void)w.Write(std::string(json) + "\n");
}

void writeError(ResponseWriter& w, int status, std::string_view message) {
  std::map<std::string, std::string> m{{"error", std::string(message)}};
  base::Result<std::string> j = base::json::Marshal(m);
  writeJSON(w, status, j.ok() ? *j : R"({"error":"internal error"})");
}

}  // namespace hook::hostproxy
