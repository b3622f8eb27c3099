// The app-scheme handler against a recording URL-scheme task: what reaches
// WebKit for each responder call, the 503 of a closed window, stops, the
// request as the serving code sees it, request bodies streamed through
// their bounded pipe, and the disposition record.
#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixinputstream.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "ruvo/internal/darwin/app.h"
#include "ruvo/internal/darwin/webview.h"
#include "testing/darwin/backend.h"
#include "testing/display/until.h"
#include "testing/platform/recording.h"

namespace ruvo::darwin {
namespace {

namespace rp = ruvo::platform;

// What the fake task was told, in order.
std::vector<std::string>& taskLog() {
  static std::vector<std::string> log;
  return log;
}
id currentRequest = nullptr;

id fakeRequest(id, SEL) { return currentRequest; }
void fakeResponse(id, SEL, id resp) {
  std::string line = "response " + std::to_string(sendInt(resp, "statusCode"));
  id fields = sendID(resp, "allHeaderFields");
  for (id k : arrayItems(sendID(fields, "allKeys")))
    line += " " + stringFromNS(k) + "=" + stringFromNS(sendID(fields, "objectForKey:", k));
  taskLog().push_back(line);
}
void fakeData(id, SEL, id data) {
  auto b = bytesFromNS(data);
  taskLog().push_back("data " + std::string(b->begin(), b->end()));
}
void fakeFinish(id, SEL) { taskLog().push_back("finish"); }
void fakeFail(id, SEL, id err) {
  taskLog().push_back("fail " + stringFromNS(sendID(err, "domain")) + " " + std::to_string(sendInt(err, "code")) +
                      " " + stringFromNS(sendID(err, "localizedDescription")));
}

// A handler that keeps the requests it gets.
class Serving final : public testkit::platform::QuietWindowHandler {
 public:
  std::vector<rp::SchemeRequest> requests;
  void SchemeRequest(const rp::SchemeRequest& r) override { requests.push_back(r); }
};

class SchemeTasks : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(b.Init(&app, {}));
    static std::once_flag once;
    std::call_once(once, [] {
      classDef("FakeSchemeTask", "NSObject", {},
               {method("request", fakeRequest), method("didReceiveResponse:", fakeResponse),
                method("didReceiveData:", fakeData), method("didFinish", fakeFinish),
                method("didFailWithError:", fakeFail)});
    });
    taskLog().clear();
    view = alloc("NSObject");
    w.h = &serving;
    b.byWebView[view] = &w;
    handler = alloc("RuvoSchemeHandler");
  }
  void TearDown() override {
    b.byWebView.erase(view);
    for (id t : tasks) release(t);
    tasks.clear();
    release(view);
    release(handler);
    release(currentRequest);
    currentRequest = nullptr;
  }
  // Starts a task for a request to url; the task object is returned.
  // A body stream is handed over as WebKit hands one over.
  id start(const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers = {},
           GInputStream* body = nullptr) {
    release(currentRequest);
    withPool([&] {
      currentRequest = retain(sendID(reinterpret_cast<id>(objcClass("NSURLRequest")), "requestWithURL:", nsURL(url)));
      for (auto& [k, v] : headers) send(currentRequest, "_addHeader:value:", nsString(k), nsString(v));
      if (body) send(currentRequest, "_setBodyStream:", static_cast<void*>(body));
    });
    id task = alloc("FakeSchemeTask");
    send(handler, "webView:startURLSchemeTask:", view, task);
    tasks.push_back(task);
    return task;
  }
  rp::SchemeResponder& last() { return *serving.requests.back().Responder; }

  testkit::platform::DispatchHandler app{[] {}};
  testkit::darwin::Backend b;
  Serving serving;
  window w;
  id view = nullptr, handler = nullptr;
  std::vector<id> tasks;
};

TEST_F(SchemeTasks, ResponderCallsReachWebKitOnceEach) {
  struct Case {
    const char* name;
    std::function<void(rp::SchemeResponder&)> calls;
    std::vector<std::string> want;
  } cases[] = {
      {"finish alone is an empty 200", [](auto& r) { r.Finish(); }, {"response 200", "finish"}},
      {"an empty write sends nothing",
       [](auto& r) { r.Write({}); },
       {}},
      {"a write without a head sends a 200 head first",
       [](auto& r) {
         r.Write({'a', 'b'});
         r.Write({'c'});
         r.Finish();
       },
       {"response 200", "data ab", "data c", "finish"}},
      {"the second head is lost",
       [](auto& r) {
         r.Respond(201, {{"X-Two", {"a", "b"}}});
         r.Respond(500, {});
         r.Finish();
         r.Finish();
       },
       {"response 201 X-Two=a, b", "finish"}},
      {"a failure sends no head",
       [](auto& r) {
         r.Fail(base::Error::New("no such page"));
         r.Finish();
       },
       {"fail ruvo -1 no such page"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    taskLog().clear();
    start("ruvo://localhost/a.html");
    ASSERT_FALSE(serving.requests.empty());
    c.calls(last());
    EXPECT_EQ(taskLog(), c.want);
  }
}

TEST_F(SchemeTasks, AClosedWindowGets503AndTheHandlerIsNotAsked) {
  w.closed = true;
  start("ruvo://localhost/index.html");
  EXPECT_TRUE(serving.requests.empty());
  EXPECT_EQ(taskLog(), (std::vector<std::string>{"response 503", "finish"}));
  taskLog().clear();
  w.closed = false;
  id unknown = alloc("NSObject");
  release(currentRequest);
  currentRequest = retain(sendID(reinterpret_cast<id>(objcClass("NSURLRequest")), "requestWithURL:",
                                 nsURL("ruvo://localhost/x")));
  id task = alloc("FakeSchemeTask");
  send(handler, "webView:startURLSchemeTask:", unknown, task);
  EXPECT_EQ(taskLog(), (std::vector<std::string>{"response 503", "finish"}));
  release(task);
  release(unknown);
}

TEST_F(SchemeTasks, AStoppedTaskCancelsItsContextAndIgnoresLaterCalls) {
  id task = start("ruvo://localhost/slow");
  ASSERT_EQ(serving.requests.size(), 1u);
  rp::SchemeRequest r = serving.requests[0];
  EXPECT_FALSE(r.Context.Done());
  send(handler, "webView:stopURLSchemeTask:", view, task);
  EXPECT_TRUE(r.Context.Done());
  r.Responder->Respond(200, {});
  r.Responder->Write({'x'});
  r.Responder->Finish();
  r.Responder->Fail(base::Error::New("late"));
  EXPECT_TRUE(taskLog().empty());
  // A stop after the end finds nothing.
  id done = start("ruvo://localhost/done");
  last().Finish();
  taskLog().clear();
  send(handler, "webView:stopURLSchemeTask:", view, done);
  EXPECT_FALSE(serving.requests.back().Context.Done());
}

TEST_F(SchemeTasks, RequestAsTheServingCodeSeesIt) {
  start("ruvo://localhost/api?q=1", {{"content-type", "text/plain"}, {"X-MULTI-part", "a"}});
  ASSERT_EQ(serving.requests.size(), 1u);
  const rp::SchemeRequest& r = serving.requests[0];
  EXPECT_EQ(r.Method, "GET");
  EXPECT_EQ(r.URL, "ruvo://localhost/api?q=1");
  EXPECT_EQ(r.Header.at("Content-Type"), std::vector<std::string>{"text/plain"});
  EXPECT_EQ(r.Header.at("X-Multi-Part"), std::vector<std::string>{"a"});
  // Neither body data nor a stream: no body at all.
  EXPECT_EQ(r.Body, nullptr);
}

TEST_F(SchemeTasks, DispositionsAreRecordedAndTheRecordIsBounded) {
  schemeDispositions().clear();
  start("ruvo://localhost/file.zip");
  last().Respond(200, {{"Content-Disposition", {"attachment; filename=f.zip"}}});
  EXPECT_EQ(schemeDispositions()["ruvo://localhost/file.zip"], "attachment; filename=f.zip");
  for (int i = 0; i < 64; i++) {
    start("ruvo://localhost/p" + std::to_string(i));
    last().Finish();
  }
  EXPECT_EQ(schemeDispositions().size(), 65u);
  EXPECT_EQ(schemeDispositions()["ruvo://localhost/p0"], "");
  start("ruvo://localhost/next");
  last().Finish();
  EXPECT_EQ(schemeDispositions().size(), 1u);
  EXPECT_TRUE(schemeDispositions().count("ruvo://localhost/next"));
}

// The byte at offset i of a test body.
uint8_t bodyByte(size_t i) { return static_cast<uint8_t>((i * 7 + i / 65536) & 255); }
std::string bodyBytes(size_t n) {
  std::string out(n, '\0');
  for (size_t i = 0; i < n; i++) out[i] = static_cast<char>(bodyByte(i));
  return out;
}

// A body read to its end on a thread of its own, as the serving code reads.
struct Drain {
  std::atomic<bool> done{false};
  std::string got;
  base::Error err;
  std::thread t;
  explicit Drain(std::shared_ptr<rp::Body> body) {
    t = std::thread([this, body] {
      for (;;) {
        auto r = body->Read(100000);
        if (!r.ok()) err = r.error();
        if (!r.ok() || r->empty()) break;
        got.append(r->begin(), r->end());
      }
      done = true;
    });
  }
  // Waits while the main context turns; a reader still waiting then is let go.
  bool finish(rp::Body& body) {
    bool ok = testkit::display::Until([&] { return done.load(); }, 60000);
    if (!ok) body.Close();
    t.join();
    return ok;
  }
};

// Bodies of every size arrive intact; past the limit the reader fails after
// the bytes up to it.
TEST_F(SchemeTasks, StreamedBodiesArriveIntactUpToTheLimit) {
  const size_t sizes[] = {0, 1000, 1u << 20, kMaxSchemeBody, kMaxSchemeBody + 1, 17u << 20};
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    std::string data = bodyBytes(size);
    GBytes* bytes = g_bytes_new(data.data(), data.size());
    GInputStream* in = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    start("ruvo://localhost/up", {}, in);
    g_object_unref(in);
    ASSERT_TRUE(serving.requests.back().Body);
    auto body = serving.requests.back().Body;
    Drain d(body);
    ASSERT_TRUE(d.finish(*body));
    size_t want = std::min(size, kMaxSchemeBody);
    ASSERT_EQ(d.got.size(), want);
    EXPECT_TRUE(d.got == data.substr(0, want));
    if (size > kMaxSchemeBody) {
      EXPECT_EQ(d.err.Message(), "ruvo: request body larger than 16 MiB");
    } else {
      EXPECT_FALSE(d.err) << d.err.Message();
    }
    last().Finish();
  }
}

// A body that comes slowly never holds up the main thread, and a body
// nobody reads is read no further than the pipe holds; once read, all of
// it arrives in order.
TEST_F(SchemeTasks, ABodyIsReadAheadOnlyAsFarAsThePipeHolds) {
  constexpr size_t kTotal = 8u << 20, kPiece = 65536;
  int fd[2];
  ASSERT_EQ(pipe(fd), 0);
  std::atomic<size_t> written{0};
  std::atomic<bool> turned{false}, sawTurn{false};
  std::thread writer([&] {
    std::string all = bodyBytes(kTotal);
    for (size_t off = 0; off < kTotal; off += kPiece) {
      if (off == 4 * kPiece) {
        // The main thread must be free while the body is incomplete.
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!turned && std::chrono::steady_clock::now() < end)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        sawTurn = turned.load();
      }
      for (size_t k = 0; k < kPiece;) {
        ssize_t n = write(fd[1], all.data() + off + k, kPiece - k);
        if (n <= 0) return;
        k += static_cast<size_t>(n);
      }
      written += kPiece;
    }
    close(fd[1]);
  });
  GInputStream* in = g_unix_input_stream_new(fd[0], TRUE);
  start("ruvo://localhost/up", {}, in);
  g_object_unref(in);
  b.post([&] { turned = true; });
  EXPECT_TRUE(testkit::display::Until([&] { return written.load() >= (1u << 20); }, 60000)) << written.load();
  EXPECT_TRUE(sawTurn.load()) << "the main thread waited on the body";
  // Nobody reads: the stream is not drained further.
  testkit::display::Settle(300);
  EXPECT_LT(written.load(), 2u << 20);
  auto body = serving.requests.back().Body;
  ASSERT_TRUE(body);
  Drain d(body);
  EXPECT_TRUE(d.finish(*body));
  writer.join();
  ASSERT_EQ(d.got.size(), kTotal);
  EXPECT_TRUE(d.got == bodyBytes(kTotal));
  EXPECT_FALSE(d.err);
  last().Finish();
}

// A reader waiting on a body hears when WebKit stops the task, and a body
// stream that fails fails the reader instead of ending the body early.
TEST_F(SchemeTasks, AStoppedTaskOrFailingStreamFailsTheReader) {
  int fd[2];
  ASSERT_EQ(pipe(fd), 0);
  GInputStream* in = g_unix_input_stream_new(fd[0], TRUE);
  id task = start("ruvo://localhost/up", {}, in);
  g_object_unref(in);
  auto body = serving.requests.back().Body;
  ASSERT_TRUE(body);
  Drain d(body);
  send(handler, "webView:stopURLSchemeTask:", view, task);
  EXPECT_TRUE(d.finish(*body));
  EXPECT_EQ(d.err.Message(), "ruvo: the request ended before its body was read");
  close(fd[1]);

  int dir = open("/", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  GInputStream* failing = g_unix_input_stream_new(dir, TRUE);
  start("ruvo://localhost/up", {}, failing);
  g_object_unref(failing);
  auto body2 = serving.requests.back().Body;
  ASSERT_TRUE(body2);
  Drain d2(body2);
  EXPECT_TRUE(d2.finish(*body2));
  EXPECT_TRUE(d2.got.empty());
  EXPECT_EQ(d2.err.Message().rfind("ruvo: reading the request body: ", 0), 0u) << d2.err.Message();
  last().Finish();
}

TEST(CertificateReport, URLNamesThePortUnlessDefaultAndBracketsIPv6) {
  struct Case {
    std::string host;
    int64_t port;
    std::string want;
  } cases[] = {
      {"example.com", 443, "https://example.com"},
      {"example.com", 0, "https://example.com"},
      {"example.com", 8443, "https://example.com:8443"},
      {"::1", 443, "https://[::1]"},
      {"fe80::2", 8443, "https://[fe80::2]:8443"},
  };
  for (const Case& c : cases) EXPECT_EQ(certificateURL(c.host, c.port), c.want) << c.host << " " << c.port;
}

}  // namespace
}  // namespace ruvo::darwin
