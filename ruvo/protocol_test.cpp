// The protocol module against the recording back end: what a scheme request
// answers (status, sniffed type, cross-origin headers, size limits, crashes),
// how a large body streams, page URLs and saved session bytes.
#include "ruvo/protocol.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "ruvo/session.h"
#include "ruvo/window_internal.h"
#include "ruvo/window_test_fixture.h"
#include "testing/scoped_env.h"

namespace ruvo {
namespace {

using namespace std::chrono_literals;

// Records what the window answers WebKit; every call comes on the main thread.
struct Recorder final : platform::SchemeResponder {
  std::mutex mu;
  std::condition_variable cv;
  int64_t status = -1;
  platform::Header header;
  std::vector<size_t> chunks;
  std::string body;
  bool finished = false, mainThread = true;
  std::function<void()> onWrite;

  void Fail(base::Error) override {}
  void Finish() override {
    std::lock_guard lock(mu);
    mainThread = mainThread && loop().isMainThread();
    finished = true;
    cv.notify_all();
  }
  void Respond(int64_t s, const platform::Header& h) override {
    std::lock_guard lock(mu);
    mainThread = mainThread && loop().isMainThread();
    status = s;
    header = h;
  }
  void Write(const platform::Bytes& b) override {
    {
      std::lock_guard lock(mu);
      mainThread = mainThread && loop().isMainThread();
      chunks.push_back(b.size());
      body.append(b.begin(), b.end());
    }
    if (onWrite) onWrite();
  }
  bool wait() {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 30s, [&] { return finished; });
  }
  std::string get(const std::string& k) {
    auto it = header.find(k);
    return it == header.end() || it->second.empty() ? "" : it->second.front();
  }
};

class bytesBody final : public platform::Body {
 public:
  explicit bytesBody(std::string b) : b_(std::move(b)) {}
  base::Result<platform::Bytes> Read(size_t n) override {
    size_t k = std::min(n, b_.size() - off_);
    platform::Bytes out(b_.begin() + static_cast<ptrdiff_t>(off_), b_.begin() + static_cast<ptrdiff_t>(off_ + k));
    off_ += k;
    return out;
  }
  void Close() override {}

 private:
  std::string b_;
  size_t off_ = 0;
};

class ProtocolTest : public WindowFixture {
 protected:
  // Closing the last window of a case does not quit.
  ProtocolTest() { app->OnWindowAllClosed([] {}); }
  ~ProtocolTest() override { Protocol().Remove("ruvo"); }

  // Serves one request through a hidden page window's handler.
  std::shared_ptr<Recorder> request(const std::string& method, const std::string& url,
                                    platform::Header header = {}, std::shared_ptr<platform::Body> body = nullptr,
                                    std::vector<std::string> trusted = {}, std::function<void()> onWrite = nullptr) {
    WindowOptions o;
    o.Hidden = true;
    o.Page.TrustedOrigins = std::move(trusted);
    WindowPtr w = NewWindow(o);
    platform::WindowHandler* h = nullptr;
    loop.onMain([&] { h = rec(be.windows.size() - 1).handler; });
    auto r = std::make_shared<Recorder>();
    r->onWrite = std::move(onWrite);
    platform::SchemeRequest req;
    req.Context = base::Context::Background();
    req.Method = method;
    req.URL = url;
    req.Header = std::move(header);
    req.Body = std::move(body);
    req.Responder = r;
    loop.onMain([&] { h->SchemeRequest(req); });
    EXPECT_TRUE(r->wait()) << url << " never finished";
    w->Destroy();
    return r;
  }
};

TEST_F(ProtocolTest, Answers) {
  struct Case {
    const char* name;
    HTTPHandler handler;  // for "ruvo"; none: the front end
    const char* method;
    const char* url;
    platform::Header header;
    std::vector<std::string> trusted;
    int64_t status;
    const char* contentType;  // "" none
    const char* allowOrigin;  // "" none
    const char* body = "";
  };
  bool ran = false;
  auto writes = [](std::string b) {
    return [b](ResponseWriter& w, HTTPRequest&) { w.Write(b); };
  };
  auto marks = [&ran](ResponseWriter&, HTTPRequest&) { ran = true; };
  const Case cases[] = {
      {"nothing written", [](ResponseWriter&, HTTPRequest&) {}, "GET", "ruvo://localhost/", {}, {}, 200,
       "text/plain; charset=utf-8", ""},
      {"html sniffed", writes("  <html><p>hi"), "GET", "ruvo://localhost/a", {}, {}, 200,
       "text/html; charset=utf-8", "", "  <html><p>hi"},
      {"png sniffed", writes("\x89PNG\r\n\x1a\n...."), "GET", "ruvo://localhost/a", {}, {}, 200, "image/png", "",
       "\x89PNG\r\n\x1a\n...."},
      {"204 unsniffed",
       [](ResponseWriter& w, HTTPRequest&) { w.WriteHeader(204); }, "GET", "ruvo://localhost/", {}, {}, 204, "",
       ""},
      {"own type kept",
       [](ResponseWriter& w, HTTPRequest&) {
         w.Header()["Content-Type"] = {"application/json"};
         w.Write("<html>");
       },
       "GET", "ruvo://localhost/", {}, {}, 200, "application/json", "", "<html>"},
      {"crash before the head", [](ResponseWriter&, HTTPRequest&) { throw std::runtime_error("boom"); }, "GET",
       "ruvo://localhost/", {}, {}, 500, "text/plain; charset=utf-8", ""},
      {"crash after the head",
       [](ResponseWriter& w, HTTPRequest&) {
         w.WriteHeader(202);
         throw std::runtime_error("boom");
       },
       "GET", "ruvo://localhost/", {}, {}, 202, "text/plain; charset=utf-8", ""},
      {"no frontend", nullptr, "GET", "ruvo://localhost/", {}, {}, 404, "text/html; charset=utf-8", ""},
      {"trusted preflight", marks, "OPTIONS", "ruvo://localhost/api",
       {{"Origin", {"https://app.test"}},
        {"Access-Control-Request-Method", {"PUT"}},
        {"Access-Control-Request-Headers", {"x-a"}}},
       {"https://app.test"}, 204, "", "https://app.test"},
      {"untrusted preflight reaches the handler", marks, "OPTIONS", "ruvo://localhost/api",
       {{"Origin", {"https://evil.test"}}, {"Access-Control-Request-Method", {"PUT"}}}, {"https://app.test"}, 200,
       "text/plain; charset=utf-8", ""},
      {"origin null", marks, "GET", "ruvo://localhost/api", {{"Origin", {"null"}}}, {"*"}, 200,
       "text/plain; charset=utf-8", ""},
      {"file origin under *", marks, "GET", "ruvo://localhost/api", {{"Origin", {"file://"}}}, {"*"}, 200,
       "text/plain; charset=utf-8", ""},
      {"trusted simple request", marks, "GET", "ruvo://localhost/api", {{"Origin", {"ruvo://localhost"}}}, {}, 200,
       "text/plain; charset=utf-8", "ruvo://localhost"},
      {"body too large", marks, "POST", "ruvo://localhost/up", {{"Content-Length", {"17825792"}}}, {}, 413,
       "text/plain; charset=utf-8", ""},
      {"unknown scheme", nullptr, "GET", "other://localhost/", {}, {}, 404, "text/plain; charset=utf-8", ""},
  };
  runOff([&] {
    for (const Case& c : cases) {
      ran = false;
      if (c.handler) {
        Protocol().Handle("ruvo", c.handler);
      } else {
        Protocol().Remove("ruvo");
      }
      auto r = request(c.method, c.url, c.header, nullptr, c.trusted);
      SCOPED_TRACE(c.name);
      EXPECT_EQ(r->status, c.status);
      EXPECT_EQ(r->get("Content-Type"), c.contentType);
      EXPECT_EQ(r->get("Access-Control-Allow-Origin"), c.allowOrigin);
      EXPECT_TRUE(r->mainThread);
      if (std::string_view(c.name) == "no frontend") {
        EXPECT_EQ(r->body, noFrontendPage());
        EXPECT_EQ(r->body.size(), 366u);
        EXPECT_NE(r->body.find("<title>No frontend</title>"), std::string::npos);
      } else {
        EXPECT_EQ(r->body, c.body);
      }
      if (std::string_view(c.name) == "trusted preflight") {
        EXPECT_FALSE(ran) << "a preflight reached the handler";
        EXPECT_EQ(r->get("Access-Control-Allow-Methods"), "PUT");
        EXPECT_EQ(r->get("Access-Control-Allow-Headers"), "x-a");
        EXPECT_EQ(r->get("Access-Control-Max-Age"), "600");
        EXPECT_EQ(r->get("Access-Control-Expose-Headers"), "*");
      }
      if (std::string_view(c.name) == "body too large") { EXPECT_FALSE(ran); }
    }
  });
}

// A large answer streams in 256 KiB chunks with at most four waiting on the
// main thread; a posted body arrives whole.
TEST_F(ProtocolTest, LargeBodiesStreamAndArriveIntact) {
  constexpr size_t kSize = 10u << 20;
  std::string big(kSize, '\0');
  for (size_t i = 0; i < kSize; ++i) big[i] = static_cast<char>((i * 7919u) >> 5);
  std::mutex mu;
  size_t handed = 0, arrived = 0, worst = 0;
  std::string posted;
  Protocol().Handle("ruvo", [&](ResponseWriter& w, HTTPRequest& r) {
    if (r.Method == "POST") {
      for (;;) {
        auto b = r.Body->Read(65536);
        if (!b.ok() || b->empty()) break;
        posted.append(b->begin(), b->end());
      }
      return;
    }
    for (size_t at = 0; at < kSize; at += 100000) {
      w.Write(std::string_view(big).substr(at, 100000));
      std::lock_guard lock(mu);
      handed = std::min(at + 100000, kSize) / kSchemeChunk;
      worst = std::max(worst, handed - std::min(handed, arrived));
    }
  });
  std::shared_ptr<Recorder> got;
  runOff([&] {
    got = request("GET", "ruvo://localhost/big", {}, nullptr, {}, [&] {
      std::lock_guard lock(mu);
      ++arrived;
    });
    std::string up(1u << 20, 'u');
    for (size_t i = 0; i < up.size(); i += 3) up[i] = static_cast<char>(i);
    request("POST", "ruvo://localhost/up", {{"Content-Length", {std::to_string(up.size())}}},
            std::make_shared<bytesBody>(up));
    EXPECT_EQ(posted, up);
  });
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 200);
  EXPECT_TRUE(got->body == big) << got->body.size();
  ASSERT_EQ(got->chunks.size(), 40u);
  for (size_t n : got->chunks) EXPECT_EQ(n, kSchemeChunk);
  EXPECT_LE(worst, static_cast<size_t>(kSchemeChunksInFlight));
}

TEST(ProtocolURLs, Resolve) {
  struct Case {
    const char* in;
    const char* dev;
    const char* want;
  };
  const Case cases[] = {
      {"index.html", nullptr, "ruvo://localhost/index.html"},
      {"/settings?tab=2", nullptr, "ruvo://localhost/settings?tab=2"},
      {"https://example.com/a", nullptr, "https://example.com/a"},
      {"page.html", "http://localhost:5173/", "http://localhost:5173/page.html"},
  };
  testkit::ScopedEnv env("RUVO_ENV", nullptr);
  std::string marker = buildSettings().Marker;
  buildSettings().Marker = "";
  for (const Case& c : cases) {
    testkit::ScopedEnv dev("RUVO_DEV_URL", c.dev);
    auto r = resolveURL(c.in);
    ASSERT_TRUE(r.ok()) << c.in;
    EXPECT_EQ(*r, c.want) << c.in;
  }
  // A production build never resolves against the development server.
  buildSettings().Marker = "1";
  testkit::ScopedEnv dev("RUVO_DEV_URL", "http://localhost:5173/");
  EXPECT_EQ(*resolveURL("page.html"), "ruvo://localhost/page.html");
  EXPECT_FALSE(isDevOrigin("http://localhost:5173"));
  buildSettings().Marker = marker;
}

TEST(SessionState, Bytes) {
  std::vector<uint8_t> native = {1, 0, 2};
  auto b = encodeSessionState("darwin", "ruvo://localhost/x", native);
  EXPECT_EQ(b.size(), 21u + std::string_view("ruvo://localhost/x").size() + native.size());
  auto d = decodeSessionState(b);
  EXPECT_TRUE(d.ok);
  EXPECT_EQ(d.platform, "darwin");
  EXPECT_EQ(d.url, "ruvo://localhost/x");
  EXPECT_EQ(d.native, native);
  struct Case {
    std::string bytes;
    bool ok;
    const char* url;
  };
  const Case cases[] = {
      {std::string("ruvo-session\x01win32\0https://a.test/\0", 35), true, "https://a.test/"},
      {std::string("ruvo-session\x01" "darwin\0u\0", 22), true, "u"},
      {std::string("ruvo-session\x02" "darwin\0u\0", 22), false, ""},
      {std::string("ruvo-session\x01" "darwin\0u", 21), false, ""},
      {std::string("ruvo-session\x01" "darwin", 19), false, ""},
      {"ruvo-sessio", false, ""},
  };
  for (const Case& c : cases) {
    auto got = decodeSessionState(std::vector<uint8_t>(c.bytes.begin(), c.bytes.end()));
    EXPECT_EQ(got.ok, c.ok) << c.bytes;
    if (c.ok) { EXPECT_EQ(got.url, c.url); }
  }
}

TEST(Sniffing, Types) {
  const std::pair<std::string, const char*> cases[] = {
      {"", "text/plain; charset=utf-8"},
      {"<!DOCTYPE html><p>", "text/html; charset=utf-8"},
      {"\n\t<?xml version='1.0'?>", "text/xml; charset=utf-8"},
      {"<htmlx>", "text/plain; charset=utf-8"},
      {"%PDF-1.7", "application/pdf"},
      {"GIF89a..", "image/gif"},
      {"\xFF\xD8\xFF\xE0", "image/jpeg"},
      {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "image/webp"},
      {std::string("\0asm\x01\0\0\0", 8), "application/wasm"},
      {std::string("ab\x01", 3), "application/octet-stream"},
      {"plain words", "text/plain; charset=utf-8"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(DetectContentType(in), want) << in;
}

}  // namespace
}  // namespace ruvo
