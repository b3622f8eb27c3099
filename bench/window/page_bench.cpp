// A trusted page calls a bound echo service 2,000 times in sequence, timed
// in the page, beside the bare WebKitGTK round trip in the same run: a page
// posts to a script message handler that answers at once with
// webkit_web_view_evaluate_javascript. Both report the median and 99th
// percentile of one round trip (the page clock's resolution) and the mean
// (the whole run over 2,000). Goal: median under 1 ms, 99th percentile
// under 4 ms, within 2x the bare trip. Needs a display (Xvfb).
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include "ruvo/darwin_app_for_test.h"
#include "ruvo/service.h"
#include "ruvo/window.h"
#include "testing/display/display.h"

namespace {

struct Echo {
  std::string Say(std::string s) { return s; }
};

// The loop: "median p99 mean" in milliseconds.
const char* kTimes =
    "const t = []; const start = performance.now();"
    "for (let i = 0; i < 2000; i++) { const s = performance.now(); await TRIP; t.push(performance.now() - s) }"
    "const total = performance.now() - start; t.sort((a, b) => a - b);"
    "return [t[999], t[1979], total / 2000].join(' ')";

// Puts trip in place of the one TRIP mark. The mark stands after await, so trip must be an
// expression, and the result must run as the body of an async function. Of the 2,000 sorted times,
// t[999] is the 1,000th and t[1979] the 1,980th, which is 99%.
std::string loop(const std::string& trip) {
  std::string s = kTimes;
  s.replace(s.find("TRIP"), 4, trip);
  return s;
}

// The mean is read last, so it keeps its -1 when an earlier number cannot be read. An empty answer
// or an error text such as "failed" therefore skips the benchmark instead of reporting zeros.
void report(benchmark::State& state, const std::string& answer) {
  std::istringstream in(answer);
  double median = -1, p99 = -1, mean = -1;
  in >> median >> p99 >> mean;
  if (mean < 0) {
    state.SkipWithError(("no times: " + answer).c_str());
    return;
  }
  state.counters["median_ms"] = median;
  state.counters["p99_ms"] = p99;
  state.counters["mean_ms"] = mean;
}

// Both benchmarks call this before they make an application, so the WebKit settings are in the
// environment before a web view starts.
bool displayReady() {
  if (!testkit::display::Shared().Ok()) return false;
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
  return true;
}

void BM_EchoService(benchmark::State& state) {
  if (!displayReady()) {
    state.SkipWithError("no display");
    return;
  }
  const auto dir = std::filesystem::temp_directory_path() / "ruvo-page-bench";
  std::filesystem::create_directories(dir);
  ruvo::resetServicesForTest();
  auto echo = std::make_shared<Echo>();
  // Bind's result tests true on failure.
  if (ruvo::Bind("Echo", echo, {ruvo::Method("Say", &Echo::Say)})) {
    state.SkipWithError("bind failed");
    return;
  }
  std::string answer;
  for (auto _ : state) {
    ruvo::DarwinTestApp x(dir.string());
    x.app->OnWindowAllClosed([] {});
    x.runOff([&] {
      ruvo::WindowOptions o;
      o.Title = "echo bench";
      o.Width = 320, o.Height = 200;
      o.URL = "ruvo://localhost/";
      ruvo::WindowPtr w = ruvo::NewWindow(o);
      // The title shows that the page has loaded, so the calls below run in it and not in a blank
      // document.
      ruvo::eventually([&] { return ruvo::Ask(x, w, "return document.title") == "No frontend"; }, 30000);
      // One untimed call first, so that first-use costs stay out of the 2,000.
      ruvo::Ask(x, w, "await ruvo.call('Echo.Say', 'warm'); return ''");
      answer = ruvo::Ask(x, w, loop("ruvo.call('Echo.Say', 'x')"));
      w->Close();
    });
  }
  ruvo::resetServicesForTest();
  report(state, answer);
}
// One iteration holds all 2,000 trips. Its own time also covers starting the application and
// loading the page, so the counters are the figures to read.
BENCHMARK(BM_EchoService)->Iterations(1)->Unit(benchmark::kMillisecond);

// Shared by the GTK callbacks on the main thread and the benchmark body that runs off it. The body
// polls loaded and done, so these and answer are guarded by mu; window and view are used on the
// main thread alone.
struct Bare {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::mutex mu;
  bool loaded = false, done = false;
  std::string answer;
};

void BM_BareRoundTrip(benchmark::State& state) {
  if (!displayReady()) {
    state.SkipWithError("no display");
    return;
  }
  const auto dir = std::filesystem::temp_directory_path() / "ruvo-page-bench";
  std::filesystem::create_directories(dir);
  // Declared outside the loop so that it outlives the callbacks that hold its address. Its flags
  // are not reset between passes, which fits the single iteration registered below.
  Bare b;
  for (auto _ : state) {
    ruvo::DarwinTestApp x(dir.string());
    x.app->OnWindowAllClosed([] {});
    x.runOff([&] {
      x.loop.onMainValue([&] {
        WebKitUserContentManager* m = webkit_user_content_manager_new();
        // The name "bare" must match in three places: here, in the signal's detail and in the
        // page's messageHandlers.bare.
        webkit_user_content_manager_register_script_message_handler(m, "bare");
        g_signal_connect(m, "script-message-received::bare",
                         G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*, gpointer d) {
                           webkit_web_view_evaluate_javascript(static_cast<Bare*>(d)->view, "window.pong()", -1,
                                                               nullptr, nullptr, nullptr, nullptr, nullptr);
                         }),
                         &b);
        b.view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(m));
        // The view holds its own reference to the manager, so ours can go.
        g_object_unref(m);
        b.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(b.window), 320, 200);
        gtk_container_add(GTK_CONTAINER(b.window), GTK_WIDGET(b.view));
        gtk_widget_show_all(b.window);
        // Connected before the load starts, so the finished event cannot be missed.
        g_signal_connect(b.view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer d) {
                           if (e != WEBKIT_LOAD_FINISHED) return;
                           auto* bb = static_cast<Bare*>(d);
                           std::lock_guard lock(bb->mu);
                           bb->loaded = true;
                         }),
                         &b);
        webkit_web_view_load_html(b.view, "<title>bare</title>", "http://localhost/");
        return true;
      });
      ruvo::eventually(
          [&] {
            std::lock_guard lock(b.mu);
            return b.loaded;
          },
          30000);
      x.loop.onMainValue([&] {
        // Each trip stores its promise's resolver in window.pong before it posts, so the native
        // answer finds it there. The loop awaits each trip, so one slot is enough.
        const std::string body = loop("new Promise((r) => { window.pong = r; window.webkit.messageHandlers.bare.postMessage('x') })");
        webkit_web_view_call_async_javascript_function(
            b.view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
            +[](GObject* o, GAsyncResult* r, gpointer d) {
              auto* bb = static_cast<Bare*>(d);
              JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(o), r, nullptr);
              std::lock_guard lock(bb->mu);
              // A script error gives a null value and leaves answer empty, which report turns into
              // a skip. done is set either way, so the wait below ends at once.
              if (v) {
                char* s = jsc_value_to_string(v);
                bb->answer = s ? s : "";
                g_free(s);
                g_object_unref(v);
              }
              bb->done = true;
            },
            &b);
        return true;
      });
      // Waits off the main thread, whose loop must keep turning to deliver the messages and the
      // final result.
      ruvo::eventually(
          [&] {
            std::lock_guard lock(b.mu);
            return b.done;
          },
          60000);
      // GTK calls belong on the main thread; destroying the window also destroys the view inside
      // it.
      x.loop.onMainValue([&] {
        gtk_widget_destroy(b.window);
        return true;
      });
    });
  }
  std::lock_guard lock(b.mu);
  report(state, b.answer);
}
BENCHMARK(BM_BareRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
