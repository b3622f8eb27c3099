// The framework's Window on a real X display (Xvfb) with the macOS back
// end: when a content window is mapped, where a remembered window reopens
// after the program starts again, and what a window with toolkit content
// shows. The X server is asked over a connection of the test's own, so
// nothing here turns the application's loop.
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <png.h>

#include "compat/appkit/appkit.h"
#include "ruvo/application.h"
#include "ruvo/darwin_app_for_test.h"
#include "ruvo/protocol.h"
#include "ruvo/session.h"
#include "ruvo/internal/darwin/window.h"
#include "ruvo/ui/list.h"
#include "ruvo/ui/ui.h"
#include "ruvo/ui/window.h"
#include "ruvo/webview.h"
#include "ruvo/window.h"
#include "ruvo/window_state.h"
#include "testing/darwin/backend.h"
#include "testing/display/display.h"
#include "testing/temp_dir.h"

// Xlib last: its macros (None, Window, ...) would clash with the names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo.h>

#include "testing/darwin/xdnd_source.h"
#include "testing/display/until.h"

namespace ruvo {
namespace {

using XApp = DarwinTestApp;

// A connection to the test display of the calling thread's own.
class XConn {
 public:
  XConn() : d(XOpenDisplay(testkit::display::Shared().Display().c_str())) {}
  ~XConn() {
    if (d) XCloseDisplay(d);
  }
  XConn(const XConn&) = delete;
  XConn& operator=(const XConn&) = delete;

  // The top-level window with this title (0: none yet).
  unsigned long find(const std::string& title) {
    ::Window root = DefaultRootWindow(d), parent = 0, *kids = nullptr;
    unsigned n = 0;
    unsigned long found = 0;
    if (!XQueryTree(d, root, &root, &parent, &kids, &n)) return 0;
    for (unsigned i = 0; i < n && !found; i++) {
      char* name = nullptr;
      if (XFetchName(d, kids[i], &name) && name) {
        if (title == name) found = kids[i];
        XFree(name);
      }
    }
    if (kids) XFree(kids);
    return found;
  }
  // IsUnmapped, IsUnviewable or IsViewable; -1 when no window has the title.
  int mapState(const std::string& title) {
    XSync(d, False);
    unsigned long xid = find(title);
    XWindowAttributes a{};
    if (!xid || !XGetWindowAttributes(d, xid, &a)) return -1;
    return a.map_state;
  }
  // The window's top-left corner on the screen.
  std::pair<int, int> origin(unsigned long xid) {
    XSync(d, False);
    int x = 0, y = 0;
    ::Window child = 0;
    XTranslateCoordinates(d, xid, DefaultRootWindow(d), 0, 0, &x, &y, &child);
    return {x, y};
  }

  Display* d;
};

// The events a test page recorded in its window.got list, joined by "|".
std::string PageGot(XApp& x, const WindowPtr& page) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto out = std::make_shared<std::string>();
  x.loop.onMain([&] {
    page->native()->CallAsyncFunction("return window.got.join('|')", [done, out](std::string v, base::Error) {
      *out = v;
      *done = true;
    });
  });
  eventually([&] { return done->load(); });
  return done->load() ? *out : std::string();
}

std::shared_ptr<ui::WindowContent> Swatches() {
  auto view = ui::View([](ui::Context& c) {
    ui::Column(c).Padding({8}).Gap(6).Children([&] {
      ui::Row(c).Gap(6).Children([&] {
        ui::Box(c).Size(60, 30).Background({200, 30, 30, 255});
        ui::Box(c).Size(60, 30).Background({20, 160, 60, 255});
        ui::Box(c).Size(60, 30).Background({250, 250, 250, 255}).Border(2, {20, 40, 200, 255});
      });
      ui::Text(c, "Nadro window 123").FontSize(16).TextColor({10, 10, 10, 255});
    });
  });
  return std::make_shared<ui::WindowContent>(*view);
}

WindowOptions ContentWindow(const std::string& title) {
  WindowOptions o;
  o.Title = title;
  o.Width = 320, o.Height = 160;
  o.X = 50, o.Y = 60;
  o.Content = Swatches();
  return o;
}

class WindowOnX : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testkit::display::Shared().Ok()) GTEST_SKIP() << "no Xvfb";
  }
  testkit::TempDir dir{"ruvo-window-x"};
};

// Off the main thread NewWindow returns once the window is on the screen;
// on the main thread the window waits for the step NewWindow posted.
TEST_F(WindowOnX, ContentWindowIsMappedWhenMadeOffTheMainThread) {
  XApp x(dir.path().string());
  int state = -2;
  x.runOff([&] {
    XConn c;
    ASSERT_NE(c.d, nullptr);
    WindowPtr w = NewWindow(ContentWindow("off the main thread"));
    state = c.mapState("off the main thread");
  });
  EXPECT_EQ(state, IsViewable);
}

TEST_F(WindowOnX, ContentWindowMadeOnTheMainThreadIsMappedAfterThePostedStep) {
  XApp x(dir.path().string());
  XConn c;
  ASSERT_NE(c.d, nullptr);
  int made = -2, posted = -2;
  WindowPtr w;
  x.runReady([&] {
    w = NewWindow(ContentWindow("on the main thread"));
    made = c.mapState("on the main thread");
    // Queued after the window's own step.
    x.loop.post([&] {
      posted = c.mapState("on the main thread");
      x.app->Quit();
    });
  });
  EXPECT_NE(made, IsViewable);
  EXPECT_EQ(posted, IsViewable);
}

// The window's pixels as the X server holds them, as PNG when
// NADRO_SCREENSHOT_DIR names a folder; the count of pixels of each colour.
struct Colours {
  int red = 0, green = 0, blue = 0, dark = 0;
};
Colours Grab(XConn& c, unsigned long xid, const char* shot) {
  Colours out;
  XWindowAttributes a{};
  XSync(c.d, False);
  if (!XGetWindowAttributes(c.d, xid, &a)) return out;
  XImage* im = XGetImage(c.d, xid, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (!im) return out;
  cairo_surface_t* cs = cairo_image_surface_create(CAIRO_FORMAT_RGB24, a.width, a.height);
  cairo_surface_flush(cs);
  uint8_t* d = cairo_image_surface_get_data(cs);
  int stride = cairo_image_surface_get_stride(cs);
  for (int y = 0; y < a.height; y++)
    for (int x = 0; x < a.width; x++) {
      unsigned long p = XGetPixel(im, x, y);
      int r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
      std::memcpy(d + y * stride + x * 4, &p, 4);
      if (r == 200 && g == 30 && b == 30) out.red++;
      if (r == 20 && g == 160 && b == 60) out.green++;
      if (r == 20 && g == 40 && b == 200) out.blue++;
      if (r < 80 && g < 80 && b < 80) out.dark++;
    }
  XDestroyImage(im);
  cairo_surface_mark_dirty(cs);
  if (const char* dir = std::getenv("NADRO_SCREENSHOT_DIR"))
    cairo_surface_write_to_png(cs, (std::string(dir) + "/" + shot + ".png").c_str());
  cairo_surface_destroy(cs);
  return out;
}

// What the toolkit draws reaches the X server through the window's
// connection: every colour of the view, and its text.
TEST_F(WindowOnX, ToolkitContentReachesTheScreen) {
  XApp x(dir.path().string());
  Colours seen;
  x.runOff([&] {
    XConn c;
    ASSERT_NE(c.d, nullptr);
    WindowPtr w = NewWindow(ContentWindow("toolkit content"));
    unsigned long xid = c.find("toolkit content");
    ASSERT_NE(xid, 0u);
    eventually([&] {
      seen = Grab(c, xid, "framework-window");
      return seen.red > 0 && seen.green > 0 && seen.blue > 0 && seen.dark > 0;
    });
  });
  // 60 by 30 boxes at scale 1.
  EXPECT_EQ(seen.red, 60 * 30);
  EXPECT_EQ(seen.green, 60 * 30);
  EXPECT_GT(seen.blue, 0);
  EXPECT_GT(seen.dark, 0) << "no text";
}

// A list in a real window: a click selects a row, the physical Ctrl key
// is Command (Ctrl-click toggles a row rather than opening its menu,
// Ctrl+A selects every row), and wheel clicks glide the list 40 points a
// click.
TEST_F(WindowOnX, ListSelectionAndWheelFromTheXServer) {
  struct Keys : ui::Selector {
    std::set<std::string> keys;
    bool clear() override {
      bool any = !keys.empty();
      keys.clear();
      return any;
    }
    bool has(const ui::Key& k) const override { return keys.count(k.str()) > 0; }
    bool set(const ui::Key& k, bool on) override { return on ? keys.insert(k.str()).second : keys.erase(k.str()) > 0; }
    int size() const override { return int(keys.size()); }
  };
  auto sel = std::make_shared<Keys>();
  auto s = std::make_shared<ui::ListState>();
  s->Key = [](int64_t i) { return ui::Key(std::to_string(i)); };
  s->Selection = sel;
  // What the view saw, read by the test's thread.
  std::atomic<int> count{0}, first{-1};
  std::atomic<bool> two{false}, three{false}, four{false}, six{false};
  auto view = ui::View([&, s, sel](ui::Context& c) {
    ui::List(c, s.get(), 100, {[&](int64_t i) {
               ui::Row(c).Height(20).PaddingX(6).Children([&] { ui::Text(c, "Row " + std::to_string(i)); });
             }}).Size(320, 160);
    count = sel->size();
    two = sel->keys.count("2") > 0;
    three = sel->keys.count("3") > 0;
    four = sel->keys.count("4") > 0;
    six = sel->keys.count("6") > 0;
    first = int(s->Visible().first);
  });
  WindowOptions o = ContentWindow("list");
  o.Content = std::make_shared<ui::WindowContent>(*view);
  XApp x(dir.path().string());
  x.runOff([&] {
    XConn c;
    ASSERT_NE(c.d, nullptr);
    WindowPtr w = NewWindow(o);
    unsigned long xid = c.find("list");
    ASSERT_NE(xid, 0u);
    auto [ox, oy] = c.origin(xid);
    auto xdo = [&](const std::string& args) {
      return testkit::display::Shared().Run("xdotool " + args);
    };
    auto at = [&](int row) {
      return std::to_string(ox + 50) + " " + std::to_string(oy + row * 20 + 10);
    };
    ASSERT_EQ(xdo("windowfocus --sync " + std::to_string(xid)), 0);
    ASSERT_EQ(xdo("mousemove " + at(2) + " click 1"), 0);
    ASSERT_TRUE(eventually([&] { return count == 1 && two; })) << count;
    ASSERT_EQ(xdo("mousemove " + at(4) + " keydown shift click 1 keyup shift"), 0);
    ASSERT_TRUE(eventually([&] { return count == 3 && two && three && four; })) << count;
    // Ctrl-click takes a selected row out and adds an unselected one; the
    // rest of the selection stays.
    ASSERT_EQ(xdo("mousemove " + at(3) + " keydown ctrl click 1 keyup ctrl"), 0);
    ASSERT_TRUE(eventually([&] { return count == 2 && two && !three && four; })) << count;
    ASSERT_EQ(xdo("mousemove " + at(6) + " keydown ctrl click 1 keyup ctrl"), 0);
    ASSERT_TRUE(eventually([&] { return count == 3 && two && four && six; })) << count;
    ASSERT_EQ(xdo("key ctrl+a"), 0);
    EXPECT_TRUE(eventually([&] { return count == 100; })) << count;
    // Three clicks down: 120 points, row 6 at the top once the glide ends.
    ASSERT_EQ(xdo("click 5 click 5 click 5"), 0);
    EXPECT_TRUE(eventually([&] { return first == 6; })) << first;
    Grab(c, xid, "list-window");
  });
}

// ---- pages of embedded web views ----

// The colour at the centre of a PNG as 0xRRGGBB; -1 when it does not decode.
int64_t CentreOf(const std::vector<uint8_t>& png) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, png.data(), png.size())) return -1;
  img.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> px(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, px.data(), 0, nullptr)) return -1;
  const uint8_t* p = &px[(size_t(img.height / 2) * img.width + img.width / 2) * 3];
  return (int64_t(p[0]) << 16) | (int64_t(p[1]) << 8) | p[2];
}

// A page that hands every message the window sends it to window.got and
// tells the window through the bridge's message handler when its document
// is ready. Its background is the swatches' blue.
// A page that records the events it hears through the page runtime, and
// posts one message with a guessed secret.
std::string BridgePage() {
  return "<html><head><script>"
         "window.got=[];"
         "for(const n of ['ruvo:locale','ruvo:window-active','ruvo:file-drop'])"
         "ruvo.on(n,p=>window.got.push(n+'='+JSON.stringify(p)));"
         "window.webkit.messageHandlers.ruvo.postMessage('" + std::string(26, 'A') + "'+JSON.stringify({t:'dblclick'}));"
         "</script></head><body style='margin:0;background:rgb(20,40,200)'></body></html>";
}

// A web view in a window with toolkit content, each over its real
// WebKitGTK page on Xvfb: the page's messages reach the web view's own
// window record (the document's readiness; a message without the window's
// secret is dropped), the events the window sends reach the page's script
// (locale at readiness, the host's active state as it changes), trust
// follows the committed URL, and the toolkit places the page where its
// element lies.
TEST_F(WindowOnX, PagesOfWebViewsHearTheirWindow) {
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
  auto slot = std::make_shared<std::shared_ptr<platform::WebView>>();
  auto view = ui::View([slot](ui::Context& c) {
    ui::Column(c).Padding({20}).Children([&] {
      if (*slot) ui::WebView(c, *slot).Size(200, 100);
    });
  });
  WindowOptions o = ContentWindow("web view host");
  o.Content = std::make_shared<ui::WindowContent>(*view);
  XApp x(dir.path().string());
  std::vector<std::string> trusted, untrusted;
  bool trustedFlag = false, untrustedFlag = true;
  x.runOff([&] {
    XConn c;
    ASSERT_NE(c.d, nullptr);
    WindowPtr w = NewWindow(o);
    std::atomic<int> ready{0}, readyOther{0};
    auto made = w->NewWebView({});
    auto other = w->NewWebView({});
    ASSERT_TRUE(made.ok() && other.ok());
    WindowPtr r = (*made)->record(), r2 = (*other)->record();
    r->OnReadyToShow([&] { ++ready; });
    r2->OnReadyToShow([&] { ++readyOther; });
    x.loop.onMain([&] {
      *slot = (*made)->SurfaceWebView(w->conn());
      r->native()->LoadHTML(BridgePage(), "ruvo://localhost/");
      r2->native()->LoadHTML(BridgePage(), "https://example.com/");
    });
    w->Invalidate();
    ASSERT_TRUE(eventually([&] { return ready == 1 && readyOther == 1; })) << "no page got ready";
    auto got = [&](const WindowPtr& page) { return PageGot(x, page); };

    // Another window takes the focus: the host's page hears it is inactive.
    WindowOptions o2 = ContentWindow("web view focus taker");
    o2.X = 400;
    WindowPtr w2 = NewWindow(o2);
    w->Focus();
    ASSERT_TRUE(eventually([&] { return x.loop.onMainValue([&] { return w->active(); }); })) << "the host never active";
    w2->Focus();
    EXPECT_TRUE(eventually([&] { return got(r).find("ruvo:window-active=false") != std::string::npos; })) << got(r);
    EXPECT_TRUE(eventually([&] { return got(r2).find("ruvo:window-active=false") != std::string::npos; }))
        << got(r2);

    unsigned long xid = c.find("web view host");
    ASSERT_NE(xid, 0u);
    Colours seen;
    EXPECT_TRUE(eventually([&] {
      seen = Grab(c, xid, "web-view-page");
      return seen.blue >= 200 * 100;
    })) << seen.blue;
    // The pages' messages without the window's secret were dropped: no
    // title-bar double click zoomed the host.
    EXPECT_FALSE(w->IsMaximized());
    trusted = {got(r)};
    untrusted = {got(r2)};
    x.loop.onMain([&] {
      trustedFlag = r->trusted();
      untrustedFlag = r2->trusted();
    });
    // A closed host takes its web views along.
    w->Close();
    EXPECT_TRUE((*made)->IsDestroyed());
    EXPECT_TRUE((*other)->IsDestroyed());
  });
  EXPECT_TRUE(trustedFlag) << "ruvo://localhost/";
  EXPECT_FALSE(untrustedFlag) << "https://example.com/";
  // Events reach pages whatever their trust.
  ASSERT_EQ(untrusted.size(), 1u);
  EXPECT_NE(untrusted[0].find("ruvo:window-active=false"), std::string::npos) << untrusted[0];
}

// ---- page windows over the app scheme ----

WindowOptions PageWindow(const std::string& title) {
  WindowOptions o;
  o.Title = title;
  o.Width = 360, o.Height = 240;
  o.X = 40, o.Y = 40;
  return o;
}

// A page window of "ruvo://localhost/" shows the front end's "No frontend"
// answer, and saved page sessions reopen where they were: with history from
// this back end's bytes, by URL from another platform's.
TEST_F(WindowOnX, AppSchemePagesAndSavedSessions) {
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
  XApp x(dir.path().string());
  x.runOff([&] {
    WindowOptions o = PageWindow("page over the app scheme");
    o.URL = "ruvo://localhost/";
    WindowPtr w = NewWindow(o);
    EXPECT_TRUE(eventually([&] { return Ask(x, w, "return document.title") == "No frontend"; }, 30000))
        << Ask(x, w, "return document.title");
    EXPECT_EQ(Ask(x, w,
                  "const r = await fetch('ruvo://localhost/other');"
                  "const t = await r.text();"
                  "return r.status + ' ' + r.headers.get('content-type') + ' ' + t.length"),
              "404 text/html; charset=utf-8 366");
    EXPECT_TRUE(x.loop.onMainValue([&] { return w->trusted(); })) << "ruvo://localhost/";

    ASSERT_FALSE(w->LoadURL("second.html"));
    ASSERT_TRUE(eventually([&] { return Ask(x, w, "return location.href") == "ruvo://localhost/second.html"; },
                           30000));
    auto saved = w->SessionState();
    ASSERT_TRUE(saved.ok());
    auto d = decodeSessionState(*saved);
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.platform, "darwin");
    EXPECT_EQ(d.url, "ruvo://localhost/second.html");
    EXPECT_FALSE(d.native.empty());

    WindowOptions again = PageWindow("page reopened");
    again.URL = "ruvo://localhost/ignored.html";
    again.Page.SessionState = *saved;
    WindowPtr w2 = NewWindow(again);
    EXPECT_TRUE(eventually([&] { return Ask(x, w2, "return location.href") == "ruvo://localhost/second.html"; },
                           30000))
        << Ask(x, w2, "return location.href");
    EXPECT_TRUE(eventually([&] { return x.loop.onMainValue([&] { return w2->native() && w2->native()->CanGoBack(); }); }, 30000));

    WindowOptions other = PageWindow("page from another platform");
    other.Page.SessionState = encodeSessionState("win32", "ruvo://localhost/third.html", {1, 2, 3});
    WindowPtr w3 = NewWindow(other);
    EXPECT_TRUE(eventually([&] { return Ask(x, w3, "return location.href") == "ruvo://localhost/third.html"; },
                           30000))
        << Ask(x, w3, "return location.href");

    // Strings and files carry no trust.
    w3->LoadHTML("<title>string</title>", "");
    EXPECT_TRUE(eventually([&] { return Ask(x, w3, "return document.title") == "string"; }, 30000));
    EXPECT_FALSE(x.loop.onMainValue([&] { return w3->trusted(); })) << "about:blank";
    std::string file = dir.path().string() + "/page.html";
    std::ofstream(file) << "<title>file</title>";
    ASSERT_FALSE(w3->LoadFile(file));
    EXPECT_TRUE(eventually([&] { return Ask(x, w3, "return document.title + location.protocol") == "filefile:"; },
                           30000));
    EXPECT_FALSE(x.loop.onMainValue([&] { return w3->trusted(); })) << "file:";
    EXPECT_TRUE(w3->LoadFile("no-such-page.html").Message().find("not found") != std::string::npos);
    w->Close();
    w2->Close();
    w3->Close();
  });
}

// Every page gets the runtime: a frozen window.ruvo naming the platform,
// the window and the framework version. A trusted page's call of an unknown
// method is answered "not bound"; pages without trust (a string, a file, an
// outside origin, a window for untrusted pages) are refused.
TEST_F(WindowOnX, BridgeRuntimeAndRefusedCalls) {
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
  const std::string callUnknown =
      "try { await ruvo.call('Probe.Record', 1); return 'called' } catch (e) { return e.message }";
  XApp x(dir.path().string());
  x.runOff([&] {
    WindowOptions o = PageWindow("page with the runtime");
    o.URL = "ruvo://localhost/";
    WindowPtr w = NewWindow(o);
    ASSERT_TRUE(eventually([&] { return Ask(x, w, "return document.title") == "No frontend"; }, 30000));
    EXPECT_EQ(Ask(x, w,
                  "try { window.ruvo = 1; ruvo.version = 'x' } catch (e) {}"
                  "return [ruvo.platform, ruvo.windowId, ruvo.version, Object.isFrozen(ruvo),"
                  " Object.isFrozen(window.__ruvo), typeof ruvo.call].join(',')"),
              "darwin," + std::to_string(w->ID()) + ",0.9.0,true,true,function");
    EXPECT_EQ(Ask(x, w, callUnknown), "method Probe.Record is not bound");

    struct Case {
      const char* name;
      std::function<void()> load;
      const char* title;  // of the loaded document
      const char* want;
    };
    std::string file = dir.path().string() + "/attacker.html";
    std::ofstream(file) << "<title>file</title>";
    const Case cases[] = {
        {"an HTML string", [&] { w->LoadHTML("<title>string</title>", ""); }, "string", "not allowed"},
        {"an outside origin", [&] { w->LoadHTML("<title>outside</title>", "https://example.com/"); }, "outside",
         "not allowed"},
        {"a file", [&] { ASSERT_FALSE(w->LoadFile(file)); }, "file", "not allowed"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      c.load();
      ASSERT_TRUE(eventually([&] { return Ask(x, w, "return document.title") == c.title; }, 30000));
      EXPECT_NE(Ask(x, w, callUnknown).find(c.want), std::string::npos) << Ask(x, w, callUnknown);
    }

    WindowOptions u = PageWindow("page of an untrusted window");
    u.URL = "ruvo://localhost/";
    u.Page.Untrusted = true;
    WindowPtr uw = NewWindow(u);
    ASSERT_TRUE(eventually([&] { return Ask(x, uw, "return document.title") == "No frontend"; }, 30000));
    EXPECT_NE(Ask(x, uw, callUnknown).find("untrusted"), std::string::npos) << Ask(x, uw, callUnknown);
    EXPECT_FALSE(w->IsDestroyed());
    w->Close();
    uw->Close();
  });
}

// A page of the app scheme fetches a registered handler's answers: 10 MiB
// intact, a 1 MiB POST intact, a 17 MiB POST cut at 16 MiB (WebKit sends no
// Content-Length, so the body read fails there); and the main loop keeps
// running while a handler blocks.
TEST_F(WindowOnX, AppSchemeBodiesBothWays) {
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
  constexpr size_t kBig = 10u << 20;
  std::string big(kBig, 'a');
  for (size_t i = 0; i < kBig; ++i) big[i] = static_cast<char>('a' + (i * 31 + i / 4096) % 26);
  uint32_t sum = 0;
  for (unsigned char c : big) sum = (sum * 31 + c) & 0xFFFFFF;
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::atomic<bool> blocking{false}, unblocked{false};
  std::string posted;
  Protocol().Handle("ruvo", [&](ResponseWriter& w, HTTPRequest& r) {
    std::string path = r.RequestURI;
    if (path == "/big") {
      w.Header()["Content-Type"] = {"application/octet-stream"};
      w.Write(big);
    } else if (path == "/up") {
      std::string got;
      base::Error failed;
      for (;;) {
        auto b = r.Body->Read(65536);
        if (!b.ok()) failed = b.error();
        if (!b.ok() || b->empty()) break;
        got.append(b->begin(), b->end());
      }
      {
        std::lock_guard lock(mu);
        posted = got;
      }
      w.Write((failed ? "failed after " : "") + std::to_string(got.size()));
    } else if (path == "/block") {
      blocking = true;
      {
        std::unique_lock lock(mu);
        cv.wait_for(lock, std::chrono::seconds(60), [&] { return release; });
      }
      w.Write("released");
      unblocked = true;
    } else {
      w.Write("<!DOCTYPE html><title>app</title><p>app");
    }
  });
  XApp x(dir.path().string());
  x.runOff([&] {
    WindowOptions o = PageWindow("page fetching the app scheme");
    o.URL = "ruvo://localhost/";
    WindowPtr w = NewWindow(o);
    ASSERT_TRUE(eventually([&] { return Ask(x, w, "return document.title") == "app"; }, 30000));
    EXPECT_EQ(Ask(x, w,
                  "const b = new Uint8Array(await (await fetch('/big')).arrayBuffer());"
                  "let s = 0; for (const c of b) s = (s * 31 + c) & 0xFFFFFF;"
                  "return b.length + ' ' + s"),
              std::to_string(kBig) + " " + std::to_string(sum));
    EXPECT_EQ(Ask(x, w,
                  "const u = new Uint8Array(1 << 20); for (let i = 0; i < u.length; i++) u[i] = (i * 7) & 255;"
                  "const r = await fetch('/up', {method: 'POST', body: u});"
                  "return r.status + ' ' + await r.text()"),
              "200 1048576");
    {
      std::lock_guard lock(mu);
      ASSERT_EQ(posted.size(), 1u << 20);
      bool intact = true;
      for (size_t i = 0; i < posted.size(); ++i) intact = intact && static_cast<uint8_t>(posted[i]) == ((i * 7) & 255);
      EXPECT_TRUE(intact);
    }
    EXPECT_EQ(Ask(x, w,
                  "const r = await fetch('/up', {method: 'POST', body: new Uint8Array(17 << 20)});"
                  "return r.status + ' ' + await r.text()"),
              "200 failed after 16777216");

    // A blocked handler leaves the main loop free: the page still answers.
    x.loop.onMain([&] { w->native()->CallAsyncFunction("fetch('/block'); return ''", [](std::string, base::Error) {}); });
    ASSERT_TRUE(eventually([&] { return blocking.load(); }, 30000));
    EXPECT_EQ(Ask(x, w, "return String(1 + 1)"), "2");
    {
      std::lock_guard lock(mu);
      release = true;
    }
    cv.notify_all();
    // The handler runs on its own thread and reaches this test's locals
    // until it returns.
    ASSERT_TRUE(eventually([&] { return unblocked.load(); }, 30000));
    w->Close();
  });
  Protocol().Remove("ruvo");
}

// ---- saved state across runs ----

// A child run of this program, one phase of the state test.
int RunPhase(const std::string& phase, const std::string& folder) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    setenv("NADRO_WINPEER_PHASE", phase.c_str(), 1);
    setenv("NADRO_WINPEER_DIR", folder.c_str(), 1);
    execl("/proc/self/exe", "window_peer_test", ("--gtest_filter=WindowStateOnX." + phase).c_str(),
          nullptr);
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class WindowStateOnX : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* phase = std::getenv("NADRO_WINPEER_PHASE");
    if (!phase || ::testing::UnitTest::GetInstance()->current_test_info()->name() != std::string(phase))
      GTEST_SKIP() << "a phase of MovedWindowReopensWhereItWasLeft";
    if (!testkit::display::Shared().Ok()) GTEST_SKIP() << "no Xvfb";
    folder = std::getenv("NADRO_WINPEER_DIR");
  }
  WindowOptions remembered() {
    WindowOptions o = ContentWindow("remembered");
    o.StateKey = "main";
    return o;
  }
  std::string folder;
};

constexpr int kMovedX = 430, kMovedY = 270;

// First run: the window opens where its options put it and xdotool moves it.
TEST_F(WindowStateOnX, Move) {
  XApp x(folder);
  x.runOff([&] {
    XConn c;
    WindowPtr w = NewWindow(remembered());
    unsigned long xid = c.find("remembered");
    ASSERT_NE(xid, 0u);
    EXPECT_EQ(c.origin(xid), std::make_pair(50, 60));
    ASSERT_EQ(testkit::display::Shared().Run("xdotool windowmove " + std::to_string(xid) + " " +
                                             std::to_string(kMovedX) + " " + std::to_string(kMovedY)),
              0);
    EXPECT_TRUE(eventually([&] { return w->Position() == std::make_pair(int64_t(kMovedX), int64_t(kMovedY)); }))
        << w->Position().first << ", " << w->Position().second;
    w->Close();
  });
}

// Second run: the window reopens where it was moved to.
TEST_F(WindowStateOnX, Reopen) {
  XApp x(folder);
  x.runOff([&] {
    XConn c;
    WindowPtr w = NewWindow(remembered());
    unsigned long xid = c.find("remembered");
    ASSERT_NE(xid, 0u);
    EXPECT_EQ(c.origin(xid), std::make_pair(kMovedX, kMovedY));
    EXPECT_EQ(w->Position(), std::make_pair(int64_t(kMovedX), int64_t(kMovedY)));
    EXPECT_EQ(w->Size(), std::make_pair(int64_t(320), int64_t(160)));
  });
  // Tells the first run that this phase ran.
  std::ofstream(std::filesystem::path(folder) / "reopened") << "ran";
}

TEST(WindowOnXRuns, MovedWindowReopensWhereItWasLeft) {
  if (std::getenv("NADRO_WINPEER_PHASE")) GTEST_SKIP() << "already a child run";
  if (!testkit::display::Shared().Ok()) GTEST_SKIP() << "no Xvfb";
  testkit::TempDir dir{"ruvo-window-state-x"};
  ASSERT_EQ(RunPhase("Move", dir.path().string()), 0);
  std::ifstream f(dir.path() / "window-state.json");
  std::stringstream saved;
  saved << f.rdbuf();
  EXPECT_NE(saved.str().find("\"main\""), std::string::npos) << saved.str();
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "window-state.json.tmp"));
  EXPECT_EQ(RunPhase("Reopen", dir.path().string()), 0);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "reopened"));
}


// ---- files dropped by another application ----

// A URI list naming two files of this machine (one with a space and a
// percent sign, escaped; one under localhost), a file of another host and a
// web address; the two local paths are what a drop hands over.
struct DropFiles {
  std::string a, b, uris;
  explicit DropFiles(const std::string& dir) {
    a = dir + "/one 100%.txt";
    b = dir + "/two.txt";
    std::ofstream(a) << "1";
    std::ofstream(b) << "2";
    uris = "file://" + dir + "/one%20100%25.txt\r\nfile://localhost" + dir +
           "/two.txt\r\nfile://elsewhere.example/etc/hostname\r\nhttps://example.com/x\r\n";
  }
};

std::string FileDropText(const FileDropEvent& e) {
  std::string s;
  for (const auto& p : e.Paths) s += p + "|";
  return s + "@" + std::to_string(e.X) + "," + std::to_string(e.Y);
}

// Files dragged from another X client onto a window's toolkit content
// reach its file-drop listeners with their paths and the point in the
// window.
TEST_F(WindowOnX, FilesDroppedOnContentReachTheListeners) {
  DropFiles files(dir.path().string());
  XApp x(dir.path().string());
  std::vector<std::string> seen;
  x.runOff([&] {
    XConn c;
    ASSERT_NE(c.d, nullptr);
    WindowPtr w = NewWindow(ContentWindow("file drop content"));
    std::mutex mu;
    w->OnFileDrop([&](const FileDropEvent& e) {
      std::lock_guard lock(mu);
      seen.push_back(FileDropText(e));
    });
    unsigned long xid = c.find("file drop content");
    ASSERT_NE(xid, 0u);
    testkit::darwin::XdndSource src(testkit::display::Shared().Display(), {{"text/uri-list", files.uris}});
    ASSERT_TRUE(src.Ok());
    auto [ox, oy] = src.Origin(xid);
    auto r = src.Drag(xid, {{ox + 150, oy + 60}, {ox + 130, oy + 70}});
    EXPECT_TRUE(r.accepted);
    EXPECT_TRUE(r.finished && r.finishAccepted);
    EXPECT_TRUE(eventually([&] {
      std::lock_guard lock(mu);
      return !seen.empty();
    }));
    w->Close();
  });
  EXPECT_EQ(seen, std::vector<std::string>{files.a + "|" + files.b + "|@130,70"});
}

// A page that hands every message the window sends it to window.got, and
// reports a drop of files as the bridge's runtime does: dragover and drop
// keep their default off, the drop's point goes to the window. WebKitGTK
// shows another application's files to the page only as a URI list (no
// "Files" type, no File objects), so that is what marks a file drag here.
// A page filling its view with a colour that records the events it hears;
// the page runtime posts its drops.
std::string DropPage(const char* colour) {
  return "<html><head><script>"
         "window.got=[];"
         "ruvo.on('ruvo:file-drop',p=>window.got.push('ruvo:file-drop='+JSON.stringify(p)));"
         "</script></head><body style='margin:0;height:100vh;background:" + std::string(colour) +
         "'></body></html>";
}

// Files dropped by another X client on two embedded pages, a trusted and an
// untrusted one: each time the host's listeners get the paths and the point
// in the host (the page's point moved by the page's place); only the trusted
// page hears "ruvo:file-drop".
TEST_F(WindowOnX, FilesDroppedOnWebViewsReachTheHostAndTrustedPages) {
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
  DropFiles files(dir.path().string());
  auto slots = std::make_shared<std::array<std::shared_ptr<platform::WebView>, 2>>();
  auto view = ui::View([slots](ui::Context& c) {
    ui::Row(c).Padding({20}).Gap(40).Children([&] {
      for (auto& s : *slots)
        if (s) ui::WebView(c, s).Size(200, 100);
    });
  });
  WindowOptions o = ContentWindow("file drop pages");
  o.Width = 520, o.Height = 200;
  o.Content = std::make_shared<ui::WindowContent>(*view);
  XApp x(dir.path().string());
  std::vector<std::string> seen;
  std::string trustedGot, untrustedGot;
  x.runOff([&] {
    XConn c;
    ASSERT_NE(c.d, nullptr);
    WindowPtr w = NewWindow(o);
    std::mutex mu;
    w->OnFileDrop([&](const FileDropEvent& e) {
      std::lock_guard lock(mu);
      seen.push_back(FileDropText(e));
    });
    auto made = w->NewWebView({});
    auto other = w->NewWebView({});
    ASSERT_TRUE(made.ok() && other.ok());
    WindowPtr r = (*made)->record(), r2 = (*other)->record();
    std::atomic<int> ready{0};
    r->OnReadyToShow([&] { ++ready; });
    r2->OnReadyToShow([&] { ++ready; });
    x.loop.onMain([&] {
      (*slots)[0] = (*made)->SurfaceWebView(w->conn());
      (*slots)[1] = (*other)->SurfaceWebView(w->conn());
      r->native()->LoadHTML(DropPage("rgb(20,40,200)"), "ruvo://localhost/");
      r2->native()->LoadHTML(DropPage("rgb(200,30,30)"), "https://example.com/");
    });
    w->Invalidate();
    ASSERT_TRUE(eventually([&] { return ready == 2; })) << "the pages never got ready";
    unsigned long xid = c.find("file drop pages");
    ASSERT_NE(xid, 0u);
    Colours shown;
    ASSERT_TRUE(eventually([&] {
      shown = Grab(c, xid, "file-drop-pages");
      return shown.blue >= 200 * 100 && shown.red >= 200 * 100;
    })) << shown.blue << " " << shown.red;
    // Each web view captures its own page.
    for (auto [view, colour] : {std::pair{*made, 0x1428c8}, std::pair{*other, 0xc81e1e}}) {
      auto png = view->CapturePage();
      ASSERT_TRUE(png.ok()) << png.error().Message();
      EXPECT_EQ(CentreOf(*png), colour) << std::hex << CentreOf(*png);
    }
    testkit::darwin::XdndSource src(testkit::display::Shared().Display(), {{"text/uri-list", files.uris}});
    ASSERT_TRUE(src.Ok());
    auto [ox, oy] = src.Origin(xid);
    // Into the trusted page (20..220), then into the untrusted one (260..460).
    for (int px : {75, 301}) {
      SCOPED_TRACE(px);
      size_t before = 0;
      {
        std::lock_guard lock(mu);
        before = seen.size();
      }
      auto res = src.Drag(xid, {{ox + px + 20, oy + 50}, {ox + px + 10, oy + 45}, {ox + px, oy + 43}});
      EXPECT_TRUE(res.accepted);
      EXPECT_TRUE(res.finished);
      EXPECT_TRUE(eventually([&] {
        std::lock_guard lock(mu);
        return seen.size() > before;
      }));
    }
    auto got = [&](const WindowPtr& page) { return PageGot(x, page); };
    eventually([&] { return got(r).find("ruvo:file-drop") != std::string::npos; });
    trustedGot = got(r);
    untrustedGot = got(r2);
    // Each drop's files were handed over once.
    EXPECT_TRUE(x.loop.onMainValue([&] { return r->native()->DroppedFiles().empty(); }));
    w->Close();
  });
  std::string paths = files.a + "|" + files.b + "|";
  EXPECT_EQ(seen, (std::vector<std::string>{paths + "@75,43", paths + "@301,43"}));
  std::string event = "ruvo:file-drop={\"paths\":[\"" + files.a + "\",\"" + files.b + "\"],\"x\":75,\"y\":43}";
  EXPECT_NE(trustedGot.find(event), std::string::npos) << trustedGot;
  EXPECT_EQ(untrustedGot.find("ruvo:file-drop"), std::string::npos) << untrustedGot;
}

}  // namespace
}  // namespace ruvo
