// Web-page windows on WebKitGTK under Xvfb: a page served by the app-scheme
// handler from a folder loads, reports its title and answers scripts, and
// its colour is what the X server shows; navigation decisions, downloads
// and load failures reach the window handler.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "compat/webkit/webkit.h"
#include "ruvo/internal/darwin/page_handler_test.h"
#include "ruvo/internal/darwin/webview.h"
#include "ruvo/internal/darwin/window_fixture_test.h"
#include "ruvo/internal/darwin/x_pixels_test.h"
#include "testing/daemon/daemon.h"
#include "testing/loopback.h"
#include "testing/temp_dir.h"

#include <signal.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace ruvo::darwin {
namespace {

using namespace testwin;

// WebKit's web process draws without GPU compositing on Xvfb.
// A window handler that records what the page reports and serves app-scheme
// requests from a folder.
class WebHandler final : public testkit::platform::QuietWindowHandler {
 public:
  std::vector<std::string> calls;
  std::vector<rp::Navigation> navigations;
  std::string folder;
  bool allow = true;
  std::string downloadPath;
  std::vector<std::string> schemeURLs;
  int loads = 0;
  std::string title;
  std::vector<std::string> messages;
  std::string failedURL;
  rp::AuthResponse auth{true, "", ""};
  std::vector<rp::AuthRequest> authRequests;
  bool handlesCerts = false, acceptCert = false;
  std::vector<rp::CertificateError> certErrors;
  int64_t failedCode = 0;
  // Requests for this path are kept unanswered.
  std::string holdPath;
  std::vector<std::shared_ptr<rp::SchemeResponder>> held;
  // Requests of this path go to onPost.
  std::string postPath;
  std::function<void(const rp::SchemeRequest&)> onPost;

  void SchemeRequest(const rp::SchemeRequest& r) override {
    schemeURLs.push_back(r.URL);
    std::string path = r.URL.substr(r.URL.find("localhost/") + 10);
    if (path == postPath && onPost) {
      onPost(r);
      return;
    }
    if (path == holdPath) {
      held.push_back(r.Responder);
      return;
    }
    std::ifstream f(folder + "/" + path, std::ios::binary);
    if (!f) {
      r.Responder->Respond(404, {{"Content-Type", {"text/plain"}}});
      r.Responder->Write({'n', 'o'});
      r.Responder->Finish();
      return;
    }
    std::stringstream ss;
    ss << f.rdbuf();
    std::string body = ss.str();
    rp::Header h{{"Content-Type", {path.ends_with(".html") ? "text/html" : "application/octet-stream"}}};
    if (path.ends_with(".bin")) h["Content-Disposition"] = {"attachment; filename=\"data.bin\""};
    r.Responder->Respond(200, h);
    // Two chunks: the body is streamed, not handed over whole.
    size_t half = body.size() / 2;
    r.Responder->Write(rp::Bytes(body.begin(), body.begin() + static_cast<ptrdiff_t>(half)));
    r.Responder->Write(rp::Bytes(body.begin() + static_cast<ptrdiff_t>(half), body.end()));
    r.Responder->Finish();
  }
  void LoadFinished() override {
    loads++;
    calls.push_back("LoadFinished");
  }
  void TitleChanged(const std::string& t) override {
    title = t;
    calls.push_back("TitleChanged:" + t);
  }
  bool WillNavigate(const rp::Navigation& n) override {
    navigations.push_back(n);
    return allow;
  }
  void Message(const std::string& m) override { messages.push_back(m); }
  void LoadFailed(const std::string& url, int64_t code, const std::string&) override {
    failedURL = url;
    failedCode = code;
    calls.push_back("LoadFailed:" + url);
  }
  void SchemeDownload(const std::string& url) override { calls.push_back("SchemeDownload:" + url); }
  std::string DownloadStarted(const std::string& url, const std::string&) override {
    calls.push_back("DownloadStarted:" + url);
    return downloadPath;
  }
  void DownloadFinished(const std::string& url, const std::string&, base::Error err) override {
    calls.push_back("DownloadFinished:" + url + (err ? ":" + err.Message() : ""));
  }
  void NavigationStarted(const std::string& u) override { calls.push_back("NavigationStarted:" + u); }
  void NavigationCommitted(const std::string& u) override { calls.push_back("NavigationCommitted:" + u); }

  rp::AuthResponse AuthRequested(const rp::AuthRequest& r) override {
    authRequests.push_back(r);
    return auth;
  }
  bool CertificateError(const rp::CertificateError& e) override {
    certErrors.push_back(e);
    return acceptCert;
  }
  void Closed() override { calls.push_back("Closed"); }
  void RenderProcessGone(const std::string& reason) override { calls.push_back("RenderProcessGone:" + reason); }
  bool HandlesCertificateErrors() override { return handlesCerts; }

  int count(const std::string& c) const { return int(std::count(calls.begin(), calls.end(), c)); }
};

class WebViewsOnX : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testkit::display::Shared().Ok()) GTEST_SKIP() << "no Xvfb";
    ASSERT_FALSE(b.Init(&app, {}));
    h.folder = dir.path().string();
  }
  void TearDown() override {
    for (auto& w : windows)
      if (!nativeWindow(w.get())->closed) w->Close();
    Until([] { return false; }, 100);
  }
  std::shared_ptr<rp::Window> open(rp::WindowHandler* handler, int w = 320, int hgt = 240) {
    rp::WindowOptions o;
    o.Title = "page";
    o.X = 60, o.Y = 60, o.Width = w, o.Height = hgt;
    o.UseContentSize = true;
    o.Closable = o.Resizable = o.Movable = true;
    o.Schemes = {"ruvo"};
    auto r = b.NewWindow(o, handler);
    EXPECT_TRUE(r.ok());
    windows.push_back(*r);
    return *r;
  }
  testkit::TempDir dir;
  WebHandler h;
  testkit::platform::DispatchHandler app{[] {}};
  testkit::darwin::Backend b;
  std::vector<std::shared_ptr<rp::Window>> windows;
};

// A page from the app scheme: loads, names itself, answers a script, shows
// its colour in the window; the first decision after the load is the
// application's own (Unasked), a link the user follows is not.
TEST_F(WebViewsOnX, AppSchemePageLoadsAndShows) {
  WriteFile(dir.path().string() + "/index.html",
            "<html><head><title>Hello</title></head>"
            "<body style='margin:0;background:rgb(0,160,80)'><a id=a href='second.html'>next</a></body></html>");
  WriteFile(dir.path().string() + "/second.html", "<html><head><title>Second</title></head><body>two</body></html>");
  auto w = open(&h);
  w->Show();
  w->LoadURL("ruvo://localhost/index.html");
  ASSERT_TRUE(Until([&] { return h.loads >= 1; })) << "no LoadFinished";
  // WebKit may report the title just after the load.
  EXPECT_TRUE(Until([&] { return h.title == "Hello"; })) << h.title;
  EXPECT_EQ(w->URL(), "ruvo://localhost/index.html");
  std::string result;
  bool got = false;
  w->CallAsyncFunction("return document.title", [&](std::string r, base::Error err) {
    EXPECT_FALSE(err) << err.Message();
    result = r;
    got = true;
  });
  ASSERT_TRUE(Until([&] { return got; }));
  EXPECT_EQ(result, "Hello");
  bool errored = false;
  w->CallAsyncFunction("throw new Error('boom')", [&](std::string r, base::Error err) {
    errored = true;
    EXPECT_EQ(r, "");
    ASSERT_TRUE(err);
    EXPECT_NE(err.Message().find("boom"), std::string::npos) << err.Message();
  });
  ASSERT_TRUE(Until([&] { return errored; }));

  // The page's colour, as the X server shows it.
  unsigned long xid = compat::appkit::WindowXID(reinterpret_cast<id>(w->Handle()));
  ASSERT_NE(xid, 0u);
  EXPECT_TRUE(Until([&] { return PixelAt(xid, 100, 150) == 0x00a050; }))
      << std::hex << PixelAt(xid, 100, 150);
  SaveWindow(xid, 320, 240, "webview-page");

  ASSERT_FALSE(h.navigations.empty());
  EXPECT_TRUE(h.navigations[0].Unasked);
  EXPECT_TRUE(h.navigations[0].IsMainFrame);
  EXPECT_EQ(h.navigations[0].URL, "ruvo://localhost/index.html");
  size_t before = h.navigations.size();
  // A call whose promise never settles is answered with an error once the
  // document it runs in is replaced; a call on the new document answers.
  int pendingAnswers = 0;
  base::Error pendingErr;
  w->CallAsyncFunction("await new Promise(() => {}); return 'settled'", [&](std::string, base::Error err) {
    pendingAnswers++;
    pendingErr = err;
  });
  w->Eval("document.getElementById('a').click()");
  ASSERT_TRUE(Until([&] { return h.loads >= 2; }));
  ASSERT_GT(h.navigations.size(), before);
  EXPECT_FALSE(h.navigations[before].Unasked);
  EXPECT_EQ(h.navigations[before].URL, "ruvo://localhost/second.html");
  EXPECT_TRUE(Until([&] { return h.title == "Second"; })) << h.title;
  ASSERT_EQ(pendingAnswers, 1);
  ASSERT_TRUE(pendingErr);
  EXPECT_NE(pendingErr.Message().find("document was replaced"), std::string::npos) << pendingErr.Message();
  got = false;
  w->CallAsyncFunction("return document.title", [&](std::string r, base::Error err) {
    EXPECT_FALSE(err) << err.Message();
    result = r;
    got = true;
  });
  ASSERT_TRUE(Until([&] { return got; }));
  EXPECT_EQ(result, "Second");
  EXPECT_TRUE(w->CanGoBack());
  // A reload is reported as one, and as the application's own.
  before = h.navigations.size();
  w->Reload(false);
  ASSERT_TRUE(Until([&] { return h.loads >= 3; }));
  ASSERT_GT(h.navigations.size(), before);
  EXPECT_EQ(h.navigations[before].URL, "ruvo://localhost/second.html");
  EXPECT_TRUE(h.navigations[before].Reload);
  EXPECT_TRUE(h.navigations[before].Unasked);
}

std::string ProcessName(int64_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/comm");
  std::string n;
  std::getline(f, n);
  return n;
}

// A window whose web process was killed loads again: the handler hears the
// process is gone, the window reports no process until WebKit starts a new
// one for the next load (LoadURL or Reload), and that load finishes with
// the page. A load asked for between the kill and WebKit noticing it is
// not lost either; one the dead process had already started is not asked
// again.
TEST_F(WebViewsOnX, AWindowLoadsAgainAfterItsWebProcessWasKilled) {
  std::string folder = dir.path().string();
  WriteFile(folder + "/two.html",
            "<html><head><title>Two</title></head><body style='margin:0;background:rgb(0,160,80)'>2</body></html>");
  enum How { kLoadAfter, kReloadAfter, kLoadAtOnce, kKilledWhileLoading };
  struct Case {
    const char* name;
    How how;
  } cases[] = {{"LoadURL once the process is gone", kLoadAfter},
               {"Reload once the process is gone", kReloadAfter},
               {"LoadURL right after the kill", kLoadAtOnce},
               {"killed while a page loads", kKilledWhileLoading}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(folder + "/index.html", "<html><head><title>One</title></head><body>1</body></html>");
    WebHandler hh;
    hh.folder = folder;
    hh.holdPath = "slow.html";
    auto w = open(&hh);
    w->Show();
    w->LoadURL("ruvo://localhost/index.html");
    ASSERT_TRUE(Until([&] { return hh.loads >= 1 && hh.title == "One"; })) << hh.title;
    ASSERT_TRUE(Until([&] { return w->ProcessID() != 0; })) << "no process id";
    int64_t pid = w->ProcessID();
    ASSERT_EQ(ProcessName(pid).rfind("WebKitWebProces", 0), 0u) << ProcessName(pid);
    if (c.how == kKilledWhileLoading) {
      w->LoadURL("ruvo://localhost/slow.html");
      ASSERT_TRUE(Until([&] { return hh.held.size() == 1; }));
    }
    ASSERT_EQ(kill(static_cast<pid_t>(pid), SIGKILL), 0);
    if (c.how == kLoadAtOnce) w->LoadURL("ruvo://localhost/two.html");
    ASSERT_TRUE(Until([&] { return hh.count("RenderProcessGone:terminated") == 1; }));
    if (c.how == kKilledWhileLoading) {
      // The page it was loading is not asked for again.
      Until([] { return false; }, 2000);
      EXPECT_EQ(std::count(hh.schemeURLs.begin(), hh.schemeURLs.end(), "ruvo://localhost/slow.html"), 1);
      EXPECT_EQ(hh.loads, 1);
    }
    if (c.how != kLoadAtOnce) {
      EXPECT_EQ(w->ProcessID(), 0);
      if (c.how != kReloadAfter) {
        w->LoadURL("ruvo://localhost/two.html");
      } else {
        WriteFile(folder + "/index.html",
                  "<html><head><title>One again</title></head><body style='margin:0;background:rgb(0,160,80)'>1</body></html>");
        w->Reload(false);
      }
    }
    const char* want = c.how == kReloadAfter ? "One again" : "Two";
    EXPECT_TRUE(Until([&] { return hh.loads >= 2 && hh.title == want; }))
        << "loads " << hh.loads << " title " << hh.title;
    // Reported as the application's own navigation, once.
    std::string page = c.how == kReloadAfter ? "ruvo://localhost/index.html" : "ruvo://localhost/two.html";
    ASSERT_FALSE(hh.navigations.empty());
    EXPECT_EQ(hh.navigations.back().URL, page);
    EXPECT_TRUE(hh.navigations.back().Unasked);
    EXPECT_EQ(hh.navigations.back().Reload, c.how == kReloadAfter);
    EXPECT_EQ(std::count_if(hh.navigations.begin(), hh.navigations.end(),
                            [&](const rp::Navigation& n) { return n.URL == page; }),
              c.how == kReloadAfter ? 2 : 1);
    EXPECT_TRUE(Until([&] { return w->ProcessID() != 0; }));
    EXPECT_NE(w->ProcessID(), pid);
    // The new process's page is what the window shows.
    unsigned long xid = compat::appkit::WindowXID(reinterpret_cast<id>(w->Handle()));
    EXPECT_TRUE(Until([&] { return PixelAt(xid, 100, 150) == 0x00a050; }))
        << std::hex << PixelAt(xid, 100, 150);
    if (c.how == kLoadAfter) SaveWindow(xid, 320, 240, "webview-relaunched");
    EXPECT_EQ(hh.count("RenderProcessGone:terminated"), 1);
    w->Close();
  }
}

// Refused navigations do not load; a page the scheme cannot find is a 404
// page, not a failure; an app-scheme attachment is reported once as a
// scheme download and not shown.
TEST_F(WebViewsOnX, DecisionsAndSchemeDownloads) {
  WriteFile(dir.path().string() + "/index.html", "<html><head><title>A</title></head><body>a</body></html>");
  WriteFile(dir.path().string() + "/data.bin", "0123456789");
  auto w = open(&h);
  w->Show();
  w->LoadURL("ruvo://localhost/index.html");
  ASSERT_TRUE(Until([&] { return h.loads >= 1; }));
  w->LoadURL("ruvo://localhost/data.bin");
  ASSERT_TRUE(Until([&] { return h.count("SchemeDownload:ruvo://localhost/data.bin") >= 1; }));
  Until([] { return false; }, 300);
  EXPECT_EQ(h.count("SchemeDownload:ruvo://localhost/data.bin"), 1);
  EXPECT_EQ(w->URL(), "ruvo://localhost/index.html");
  EXPECT_EQ(schemeDispositions()["ruvo://localhost/data.bin"], "attachment; filename=\"data.bin\"");

  h.allow = false;
  size_t loads = h.loads;
  w->LoadURL("ruvo://localhost/index.html?refused");
  Until([] { return false; }, 500);
  EXPECT_EQ(h.loads, loads);
  EXPECT_EQ(w->URL(), "ruvo://localhost/index.html");
}

// A page's POST bodies reach the serving code's thread through the body
// pipe: 1 MiB intact, 17 MiB cut at 16 MiB with a failing read (WebKit
// sends no Content-Length), and while a reader holds an 8 MiB body half
// read the main thread goes on serving the page.
TEST_F(WebViewsOnX, PostedBodiesReachTheServingThread) {
  WriteFile(dir.path().string() + "/index.html", "<html><head><title>Up</title></head><body>up</body></html>");
  std::atomic<bool> firstRead{false}, release{false};
  std::thread reader;
  struct JoinAtEnd {
    std::thread& t;
    std::atomic<bool>& release;
    ~JoinAtEnd() {
      release = true;
      if (t.joinable()) t.join();
    }
  } joinAtEnd{reader, release};
  h.postPath = "up";
  h.onPost = [&](const rp::SchemeRequest& r) {
    if (reader.joinable()) reader.join();
    reader = std::thread([this, r, &firstRead, &release] {
      std::string got;
      base::Error err;
      for (;;) {
        auto part = r.Body->Read(65536);
        if (!part.ok()) err = part.error();
        if (!part.ok() || part->empty()) break;
        got.append(part->begin(), part->end());
        if (!firstRead.exchange(true)) {
          auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
          while (!release && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      }
      bool intact = true;
      for (size_t i = 0; i < got.size() && intact; i++) intact = static_cast<uint8_t>(got[i]) == ((i * 7) & 255);
      std::string answer = std::to_string(got.size()) + (intact ? " intact" : " damaged") +
                           (err ? " then " + err.Message() : "");
      auto responder = r.Responder;
      b.post([responder, answer] {
        responder->Respond(200, {{"Content-Type", {"text/plain"}}});
        responder->Write(rp::Bytes(answer.begin(), answer.end()));
        responder->Finish();
      });
    });
  };
  auto w = open(&h);
  w->Show();
  w->LoadURL("ruvo://localhost/index.html");
  ASSERT_TRUE(Until([&] { return h.loads >= 1; }));
  auto ask = [&](const std::string& script) {
    auto out = std::make_shared<std::string>();
    auto done = std::make_shared<bool>(false);
    w->CallAsyncFunction(script, [out, done](std::string r, base::Error err) {
      *out = err ? "error: " + err.Message() : r;
      *done = true;
    });
    return std::make_pair(out, done);
  };
  auto post = [&](size_t size) {
    return ask("const u = new Uint8Array(" + std::to_string(size) +
               "); for (let i = 0; i < u.length; i++) u[i] = (i * 7) & 255;"
               "const r = await fetch('up', {method: 'POST', body: u}); return r.status + ' ' + await r.text()");
  };
  struct Case {
    size_t size;
    std::string want;
  } cases[] = {
      {1u << 20, "200 1048576 intact"},
      {17u << 20, "200 16777216 intact then ruvo: request body larger than 16 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    firstRead = false;
    release = true;
    auto [out, done] = post(c.size);
    ASSERT_TRUE(Until([&] { return *done; }));
    EXPECT_EQ(*out, c.want);
  }

  firstRead = false;
  release = false;
  auto [out, done] = post(8u << 20);
  ASSERT_TRUE(Until([&] { return firstRead.load(); }));
  auto [two, answered] = ask("return String(1 + 1)");
  EXPECT_TRUE(Until([&] { return *answered; })) << "the main thread waited on the body";
  EXPECT_EQ(*two, "2");
  EXPECT_FALSE(*done);
  release = true;
  ASSERT_TRUE(Until([&] { return *done; }));
  EXPECT_EQ(*out, "200 8388608 intact");
}

// HTTP basic authentication: the handler's user name and password are sent;
// an answer with neither rejects the space and one that leaves it to the
// default goes on without credentials: the server's 401 page shows.
TEST_F(WebViewsOnX, BasicAuthentication) {
  auto serve = [](testkit::daemon::Daemon& d) {
    d.Handle("/secret", [](const testkit::daemon::Request& r) {
      if (r.Header("Authorization") == "Basic dXNlcjpwYXNz")  // user:pass
        return testkit::daemon::Reply::Text(200, "<title>Inside</title>in", "text/html");
      auto rep = testkit::daemon::Reply::Text(401, "<title>Denied</title>no", "text/html");
      rep.headers.push_back({"WWW-Authenticate", "Basic realm=\"vault\""});
      return rep;
    });
  };
  struct Case {
    const char* name;
    rp::AuthResponse answer;
    std::string title;
  } cases[] = {
      {"credentials", {false, "user", "pass"}, "Inside"},
      {"none given", {false, "", ""}, "Denied"},
      {"default", {true, "", ""}, "Denied"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A server of its own per case: WebKit keeps accepted credentials for
    // the session.
    testkit::daemon::Daemon d;
    serve(d);
    WebHandler hh;
    hh.auth = c.answer;
    auto w = open(&hh);
    w->Show();
    w->LoadURL("http://" + d.addr() + "/secret?" + std::to_string(n++));
    ASSERT_TRUE(Until([&] { return hh.loads >= 1 || !hh.failedURL.empty(); }));
    EXPECT_TRUE(Until([&] { return hh.title == c.title; })) << hh.title;
    ASSERT_FALSE(hh.authRequests.empty());
    EXPECT_EQ(hh.authRequests[0].Host, "127.0.0.1");
    EXPECT_EQ(hh.authRequests[0].Port, d.port());
    EXPECT_EQ(hh.authRequests[0].Realm, "vault");
    EXPECT_EQ(hh.authRequests[0].Scheme, "basic");
    w->Close();
  }
}

// Cookies of an in-memory store: set exactly (a value with ";" and "="
// intact), listed by the URL rules, refused when the system would change
// them (the values stay out of the message), deleted by key.
TEST_F(WebViewsOnX, CookiesOfAStore) {
  rp::AppController& app = b.App();
  auto st = app.NewDataStore({"", true, "", ""});
  ASSERT_TRUE(st.ok());
  rp::DataStore* store = st->get();
  auto set = [&](const rp::Cookie& c) {
    base::Error out;
    bool done = false;
    app.SetCookie(store, c, [&](base::Error e) {
      out = e;
      done = true;
    });
    EXPECT_TRUE(Until([&] { return done; }));
    return out;
  };
  auto list = [&](const std::string& url) {
    std::vector<std::string> names;
    std::map<std::string, std::string> values;
    bool done = false;
    app.ListCookies(store, url, [&](std::vector<rp::Cookie> cs, base::Error e) {
      EXPECT_FALSE(e) << e.Message();
      for (auto& c : cs) {
        names.push_back(c.Name);
        values[c.Name] = c.Value;
      }
      done = true;
    });
    EXPECT_TRUE(Until([&] { return done; }));
    std::sort(names.begin(), names.end());
    return std::make_pair(names, values);
  };
  rp::Cookie host{"host", "a;b=c", "example.com", "/", {}, false, false, "lax"};
  rp::Cookie dom{"dom", "1", ".example.com", "/", {}, false, true, "strict"};
  rp::Cookie sec{"sec", "2", "example.com", "/", std::chrono::system_clock::now() + std::chrono::hours(24), true, false,
                 "lax"};
  EXPECT_FALSE(set(host));
  EXPECT_FALSE(set(dom));
  EXPECT_FALSE(set(sec));
  auto all = list("");
  EXPECT_EQ(all.first, (std::vector<std::string>{"dom", "host", "sec"}));
  EXPECT_EQ(all.second["host"], "a;b=c");
  EXPECT_EQ(list("http://example.com/").first, (std::vector<std::string>{"dom", "host"}));
  EXPECT_EQ(list("https://example.com/x").first, (std::vector<std::string>{"dom", "host", "sec"}));
  EXPECT_EQ(list("http://www.example.com/").first, (std::vector<std::string>{"dom"}));

  rp::Cookie upper{"up", "secret-value", "Example.com", "/", {}, false, false, "lax"};
  base::Error e = set(upper);
  ASSERT_TRUE(e);
  EXPECT_NE(e.Message().find("ruvo: cookies: Set made NSHTTPCookie"), std::string::npos) << e.Message();
  EXPECT_EQ(e.Message().find("secret-value"), std::string::npos) << e.Message();

  auto del = [&](const rp::CookieKey& k) {
    base::Error out;
    bool done = false;
    app.DeleteCookie(store, k, [&](base::Error err) {
      out = err;
      done = true;
    });
    EXPECT_TRUE(Until([&] { return done; }));
    return out;
  };
  EXPECT_FALSE(del({"absent", "example.com", "/"}));
  EXPECT_FALSE(del({"host", "example.com", "/"}));
  EXPECT_EQ(list("").first, (std::vector<std::string>{"dom", "sec"}));
  bool cleared = false;
  app.ClearCookies(store, [&](base::Error err) {
    EXPECT_FALSE(err);
    cleared = true;
  });
  ASSERT_TRUE(Until([&] { return cleared; }));
  EXPECT_TRUE(list("").first.empty());

  // Content rules compile through the engine: a rule list gives compiled
  // rules, text that is no rule list an error.
  bool compiled = false, refused = false;
  app.CompileContentRules(
      "x", R"([{"trigger": {"url-filter": "ads"}, "action": {"type": "block"}}])", "",
      [&](std::shared_ptr<void> r, base::Error err) {
        EXPECT_NE(r, nullptr);
        EXPECT_FALSE(err) << err.Message();
        compiled = true;
      });
  app.CompileContentRules("y", "[{\"trigger\": 3}]", "", [&](std::shared_ptr<void> r, base::Error err) {
    EXPECT_EQ(r, nullptr);
    EXPECT_TRUE(err);
    refused = true;
  });
  EXPECT_TRUE(Until([&] { return compiled && refused; }));
}

// File pages read only inside their read-access folders: two views load
// pages of two folders at once, and each gets an image of its own folder
// while the other folder's image and a fetch of a system file are refused.
// Their filters leave the program's store when the views go.
TEST_F(WebViewsOnX, FilePagesStayInTheirFolder) {
  const std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'/>";
  const std::string root = dir.path().string();
  for (const char* f : {"a", "b"}) {
    const std::string own = root + "/" + f, other = root + "/" + (f[0] == 'a' ? "b" : "a");
    mkdir(own.c_str(), 0700);
    WriteFile(own + "/own.svg", svg);
    WriteFile(own + "/index.html",
              "<html><head><title>start</title></head><body><script>"
              "const r = {};"
              "function done() { if (Object.keys(r).length == 3) document.title = JSON.stringify(r, Object.keys(r).sort()); }"
              "function img(name, src) { const i = new Image(); i.onload = () => { r[name] = 'loaded'; done(); };"
              " i.onerror = () => { r[name] = 'blocked'; done(); }; i.src = src; }"
              "img('own', 'own.svg'); img('other', 'file://" + other + "/own.svg');"
              "fetch('file:///etc/hostname').then(x => x.text()).then(() => { r.fetch = 'read'; done(); },"
              " () => { r.fetch = 'blocked'; done(); });"
              "</script></body></html>");
  }
  WebHandler h2;
  auto wa = open(&h), wb = open(&h2);
  wa->Show();
  wb->Show();
  wa->LoadFile(root + "/a/index.html", root + "/a");
  wb->LoadFile(root + "/b/index.html", root + "/b");
  for (WebHandler* each : {&h, &h2}) {
    ASSERT_TRUE(Until([&] { return each->title.starts_with("{"); }, 30000)) << each->title;
    EXPECT_EQ(each->title, "{\"fetch\":\"blocked\",\"other\":\"blocked\",\"own\":\"loaded\"}");
  }
  // The store is the program's, shared with its other processes: this
  // process's filters are named by its process id.
  const std::string mine = "ContentRuleList-ruvo-read-access-" + std::to_string(getpid()) + "-";
  const std::filesystem::path store =
      std::filesystem::path(g_get_user_cache_dir()) / (g_get_prgname() ? g_get_prgname() : "ruvo") / "content-filters";
  auto kept = [&] {
    int n = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(store, ec))
      if (e.path().filename().string().starts_with(mine)) n++;
    return n;
  };
  EXPECT_EQ(kept(), 2);
  wa->Close();
  wb->Close();
  EXPECT_TRUE(Until([&] { return kept() == 0; }, 30000)) << kept() << " filters of closed views are still stored";
}

// Serves the files of the folder argv[1] over TLS with its cert.pem and
// key.pem on 127.0.0.1:argv[2], each connection's handshake and requests
// on a thread of its own.
constexpr const char* kThreadedTLSServer = R"(
import functools, http.server, ssl, sys
folder, port = sys.argv[1], int(sys.argv[2])
tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
tls.load_cert_chain(folder + '/cert.pem', folder + '/key.pem')
class Files(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args): pass
class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    def finish_request(self, sock, addr):
        try: sock = tls.wrap_socket(sock, server_side=True)
        except OSError: return
        super().finish_request(sock, addr)
Server(('127.0.0.1', port), functools.partial(Files, directory=folder)).serve_forever()
)";

// A self-signed server: without a certificate-error handler the load
// fails, a handler that refuses keeps it failed, one that accepts loads the
// page; the report names the URL with its port, the host and the leaf
// certificate. The server handshakes and serves each connection on a thread
// of its own: a serial one (openssl s_server -WWW) waits on a connection
// WebKit opened for a load that a newer load replaced, and the newer load
// then stalls until WebKit gives the old one up, ten seconds later, and
// reports it cancelled.
TEST_F(WebViewsOnX, SelfSignedServer) {
  std::string folder = dir.path().string();
  ASSERT_EQ(testkit::display::Shared().Run("cd " + folder +
                                           " && openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out "
                                           "cert.pem -subj /CN=localhost -days 2 2>/dev/null"),
            0);
  WriteFile(folder + "/index.html", "<html><head><title>Secure</title></head><body>s</body></html>");
  WriteFile(folder + "/server.py", kThreadedTLSServer);
  // Held for the server, which binds it with SO_REUSEADDR, so that no other
  // process's socket takes it first.
  testkit::ReservedPort reserved;
  const int port = reserved.port();
  std::string cmd = "exec python3 " + folder + "/server.py " + folder + " " + std::to_string(port);
  GPid pid = 0;
  gchar* argv[] = {const_cast<gchar*>("/bin/sh"), const_cast<gchar*>("-c"), const_cast<gchar*>(cmd.c_str()), nullptr};
  ASSERT_TRUE(g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &pid, nullptr));
  ASSERT_TRUE(Until([port] { return testkit::ListeningOnLoopback(static_cast<uint16_t>(port)); }, 20000))
      << "the server never listened on " << port;
  std::string url = "https://127.0.0.1:" + std::to_string(port) + "/index.html";
  struct Case {
    const char* name;
    bool handles, accept, loads;
  } cases[] = {{"no handler", false, false, false}, {"refused", true, false, false}, {"accepted", true, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WebHandler hh;
    hh.handlesCerts = c.handles;
    hh.acceptCert = c.accept;
    auto w = open(&hh);
    w->Show();
    w->LoadURL(url);
    ASSERT_TRUE(Until([&] { return hh.loads >= 1 || !hh.failedURL.empty(); }));
    EXPECT_EQ(hh.loads >= 1, c.loads);
    if (c.loads) EXPECT_TRUE(Until([&] { return hh.title == "Secure"; })) << hh.title;
    else EXPECT_EQ(hh.failedURL, url);
    EXPECT_EQ(hh.certErrors.size(), c.handles ? 1u : 0u);
    if (!hh.certErrors.empty()) {
      EXPECT_EQ(hh.certErrors[0].URL, "https://127.0.0.1:" + std::to_string(port));
      EXPECT_EQ(hh.certErrors[0].Host, "127.0.0.1");
      EXPECT_FALSE(hh.certErrors[0].Certificate.empty());
      EXPECT_FALSE(hh.certErrors[0].Error.empty());
    }
    w->Close();
  }
  kill(pid, SIGTERM);
  g_spawn_close_pid(pid);
}

}  // namespace
}  // namespace ruvo::darwin
