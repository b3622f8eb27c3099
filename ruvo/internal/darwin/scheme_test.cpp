// The app-scheme handler against a recording URL-scheme task: what reaches
// WebKit for each responder call, the 503 of a closed window, stops, the
// request as the serving code sees it and the disposition record.
#include <gtest/gtest.h>

#include "ruvo/internal/darwin/app.h"
#include "ruvo/internal/darwin/webview.h"
#include "testing/darwin/backend.h"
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
    release(view);
    release(handler);
    release(currentRequest);
    currentRequest = nullptr;
  }
  // Starts a task for a request to url; the task object is returned.
  id start(const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    release(currentRequest);
    withPool([&] {
      currentRequest = retain(sendID(reinterpret_cast<id>(objcClass("NSURLRequest")), "requestWithURL:", nsURL(url)));
      for (auto& [k, v] : headers) send(currentRequest, "_addHeader:value:", nsString(k), nsString(v));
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

// A request body larger than the limit is handed over as a reader that
// fails once it reaches the limit, instead of holding any size in memory.
TEST(SchemeBody, AStreamPastTheLimitFails) {
  load();
  struct Case {
    size_t size;
    bool fails;
  } cases[] = {{0, false}, {1000, false}, {kMaxSchemeBody, false}, {kMaxSchemeBody + 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    std::string path = "/tmp/ruvo-scheme-body-test";
    {
      FILE* f = std::fopen(path.c_str(), "wb");
      std::vector<char> zeros(1 << 20, 'z');
      for (size_t left = c.size; left > 0;) {
        size_t k = std::min(left, zeros.size());
        std::fwrite(zeros.data(), 1, k, f);
        left -= k;
      }
      std::fclose(f);
    }
    // NSInputStream over a file, as WebKit would hand over a body stream.
    id stream = nullptr;
    withPool([&] {
      stream = retain(sendID(reinterpret_cast<id>(objcClass("NSInputStream")), "inputStreamWithFileAtPath:", nsString(path)));
    });
    auto body = readStreamBody(stream);
    release(stream);
    size_t total = 0;
    base::Error err;
    for (;;) {
      auto r = body->Read(1 << 20);
      if (!r.ok()) {
        err = r.error();
        break;
      }
      if (r->empty()) break;
      total += r->size();
    }
    EXPECT_EQ(total, std::min(c.size, kMaxSchemeBody));
    EXPECT_EQ(bool(err), c.fails);
    std::remove(path.c_str());
  }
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
