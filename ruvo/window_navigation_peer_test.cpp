// Page operations in a real WebKitGTK page under Xvfb. Scripts: expressions,
// statements with a return, thrown errors, undefined, promises; the
// caller's context ending and the window going while a script waits; a
// main-thread caller whose wait keeps the event loop turning. Navigation:
// an untrusted page nobody watches stays within its origin, listeners
// decide otherwise; loads, commits and titles reach their listeners.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <png.h>

#include "base/json/json.h"
#include "ruvo/application.h"
#include "ruvo/darwin_app_for_test.h"
#include "ruvo/eval.h"
#include "ruvo/window.h"
#include "testing/daemon/daemon.h"
#include "testing/darwin/backend.h"
#include "testing/display/display.h"
#include "testing/temp_dir.h"

namespace ruvo {
namespace {

// The application of one test on the shared display, its pages drawn
// without compositing.
class EvalApp : public DarwinTestApp {
 public:
  explicit EvalApp(const std::string& userData) : DarwinTestApp(userData) {
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
  }
};

// The desktop's handler of web links for this process: a stub that notes
// its argument in "opened". GLib reads the user's data and configuration
// folders once per process, at the first page of any test, so the folders
// are set, and the handler written, before main; set by a test after
// another test's page, they were never read and the desktop's real browser
// was started instead.
struct DesktopStub {
  testkit::TempDir dir{"ruvo-desktop"};
  std::filesystem::path opened = dir.Path("opened");
  DesktopStub() {
    dir.WriteFile("stub.sh", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened.string() + "'\n");
    std::filesystem::permissions(dir.Path("stub.sh"), std::filesystem::perms::owner_all);
    dir.WriteFile("data/applications/stub-browser.desktop",
                  "[Desktop Entry]\nType=Application\nName=Stub Browser\nExec=" + dir.Path("stub.sh").string() +
                      " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
    dir.WriteFile("config/mimeapps.list",
                  "[Default Applications]\nx-scheme-handler/http=stub-browser.desktop\n"
                  "x-scheme-handler/https=stub-browser.desktop\n");
    setenv("XDG_DATA_HOME", dir.Path("data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", dir.Path("config").c_str(), 1);
  }
};
DesktopStub& desktopStub() {
  static DesktopStub s;
  return s;
}
[[maybe_unused]] const DesktopStub& kDesktopStubBeforeMain = desktopStub();

// The value's JSON text, "none" for no value, else the error's text.
std::string Shown(const base::Result<std::optional<base::json::Value>>& r) {
  if (!r.ok()) return "error: " + r.error().Message();
  if (!*r) return "none";
  std::string out;
  base::json::MarshalTo(out, **r);
  return out;
}

WindowPtr PageWindow(const std::string& title) {
  WindowOptions o;
  o.Title = title;
  o.Width = 320, o.Height = 200;
  o.X = 40, o.Y = 40;
  WindowPtr w = NewWindow(o);
  w->LoadHTML("<title>eval</title><p>eval", "");
  return w;
}

class EvalOnX : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testkit::display::Shared().Ok()) GTEST_SKIP() << "no Xvfb";
  }
  testkit::TempDir dir{"ruvo-eval-x"};
};

TEST_F(EvalOnX, ScriptsGiveTheirValueOrTheirError) {
  EvalApp x(dir.path().string());
  x.runOff([&] {
    WindowPtr w = PageWindow("eval page");
    ASSERT_TRUE(eventually([&] { return Shown(w->Eval("document.title")) == "\"eval\""; }))
        << Shown(w->Eval("document.title"));
    struct Case {
      const char* script;
      const char* want;
    } cases[] = {
        {"1 + 2", "3"},
        {"'a';\n", "\"a\""},
        {"return 6 * 7", "42"},
        {"const a = [1, null];\nreturn {a, s: 'x'};", "{\"a\":[1,null],\"s\":\"x\"}"},
        {"Promise.resolve('later')", "\"later\""},
        {"undefined", "none"},
        {"let n = 1;", "none"},
        {"null", "null"},
        {"throw new Error('boom')", "error: ruvo: javascript error: boom"},
        {"throw 'plain'", "error: ruvo: javascript error: plain"},
        {"Promise.reject(new Error('refused'))", "error: ruvo: javascript error: refused"},
    };
    for (const Case& c : cases) EXPECT_EQ(Shown(w->Eval(c.script)), c.want) << c.script;

    auto thrown = w->Eval("throw new Error('typed')");
    ASSERT_FALSE(thrown.ok());
    const EvalError* e = base::As<EvalError>(thrown.error());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Message, "typed");

    auto title = EvalAs<std::string>(w, "document.title");
    ASSERT_TRUE(title.ok()) << title.error().Message();
    EXPECT_EQ(*title, "eval");
    auto none = EvalAs<std::string>(w, "undefined");
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(*none, "");
    EXPECT_EQ(EvalAs<std::string>(nullptr, "1").error().Message(), "ruvo: the window shows Content, not a web page");

    // On the main thread the wait keeps the event loop turning.
    std::string onMain =
        x.loop.onMainValue([&] { return Shown(w->Eval("new Promise(r => setTimeout(() => r(5), 50))")); });
    EXPECT_EQ(onMain, "5");
    w->Close();
  });
}

TEST_F(EvalOnX, AWaitEndsWithTheContextOrTheWindow) {
  EvalApp x(dir.path().string());
  x.runOff([&] {
    WindowPtr w = PageWindow("eval waits");
    ASSERT_TRUE(eventually([&] { return Shown(w->Eval("document.title")) == "\"eval\""; }));
    auto [ctx, cancel] = base::WithCancel(base::Context::Background());
    std::atomic<bool> done{false};
    std::string got;
    std::thread waiter([&, ctx = ctx] {
      got = Shown(w->EvalContext(ctx, "new Promise(() => {})"));
      done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(done.load()) << got;
    cancel();
    EXPECT_TRUE(eventually([&] { return done.load(); }));
    waiter.join();
    EXPECT_EQ(got, "error: context canceled");

    done = false;
    std::thread waiter2([&] {
      got = Shown(w->Eval("new Promise(() => {})"));
      done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    w->Close();
    EXPECT_TRUE(eventually([&] { return done.load(); }));
    waiter2.join();
    EXPECT_EQ(got, "error: ruvo: window has been destroyed");
    EXPECT_EQ(Shown(w->Eval("1")), "error: ruvo: window has been destroyed");

  });
}

// The page's path, "" until a document answers.
std::string PathOf(const WindowPtr& w) {
  auto r = EvalAs<std::string>(w, "location.host + location.pathname");
  return r.ok() ? *r : "";
}

TEST_F(EvalOnX, UntrustedPagesStayInTheirOriginUnlessAListenerDecides) {
  // Loopback pages count as development origins only outside production.
  setenv("RUVO_ENV", "production", 1);
  testkit::daemon::Daemon d;
  for (const char* page : {"/a.html", "/b.html", "/c.html"}) {
    std::string name = std::string(page).substr(1, 1);
    d.Handle(page, [name](const testkit::daemon::Request&) {
      return testkit::daemon::Reply::Text(200, "<title>" + name + "</title><a id=same href='/b.html'>b</a>",
                                          "text/html");
    });
  }
  std::string here = "127.0.0.1:" + std::to_string(d.port());
  std::string there = "localhost:" + std::to_string(d.port());
  EvalApp x(dir.path().string());
  x.runOff([&] {
    WindowOptions o;
    o.Title = "navigating page";
    o.Width = 320, o.Height = 200;
    WindowPtr w = NewWindow(o);
    std::mutex mu;
    std::vector<std::string> seen;
    auto note = [&](std::string s) {
      std::lock_guard lock(mu);
      seen.push_back(std::move(s));
    };
    auto seenText = [&] {
      std::lock_guard lock(mu);
      std::string out;
      for (auto& s : seen) out += s + "|";
      return out;
    };
    w->OnDidNavigate([&](const std::string& u) { note("commit " + u); });
    w->OnDidFinishLoad([&] { note("finish"); });
    w->OnPageTitleUpdated([&](TitleEvent* e) {
      note("title " + e->Title);
      if (e->Title == "c") e->PreventDefault();
    });
    ASSERT_FALSE(w->LoadURL("http://" + here + "/a.html"));
    ASSERT_TRUE(eventually([&] { return PathOf(w) == here + "/a.html"; })) << PathOf(w);
    EXPECT_FALSE(x.loop.onMainValue([&] { return w->trusted(); }));
    EXPECT_TRUE(eventually([&] { return w->Title() == "a"; })) << w->Title();

    // Within the origin: followed.
    (void)w->Eval("document.getElementById('same').click()");
    ASSERT_TRUE(eventually([&] { return PathOf(w) == here + "/b.html"; })) << PathOf(w);
    EXPECT_TRUE(w->CanGoBack());
    EXPECT_EQ(w->URL(), "http://" + here + "/b.html");
    // Another origin (another host name, the same server): refused.
    (void)w->Eval("location.href = 'http://" + there + "/c.html'");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(PathOf(w), here + "/b.html");

    // A listener decides instead: it hears the request and refuses it ...
    std::vector<NavigateEvent> asked;
    bool allow = false;
    auto remove = w->OnWillNavigate([&](NavigateEvent* e) {
      {
        std::lock_guard lock(mu);
        asked.push_back(*e);
      }
      if (!allow) e->PreventDefault();
    });
    (void)w->Eval("location.href = 'http://" + there + "/c.html'");
    ASSERT_TRUE(eventually([&] {
      std::lock_guard lock(mu);
      return !asked.empty();
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(PathOf(w), here + "/b.html");
    {
      std::lock_guard lock(mu);
      EXPECT_EQ(asked[0].URL, "http://" + there + "/c.html");
      EXPECT_FALSE(asked[0].InFrame);
    }
    // ... or lets it go; a prevented title leaves the window's.
    x.loop.onMain([&] { allow = true; });
    (void)w->Eval("location.href = 'http://" + there + "/c.html'");
    ASSERT_TRUE(eventually([&] { return PathOf(w) == there + "/c.html"; })) << PathOf(w);
    EXPECT_TRUE(eventually([&] { return seenText().find("title c|") != std::string::npos; })) << seenText();
    EXPECT_EQ(w->Title(), "b");
    w->GoBack();
    EXPECT_TRUE(eventually([&] { return PathOf(w) == here + "/b.html"; })) << PathOf(w);
    remove();

    std::string all = seenText();
    EXPECT_NE(all.find("commit http://" + here + "/a.html|"), std::string::npos) << all;
    EXPECT_NE(all.find("commit http://" + here + "/b.html|"), std::string::npos) << all;
    EXPECT_NE(all.find("commit http://" + there + "/c.html|"), std::string::npos) << all;
    EXPECT_NE(all.find("finish|"), std::string::npos) << all;
    EXPECT_EQ(all.find("commit http://" + there + "/c.html|"), all.rfind("commit http://" + there)) << all;

    // Zoom: 0 and less change nothing.
    w->SetZoomFactor(1.5);
    EXPECT_DOUBLE_EQ(w->ZoomFactor(), 1.5);
    w->SetZoomFactor(0);
    w->SetZoomFactor(-2);
    EXPECT_DOUBLE_EQ(w->ZoomFactor(), 1.5);
    w->Close();
  });
  unsetenv("RUVO_ENV");
}

// A page opens windows through the window's handler: a click on a link to
// a new window asks the handler, whose refusal opens nothing and whose
// options make the window that then shows the page. (Without a handler a
// user-initiated request would start the desktop's browser, so that case
// is not clicked here.)
TEST_F(EvalOnX, PagesOpenWindowsThroughTheirHandler) {
  testkit::daemon::Daemon d;
  d.Handle("/a.html", [](const testkit::daemon::Request&) {
    return testkit::daemon::Reply::Text(
        200,
        "<title>opener</title><body style='margin:0'><a id=l href='/p.html' target='_blank'"
        " style='display:block;width:100%;height:300px;background:#0a0'>open</a>",
        "text/html");
  });
  d.Handle("/p.html", [](const testkit::daemon::Request&) {
    return testkit::daemon::Reply::Text(200, "<title>popup page</title>p", "text/html");
  });
  std::string here = "127.0.0.1:" + std::to_string(d.port());
  EvalApp x(dir.path().string());
  x.runOff([&] {
    WindowOptions o;
    o.Title = "opening page";
    o.Width = 320, o.Height = 200;
    WindowPtr w = NewWindow(o);
    ASSERT_FALSE(w->LoadURL("http://" + here + "/a.html"));
    ASSERT_TRUE(eventually([&] { return w->Title() == "opener"; })) << w->Title();
    size_t before = Windows().size();

    std::mutex mu;
    std::vector<WindowOpenRequest> asked;
    bool refuse = true;
    w->SetWindowOpenHandler([&](const WindowOpenRequest& r) -> std::optional<WindowOptions> {
      std::lock_guard lock(mu);
      asked.push_back(r);
      if (refuse) return std::nullopt;
      WindowOptions made;
      made.Title = "popup";
      made.Width = 280, made.Height = 180;
      made.BackgroundColor = "not a colour";
      return made;
    });
    auto click = [&] {
      return testkit::display::Shared().Run(
          "xdotool search --sync --name '^opener$' windowfocus --sync %1 mousemove --window %1 60 60 click 1");
    };
    auto askedCount = [&] {
      std::lock_guard lock(mu);
      return asked.size();
    };
    ASSERT_EQ(click(), 0);
    ASSERT_TRUE(eventually([&] { return askedCount() == 1; })) << askedCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(Windows().size(), before);

    x.loop.onMain([&] {
      std::lock_guard lock(mu);
      refuse = false;
    });
    ASSERT_EQ(click(), 0);
    ASSERT_TRUE(eventually([&] { return Windows().size() == before + 1; })) << Windows().size();
    WindowPtr popup;
    for (const WindowPtr& c : Windows())
      if (c != w) popup = c;
    ASSERT_TRUE(popup);
    {
      std::lock_guard lock(mu);
      ASSERT_EQ(asked.size(), 2u);
      EXPECT_EQ(asked[1].URL, "http://" + here + "/p.html");
      EXPECT_TRUE(asked[1].UserInitiated);
    }
    popup->Close();
    w->Close();
  });
}

// Without a handler, a window the page's script opens goes nowhere: no
// window, no browser, no request; a user's click on a link to a new window
// goes to the desktop's browser (a stub noting its argument).
TEST_F(EvalOnX, ScriptedWindowsOfPagesOpenNothing) {
  const std::filesystem::path opened = desktopStub().opened;
  std::filesystem::remove(opened);
  testkit::daemon::Daemon d;
  d.Handle("/a.html", [](const testkit::daemon::Request&) {
    return testkit::daemon::Reply::Text(
        200,
        "<title>opener</title><body style='margin:0'><a id=l href='/clicked.html' target='_blank'"
        " style='display:block;width:100%;height:300px;background:#0a0'>open</a><script>"
        "const tries = [() => window.open('/scripted.html'), () => window.open('/named.html', 'x', 'width=200'),"
        "               () => window.open('https://example.com/')];"
        "window.opens = [];"
        "setTimeout(() => { for (const f of tries) window.opens.push(f() === null); window.tried = true }, 50);"
        "</script>",
        "text/html");
  });
  const std::string here = "http://" + d.addr();
  auto readOpened = [&] {
    std::ifstream f(opened);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  };
  EvalApp x(dir.path().string());
  x.runOff([&] {
    WindowOptions o;
    o.Title = "scripted opener";
    o.Width = 320, o.Height = 200;
    o.X = 40, o.Y = 40;
    WindowPtr w = NewWindow(o);
    w->OnPageTitleUpdated([](TitleEvent* e) { e->PreventDefault(); });
    ASSERT_FALSE(w->LoadURL(here + "/a.html"));
    ASSERT_TRUE(eventually([&] { return Shown(w->Eval("document.title")) == "\"opener\""; }));
    size_t before = Windows().size();
    ASSERT_TRUE(eventually([&] { return Shown(w->Eval("window.tried === true")) == "true"; }));
    EXPECT_EQ(Shown(w->Eval("window.opens.join(',')")), "\"true,true,true\"");
    ASSERT_EQ(testkit::display::Shared().Run("xdotool search --sync --name '^scripted opener$' windowfocus --sync %1 "
                                             "mousemove --window %1 60 60 click 1"),
              0);
    ASSERT_TRUE(eventually([&] { return readOpened().find("clicked") != std::string::npos; }, 30000))
        << "the stub browser never ran: " << readOpened();
    EXPECT_EQ(readOpened(), here + "/clicked.html\n");
    EXPECT_EQ(Windows().size(), before);
    EXPECT_TRUE(d.Requests("/scripted.html").empty());
    EXPECT_TRUE(d.Requests("/named.html").empty());
    EXPECT_FALSE(w->IsDestroyed());
    w->Close();
  });
}

// A "--app-region: drag" area moves the window of an app page under a
// pressed pointer; the same area in a page without trust (an HTML string,
// a loopback page) moves nothing.
TEST_F(EvalOnX, DragRegionsMoveOnlyTheWindowsOfAppPages) {
  const std::string page =
      "<body style='margin:0'><div style='--app-region: drag; height: 100vh; background: #08f'></div>"
      "<script>addEventListener('mousedown', () => { window.pressed = true; }, true)</script>";
  testkit::daemon::Daemon d;
  d.Handle("/drag.html", [&](const testkit::daemon::Request&) {
    return testkit::daemon::Reply::Text(200, "<title>outside</title>" + page, "text/html");
  });
  EvalApp x(dir.path().string());
  x.runOff([&] {
    WindowOptions o;
    o.Title = "drag page";
    o.Width = 320, o.Height = 200;
    o.X = 100, o.Y = 100;
    WindowPtr w = NewWindow(o);
    w->OnPageTitleUpdated([](TitleEvent* e) { e->PreventDefault(); });
    // Presses in the page and, once the page has had the press (its own
    // listener saw it, and a round trip to the page after that has handled
    // any message the press posted), moves the pointer 60 right and 40
    // down; moved says whether the window followed before the button is let
    // go. The press reaches the page through the app's event loop, so a
    // round trip alone could overtake it on a loaded machine, and the
    // pointer then moved before the window's drag began.
    auto drag = [&](const std::function<bool()>& moved) {
      auto xdo = [&](const std::string& cmd) {
        return testkit::display::Shared().Run("xdotool search --sync --name '^drag page$' " + cmd);
      };
      EXPECT_EQ(xdo("windowfocus --sync %1 mousemove --window %1 80 80 mousedown 1"), 0);
      EXPECT_TRUE(eventually([&] { return Shown(w->Eval("window.pressed === true")) == "true"; }))
          << "the page never had the press";
      Shown(w->Eval("document.title"));
      EXPECT_EQ(xdo("mousemove --window %1 110 100"), 0);
      EXPECT_EQ(xdo("mousemove --window %1 140 120"), 0);
      Shown(w->Eval("document.title"));
      bool ok = moved();
      EXPECT_EQ(testkit::display::Shared().Run("xdotool mouseup 1"), 0);
      return ok;
    };
    struct Case {
      const char* name;
      std::function<void()> load;
      const char* title;
    };
    const Case untrusted[] = {
        {"an HTML string", [&] { w->LoadHTML("<title>string</title>" + page, ""); }, "string"},
        {"a loopback page", [&] { ASSERT_FALSE(w->LoadURL("http://" + d.addr() + "/drag.html")); }, "outside"},
    };
    for (const Case& c : untrusted) {
      SCOPED_TRACE(c.name);
      c.load();
      ASSERT_TRUE(eventually([&] { return Shown(w->Eval("document.title")) == "\"" + std::string(c.title) + "\""; }));
      auto at = w->Position();
      EXPECT_TRUE(drag([&] { return w->Position() == at; })) << "moved to " << w->Position().first;
    }
    // The same area of an app page moves the window.
    w->LoadHTML("<title>app</title>" + page, "ruvo://localhost/");
    ASSERT_TRUE(eventually([&] { return Shown(w->Eval("document.title")) == "\"app\""; }));
    auto at = w->Position();
    EXPECT_TRUE(drag([&] { return eventually([&] { return w->Position() != at; }); }))
        << "the app page's drag area did not move its window from " << at.first << "," << at.second;
    w->Close();
  });
}

// The colour at (x, y) of a PNG as 0xRRGGBB; -1 when it does not decode.
int64_t PixelOf(const std::vector<uint8_t>& png, uint32_t x, uint32_t y, uint32_t* width = nullptr) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, png.data(), png.size())) return -1;
  img.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> px(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, px.data(), 0, nullptr)) return -1;
  if (width) *width = img.width;
  if (x >= img.width || y >= img.height) return -1;
  const uint8_t* p = &px[(size_t(y) * img.width + x) * 3];
  return (int64_t(p[0]) << 16) | (int64_t(p[1]) << 8) | p[2];
}

// Capture, the engine's processes, muting, picture in picture and the
// developer tools reach the engine; a closed window answers zero values.
TEST_F(EvalOnX, PageOperationsReachTheEngine) {
  EvalApp x(dir.path().string());
  x.runOff([&] {
    WindowOptions o;
    o.Title = "operations page";
    o.Width = 320, o.Height = 200;
    o.Page.DevTools = 1;
    WindowPtr w = NewWindow(o);
    w->LoadHTML("<title>ops</title><body style='margin:0;background:rgb(200,30,60)'>", "");
    ASSERT_TRUE(eventually([&] { return Shown(w->Eval("document.title")) == "\"ops\""; }));

    // The engine paints the page's background into the capture.
    int64_t centre = -1;
    uint32_t width = 0;
    EXPECT_TRUE(eventually([&] {
      auto png = w->CapturePage();
      if (!png.ok()) return false;
      centre = PixelOf(*png, 160, 100, &width);
      return centre == 0xc81e3c;
    })) << std::hex << centre;
    EXPECT_GE(width, 320u);

    EXPECT_TRUE(eventually([&] { return w->ProcessID() > 0; }));
    EXPECT_FALSE(w->IsAudible());
    EXPECT_FALSE(w->IsAudioMuted());
    w->SetAudioMuted(true);
    EXPECT_TRUE(w->IsAudioMuted());
    w->SetAudioMuted(false);
    EXPECT_FALSE(w->IsAudioMuted());
    EXPECT_FALSE(w->IsPictureInPictureActive());

    EXPECT_FALSE(w->IsDevToolsOpened());
    w->ToggleDevTools();
    EXPECT_TRUE(eventually([&] { return w->IsDevToolsOpened(); }));
    // WebKitGTK drops a close that comes while the inspector is still
    // setting itself up, so the toggle is repeated while it stays open.
    EXPECT_TRUE(eventually([&] {
      if (w->IsDevToolsOpened()) w->ToggleDevTools();
      return eventually([&] { return !w->IsDevToolsOpened(); }, 5000);
    }));

    w->Close();
    ASSERT_TRUE(eventually([&] { return Windows().empty(); }));
    EXPECT_EQ(w->CapturePage().error().Message(), "ruvo: window has been destroyed");
    EXPECT_EQ(w->ProcessID(), 0);
    EXPECT_FALSE(w->IsPictureInPictureActive());
  });
}


// Ending the page's web process is reported as its loss; the page loaded
// again runs in a new process.
TEST_F(EvalOnX, TerminatingTheWebProcessReportsItGone) {
  EvalApp x(dir.path().string());
  x.runOff([&] {
    WindowPtr w = PageWindow("terminated page");
    ASSERT_TRUE(eventually([&] { return Shown(w->Eval("document.title")) == "\"eval\""; }));
    int64_t first = 0;
    ASSERT_TRUE(eventually([&] { return (first = w->ProcessID()) > 0; }));
    std::atomic<int> gone{0};
    w->OnRenderProcessGone([&](const std::string&) { gone++; });
    w->TerminateWebProcess();
    EXPECT_TRUE(eventually([&] { return gone.load() == 1; }));
    w->LoadHTML("<title>again</title><p>again", "");
    EXPECT_TRUE(eventually([&] { return Shown(w->Eval("document.title")) == "\"again\""; }));
    EXPECT_TRUE(eventually([&] { return w->ProcessID() > 0 && w->ProcessID() != first; }));
    w->Close();
    ASSERT_TRUE(eventually([&] { return Windows().empty(); }));
    w->TerminateWebProcess();  // a closed window: nothing to end
  });
}

}  // namespace
}  // namespace ruvo
