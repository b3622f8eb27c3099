// Streamed replies: the body reaches the handler as it arrives, over TCP and
// over the in-process bridge connection, and every way a body can end shows.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/stat.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <algorithm>
#include <thread>

#include "internal/gateway/actions.h"
#include "internal/gateway/client.h"
#include "internal/gateway/download.h"
#include "internal/gateway/http.h"
#include "ruvo/netproxy/http.h"
#include "testing/daemon/daemon.h"
#include "testing/temp_dir.h"

namespace nadro::gateway {
namespace {

using DReply = testkit::daemon::Reply;
using std::chrono::seconds;

HttpRequest Get(std::string url) {
  HttpRequest r;
  r.url = std::move(url);
  return r;
}

// A body of n bytes that differ along its length.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return s;
}

struct Streamed {
  int status = 0;
  std::string body;
  size_t pieces = 0;
  base::Error err;
};

Streamed Collect(HttpClient& c, const base::Context& ctx, const HttpRequest& req) {
  Streamed s;
  s.err = StreamTo(
      c, ctx, req,
      [&](const HttpResponse& h) {
        s.status = h.status;
        return base::Error();
      },
      [&](std::string_view data) {
        s.body.append(data);
        s.pieces++;
        return base::Error();
      });
  return s;
}

TEST(Stream, BodyEndingsOverTCP) {
  testkit::daemon::Daemon d;
  const std::string body = Pattern(3 << 20);
  DReply whole = DReply::Text(200, body, "application/octet-stream");
  DReply closed = whole;
  closed.close_delimited = true;
  DReply cut = whole;
  cut.cut_after = 1 << 20;
  DReply reset = whole;
  reset.cut_after = 100000;
  reset.reset = true;
  DReply empty = DReply::Text(204, "");
  struct Case {
    const char* name;
    DReply reply;
    std::string want_body;  // what arrives before the end, or all of it
    std::string want_err;   // "" for a clean end
  } cases[] = {
      {"content-length", whole, body, ""},
      {"close-delimited", closed, body, ""},
      {"cut", cut, body.substr(0, 1 << 20), "unexpected EOF"},
      {"reset", reset, "", "reset"},
      {"no-body", empty, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    d.Script(std::string("/") + c.name, c.reply);
    Streamed s = Collect(*DefaultHTTPClient(), base::Context::Background(),
                         Get("http://" + d.addr() + "/" + c.name));
    if (!c.reply.reset) {  // a reset may come before the head
      EXPECT_EQ(s.status, c.reply.status);
    }
    if (c.want_err.empty()) {
      EXPECT_FALSE(s.err) << s.err.Message();
      EXPECT_TRUE(s.body == c.want_body) << s.body.size() << " of " << c.want_body.size();
    } else {
      ASSERT_TRUE(s.err);
      EXPECT_NE(s.err.Message().find(c.want_err), std::string::npos) << s.err.Message();
      // Everything that arrived before the end was handed on, byte for byte.
      EXPECT_TRUE(s.body == body.substr(0, s.body.size()));
      if (!c.want_body.empty()) {
        EXPECT_EQ(s.body.size(), c.want_body.size());
      }
    }
  }
}

TEST(Stream, RequestFailuresAreWrappedAndSkipTheHandler) {
  testkit::daemon::Daemon d;
  d.Script("/drop", DReply::Drop());
  const std::string url = "http://" + d.addr() + "/drop";
  bool called = false;
  base::Error e = DefaultHTTPClient()->Stream(base::Context::Background(), Get(url),
                                               [&](const HttpResponse&, const ByteReader&) {
                                                 called = true;
                                                 return base::Error();
                                               });
  ASSERT_TRUE(e);
  EXPECT_FALSE(called);
  EXPECT_EQ(e.Message().rfind("Get \"" + url + "\": ", 0), 0u) << e.Message();
}

TEST(Stream, ASinkThatRefusesStopsTheTransfer) {
  testkit::daemon::Daemon d;
  const std::string body = Pattern(16 << 20);
  d.Script("/big", DReply::Text(200, body, "application/octet-stream"));
  const base::Error refusal = base::Error::New("disk full");
  size_t got = 0, calls = 0;
  base::Error e = StreamTo(
      *DefaultHTTPClient(), base::Context::Background(), Get("http://" + d.addr() + "/big"), nullptr,
      [&](std::string_view data) {
        got += data.size();
        return ++calls == 2 ? refusal : base::Error();
      });
  EXPECT_EQ(e.Message(), "disk full");
  EXPECT_EQ(calls, 2u);
  EXPECT_LT(got, body.size());

  // The head handler refusing stops before any of the body.
  calls = 0;
  e = StreamTo(
      *DefaultHTTPClient(), base::Context::Background(), Get("http://" + d.addr() + "/big"),
      [&](const HttpResponse& h) { return h.status == 200 ? refusal : base::Error(); },
      [&](std::string_view) {
        calls++;
        return base::Error();
      });
  EXPECT_EQ(e.Message(), "disk full");
  EXPECT_EQ(calls, 0u);
}

// A raw HTTP peer behind the in-process bridge dialer: the test writes the
// reply's bytes itself, step by step.
class BridgePeer : public ::testing::Test {
 protected:
  void SetUp() override {
    UseInProcess([this](const base::Context&) -> base::Result<int> {
      int sv[2];
      if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return base::Errorf("socketpair failed");
      std::lock_guard lk(mu_);
      peer_ = sv[1];
      cv_.notify_all();
      return sv[0];
    });
  }
  void TearDown() override {
    UseInProcess(nullptr);
    setGatewayAddr("");
    if (peer_ >= 0) ::close(peer_);
  }
  std::string url() const { return "http://" + std::string(kInProcessAddr) + "/stream"; }

  // Waits for the dial, then reads the request head.
  std::string ReadRequest() {
    {
      std::unique_lock lk(mu_);
      if (!cv_.wait_for(lk, seconds(30), [&] { return peer_ >= 0; })) return "";
    }
    std::string head;
    char c;
    while (head.find("\r\n\r\n") == std::string::npos && ::read(peer_, &c, 1) == 1) head += c;
    return head;
  }
  void Write(std::string_view s) { ASSERT_EQ(::write(peer_, s.data(), s.size()), static_cast<ssize_t>(s.size())); }
  void Close() {
    ::close(peer_);
    peer_ = -1;
  }

  std::mutex mu_;
  std::condition_variable cv_;
  int peer_ = -1;
};

TEST_F(BridgePeer, ChunksArriveBeforeTheReplyEnds) {
  std::mutex mu;
  std::condition_variable cv;
  std::string got;
  base::Error result;
  bool done = false;
  std::thread client([&] {
    base::Error e = StreamTo(*DefaultHTTPClient(), base::Context::Background(), Get(url()), nullptr,
                             [&](std::string_view data) {
                               std::lock_guard lk(mu);
                               got.append(data);
                               cv.notify_all();
                               return base::Error();
                             });
    std::lock_guard lk(mu);
    result = e;
    done = true;
    cv.notify_all();
  });
  const std::string req = ReadRequest();
  EXPECT_EQ(req.rfind("GET /stream HTTP/1.1\r\n", 0), 0u) << req;
  auto waitFor = [&](const std::function<bool()>& cond) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, seconds(30), cond);
  };
  Write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nfirst\r\n");
  // The first chunk is handed on while the reply is still open.
  EXPECT_TRUE(waitFor([&] { return got == "first"; }));
  Write("7;ext=1\r\n, then \r\n");
  EXPECT_TRUE(waitFor([&] { return got == "first, then "; }));
  Write("4\r\nlast\r\n0\r\n\r\n");
  EXPECT_TRUE(waitFor([&] { return done; }));
  client.join();
  EXPECT_EQ(got, "first, then last");
  EXPECT_FALSE(result) << result.Message();
}

TEST_F(BridgePeer, EndingsOfChunkedAndCloseDelimitedReplies) {
  struct Case {
    const char* name;
    std::string reply;  // written whole, then the connection closes
    std::string want_body;
    std::string want_err;
  } cases[] = {
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", "abc", ""},
      {"chunked cut", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n6\r\nabc", "abc", "unexpected EOF"},
      {"chunk without end", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n", "abc",
       "unexpected EOF"},
      {"close-delimited", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nall of it", "all of it", ""},
      {"short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabcd", "abcd", "unexpected EOF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::thread peer([&] {
      ReadRequest();
      Write(c.reply);
      Close();
    });
    Streamed s = Collect(*DefaultHTTPClient(), base::Context::Background(), Get(url()));
    peer.join();
    EXPECT_EQ(s.status, 200);
    EXPECT_EQ(s.body, c.want_body);
    if (c.want_err.empty()) EXPECT_FALSE(s.err) << s.err.Message();
    else EXPECT_EQ(s.err.Message(), c.want_err);
  }
}

TEST_F(BridgePeer, TheContextEndsAStalledBody) {
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  std::thread peer([&] {
    ReadRequest();
    Write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nab");
  });
  base::Error e = StreamTo(*DefaultHTTPClient(), ctx, Get(url()), nullptr, [&](std::string_view data) {
    EXPECT_EQ(data, "ab");
    cancel();  // the peer sends nothing more: only the context ends the read
    return base::Error();
  });
  peer.join();
  EXPECT_EQ(e.Message(), base::Canceled.Message());
}

std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// The names in a folder.
std::vector<std::string> Names(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Download, OnlyAWholeBodyReplacesTheTarget) {
  testkit::daemon::Daemon d;
  testkit::TempDir dir;
  const std::filesystem::path dest = dir.Path("out.bin");
  const std::string body = Pattern(1 << 20);
  DReply whole = DReply::Text(200, body, "application/octet-stream");
  DReply cut = whole;
  cut.cut_after = 5000;
  DReply reset = whole;
  reset.cut_after = 5000;
  reset.reset = true;
  struct Case {
    const char* name;
    DReply reply;
    int status;  // of the ActionError, 0 for none
    bool ok;
  } cases[] = {
      {"cut", cut, 0, false},
      {"reset", reset, 0, false},
      {"missing", DReply::Error(404, "gone"), 404, false},
      {"whole", whole, 0, true},
  };
  const mode_t old_mask = ::umask(022);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::ofstream f(dest, std::ios::binary | std::ios::trunc);
      f << "old";
    }
    ::chmod(dest.c_str(), 0600);
    d.Script(std::string("/") + c.name, c.reply);
    base::Error e = DownloadToFile(*DefaultHTTPClient(), base::Context::Background(),
                                   "http://" + d.addr() + "/" + c.name, dest.string());
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"out.bin"});
    if (c.ok) {
      EXPECT_FALSE(e) << e.Message();
      EXPECT_TRUE(ReadAll(dest) == body);
      struct stat st;
      ASSERT_EQ(::stat(dest.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0644u);
      continue;
    }
    ASSERT_TRUE(e);
    EXPECT_EQ(ReadAll(dest), "old");
    const ActionError* ae = base::As<ActionError>(e);
    if (c.status) {
      ASSERT_NE(ae, nullptr) << e.Message();
      EXPECT_EQ(ae->Status, c.status);
      EXPECT_EQ(ae->Key, "errors.filesFailedStatus");
      EXPECT_EQ(ae->Params.at("status"), std::to_string(c.status));
    } else {
      EXPECT_EQ(ae, nullptr) << e.Message();
    }
  }
  ::umask(old_mask);
}

// The size of the partial download beside dest, -1 while there is none.
int64_t PartSize(const std::filesystem::path& dir) {
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().extension() == ".part") return static_cast<int64_t>(e.file_size());
  return -1;
}

bool WaitForPart(const std::filesystem::path& dir, int64_t size) {
  const auto end = std::chrono::steady_clock::now() + seconds(30);
  while (PartSize(dir) != size)
    if (std::chrono::steady_clock::now() > end) return false;
    else std::this_thread::yield();
  return true;
}

TEST_F(BridgePeer, DownloadsFailOnlyWhenTheHeadOrTheBodyStalls) {
  testkit::TempDir dir;
  const std::string dest = dir.Path("out.bin").string();
  base::FakeClock clock;
  struct Case {
    const char* name;
    std::string head;  // written once the request is in
    int steps;         // then one byte each 59 s
    bool ends;         // the body completes after the steps
  } cases[] = {
      {"no head", "", 0, false},
      {"stalled body", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n", 2, false},
      {"slow body", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n", 4, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Error e;
    std::thread client([&] {
      e = DownloadToFile(*DefaultHTTPClient(), base::Context::Background(), url(), dest, clock);
    });
    ReadRequest();
    ASSERT_TRUE(clock.WaitForTimers(1));
    if (!c.head.empty()) {
      Write(c.head);
      ASSERT_TRUE(WaitForPart(dir.path(), 0));
    }
    for (int i = 0; i < c.steps; i++) {
      clock.Advance(seconds(59));
      Write("x");
      if (!c.ends || i + 1 < c.steps) {
        ASSERT_TRUE(WaitForPart(dir.path(), i + 1));
      }
    }
    if (!c.ends) clock.Advance(seconds(60));
    client.join();
    Close();
    if (c.ends) {
      EXPECT_FALSE(e) << e.Message();
      EXPECT_EQ(ReadAll(dest), "xxxx");
      std::filesystem::remove(dest);
    } else {
      EXPECT_EQ(e.Message(), c.head.empty() ? "no reply within 60 s" : "no data for 60 s");
      EXPECT_TRUE(Names(dir.path()).empty());
    }
  }
}

// A client that cannot stream gets its whole body handed on by the default.
class Buffered final : public HttpClient {
 public:
  base::Result<HttpResponse> Do(const base::Context&, const HttpRequest&, uint64_t max_body) override {
    HttpResponse r;
    r.status = 200;
    r.body = body.substr(0, max_body);
    return r;
  }
  std::string body;
};

TEST(Stream, ClientsThatCannotStreamHandOnTheHeldBody) {
  Buffered b;
  b.body = Pattern(200000);
  Streamed s = Collect(b, base::Context::Background(), Get("http://x/"));
  EXPECT_FALSE(s.err);
  EXPECT_TRUE(s.body == b.body);
  b.body.resize(kMaxHeldStreamBody + 1);
  s = Collect(b, base::Context::Background(), Get("http://x/"));
  EXPECT_EQ(s.err.Message(), "http: reply body over 67108864 bytes");
  EXPECT_TRUE(s.body.empty());
}

}  // namespace
}  // namespace nadro::gateway
