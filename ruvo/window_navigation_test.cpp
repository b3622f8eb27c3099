// The page's navigation policy, title and load reports over the recording
// back end: which requests an untrusted page may follow without listeners,
// what listeners hear and decide, page origins, titles that never reach the
// window, and scripts of a window that shows native content.
#include "base/json/json.h"
#include "ruvo/eval.h"
#include "ruvo/page.h"
#include "ruvo/window_test_fixture.h"

namespace ruvo {
namespace {

// The do-nothing listener for all windows being closed is in place before any test body runs. The
// tests destroy or close their own windows, and the request table does so after every row and then
// makes another, so the count of open windows can reach zero in the middle of a test.
class NavigationTest : public WindowFixture {
 protected:
  NavigationTest() { app->OnWindowAllClosed([] {}); }
};

TEST(PageOrigin, SchemeAndHostInLowerCase) {
  struct Case {
    const char* url;
    const char* want;
  } cases[] = {
      {"https://Example.COM/a?b#c", "https://example.com"},
      {"http://127.0.0.1:8080/x", "http://127.0.0.1:8080"},
      {"HTTPS://a.test", "https://a.test"},
      {"blob:https://a.test/5f3c", "https://a.test"},
      {"BLOB:https://A.test/5f3c", "https://a.test"},
      {"about:blank", "about://"},
      {"file:///tmp/a.html", "file://"},
      {"%zz://x", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(pageOrigin(c.url), c.want) << c.url;
}

// Each row gets a window of its own, commits a page to it and then puts one request straight to
// the handler, so no engine or network takes part. The answer is checked together with what the
// listener heard, because a request can be allowed without the listener being asked.
TEST_F(NavigationTest, RequestsFollowOriginOrListener) {
  enum Listener { kNone, kAllow, kPrevent };
  struct Case {
    const char* name;
    const char* committed;
    // While this is off, a sub-frame's request passes without reaching the listener, even one that
    // would prevent it; while it is on, the same kind of request is put to the listener and can be
    // refused.
    bool frameNavs;
    Listener listener;
    platform::Navigation n;
    bool allowed;
    const char* heard;  // the event's URL and in-frame flag; "" when none
  } cases[] = {
      {"same origin", "https://a.test/x", false, kNone, {"https://a.test/y", true}, true, ""},
      {"same origin in another case", "https://a.test/x", false, kNone, {"HTTPS://A.TEST/z", true}, true, ""},
      {"a blob of the origin", "https://a.test/x", false, kNone, {"blob:https://a.test/1", true}, true, ""},
      {"another origin", "https://a.test/x", false, kNone, {"https://b.test/", true}, false, ""},
      {"another port", "https://a.test/x", false, kNone, {"https://a.test:8443/", true}, false, ""},
      {"the app's own load", "https://a.test/x", false, kNone, {"https://b.test/", true, false, true}, true, ""},
      {"a sub-frame, frame navigations off", "https://a.test/x", false, kPrevent, {"https://b.test/", false}, true,
       ""},
      {"a sub-frame, frame navigations on", "https://a.test/x", true, kPrevent, {"https://b.test/f", false}, false,
       "https://b.test/f frame"},
      {"a listener lets another origin go", "https://a.test/x", false, kAllow, {"https://b.test/", true, true}, true,
       "https://b.test/ top"},
      {"a listener refuses the same origin", "https://a.test/x", false, kPrevent, {"https://a.test/y", true}, false,
       "https://a.test/y top"},
      {"a trusted page goes anywhere", "ruvo://localhost/", false, kNone, {"https://b.test/", true}, true, ""},
      {"a string page stays on about:", "about:blank", false, kNone, {"https://b.test/", true}, false, ""},
  };
  runReady([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      WindowOptions o;
      o.Page.FrameNavigations = c.frameNavs;
      WindowPtr w = NewWindow(o);
      // The window just made is the newest record, so its index is taken from the current size and
      // not from the row's number.
      auto* h = rec(be.windows.size() - 1).handler;
      h->NavigationCommitted(c.committed);
      std::string heard;
      bool user = false;
      if (c.listener != kNone)
        w->OnWillNavigate([&, prevent = c.listener == kPrevent](NavigateEvent* e) {
          heard = e->URL + (e->InFrame ? " frame" : " top");
          user = e->UserInitiated;
          if (prevent) e->PreventDefault();
        });
      EXPECT_EQ(h->WillNavigate(c.n), c.allowed);
      EXPECT_EQ(heard, c.heard);
      // When no listener ran, user still holds its initial false and says nothing about the
      // request.
      if (!heard.empty()) {
        EXPECT_EQ(user, c.n.UserInitiated);
      }
      // The listener refers to heard and user, which end with this iteration, so the window goes
      // first.
      w->Destroy();
    }
  });
}

TEST_F(NavigationTest, TitlesLoadsAndCommitsReachTheirListeners) {
  runReady([&] {
    WindowOptions o;
    o.Title = "start";
    WindowPtr w = NewWindow(o);
    auto& r = rec(be.windows.size() - 1);
    std::vector<std::string> got;
    int ready = 0;
    // Counted apart from the ordered list, because it is expected once although the load finishes
    // twice below.
    w->OnReadyToShow([&] { ++ready; });
    w->OnDidNavigate([&](const std::string& u) { got.push_back("commit " + u); });
    w->OnDidFinishLoad([&] { got.push_back("finish"); });
    w->OnDidFailLoad([&](const LoadError* e) {
      got.push_back("fail " + e->URL + " " + std::to_string(e->Code) + " " + e->Description);
    });
    w->OnRenderProcessGone([&](const std::string& why) { got.push_back("gone " + why); });
    w->OnPageTitleUpdated([&](TitleEvent* e) {
      got.push_back("title " + e->Title);
      if (e->Title == "kept out") e->PreventDefault();
    });
    r.handler->NavigationCommitted("https://a.test/");
    // An empty title is dropped before the listeners: the first title entry in got is "Page".
    r.handler->TitleChanged("");
    r.handler->TitleChanged("Page");
    EXPECT_EQ(w->Title(), "Page");
    EXPECT_EQ(r.Title(), "Page");
    // The listener hears this title and prevents it, so both the window's own title and the one
    // held by the back end stay "Page".
    r.handler->TitleChanged("kept out");
    EXPECT_EQ(w->Title(), "Page");
    EXPECT_EQ(r.Title(), "Page");
    r.handler->LoadFinished();
    r.handler->LoadFinished();
    r.handler->LoadFailed("https://a.test/b", -1001, "timed out");
    r.handler->RenderProcessGone("crashed");
    EXPECT_EQ(got, (std::vector<std::string>{"commit https://a.test/", "title Page", "title kept out", "finish",
                                             "finish", "fail https://a.test/b -1001 timed out", "gone crashed"}));
    EXPECT_EQ(ready, 1);
    w->Destroy();
  });
}

// Without a page, scripts fail with an error that names the reason, while the plain getters answer
// false, an empty string or 0.
TEST_F(NavigationTest, ContentWindowsHaveNoPageToAsk) {
  runOff([&] {
    WindowOptions o;
    o.Content = std::make_shared<FakeContent>();
    WindowPtr w = NewWindow(o);
    EXPECT_EQ(w->Eval("1").error().Message(), "ruvo: the window shows Content, not a web page");
    EXPECT_EQ(EvalAs<std::string>(w, "'a'").error().Message(), "ruvo: the window shows Content, not a web page");
    EXPECT_FALSE(w->CanGoBack());
    EXPECT_EQ(w->URL(), "");
    EXPECT_EQ(w->ZoomFactor(), 0);
    w->Close();
  });
}

TEST_F(NavigationTest, AudioAndCaptureReportOnlyChanges) {
  runReady([&] {
    WindowPtr w = NewWindow(WindowOptions{});
    auto& r = rec(be.windows.size() - 1);
    std::vector<std::string> got;
    Page p(w);
    p.OnAudibleChanged([&](bool on) { got.push_back(on ? "audible" : "silent"); });
    p.OnCaptureStateChanged([&](CaptureKind k, CaptureState s) {
      got.push_back("capture " + std::to_string(k) + "=" + std::to_string(s));
    });
    // A new window counts as silent, so this report is no change and adds nothing to got; the
    // repeated true below is dropped likewise.
    r.handler->AudibleChanged(false);
    r.handler->AudibleChanged(true);
    r.handler->AudibleChanged(true);
    r.handler->AudibleChanged(false);
    r.handler->CaptureStateChanged(platform::CaptureCamera, platform::CaptureNone);
    r.handler->CaptureStateChanged(platform::CaptureCamera, platform::CaptureActive);
    r.handler->CaptureStateChanged(platform::CaptureCamera, platform::CaptureActive);
    r.handler->CaptureStateChanged(platform::CaptureMicrophone, platform::CaptureActive);
    r.handler->CaptureStateChanged(platform::CaptureDisplay, platform::CaptureMuted);
    // Kinds 0 to 2 are camera, microphone and display; 3 is outside them and is ignored, though
    // its state is active.
    r.handler->CaptureStateChanged(3, platform::CaptureActive);
    r.handler->CaptureStateChanged(platform::CaptureCamera, platform::CaptureNone);
    EXPECT_EQ(got, (std::vector<std::string>{"audible", "silent", "capture 0=1", "capture 1=1", "capture 2=2",
                                             "capture 0=0"}));
    w->Destroy();
  });
}

// A document that never names a theme colour clears the last one when its
// load ends; DOM-ready listeners hear the bound document only.
TEST_F(NavigationTest, LoadEndsClearAnUnreportedThemeColour) {
  // The colour outlives a commit and is dropped only when a load ends without the new document
  // having named one.
  runReady([&] {
    WindowPtr w = NewWindow(WindowOptions{});
    auto& r = rec(be.windows.size() - 1);
    // The handler is given the window's secret directly followed by the JSON text.
    auto post = [&](const std::string& json) { r.handler->Message(w->secret() + json); };
    std::vector<std::string> got;
    Page p(w);
    p.OnThemeColorChanged([&](platform::Color c, bool ok) {
      got.push_back(ok ? "colour " + std::to_string(c.R) : "no colour");
    });
    w->OnDOMReady([&] { got.push_back("dom ready"); });

    r.handler->NavigationCommitted("https://a.test/1");
    // This binds the document to K1, so of the two dom-ready messages below only the one carrying
    // K1 is heard.
    post(R"({"t":"hello","k":"K1"})");
    post(R"({"t":"dom-ready","k":"other"})");
    post(R"({"t":"dom-ready","k":"K1"})");
    // The red byte 0a is 10, hence "colour 10" in the expected list.
    post(R"({"t":"theme-color","v":"#0a0000"})");
    r.handler->LoadFinished();
    // The next document reports the same colour before its load ends.
    r.handler->NavigationCommitted("https://a.test/2");
    // The value is unchanged, so listeners hear nothing, but the report still counts for this
    // document and keeps the colour when its load ends.
    post(R"({"t":"theme-color","v":"#0a0000"})");
    r.handler->LoadFinished();
    // This one reports none: the colour goes once, at the load's end.
    r.handler->NavigationCommitted("https://a.test/3");
    EXPECT_TRUE(p.ThemeColor().second);
    // A failed load is followed by a finished one here, and the pair together yields a single "no
    // colour".
    r.handler->LoadFailed("https://a.test/3", -1, "failed");
    r.handler->LoadFinished();
    EXPECT_FALSE(p.ThemeColor().second);
    EXPECT_EQ(got, (std::vector<std::string>{"dom ready", "colour 10", "no colour"}));
    w->Destroy();
  });
}

}  // namespace
}  // namespace ruvo
