// Pages of windows and of embedded web views: trust, the messages a page
// posts, the queue of events to the page, dropped files, and web views'
// placement and life.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "ruvo/protocol.h"
#include "ruvo/webview.h"
#include "ruvo/window_internal.h"
#include "ruvo/window_test_fixture.h"
#include "testing/scoped_env.h"

namespace ruvo {
namespace {

// How many scripts sent to a page deliver the event.
int delivered(const std::vector<std::string>& scripts, const std::string& event) {
  int n = 0;
  for (const auto& s : scripts) {
    for (size_t at = s.find(event); at != std::string::npos; at = s.find(event, at + 1)) ++n;
  }
  return n;
}

class PageTest : public WindowFixture {
 protected:
  // Closing the last window of a case does not quit.
  PageTest() { app->OnWindowAllClosed([] {}); }

  // A content window on the main thread, shown, with one embedded web view.
  struct Hosted {
    WindowPtr host;
    std::shared_ptr<FakeContent> content;
    std::shared_ptr<WebView> view;
    std::shared_ptr<tp::RecordingWebView> native;
    size_t index = 0;  // the host's recorded native window
  };
  Hosted hosted(WebViewOptions vo = {}) {
    Hosted h;
    h.content = std::make_shared<FakeContent>();
    WindowOptions o;
    o.Content = h.content;
    h.host = NewWindow(o);
    h.index = be.windows.size() - 1;
    drain();
    auto made = h.host->NewWebView(std::move(vo));
    EXPECT_TRUE(made.ok()) << made.error().Message();
    if (made.ok()) h.view = *made;
    auto& surface = *rec(h.index).surface;
    if (!surface.webViews.empty()) h.native = surface.webViews.back();
    return h;
  }

  // Posts a page message the way the page's bridge does.
  static void post(const WindowPtr& w, platform::WindowHandler* h, const std::string& json) {
    h->Message(w->secret() + json);
  }

  static std::vector<std::string> evals(tp::RecordingWebView& v) {
    std::lock_guard lock(v.mu);
    return v.evals;
  }
  std::vector<std::string> evals(size_t window) {
    auto& r = rec(window);
    std::lock_guard lock(r.mu);
    return r.evals;
  }
};

TEST_F(PageTest, TrustOfCommittedURLs) {
  // production: the build's marker is on; else off, with RUVO_ENV unset
  // (or "production" in the one case that says env).
  struct Case {
    const char* url;
    std::vector<std::string> origins;
    bool untrusted, production;
    const char* devURL;
    bool want;
    const char* env = nullptr;
  };
  const Case cases[] = {
      {"ruvo://localhost/index.html", {}, false, true, nullptr, true},
      {"RUVO://localhost/", {}, false, true, nullptr, true},
      {"about:blank", {}, false, true, nullptr, false},
      {"about:blank", {"*"}, false, false, nullptr, false},
      {"file:///tmp/page.html", {}, false, true, nullptr, false},
      {"file:///tmp/page.html", {"*"}, false, true, nullptr, false},
      {"data:text/html,<p>x", {"*"}, false, true, nullptr, false},
      {"blob:ruvo://localhost/5d1c", {"*"}, false, true, nullptr, false},
      {"app://localhost/x", {}, false, true, nullptr, true},
      {"App://localhost/x", {}, false, true, nullptr, true},
      {"other://localhost/x", {}, false, true, nullptr, false},
      {"https://example.com/a", {}, false, true, nullptr, false},
      {"https://EXAMPLE.com/a", {"https://example.COM/"}, false, true, nullptr, true},
      {"https://example.com:8443/", {"https://example.com"}, false, true, nullptr, false},
      {"https://example.com:8443/", {"https://example.com:8443"}, false, true, nullptr, true},
      {"https://anything.test/", {"*"}, false, true, nullptr, true},
      {"https://anything.test/", {"*"}, true, true, nullptr, false},
      {"ruvo://localhost/", {}, true, true, nullptr, false},
      {"http://localhost:5173/", {}, false, false, nullptr, true},
      {"http://localhost:5173/", {}, false, true, nullptr, false},
      {"http://localhost:5173/", {}, false, false, nullptr, false, "production"},
      {"http://[::1]:8080/", {}, false, false, nullptr, true},
      {"https://127.0.0.1/", {}, false, false, nullptr, true},
      {"https://localhost.example.com/", {}, false, false, nullptr, false},
      {"ftp://localhost/", {}, false, false, nullptr, false},
      {"http://Dev.Test:3000/app", {}, false, false, "http://dev.test:3000/", true},
      {"http://dev.test:3000/app", {}, false, true, "http://dev.test:3000/", false},
      {"http://dev.test:3001/app", {}, false, false, "http://dev.test:3000/", false},
      {"://no-scheme", {"*"}, false, true, nullptr, false},
  };
  std::string marker = buildSettings().Marker;
  Protocol().Handle("APP", [](ResponseWriter&, HTTPRequest&) {});
  runReady([&] {
    for (const Case& c : cases) {
      buildSettings().Marker = c.production ? "1" : "";
      testkit::ScopedEnv env("RUVO_ENV", c.env);
      testkit::ScopedEnv dev("RUVO_DEV_URL", c.devURL);
      WindowOptions o;
      o.Hidden = true;
      o.Page.TrustedOrigins = c.origins;
      o.Page.Untrusted = c.untrusted;
      WindowPtr w = NewWindow(o);
      EXPECT_EQ(w->isTrusted(c.url), c.want) << c.url << " production " << c.production;
      // The flag follows the committed URL.
      rec(be.windows.size() - 1).handler->NavigationCommitted(c.url);
      EXPECT_EQ(w->trusted(), c.want) << c.url;
      w->Destroy();
    }
  });
  buildSettings().Marker = marker;
  Protocol().Remove("app");
}

TEST_F(PageTest, ADropOnAPlacedWebViewReachesTheHostInItsPoints) {
  struct Case {
    const char* name;
    std::vector<platform::RectF> frames;  // placements of the view this frame
    double layoutW, layoutH;
    double x, y;
    int64_t wantX, wantY;
  };
  const Case cases[] = {
      {"scale 2", {{100, 50, 400, 300}}, 200, 150, 10, 5, 120, 60},
      {"no layout size", {{100, 50, 400, 300}}, 0, 0, 10, 5, 110, 55},
      {"truncated", {{100.7, 50, 300, 150}}, 200, 100, 10.5, 3.3, 116, 54},
      {"negative truncates toward zero", {{-20, -10, 100, 100}}, 100, 100, 5.5, 2.5, -14, -7},
      {"the later placement wins", {{0, 0, 50, 50}, {30, 40, 200, 100}}, 100, 50, 1, 1, 32, 42},
      {"never placed", {}, 0, 0, 7.9, 8.2, 7, 8},
  };
  runReady([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      Hosted h = hosted();
      ASSERT_TRUE(h.native);
      std::vector<platform::WebViewPlacement> ps;
      for (const auto& f : c.frames) {
        platform::WebViewPlacement p;
        p.WebView = h.native;
        p.Frame = f;
        p.Width = c.layoutW;
        p.Height = c.layoutH;
        ps.push_back(p);
      }
      if (!ps.empty()) h.content->conn->PlaceWebViews(ps);
      // The surface gets every placement as given.
      auto& surface = *rec(h.index).surface;
      if (!ps.empty()) {
        ASSERT_EQ(surface.placements.size(), 1u);
        EXPECT_EQ(surface.placements[0].size(), ps.size());
      }
      std::vector<FileDropEvent> drops, ownDrops;
      h.host->OnFileDrop([&](const FileDropEvent& e) { drops.push_back(e); });
      h.view->record()->OnFileDrop([&](const FileDropEvent& e) { ownDrops.push_back(e); });
      h.native->dropped = {"/tmp/a.txt", "/tmp/b c.txt"};
      post(h.view->record(), h.native->handler,
           R"({"t":"drop","x":)" + std::to_string(c.x) + R"(,"y":)" + std::to_string(c.y) + "}");
      ASSERT_EQ(drops.size(), 1u);
      EXPECT_EQ(drops[0].Paths, h.native->dropped);
      EXPECT_EQ(drops[0].X, c.wantX);
      EXPECT_EQ(drops[0].Y, c.wantY);
      EXPECT_TRUE(ownDrops.empty());
      h.host->Destroy();
    }
  });
}

TEST_F(PageTest, OnlyTrustedPagesHearDroppedFiles) {
  struct Case {
    const char* url;
    bool untrusted;
    bool heard;
  };
  const Case cases[] = {
      {"ruvo://localhost/index.html", false, true},
      {"https://example.com/", false, false},
      {"ruvo://localhost/index.html", true, false},
  };
  runReady([&] {
    testkit::ScopedEnv env("RUVO_ENV", "production");
    for (const Case& c : cases) {
      SCOPED_TRACE(c.url);
      // A page window and a web view alike.
      WindowOptions o;
      o.Page.Untrusted = c.untrusted;
      WindowPtr w = NewWindow(o);
      size_t index = be.windows.size() - 1;
      auto& r = rec(index);
      WebViewOptions vo;
      vo.Page.Untrusted = c.untrusted;
      Hosted h = hosted(vo);
      struct Page {
        WindowPtr w;
        platform::WindowHandler* handler;
        std::function<std::vector<std::string>()> evals;
        std::function<void(std::vector<std::string>)> drop;
        WindowPtr listener;
      };
      Page pages[] = {
          {w, r.handler, [&] { return evals(index); },
           [&](std::vector<std::string> p) { r.dropped = std::move(p); }, w},
          {h.view->record(), h.native->handler, [&] { return evals(*h.native); },
           [&](std::vector<std::string> p) { h.native->dropped = std::move(p); }, h.host},
      };
      for (auto& p : pages) {
        p.handler->NavigationCommitted(c.url);
        post(p.w, p.handler, R"({"t":"dom-ready"})");
        drain();
        int drops = 0;
        p.listener->OnFileDrop([&](const FileDropEvent&) { ++drops; });
        // No files: nothing at all.
        p.drop({});
        post(p.w, p.handler, R"({"t":"drop","x":1,"y":2})");
        drain();
        EXPECT_EQ(drops, 0);
        EXPECT_EQ(delivered(p.evals(), "ruvo:file-drop"), 0);
        p.drop({"/tmp/x \"q\".txt"});
        post(p.w, p.handler, R"({"t":"drop","x":1.9,"y":2})");
        drain();
        EXPECT_EQ(drops, 1);
        EXPECT_EQ(delivered(p.evals(), "ruvo:file-drop"), c.heard ? 1 : 0);
        if (c.heard) {
          EXPECT_EQ(p.evals().back(),
                    R"(__ruvo.receive([{"t":"event","n":"ruvo:file-drop","p":{"paths":["/tmp/x \"q\".txt"],"x":1,"y":2}}],""))");
        }
      }
      w->Destroy();
      h.host->Destroy();
    }
  });
}

TEST_F(PageTest, EventsWaitForTheDocumentAndGoOutOneScriptPerBurst) {
  runReady([&] {
    WindowOptions o;
    o.TitleBarStyle = "hidden";
    WindowPtr w = NewWindow(o);
    auto* h = rec(0).handler;
    rec(0).SetZoom(2);
    for (int i = 0; i <= 1024; ++i) w->sendEvent("e" + std::to_string(i), std::to_string(i));
    drain();
    EXPECT_TRUE(evals(0).empty());

    post(w, h, R"({"t":"dom-ready"})");
    auto sent = evals(0);
    ASSERT_EQ(sent.size(), 1u);
    const std::string& s = sent[0];
    // The first of 1025 is lost, the rest keep their order, and the events
    // of the ready document follow them in the same script.
    EXPECT_EQ(s.find(R"("n":"e0",)"), std::string::npos);
    size_t first = s.find(R"({"t":"event","n":"e1","p":1})");
    size_t last = s.find(R"({"t":"event","n":"e1024","p":1024})");
    size_t bar = s.find(R"({"t":"event","n":"ruvo:title-bar","p":{"height":14,"left":39,"right":0,"bottom":0}})");
    size_t locale = s.find(R"("n":"ruvo:locale","p":{"locale":)");
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(last, std::string::npos);
    ASSERT_NE(bar, std::string::npos);
    ASSERT_NE(locale, std::string::npos);
    EXPECT_EQ(s.rfind("__ruvo.receive([", 0), 0u);
    EXPECT_LT(first, last);
    EXPECT_LT(last, bar);
    EXPECT_LT(bar, locale);
    EXPECT_EQ(delivered(sent, "ruvo:window-active"), 0);  // the window is active

    // A change of the title bar's insets.
    drain();
    h->TitleBarChanged();
    drain();
    EXPECT_EQ(evals(0).back(),
              R"(__ruvo.receive([{"t":"event","n":"ruvo:title-bar","p":{"height":14,"left":39,"right":0,"bottom":0}}],""))");
    rec(0).evals.clear();

    // Three events in one turn: one script, three elements.
    drain();
    w->sendEvent("a", "1");
    w->sendEvent("b", "[2]");
    w->sendEvent("c", R"("3")");
    EXPECT_EQ(evals(0).size(), 0u);
    drain();
    sent = evals(0);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0],
              R"(__ruvo.receive([{"t":"event","n":"a","p":1},{"t":"event","n":"b","p":[2]},{"t":"event","n":"c","p":"3"}],""))");

    // A new document: its own context (the last one ends), and events wait
    // for it again.
    base::Context firstDoc = w->pageContext();
    h->NavigationCommitted("ruvo://localhost/next");
    EXPECT_TRUE(firstDoc.Done());
    EXPECT_FALSE(w->pageContext().Done());
    w->sendEvent("later", "0");
    drain();
    EXPECT_EQ(evals(0).size(), 1u);
    // A reply does not wait for the document.
    w->enqueue({R"({"t":"reply","id":7,"k":"d1","ok":true,"v":)", "42", "}"}, false);
    drain();
    ASSERT_EQ(evals(0).size(), 2u);
    EXPECT_EQ(evals(0).back(), R"(__ruvo.receive([{"t":"reply","id":7,"k":"d1","ok":true,"v":42}],""))");
    post(w, h, R"({"t":"dom-ready"})");
    EXPECT_EQ(delivered(evals(0), R"("n":"later")"), 1);
    EXPECT_EQ(delivered(evals(0), R"("t":"reply")"), 1);

    // Queued, then destroyed before the flush: nothing is evaluated.
    w->sendEvent("gone", "0");
    size_t before = evals(0).size();
    base::Context lastDoc = w->pageContext();
    w->Destroy();
    EXPECT_TRUE(lastDoc.Done());
    drain();
    EXPECT_EQ(evals(0).size(), before);
  });
}

TEST_F(PageTest, PageMessages) {
  struct Case {
    const char* name;
    bool untrusted;
    std::function<std::string(const WindowPtr&)> message;
    std::vector<std::string> wantCalls;  // what the native window was asked
    int wantReady;
    const char* committed = "ruvo://localhost/";
  };
  auto with = [](std::string json) { return [json](const WindowPtr& w) { return w->secret() + json; }; };
  auto padded = [](size_t total) {
    return [total](const WindowPtr& w) {
      std::string m = w->secret() + R"({"t":"drag","v":")";
      m += std::string(total - m.size() - 2, 'a');
      return m + "\"}";
    };
  };
  auto readyOf = [](size_t total) {
    return [total](const WindowPtr& w) {
      std::string m = w->secret() + R"({"t":"dom-ready","v":")";
      m += std::string(total - m.size() - 2, 'a');
      return m + "\"}";
    };
  };
  const Case cases[] = {
      {"drag", false, with(R"({"t":"drag"})"), {"drag"}, 0},
      {"double click", false, with(R"({"t":"dblclick"})"), {"titlebar-double-click"}, 0},
      {"untrusted drag", true, with(R"({"t":"drag"})"), {}, 0},
      {"untrusted double click", true, with(R"({"t":"dblclick"})"), {}, 0},
      {"no secret", false, [](const WindowPtr&) { return std::string(R"({"t":"drag"})"); }, {}, 0},
      {"another secret", false, [](const WindowPtr&) { return std::string(26, 'A') + R"({"t":"drag"})"; }, {}, 0},
      {"not JSON", false, with(R"({"t":"drag")"), {}, 0},
      {"only a call's start", false, with(R"({"t":"call",)"), {}, 0},
      {"unknown kind", false, with(R"({"t":"wave"})"), {}, 0},
      {"dom ready", false, with(R"({"t":"dom-ready"})"), {}, 1},
      {"4096 bytes", false, padded(4096), {"drag"}, 0},
      {"4097 bytes", false, padded(4097), {"drag"}, 0},
      {"outside page's drag", false, with(R"({"t":"drag"})"), {}, 0, "https://example.com/"},
      {"string page's double click", false, with(R"({"t":"dblclick"})"), {}, 0, "about:blank"},
      {"file page's drag", false, with(R"({"t":"drag"})"), {}, 0, "file:///tmp/a.html"},
      {"outside page's 4096-byte readiness", false, readyOf(4096), {}, 1, "https://example.com/"},
      {"outside page's 4097-byte readiness", false, readyOf(4097), {}, 0, "https://example.com/"},
  };
  runReady([&] {
    auto run = [&](const Case& c) {
      SCOPED_TRACE(c.name);
      WindowOptions o;
      o.Page.Untrusted = c.untrusted;
      WindowPtr w = NewWindow(o);
      auto& r = rec(be.windows.size() - 1);
      int ready = 0;
      w->OnReadyToShow([&] { ++ready; });
      r.handler->NavigationCommitted(c.committed);
      r.calls.clear();
      r.handler->Message(c.message(w));
      drain();
      EXPECT_EQ(r.calls, c.wantCalls);
      EXPECT_EQ(ready, c.wantReady);
      w->Destroy();
    };
    for (const Case& c : cases) run(c);
    // An untrusted page's message over 4096 bytes is dropped; one of 4096
    // is read (a panel's escape closes it).
    WindowOptions o;
    o.Panel = true;
    o.Page.Untrusted = true;
    for (size_t size : {size_t(4096), size_t(4097)}) {
      WindowPtr w = NewWindow(o);
      std::string m = w->secret() + R"({"t":"escape","v":")";
      m += std::string(size - m.size() - 2, 'a') + "\"}";
      ASSERT_EQ(m.size(), size);
      rec(be.windows.size() - 1).handler->Message(m);
      drain();
      EXPECT_EQ(w->IsDestroyed(), size == 4096) << size;
      w->Destroy();
    }
    // A page that fits its window reports its size in CSS pixels.
    WindowOptions fit;
    fit.FitContent = true;
    WindowPtr f = NewWindow(fit);
    auto& fr = rec(be.windows.size() - 1);
    post(f, fr.handler, R"({"t":"content-size","w":300.004,"h":120.5,"sw":0,"sh":0})");
    EXPECT_EQ(fr.contentBounds.Width, 300);
    EXPECT_EQ(fr.contentBounds.Height, 121);
  });
}

TEST_F(PageTest, ActiveStateReachesPagesAndTheirWebViews) {
  auto heard = [](const std::vector<std::string>& scripts, bool active) {
    return delivered(scripts, active ? R"("n":"ruvo:window-active","p":true)"
                                     : R"("n":"ruvo:window-active","p":false)");
  };
  runReady([&] {
    Hosted h = hosted();
    WindowPtr page = NewWindow({});
    size_t pi = be.windows.size() - 1;
    auto* ph = rec(pi).handler;
    post(h.view->record(), h.native->handler, R"({"t":"dom-ready"})");
    post(page, ph, R"({"t":"dom-ready"})");
    // Both windows have had the focus; the page window has it now.
    rec(h.index).handler->Focused();
    ph->Focused();
    drain();
    ASSERT_FALSE(h.host->active());
    ASSERT_TRUE(page->active());
    auto view = [&] { return evals(*h.native); };
    int viewTrue = heard(view(), true), viewFalse = heard(view(), false);
    int pageTrue = heard(evals(pi), true), pageFalse = heard(evals(pi), false);

    // The host takes the focus: its web view hears it is active, the page
    // window that it is not; each once.
    rec(h.index).handler->Focused();
    drain();
    EXPECT_TRUE(h.host->active());
    EXPECT_FALSE(page->active());
    EXPECT_EQ(heard(view(), true), viewTrue + 1);
    EXPECT_EQ(heard(view(), false), viewFalse);
    EXPECT_EQ(heard(evals(pi), false), pageFalse + 1);
    EXPECT_EQ(heard(evals(pi), true), pageTrue);

    // And back.
    ph->Focused();
    drain();
    EXPECT_EQ(heard(view(), false), viewFalse + 1);
    EXPECT_EQ(heard(evals(pi), true), pageTrue + 1);

    // A document that gets ready while its host is inactive hears so.
    h.native->handler->NavigationCommitted("ruvo://localhost/");
    post(h.view->record(), h.native->handler, R"({"t":"dom-ready"})");
    EXPECT_EQ(heard(view(), false), viewFalse + 2);
  });
}

TEST_F(PageTest, ANewLocaleReachesEveryPage) {
  runReady([&] {
    Hosted h = hosted();
    WindowPtr page = NewWindow({});
    size_t pi = be.windows.size() - 1;
    post(h.view->record(), h.native->handler, R"({"t":"dom-ready"})");
    post(page, rec(pi).handler, R"({"t":"dom-ready"})");
    drain();
    app->services().pagesLocaleChanged("ar-EG", true);
    drain();
    const std::string want = R"(__ruvo.receive([{"t":"event","n":"ruvo:locale","p":{"locale":"ar-EG","dir":"rtl"}}],""))";
    EXPECT_EQ(evals(*h.native).back(), want);
    EXPECT_EQ(evals(pi).back(), want);
    EXPECT_TRUE(evals(h.index).empty());  // the host shows native content
  });
}

// The pages every page event goes to: the top-level windows in creation
// order, then each window's web views in that window's order.
TEST_F(PageTest, PageWindowsListWindowsThenTheirWebViews) {
  runReady([&] {
    Hosted first = hosted();
    auto second = first.host->NewWebView({});
    ASSERT_TRUE(second.ok()) << second.error().Message();
    Hosted other = hosted();
    const std::vector<WindowPtr> want{first.host, other.host, first.view->record(), (*second)->record(),
                                      other.view->record()};
    EXPECT_EQ(pageWindows(), want);
  });
}

TEST_F(PageTest, WebViewsLiveAndDieWithTheirHost) {
  runReady([&] {
    Hosted h = hosted();
    Hosted other = hosted();
    ASSERT_TRUE(h.view && other.view);
    // Ids come from the windows' counter.
    EXPECT_EQ(h.host->ID(), 1);
    EXPECT_EQ(h.view->record()->ID(), 2);
    EXPECT_EQ(other.host->ID(), 3);
    EXPECT_EQ(Windows().size(), 2u);
    EXPECT_EQ(h.view->Window(), h.host);

    // Only the host's content gets the native view.
    EXPECT_EQ(h.view->SurfaceWebView(h.content->conn), h.native);
    EXPECT_EQ(h.view->SurfaceWebView(other.content->conn), nullptr);
    EXPECT_EQ(h.view->SurfaceWebView(nullptr), nullptr);

    // Window operations of a web view's trusted page act on the host.
    h.native->handler->NavigationCommitted("ruvo://localhost/");
    post(h.view->record(), h.native->handler, R"({"t":"drag"})");
    EXPECT_EQ(rec(0).calls.back(), "drag");
    EXPECT_FALSE(h.host->IsDestroyed());

    // A web view reported closed by the back end is destroyed alone: no
    // last-window notice, the host stays.
    int allClosed = 0;
    app->OnWindowAllClosed([&] { ++allClosed; });
    auto second = h.host->NewWebView({});
    ASSERT_TRUE(second.ok());
    auto secondNative = rec(h.index).surface->webViews.back();
    secondNative->handler->Closed();
    EXPECT_TRUE((*second)->IsDestroyed());
    EXPECT_EQ(h.host->webViews().size(), 1u);
    (*second)->Destroy();  // twice: nothing
    // Closing a web view's record closes the web view alone too.
    auto third = h.host->NewWebView({});
    ASSERT_TRUE(third.ok());
    (*third)->record()->Close();
    EXPECT_TRUE((*third)->IsDestroyed());
    EXPECT_TRUE(rec(h.index).surface->webViews.back()->closed);
    EXPECT_EQ(h.host->webViews().size(), 1u);
    EXPECT_EQ(allClosed, 0);
    EXPECT_FALSE(h.host->IsDestroyed());

    // The web views' documents end before the host's.
    std::vector<std::string> order;
    base::Context viewCtx = h.view->record()->pageContext(), hostCtx = h.host->pageContext();
    h.view->record()->OnClosed([&] {
      order.push_back(std::string("view") + (viewCtx.Done() ? " done" : "") + (hostCtx.Done() ? " host done" : ""));
    });
    h.host->OnClosed([&] { order.push_back(std::string("host") + (hostCtx.Done() ? " done" : "")); });
    other.host->Destroy();
    h.host->Close();
    EXPECT_EQ(order, (std::vector<std::string>{"view done", "host done"}));
    EXPECT_TRUE(h.view->IsDestroyed());
    EXPECT_TRUE(h.native->closed);
    EXPECT_EQ(allClosed, 1);
    EXPECT_EQ(h.view->SurfaceWebView(h.content->conn), nullptr);

    // A closed host makes no more web views.
    auto late = h.host->NewWebView({});
    ASSERT_FALSE(late.ok());
    EXPECT_EQ(late.error().Message(), "ruvo: window has been destroyed");
  });
}

TEST_F(PageTest, NewWebViewFailures) {
  runReady([&] {
    WindowPtr page = NewWindow({});
    auto r = page->NewWebView({});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Message(), "ruvo: web views go in windows showing native UI (WindowOptions.Content)");
    auto c = std::make_shared<FakeContent>();
    WindowOptions o;
    o.Content = c;
    WindowPtr host = NewWindow(o);
    WebViewOptions vo;
    vo.BackgroundColor = "red";
    r = host->NewWebView(vo);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Message(), R"(ruvo: invalid color "red")");
    EXPECT_TRUE(host->webViews().empty());

    // A relative first page loads under the app scheme's root.
    testkit::ScopedEnv env("RUVO_ENV", "production");
    vo.BackgroundColor = "light-dark(#fff, #000)";
    vo.URL = "settings/index.html";
    r = host->NewWebView(vo);
    ASSERT_TRUE(r.ok());
    auto n = rec(1).surface->webViews.back();
    EXPECT_EQ(n->loads, (std::vector<std::string>{"url:ruvo://localhost/settings/index.html"}));
    ASSERT_TRUE(n->options.BackgroundColor);
  });
}

}  // namespace
}  // namespace ruvo

namespace ruvo {
namespace {

// A document's first message binds its key: calls and readiness with
// another key are dropped, each call of the bound document gets one reply
// by the page's trust, and a commit forgets the key and everything queued.
TEST_F(PageTest, DocumentKeysAndCallAnswers) {
  struct Case {
    const char* name;
    bool untrustedWindow;
    const char* committed;
    const char* want;  // in the reply's error; "" no reply
    const char* callKey = "K1";
  };
  const Case cases[] = {
      {"trusted page", false, "ruvo://localhost/", R"("e":"method Probe.Record is not bound")"},
      {"untrusted window", true, "ruvo://localhost/", "PageOptions.Untrusted"},
      {"outside page", false, "https://example.com/", "PageOptions.TrustedOrigins"},
      {"string page", false, "about:blank", "PageOptions.TrustedOrigins"},
      {"file page", false, "file:///tmp/x.html", "PageOptions.TrustedOrigins"},
      {"another document's key", false, "ruvo://localhost/", "", "K2"},
  };
  runReady([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      WindowOptions o;
      o.Hidden = true;
      o.Page.Untrusted = c.untrustedWindow;
      WindowPtr w = NewWindow(o);
      size_t i = be.windows.size() - 1;
      auto* h = rec(i).handler;
      h->NavigationCommitted(c.committed);
      post(w, h, R"({"t":"hello","k":"K1"})");
      // A second hello (an iframe holding the secret) does not rebind.
      post(w, h, R"({"t":"hello","k":"K2"})");
      size_t before = evals(i).size();
      post(w, h, std::string(R"({"t":"call","id":3,"k":")") + c.callKey + R"(","m":"Probe.Record","a":[1]})");
      drain();
      auto sent = evals(i);
      if (!*c.want) {
        EXPECT_EQ(sent.size(), before);
      } else {
        ASSERT_EQ(sent.size(), before + 1);
        EXPECT_EQ(sent.back().rfind(R"(__ruvo.receive([{"t":"reply","id":3,"k":"K1","ok":false,"e":)", 0), 0u)
            << sent.back();
        // The batch names the bound document, whose runtime reads only its own.
        EXPECT_TRUE(sent.back().ends_with(R"(],"K1"))")) << sent.back();
        EXPECT_NE(sent.back().find(c.want), std::string::npos) << sent.back();
      }
      w->Destroy();
    }

    // Readiness of another document is ignored; a commit drops what waits.
    WindowOptions o;
    o.Hidden = true;
    WindowPtr w = NewWindow(o);
    size_t i = be.windows.size() - 1;
    auto* h = rec(i).handler;
    int ready = 0;
    w->OnReadyToShow([&] { ++ready; });
    h->NavigationCommitted("ruvo://localhost/");
    post(w, h, R"({"t":"hello","k":"K1"})");
    w->sendEvent("held", "1");
    post(w, h, R"({"t":"dom-ready","k":"K2"})");
    drain();
    EXPECT_EQ(ready, 0);
    EXPECT_EQ(delivered(evals(i), R"("n":"held")"), 0);
    h->NavigationCommitted("ruvo://localhost/next");
    post(w, h, R"({"t":"hello","k":"K3"})");
    post(w, h, R"({"t":"dom-ready","k":"K3"})");
    drain();
    EXPECT_EQ(ready, 1);
    EXPECT_EQ(delivered(evals(i), R"("n":"held")"), 0) << "an event of the last document reached the next";
    w->Destroy();
  });
}

}  // namespace
}  // namespace ruvo
