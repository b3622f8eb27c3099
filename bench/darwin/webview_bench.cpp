// A page window made through our layers (the back end's NewWindow with a
// WKWebView over WebKitGTK) beside bare WebKitGTK (a GtkWindow holding a
// WebKitWebView with its settings and user content manager) in the same
// run: the time to the constructed view, and to the first finished load of
// a 1 KB page served by an app-scheme handler (ours: the scheme handler and
// the window handler's responder; bare: a URI-scheme request answered with
// a memory stream). Closing is not timed. Goals: under 2 ms added per view;
// the first load within 1.1x the reference. On a loaded machine the paired
// runs say more: each iteration makes one of each, in turns, and reports
// the medians and the median of the pairs' differences; the embedded pair
// makes a web view in a window's native content and places it, beside a
// bare WebKitWebView added to a GtkOverlay of an open window.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>
#include <fstream>
#include <string>

#include "compat/appkit/appkit.h"
#include "ruvo/internal/darwin/page_handler_test.h"
#include "testing/darwin/backend.h"
#include "testing/display/display.h"
#include "testing/platform/recording.h"
#include "testing/temp_dir.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

using namespace ruvo::darwin;
namespace rp = ruvo::platform;
using Clock = std::chrono::steady_clock;

const bool kSoftware = [] {
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
  return true;
}();

// A 1 KB page.
std::string Page() {
  std::string body = "<html><head><title>bench</title></head><body>";
  while (body.size() < 1024 - 14) body += "x";
  return body + "</body></html>";
}

template <typename F>
bool Pump(F done, int ms = 30000) {
  auto until = Clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (Clock::now() > until) return false;
    g_main_context_iteration(nullptr, FALSE);
  }
  return true;
}

struct World {
  testkit::TempDir dir;
  testkit::platform::DispatchHandler app{[] {}};
  testkit::darwin::Backend b;
  testwin::PageHandler h;
  WebKitWebContext* bare = nullptr;
  bool ok = false;
  World() {
    if (!testkit::display::Shared().Ok() || b.Init(&app, {})) return;
    h.folder = dir.path().string();
    std::ofstream(h.folder + "/page.html") << Page();
    bare = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(
        bare, "bench",
        [](WebKitURISchemeRequest* r, gpointer) {
          static const std::string page = Page();
          GInputStream* s = g_memory_input_stream_new_from_data(page.data(), static_cast<gssize>(page.size()), nullptr);
          webkit_uri_scheme_request_finish(r, s, static_cast<gint64>(page.size()), "text/html");
          g_object_unref(s);
        },
        nullptr, nullptr);
    ok = true;
  }
};

World& world() {
  static World* w = new World;
  return *w;
}

std::shared_ptr<rp::Window> OurWindow(World& w) {
  rp::WindowOptions o;
  o.Width = 400, o.Height = 300, o.UseContentSize = true;
  o.Schemes = {"ruvo"};
  auto r = w.b.NewWindow(o, &w.h);
  return r.ok() ? *r : nullptr;
}

GtkWidget* BareWindow(World& w, WebKitWebView** view) {
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(win), 400, 300);
  WebKitSettings* settings = webkit_settings_new();
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  auto* v = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", w.bare, "settings", settings,
                                         "user-content-manager", ucm, nullptr));
  g_object_unref(settings);
  g_object_unref(ucm);
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(v));
  gtk_widget_show_all(win);
  *view = v;
  return win;
}

void BM_ConstructOurs(benchmark::State& state) {
  World& w = world();
  if (!w.ok) return state.SkipWithError("no display");
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto win = OurWindow(w);
    win->Show();
    auto t1 = Clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    win->Close();
    Pump([] { return false; }, 20);
  }
}

void BM_ConstructBare(benchmark::State& state) {
  World& w = world();
  if (!w.ok) return state.SkipWithError("no display");
  for (auto _ : state) {
    WebKitWebView* v = nullptr;
    auto t0 = Clock::now();
    GtkWidget* win = BareWindow(w, &v);
    auto t1 = Clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    gtk_widget_destroy(win);
    Pump([] { return false; }, 20);
  }
}

void BM_FirstLoadOurs(benchmark::State& state) {
  World& w = world();
  if (!w.ok) return state.SkipWithError("no display");
  for (auto _ : state) {
    int before = w.h.loads;
    auto t0 = Clock::now();
    auto win = OurWindow(w);
    win->Show();
    win->LoadURL("ruvo://localhost/page.html");
    if (!Pump([&] { return w.h.loads > before; })) return state.SkipWithError("no load");
    auto t1 = Clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    win->Close();
    Pump([] { return false; }, 20);
  }
}

void BM_FirstLoadBare(benchmark::State& state) {
  World& w = world();
  if (!w.ok) return state.SkipWithError("no display");
  for (auto _ : state) {
    bool loaded = false;
    auto t0 = Clock::now();
    WebKitWebView* v = nullptr;
    GtkWidget* win = BareWindow(w, &v);
    g_signal_connect(v, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer d) {
                       if (e == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(d) = true;
                     }),
                     &loaded);
    webkit_web_view_load_uri(v, "bench://localhost/page.html");
    if (!Pump([&] { return loaded; })) return state.SkipWithError("no load");
    auto t1 = Clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    gtk_widget_destroy(win);
    Pump([] { return false; }, 20);
  }
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Times one of ours and one bare per iteration, in turns, and reports their
// medians and the median difference (ms). The manual time is ours.
template <typename Ours, typename Bare>
void Paired(benchmark::State& state, Ours ours, Bare bare) {
  std::vector<double> o, b, d;
  bool oursFirst = true;
  for (auto _ : state) {
    double to = 0, tb = 0;
    if (oursFirst) {
      to = ours();
      tb = bare();
    } else {
      tb = bare();
      to = ours();
    }
    oursFirst = !oursFirst;
    o.push_back(to * 1e3), b.push_back(tb * 1e3), d.push_back((to - tb) * 1e3);
    state.SetIterationTime(to);
  }
  state.counters["ours_ms"] = Median(o);
  state.counters["bare_ms"] = Median(b);
  state.counters["added_ms"] = Median(d);
}

void BM_ConstructPaired(benchmark::State& state) {
  World& w = world();
  if (!w.ok) return state.SkipWithError("no display");
  Paired(
      state,
      [&] {
        auto t0 = Clock::now();
        auto win = OurWindow(w);
        win->Show();
        double t = std::chrono::duration<double>(Clock::now() - t0).count();
        win->Close();
        Pump([] { return false; }, 20);
        return t;
      },
      [&] {
        WebKitWebView* v = nullptr;
        auto t0 = Clock::now();
        GtkWidget* win = BareWindow(w, &v);
        double t = std::chrono::duration<double>(Clock::now() - t0).count();
        gtk_widget_destroy(win);
        Pump([] { return false; }, 20);
        return t;
      });
}

// Ours: NewWebView on a native-content window's surface and its first
// placement. Bare: a WebKitWebView with its settings and user content
// manager added to an overlay of an open GtkWindow and shown.
void BM_EmbedPaired(benchmark::State& state) {
  World& w = world();
  if (!w.ok) return state.SkipWithError("no display");
  testkit::platform::QuietWindowHandler hostHandler, pageHandler;
  rp::WindowOptions o;
  o.Width = 400, o.Height = 300, o.UseContentSize = true, o.Surface = true;
  auto r = w.b.NewWindow(o, &hostHandler);
  if (!r.ok() || !(*r)->Surface()) return state.SkipWithError("no surface window");
  auto host = *r;
  host->Show();
  rp::Surface* surface = host->Surface();
  GtkWidget* bareWin = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(bareWin), 400, 300);
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), gtk_drawing_area_new());
  gtk_container_add(GTK_CONTAINER(bareWin), overlay);
  gtk_widget_show_all(bareWin);
  Pump([] { return false; }, 200);
  Paired(
      state,
      [&] {
        auto t0 = Clock::now();
        auto v = surface->NewWebView(rp::WindowOptions{}, &pageHandler);
        if (!v.ok()) return 0.0;
        rp::WebViewPlacement pl;
        pl.WebView = *v;
        pl.Frame = pl.Clip = rp::RectF{20, 20, 300, 200};
        surface->PlaceWebViews({pl});
        double t = std::chrono::duration<double>(Clock::now() - t0).count();
        surface->PlaceWebViews({});
        (*v)->Close();
        Pump([] { return false; }, 20);
        return t;
      },
      [&] {
        auto t0 = Clock::now();
        WebKitSettings* settings = webkit_settings_new();
        WebKitUserContentManager* ucm = webkit_user_content_manager_new();
        GtkWidget* v = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", w.bare, "settings", settings,
                                               "user-content-manager", ucm, nullptr));
        g_object_unref(settings);
        g_object_unref(ucm);
        gtk_widget_set_halign(v, GTK_ALIGN_START);
        gtk_widget_set_valign(v, GTK_ALIGN_START);
        gtk_widget_set_size_request(v, 300, 200);
        gtk_overlay_add_overlay(GTK_OVERLAY(overlay), v);
        gtk_widget_show(v);
        double t = std::chrono::duration<double>(Clock::now() - t0).count();
        gtk_widget_destroy(v);
        Pump([] { return false; }, 20);
        return t;
      });
  host->Close();
  gtk_widget_destroy(bareWin);
  Pump([] { return false; }, 50);
}

BENCHMARK(BM_ConstructBare)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_ConstructOurs)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_FirstLoadBare)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_FirstLoadOurs)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_ConstructPaired)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(60);
BENCHMARK(BM_EmbedPaired)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(60);

}  // namespace
