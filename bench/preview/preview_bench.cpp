// Opening a web preview on a display (Xvfb): from making the view to the
// page's comment bridge reporting ready, over a loopback page. The outside
// reference is a bare WebKitGTK view loading the same page to its
// load-finished event, measured in the same run. Goal: the preview's median
// within 1.5 times the bare view's. Each benchmark reports p50_ms over 20
// opens.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "internal/webview/embed_page.h"
#include "testing/display/display.h"
#include "testing/loopback.h"

namespace nadro::webview {
namespace {

using Clock = std::chrono::steady_clock;

// Fixes the sample count for both benchmarks, so their medians rest on the same number of opens.
constexpr int kOpens = 20;

// ITEMS is a placeholder that PageServer swaps for the list rows; it must stay in the text, since
// the replacement uses the position found without checking it.
constexpr const char* kPage = R"HTML(<!doctype html><html><head><title>shop</title></head><body>
<h1>Shop</h1><ul>ITEMS</ul><button id="buy">Buy now</button></body></html>)HTML";

// Serves the page on every path of 127.0.0.1.
class PageServer {
 public:
  // The page is complete before the thread starts and isn't changed afterwards, so run() reads it
  // without a lock.
  PageServer() : sock_(testkit::BindLoopback(true)) {
    std::string items;
    for (int i = 0; i < 200; i++) items += "<li data-testid=\"item-" + std::to_string(i) + "\">Item " + std::to_string(i) + "</li>";
    page_ = kPage;
    page_.replace(page_.find("ITEMS"), 5, items);
    th_ = std::thread([this] { run(); });
  }
  ~PageServer() {
    // The join comes before the close because run() may still be polling or accepting on the
    // socket.
    stop_ = true;
    th_.join();
    ::close(sock_.fd);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(sock_.port) + "/"; }

 private:
  void run() {
    while (!stop_) {
      pollfd p{sock_.fd, POLLIN, 0};
      // The 20 ms timeout lets an idle loop see stop_ again; without it the destructor's join
      // could wait forever for a connection.
      if (::poll(&p, 1, 20) <= 0) continue;
      int c = ::accept(sock_.fd, nullptr, nullptr);
      if (c < 0) continue;
      const std::string got = testkit::ReadRequestHead(c);
      // Content-Length counts the body's bytes only, after the 200 rows have been put in.
      std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                          std::to_string(page_.size()) + "\r\nConnection: close\r\n\r\n" + page_;
      (void)!::write(c, reply.data(), reply.size());
      ::close(c);
    }
  }
  testkit::LoopbackSocket sock_;
  std::string page_;
  std::atomic<bool> stop_{false};
  std::thread th_;
};

testkit::display::Session* display = nullptr;
PageServer* server = nullptr;

// Does the work once and shares it between the benchmarks. After a failed session display stays
// non-null, so later calls skip the block and return false again, with server still null.
bool setUp() {
  if (!display) {
    // Set before GTK and WebKit start, so that they and their child processes see the values; the
    // last argument overwrites existing ones.
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
    display = new testkit::display::Session();
    if (!display->Ok()) return false;
    gtk_init(nullptr, nullptr);
    server = new PageServer();
  }
  return display->Ok();
}

// Runs the GTK main loop on the calling thread, so the load-changed handler can set a plain bool
// that cond reads.
template <class F>
bool spinUntil(F cond) {
  auto deadline = Clock::now() + std::chrono::seconds(30);
  while (!cond()) {
    if (Clock::now() > deadline) return false;
    // FALSE means no blocking: with nothing pending the call returns at once, so the deadline is
    // still checked and no sleep is added to the measured time.
    g_main_context_iteration(nullptr, FALSE);
  }
  return true;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Sorts its own copy. With 20 samples it returns v[10], the eleventh smallest, not the mean of the
// middle two.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The window holds the view, so destroying the window also takes the view out of it.
GtkWidget* shown(GtkWidget* view) {
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(win), 800, 600);
  gtk_container_add(GTK_CONTAINER(win), view);
  gtk_widget_show_all(win);
  return win;
}

void BM_PreviewOpenToReady(benchmark::State& state) {
  if (!setUp()) {
    state.SkipWithError("no display");
    return;
  }
  std::vector<double> times;
  for (auto _ : state) {
    // Declared before page, so it outlives the callback that holds a reference to it, on the
    // failure return too.
    bool ready = false;
    EmbedOptions o;
    o.URL = server->url();
    o.OnReady = [&](std::string) { ready = true; };
    auto start = Clock::now();
    auto page = std::make_unique<embedPage>(o, base::RealClock());
    GtkWidget* win = shown(GTK_WIDGET(page->Widget()));
    if (!spinUntil([&] { return ready; })) {
      state.SkipWithError("the preview never reported ready");
      gtk_widget_destroy(win);
      return;
    }
    // Taken before teardown, so p50_ms leaves out destruction, which the library's own iteration
    // time includes.
    times.push_back(ms(Clock::now() - start));
    page.reset();
    gtk_widget_destroy(win);
  }
  state.counters["p50_ms"] = median(times);
}
BENCHMARK(BM_PreviewOpenToReady)->Iterations(kOpens)->Unit(benchmark::kMillisecond);

void BM_BareWebViewToLoadFinished(benchmark::State& state) {
  if (!setUp()) {
    state.SkipWithError("no display");
    return;
  }
  std::vector<double> times;
  for (auto _ : state) {
    bool done = false;
    auto start = Clock::now();
    GtkWidget* view = webkit_web_view_new();
    // The unary plus turns the captureless lambda into the plain function pointer G_CALLBACK can
    // cast. The signal also fires for earlier load stages, which are ignored.
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent ev, gpointer d) {
                       if (ev == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(d) = true;
                     }),
                     &done);
    GtkWidget* win = shown(view);
    // Loading starts only after the handler is connected, so the finished event can't be missed.
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), server->url().c_str());
    if (!spinUntil([&] { return done; })) {
      state.SkipWithError("the bare view never finished loading");
      gtk_widget_destroy(win);
      return;
    }
    times.push_back(ms(Clock::now() - start));
    gtk_widget_destroy(win);
  }
  state.counters["p50_ms"] = median(times);
}
BENCHMARK(BM_BareWebViewToLoadFinished)->Iterations(kOpens)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace nadro::webview
