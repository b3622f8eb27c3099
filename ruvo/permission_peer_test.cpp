// Permission requests of real WebKitGTK pages under Xvfb: a page asking for
// its position or to show notifications gets the page's permission handler's
// answer, and without a handler exactly the trusted pages are granted;
// reading the clipboard is refused to every page, and a cross-origin frame
// of a trusted page gets nothing: no permission, and no way to post to the
// app's message handler even with the window's real secret. The
// engine's geolocation provider is replaced by one that reports a fixed
// position, so a granted request shows that position in the page.
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "compat/webkit/webkit.h"
#include "ruvo/application.h"
#include "ruvo/darwin_app_for_test.h"
#include "ruvo/page.h"
#include "ruvo/session.h"
#include "ruvo/window.h"
#include "testing/daemon/daemon.h"
#include "testing/darwin/backend.h"
#include "testing/display/display.h"
#include "testing/temp_dir.h"

namespace ruvo {
namespace {

class App : public DarwinTestApp {
 public:
  explicit App(const std::string& userData) : DarwinTestApp(userData) {
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
    app->OnWindowAllClosed([] {});
  }
};

// Answers a started position watch with Tokyo station, once the engine is
// back in its loop.
gboolean startPositions(WebKitGeolocationManager* m, gpointer) {
  g_idle_add(
      [](gpointer d) -> gboolean {
        WebKitGeolocationPosition* p = webkit_geolocation_position_new(35.68, 139.77, 10);
        webkit_geolocation_manager_update_position(static_cast<WebKitGeolocationManager*>(d), p);
        webkit_geolocation_position_free(p);
        g_object_unref(d);
        return G_SOURCE_REMOVE;
      },
      g_object_ref(m));
  return TRUE;
}

// The page's geolocation answer: "at" and the latitude, or "error" and the
// code (1 is a refused permission).
constexpr const char* kWhere =
    "return await new Promise((resolve) => navigator.geolocation.getCurrentPosition("
    "  (p) => resolve('at ' + p.coords.latitude.toFixed(2)),"
    "  (e) => resolve('error ' + e.code), {timeout: 20000}))";
constexpr const char* kNotify = "return String(await Notification.requestPermission())";

struct Seen {
  std::mutex mu;
  std::vector<std::string> requests;  // "names@origin"
  void add(const PermissionRequest& r) {
    std::string s;
    for (const auto& p : r.Permissions) s += (s.empty() ? "" : ",") + p;
    std::lock_guard lock(mu);
    requests.push_back(s + "@" + r.Origin);
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mu);
    return std::exchange(requests, {});
  }
};

class PermissionsOnX : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testkit::display::Shared().Ok()) GTEST_SKIP() << "no Xvfb";
    d.Handle("/page.html", [](const testkit::daemon::Request&) {
      return testkit::daemon::Reply::Text(200, "<title>loopback</title>", "text/html");
    });
    // A frame that tells its parent of a click, asks for everything and tells
    // its parent the answers.
    d.Handle("/frame.html", [](const testkit::daemon::Request&) {
      return testkit::daemon::Reply::Text(
          200,
          "<body style='margin:0;min-height:100vh'><script>"
          "document.onclick = () => {"
          "  parent.postMessage('clicked', '*');"
          "  const got = {};"
          "  const tell = (k, v) => { got[k] = v; if (Object.keys(got).length == 3)"
          "    parent.postMessage(JSON.stringify(got, Object.keys(got).sort()), '*') };"
          "  Notification.requestPermission().then((p) => tell('notify', String(p)));"
          "  if (!navigator.clipboard) tell('paste', 'no clipboard'); else"
          "  navigator.clipboard.readText().then((t) => tell('paste', 'text ' + t), (e) => tell('paste', e.name));"
          "  navigator.geolocation.getCurrentPosition((p) => tell('where', 'at ' + p.coords.latitude.toFixed(2)),"
          "    (e) => tell('where', 'error ' + e.code), {timeout: 20000});"
          "};</script></body>",
          "text/html");
    });
    // A frame that posts the message in its address's fragment, itself and
    // from a same-origin child it makes, then tells its parent.
    d.Handle("/poster.html", [](const testkit::daemon::Request&) {
      return testkit::daemon::Reply::Text(
          200,
          "<body><script>"
          "const m = decodeURIComponent(location.hash.slice(1)); const out = [];"
          "try { window.webkit.messageHandlers.ruvo.postMessage(m); out.push('self') } catch (e) { out.push('self ' + e.name) }"
          "const c = document.createElement('iframe'); document.body.append(c);"
          "try { c.contentWindow.webkit.messageHandlers.ruvo.postMessage(m); out.push('child') }"
          " catch (e) { out.push('child ' + e.name) }"
          "parent.postMessage(out.join(','), '*');</script></body>",
          "text/html");
    });
    loopback = "http://127.0.0.1:" + std::to_string(d.port());
    std::ofstream(file) << "<title>file</title>";
  }

  testkit::TempDir dir{"ruvo-permission-x"};
  testkit::daemon::Daemon d;
  std::string loopback;
  std::string file = dir.path().string() + "/page.html";
};

// Notification and clipboard requests need a user's click: the page asks
// from its click handler and keeps the answers. The handler then retitles
// the page, which the test sees without running a script in it.
constexpr const char* kArmClick =
    "window.asked = 'unasked'; window.pasted = 'unasked'; document.body.style.minHeight = '100vh';"
    " document.onclick = () => {"
    "   Notification.requestPermission().then((p) => { window.asked = String(p) });"
    "   if (!navigator.clipboard) window.pasted = 'no clipboard'; else"
    "   navigator.clipboard.readText().then((t) => { window.pasted = 'text ' + t }, (e) => { window.pasted = e.name });"
    "   document.title = 'clicked';"
    " };"
    " return 'armed'";

// The last title a window's page took, kept from the window's title events
// (which leave the window's own title as it is, for xdotool to find).
//
// A click is waited for through these: a script run in a page ends the
// page's user activation when it is done, so one run between the press and
// the click leaves the click handler no activation to ask with, and its
// notification request is denied before any handler is asked.
class Titles {
 public:
  explicit Titles(const WindowPtr& w) {
    w->OnPageTitleUpdated([s = s_](TitleEvent* e) {
      e->PreventDefault();
      std::lock_guard lock(s->mu);
      s->last = e->Title;
    });
  }
  void clear() {
    std::lock_guard lock(s_->mu);
    s_->last.clear();
  }
  bool is(const std::string& title) {
    std::lock_guard lock(s_->mu);
    return s_->last == title;
  }

 private:
  struct State {
    std::mutex mu;
    std::string last;
  };
  std::shared_ptr<State> s_ = std::make_shared<State>();  // shared with the window's listener
};

// Clicks the middle of the window titled `title` and waits, running no
// script in its page, until the page's click handler has taken the title
// `clicked`.
::testing::AssertionResult ClickAndAwait(Titles& titles, const std::string& title, const std::string& clicked) {
  titles.clear();
  const std::string cmd = "timeout 30 xdotool search --sync --name '^" + title +
                          "$' windowfocus --sync %1 mousemove --window %1 100 100 click 1";
  if (int rc = testkit::display::Shared().Run(cmd); rc != 0) return ::testing::AssertionFailure() << cmd << ": " << rc;
  if (!eventually([&] { return titles.is(clicked); }, 30000))
    return ::testing::AssertionFailure() << "the page never took the title " << clicked;
  return ::testing::AssertionSuccess();
}

TEST_F(PermissionsOnX, PagesGetTheHandlersDecision) {
  App x(dir.path().string());
  Seen seen;
  struct Case {
    const char* name;
    std::string url;  // empty: the HTML string
    const char* title;
    std::optional<std::string> grants;  // none: no handler; else the one origin the handler grants
    const char* where;
    const char* notify;
    const char* paste;
    std::vector<std::string> asked;  // what the handler saw
  };
  const std::string app = "ruvo://localhost";
  const std::vector<Case> cases = {
      {"an app page without a handler", app + "/?1", "No frontend", std::nullopt, "at 35.68", "granted",
       "NotAllowedError", {}},
      {"a file page without a handler", "file://" + file, "file", std::nullopt, "error 1", "denied",
       "NotAllowedError", {}},
      {"a loopback page without a handler", loopback + "/page.html", "loopback", std::nullopt, "error 1", "denied",
       "NotAllowedError", {}},
      // Not a secure context: the page has no clipboard to read.
      {"an HTML string without a handler", "", "string", std::nullopt, "error 1", "denied", "no clipboard", {}},
      {"a loopback page its handler grants", loopback + "/page.html?2", "loopback", loopback, "at 35.68", "granted",
       "NotAllowedError", {"geolocation@" + loopback, "notifications@" + loopback}},
      {"an app page its handler refuses", app + "/?2", "No frontend", loopback, "error 1", "denied",
       "NotAllowedError", {"geolocation@" + app, "notifications@" + app}},
  };
  x.runOff([&] {
    WindowOptions o;
    o.Title = "permission asker";
    o.Width = 320, o.Height = 200;
    o.X = 60, o.Y = 60;
    o.URL = app + "/";
    WindowPtr w = NewWindow(o);
    Titles titles(w);
    ASSERT_TRUE(eventually([&] { return Ask(x, w, "return document.title") == "No frontend"; }, 30000));
    auto manager = [&] {
      auto* view = WEBKIT_WEB_VIEW(compat::webkit::WebViewWidget(reinterpret_cast<id>(w->native()->WebViewHandle())));
      return webkit_web_context_get_geolocation_manager(webkit_web_view_get_context(view));
    };
    const gulong started =
        x.loop.onMainValue([&] { return g_signal_connect(manager(), "start", G_CALLBACK(startPositions), nullptr); });
    ASSERT_NE(started, 0u);
    auto page = PageOf(w);
    ASSERT_TRUE(page);
    // Text no page wrote: reading it would need the clipboard permission.
    x.loop.onMainValue([&] {
      gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "pasted here", -1);
      return true;
    });
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      if (c.grants)
        page->SetPermissionHandler([&seen, grants = *c.grants](const PermissionRequest& r) {
          seen.add(r);
          return r.Origin == grants;
        });
      if (c.url.empty())
        w->LoadHTML("<title>string</title>", "");
      else if (c.url.rfind("file://", 0) == 0)
        ASSERT_FALSE(w->LoadFile(file));
      else
        ASSERT_FALSE(w->LoadURL(c.url));
      ASSERT_TRUE(eventually([&] { return Ask(x, w, "return document.title + ' ' + location.href") ==
                                          std::string(c.title) + " " + (c.url.empty() ? "about:blank" : c.url); },
                             30000));
      EXPECT_EQ(Ask(x, w, kWhere), c.where);
      ASSERT_EQ(Ask(x, w, kArmClick), "armed");
      ASSERT_TRUE(ClickAndAwait(titles, "permission asker", "clicked"));
      EXPECT_TRUE(eventually([&] { return Ask(x, w, "return window.asked") == c.notify; }, 30000))
          << Ask(x, w, "return window.asked");
      EXPECT_TRUE(eventually([&] { return Ask(x, w, "return window.pasted") == c.paste; }, 30000))
          << Ask(x, w, "return window.pasted");
      std::vector<std::string> asked = seen.take();
      std::sort(asked.begin(), asked.end());
      EXPECT_EQ(asked, c.asked);
    }
    EXPECT_FALSE(w->IsDestroyed());
    x.loop.onMainValue([&] {
      g_signal_handler_disconnect(manager(), started);
      return true;
    });
    w->Close();
  });
}

// Outside content in a cross-origin frame of a trusted page: WebKitGTK does
// not say which frame asks, so the frame must not get what the trusted page
// would.
TEST_F(PermissionsOnX, FramesOfTrustedPagesGetNothing) {
  App x(dir.path().string());
  x.runOff([&] {
    WindowOptions o;
    o.Title = "framed asker";
    o.Width = 320, o.Height = 200;
    o.X = 60, o.Y = 60;
    o.URL = "ruvo://localhost/";
    WindowPtr w = NewWindow(o);
    Titles titles(w);
    ASSERT_TRUE(eventually([&] { return Ask(x, w, "return document.title") == "No frontend"; }, 30000));
    const gulong started = x.loop.onMainValue([&] {
      auto* view = WEBKIT_WEB_VIEW(compat::webkit::WebViewWidget(reinterpret_cast<id>(w->native()->WebViewHandle())));
      return g_signal_connect(webkit_web_context_get_geolocation_manager(webkit_web_view_get_context(view)), "start",
                              G_CALLBACK(startPositions), nullptr);
    });
    x.loop.onMainValue([&] {
      gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "pasted here", -1);
      return true;
    });
    ASSERT_EQ(Ask(x, w,
                  "window.frameGot = '';"
                  " window.onmessage = (e) => {"
                  "   if (e.data == 'clicked') document.title = e.data; else window.frameGot = e.data };"
                  " document.body.style.margin = '0';"
                  " document.body.innerHTML = \"<iframe style='border:0;width:100vw;height:100vh' src='" +
                      loopback + "/frame.html'></iframe>\";"
                  " await new Promise((r) => document.querySelector('iframe').onload = r); return 'framed'"),
              "framed");
    ASSERT_TRUE(ClickAndAwait(titles, "framed asker", "clicked"));
    EXPECT_TRUE(eventually(
        [&] {
          return Ask(x, w, "return window.frameGot") ==
                 "{\"notify\":\"denied\",\"paste\":\"NotAllowedError\",\"where\":\"error 1\"}";
        },
        30000))
        << Ask(x, w, "return window.frameGot");
    x.loop.onMainValue([&] {
      auto* view = WEBKIT_WEB_VIEW(compat::webkit::WebViewWidget(reinterpret_cast<id>(w->native()->WebViewHandle())));
      g_signal_handler_disconnect(webkit_web_context_get_geolocation_manager(webkit_web_view_get_context(view)),
                                  started);
      return true;
    });
    w->Close();
  });
}

// The window's real secret in a cross-origin frame of a trusted page (and in
// a same-origin child of that frame): its theme-colour report does not reach
// the page's listeners, while the trusted page's own post of the same
// message does.
TEST_F(PermissionsOnX, FramesOfTrustedPagesCannotPost) {
  App x(dir.path().string());
  x.runOff([&] {
    WindowOptions o;
    o.Title = "framed poster";
    o.Width = 320, o.Height = 200;
    o.X = 60, o.Y = 60;
    o.URL = "ruvo://localhost/";
    WindowPtr w = NewWindow(o);
    ASSERT_TRUE(eventually([&] { return Ask(x, w, "return document.title") == "No frontend"; }, 30000));
    std::mutex mu;
    std::vector<std::string> colours;
    auto page = PageOf(w);
    ASSERT_TRUE(page);
    page->OnThemeColorChanged([&](platform::Color c, bool ok) {
      std::lock_guard lock(mu);
      colours.push_back(ok ? fmt::format("{},{},{}", int(c.R), int(c.G), int(c.B)) : "none");
    });
    auto heard = [&] {
      std::lock_guard lock(mu);
      return colours;
    };
    const std::string message =
        x.loop.onMainValue([&] { return w->secret(); }) + R"x({"t":"theme-color","v":"rgb(1, 2, 3)"})x";
    std::string encoded;
    for (unsigned char c : message) encoded += fmt::format("%{:02X}", c);
    EXPECT_EQ(Ask(x, w,
                  "const heard = new Promise((r) => { window.onmessage = (e) => r(e.data) });"
                  " document.body.innerHTML = \"<iframe src='" + loopback + "/poster.html#" + encoded +
                      "'></iframe>\"; return await heard"),
              "self,child");
    // Messages are handled in the order they came: a later answer of the
    // page means the frame's posts were handled.
    EXPECT_EQ(Ask(x, w, "return 'after'"), "after");
    EXPECT_EQ(heard(), std::vector<std::string>{});
    EXPECT_EQ(Ask(x, w, "window.webkit.messageHandlers.ruvo.postMessage(decodeURIComponent('" + encoded +
                            "')); return 'posted'"),
              "posted");
    EXPECT_TRUE(eventually([&] { return !heard().empty(); }, 30000));
    EXPECT_EQ(heard(), std::vector<std::string>{"1,2,3"});
    w->Close();
  });
}

}  // namespace
}  // namespace ruvo
