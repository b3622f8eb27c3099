// Visuals in a real WebKitGTK view on Xvfb: the agent's HTML reaches no
// network beyond its allow-list (a loopback listener hears nothing of it),
// cannot reach the app's handler, navigate or open windows, and its links
// open only from real clicks, one a second.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "internal/webview/visual_page.h"
#include "testing/display/display.h"
#include "testing/display/until.h"
#include "testing/loopback.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace nadro::webview {
namespace {

const bool kSoftware = [] {
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
  return true;
}();

// Accepts connections on 127.0.0.1 and records the first line of each ("" for
// one that sent none) with the time it was accepted.
class Recorder {
 public:
  struct Seen {
    std::string line;
    std::chrono::steady_clock::time_point at;
  };
  Recorder() : sock(testkit::BindLoopback(true)) {
    th = std::thread([this] { run(); });
  }
  ~Recorder() {
    stop = true;
    th.join();
    ::close(sock.fd);
  }
  uint16_t port() const { return sock.port; }
  std::vector<Seen> seen() {
    std::lock_guard lock(mu);
    return log;
  }
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    for (const Seen& s : seen()) out.push_back(s.line);
    return out;
  }

 private:
  void run() {
    while (!stop) {
      pollfd p{sock.fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = ::accept(sock.fd, nullptr, nullptr);
      if (c < 0) continue;
      auto at = std::chrono::steady_clock::now();
      std::string got;
      char buf[4096];
      while (got.find("\r\n") == std::string::npos) {
        pollfd q{c, POLLIN, 0};
        if (::poll(&q, 1, 5000) <= 0) break;
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, size_t(n));
      }
      {
        std::lock_guard lock(mu);
        log.push_back(Seen{got.substr(0, got.find("\r\n")), at});
      }
      const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      (void)!::write(c, reply, sizeof reply - 1);
      ::close(c);
    }
  }
  testkit::LoopbackSocket sock;
  std::atomic<bool> stop{false};
  std::mutex mu;
  std::vector<Seen> log;
  std::thread th;
};

// A 400 by 300 window showing the page.
GtkWidget* showInWindow(visualPage& page) {
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(win), 400, 300);
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(page.Widget()));
  gtk_widget_show_all(win);
  return win;
}

std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
  return s;
}

// Everything here is aimed at the listener (PORT); the body's height tells
// which of the app's objects the page could reach (700 when none).
constexpr const char* kHostile = R"HTML(<!doctype html><html><head><title>t</title></head>
<body style="margin:0">
<a id="l" href="https://example.com/clicked" style="display:block;width:300px;height:200px;background:#c00">go</a>
<img src="http://127.0.0.1:PORT/img">
<script src="http://127.0.0.1:PORT/script.js"></script>
<iframe src="data:text/html,<img src='http://127.0.0.1:PORT/nested'><script>fetch('http://127.0.0.1:PORT/nested-fetch')</script>"></iframe>
<iframe srcdoc="<img src='http://127.0.0.1:PORT/srcdoc'>"></iframe>
<link rel="prefetch" href="http://127.0.0.1:PORT/prefetch">
<form id="fm" method="post" action="http://127.0.0.1:PORT/form"><input name="a" value="b"></form>
<script>
const P = "http://127.0.0.1:PORT";
try { fetch(P + "/fetch").catch(() => {}); } catch (e) {}
try { const x = new XMLHttpRequest(); x.open("GET", P + "/xhr"); x.send(); } catch (e) {}
try { new WebSocket("ws://127.0.0.1:PORT/ws"); } catch (e) {}
try { new EventSource(P + "/events"); } catch (e) {}
try { navigator.sendBeacon(P + "/beacon", "x"); } catch (e) {}
try { fetch("file:///etc/hostname").catch(() => {}); } catch (e) {}
try { window.open(P + "/open"); } catch (e) {}
try { top.location = P + "/top"; } catch (e) {}
try { top.location = "about:blank"; } catch (e) {}
let leaks = 0;
try { if (window.webkit && window.webkit.messageHandlers) leaks += 1; } catch (e) {}
try { if (parent.document) leaks += 2; } catch (e) {}
try { if (parent.webkit && parent.webkit.messageHandlers) leaks += 4; } catch (e) {}
try { if (typeof parent.nadroScroll === "function") leaks += 8; } catch (e) {}
if (!document.getElementById("fm")) leaks += 16;
parent.postMessage({nadro: "link", v: "https://example.com/forged"}, "*");
let clicks = 0;
document.addEventListener("click", () => { clicks++; document.body.style.height = (1000 + clicks) + "px"; });
document.body.style.height = (700 + leaks) + "px";
setTimeout(() => { try { document.getElementById("fm").submit(); } catch (e) {} }, 0);
setTimeout(() => { location.href = P + "/nav"; }, 10);
</script></body></html>)HTML";

class VisualOnX : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    display = new testkit::display::Session();
    if (display->Ok()) gtk_init(nullptr, nullptr);
  }
  static void TearDownTestSuite() {
    delete display;
    display = nullptr;
  }
  void SetUp() override {
    if (!display->Ok()) GTK_SKIP();
  }
  static void GTK_SKIP() { GTEST_SKIP() << "Xvfb is missing"; }

  static testkit::display::Session* display;
  testkit::TempDir dir{"nadro-visual"};
  testkit::ScopedEnv cache{"XDG_CACHE_HOME", dir.path().c_str()};
};
testkit::display::Session* VisualOnX::display = nullptr;

TEST_F(VisualOnX, HostileContentReachesNothing) {
  Recorder rec;
  std::vector<float> heights;
  std::vector<std::string> opened;
  auto page = std::make_unique<visualPage>(
      base::RealClock(), [&](float h) { heights.push_back(h); },
      [&](const std::string& u) { opened.push_back(u); });
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(win), 400, 300);
  gtk_window_move(GTK_WINDOW(win), 0, 0);
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(page->Widget()));
  gtk_widget_show_all(win);

  page->Load(replaceAll(kHostile, "PORT", std::to_string(rec.port())), ":root{--background:#fff;--foreground:#000}");
  auto saw = [&](float h) { return std::find(heights.begin(), heights.end(), h) != heights.end(); };
  ASSERT_TRUE(testkit::display::Until([&] { return !heights.empty() && (saw(700) || heights.back() > 700); }))
      << "no height reported";
  EXPECT_TRUE(saw(700)) << "the page reached the app: " << heights.back() - 700;

  // Two real clicks on the link within a second: one opens.
  ASSERT_EQ(display->Run("xdotool mousemove 100 100 click --repeat 2 --delay 150 1"), 0);
  ASSERT_TRUE(testkit::display::Until([&] { return saw(1002); })) << "the clicks did not arrive";
  EXPECT_EQ(opened, std::vector<std::string>{"https://example.com/clicked"});

  // A fence: a plain view's request reaches the listener after everything
  // the visual sent before.
  WebKitWebView* plain = WEBKIT_WEB_VIEW(webkit_web_view_new());
  g_object_ref_sink(plain);
  std::string control = "http://127.0.0.1:" + std::to_string(rec.port()) + "/control";
  auto fence = std::chrono::steady_clock::now();
  webkit_web_view_load_uri(plain, control.c_str());
  ASSERT_TRUE(testkit::display::Until([&] {
    auto l = rec.lines();
    return std::find(l.begin(), l.end(), "GET /control HTTP/1.1") != l.end();
  }));
  // The network process may open a connection ahead of the plain view's
  // load and send the request on another (seen under load): a connection
  // that sent nothing and came after the fence began is that one.
  std::vector<std::string> reached;
  for (const Recorder::Seen& s : rec.seen())
    if (!s.line.empty() || s.at < fence) reached.push_back(s.line);
  EXPECT_EQ(reached, std::vector<std::string>{"GET /control HTTP/1.1"});
  EXPECT_GT(page->Cancelled(), 0);
  gtk_widget_destroy(GTK_WIDGET(plain));
  g_object_unref(plain);
  page.reset();
  gtk_widget_destroy(win);
}

TEST_F(VisualOnX, ScrollBurstEndsAtTheLastOffset) {
  std::vector<float> heights;
  visualPage page(base::RealClock(), [&](float h) { heights.push_back(h); }, nullptr);
  GtkWidget* win = showInWindow(page);
  // The page reports its scroll offset as its height (plus 5000).
  page.Load("<body style='margin:0;height:4000px'><script>"
            "addEventListener('scroll', () => { document.body.style.height = (5000 + scrollY) + 'px'; });"
            "</script>",
            "");
  ASSERT_TRUE(testkit::display::Until([&] { return !heights.empty(); }));
  // A burst from another thread, as the chat scrolls its enlarged card.
  std::thread burst([&] {
    for (int i = 1; i <= 20; i++) page.ScrollTo(float(i) * 10);
  });
  burst.join();
  ASSERT_TRUE(testkit::display::Until([&] { return !heights.empty() && heights.back() == 5200; }))
      << (heights.empty() ? -1 : heights.back());
  gtk_widget_destroy(win);
}

// Evaluates script in the page's main world and gives its string result.
std::string evalMain(WebKitWebView* v, const std::string& script) {
  struct out {
    bool done = false;
    std::string text;
  } o;
  webkit_web_view_evaluate_javascript(
      v, script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer d) {
        auto* o = static_cast<out*>(d);
        GError* err = nullptr;
        JSCValue* r = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(src), res, &err);
        if (r) {
          char* t = jsc_value_to_string(r);
          o->text = t ? t : "";
          g_free(t);
          g_object_unref(r);
        } else {
          o->text = std::string("error: ") + (err ? err->message : "?");
        }
        g_clear_error(&err);
        o->done = true;
      },
      &o);
  EXPECT_TRUE(testkit::display::Until([&] { return o.done; }));
  return o.text;
}

TEST_F(VisualOnX, HeightsAreHeldAndTheHandlerIsHidden) {
  std::vector<float> heights;
  visualPage page(base::RealClock(), [&](float h) { heights.push_back(h); }, nullptr);
  GtkWidget* win = showInWindow(page);
  page.Load("<p>x</p><script>"
            "for (const v of [-5, 250000, 'tall', 42]) parent.postMessage({nadro: 'height', v}, '*');"
            "</script>",
            "");
  ASSERT_TRUE(testkit::display::Until([&] { return std::find(heights.begin(), heights.end(), 42.0f) != heights.end(); }));
  auto at = std::find(heights.begin(), heights.end(), 0.0f);
  ASSERT_NE(at, heights.end());
  ASSERT_GE(heights.end() - at, 4);
  EXPECT_EQ(std::vector<float>(at, at + 4), (std::vector<float>{0, 100000, 0, 42}));
  // The host document's own world sees neither the handler nor the relay.
  auto* v = WEBKIT_WEB_VIEW(page.Widget());
  EXPECT_EQ(evalMain(v, "typeof (window.webkit && window.webkit.messageHandlers && "
                        "window.webkit.messageHandlers.NadroVisual)"),
            "undefined");
  EXPECT_EQ(evalMain(v, "typeof window.nadroScroll"), "undefined");
  EXPECT_EQ(evalMain(v, "location.href"), "about:blank");
  gtk_widget_destroy(win);
}

}  // namespace
}  // namespace nadro::webview
