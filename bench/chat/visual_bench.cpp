// HTML visuals in the chat on a display (Xvfb): a reply naming ten visuals
// of a self-contained 100 KB chart page (its data and drawing code inline).
//
// BM_VisualCards: the chat (in a headless window) shows the reply; its views
// are the app's locked-down WebKitGTK visual pages, each placed in one
// shown GTK window as the app places them in its own.
//   frame_ms       the longest of the chat's frames from the one that shows
//                  the ten cards to the one that makes their views (goal:
//                  under 16 ms); the first views of the process come a frame
//                  after their cards, once the engine has started between
//                  frames on the main thread, as the app starts it;
//   cards_frame_ms, views_frame_ms  the first of those frames and the one
//                  that completes the views (the same frame once the engine
//                  had started);
//   prepare_ms     that start (0 when the engine had started);
//   heights_ms     from the start of that frame until every page reported
//                  its height (goal: within 1.3 times the reference's);
//   pss_per_view_mb  what the proportional set size of this process and
//                  every process under it (the web engine's) grew by, per
//                  view (goal: within 1.1 times the reference's).
// BM_BareViews, the outside reference in the same run: ten bare WebKitGTK
// web views in the same window loading the same page as HTML, each posting
// its document's height from a user script to a message handler; the same
// three figures (frame_ms is the time to make the ten views).
// warm:0 measures the first views of the process (the engine starts with
// them); warm:1 comes after one view of the same kind was shown and closed.
// Run each benchmark in a process of its own (--benchmark_filter), so one
// kind's engine processes are not in the other's figures.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/runner.h"
#include "base/thread_pool.h"
#include "hook/transcript/jsonx/jsonx.h"
#include "internal/logic/transcript_session.h"
#include "internal/screens/chat/chat.h"
#include "internal/theme/theme.h"
#include "internal/webview/visual_page.h"
#include "ruvo/ui/headless.h"
#include "testing/display/display.h"
#include "testing/processes.h"

namespace {

namespace chat = nadro::chat;
namespace logic = nadro::logic;
namespace ui = ruvo::ui;
namespace theme = nadro::theme;
using Clock = std::chrono::steady_clock;

constexpr int kViews = 10;
constexpr size_t kPageBytes = 100 * 1024;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A line chart of five series drawn on a canvas by the page's own script;
// the series are inline data, padded to kPageBytes.
const std::string& ChartPage() {
  static const std::string page = [] {
    std::string head =
        "<!doctype html><html><head><meta charset=\"utf-8\"><title>Requests</title><style>"
        "body{margin:0;padding:12px;font:13px sans-serif;background:var(--background,#fff);"
        "color:var(--foreground,#000)}canvas{display:block;width:100%;height:320px}"
        "</style></head><body><h3>Requests per minute</h3><canvas id=\"c\" width=\"720\" height=\"320\"></canvas>"
        "<p id=\"sum\"></p><script>const data=[";
    const std::string tail =
        "];"
        "const cv=document.getElementById('c'),g=cv.getContext('2d'),n=data.length/5;"
        "let max=0;for(const v of data)max=Math.max(max,v);"
        "const colours=['--chart-1','--chart-2','--chart-3','--chart-4','--chart-5'].map("
        "v=>getComputedStyle(document.documentElement).getPropertyValue(v)||'#36c');"
        "for(let s=0;s<5;s++){g.beginPath();g.strokeStyle=colours[s];"
        "for(let i=0;i<n;i++){const x=i*cv.width/n,y=cv.height-data[s*n+i]*cv.height/max;"
        "i?g.lineTo(x,y):g.moveTo(x,y);}g.stroke();}"
        "document.getElementById('sum').textContent=n+' minutes, peak '+max;"
        "</script></body></html>";
    std::string body;
    unsigned x = 12345;
    while (head.size() + body.size() + tail.size() < kPageBytes) {
      x = x * 1103515245u + 12345u;
      if (!body.empty()) body += ',';
      body += std::to_string(100 + (x >> 16) % 900);
    }
    return head + body + tail;
  }();
  return page;
}

// The proportional set size, in MB, of this process and every process under
// it (the web engine's processes, through whatever starts them).
double treePssMB() {
  const auto ps = testkit::Processes();
  double kb = 0;
  for (const auto& [pid, p] : ps) {
    if (!testkit::Under(ps, pid, getpid())) continue;
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    double v = 0;
    while (in >> key) {
      if (key == "Pss:") {
        in >> v;
        kb += v;
        break;
      }
      std::string rest;
      std::getline(in, rest);
    }
  }
  return kb / 1024.0;
}

testkit::display::Session* display = nullptr;
GtkWidget* window = nullptr;
GtkWidget* place = nullptr;

bool setUp() {
  if (!display) {
    display = new testkit::display::Session();
    if (!display->Ok()) return false;
    gtk_init(nullptr, nullptr);
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1600, 1000);
    place = gtk_fixed_new();
    gtk_container_add(GTK_CONTAINER(window), place);
    gtk_widget_show_all(window);
  }
  return display->Ok();
}

// Puts a view into the shown window, as the app places a card's view.
void show(GtkWidget* view, int i) {
  gtk_widget_set_size_request(view, 720, 400);
  gtk_fixed_put(GTK_FIXED(place), view, (i % 2) * 760, (i / 2) * 120);
  gtk_widget_show(view);
}

template <class F>
bool spinUntil(F cond, const std::function<void()>& each = {}) {
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (!cond()) {
    if (Clock::now() > deadline) return false;
    if (each) each();
    g_main_context_iteration(nullptr, FALSE);
  }
  return true;
}

// Waits until the engine's processes have settled after views went away.
void settle() {
  const auto until = Clock::now() + std::chrono::seconds(2);
  while (Clock::now() < until) g_main_context_iteration(nullptr, FALSE);
}

// Starts the engine as an earlier view of the same kind would have: one
// made, shown with the page until it reported its height, and closed.
void warmVisual() {
  bool heard = false;
  auto page = std::make_unique<nadro::webview::visualPage>(base::RealClock(), [&](float) { heard = true; }, nullptr);
  show(GTK_WIDGET(page->Widget()), 0);
  page->Load(ChartPage(), "");
  spinUntil([&] { return heard; });
  gtk_container_remove(GTK_CONTAINER(place), GTK_WIDGET(page->Widget()));
  page.reset();
}
void warmBare();

// A card's view: the app's visual page, placed in the window.
class placedVisual final : public chat::VisualView {
 public:
  placedVisual(int i, std::function<void(float)> onHeight)
      : page_(std::make_unique<nadro::webview::visualPage>(base::RealClock(), std::move(onHeight), nullptr)) {
    show(GTK_WIDGET(page_->Widget()), i);
  }
  ~placedVisual() override { Close(); }
  void Close() override {
    if (page_) gtk_container_remove(GTK_CONTAINER(place), GTK_WIDGET(page_->Widget()));
    page_.reset();
  }
  void Load(const std::string& html, const std::string& css) override {
    if (page_) page_->Load(html, css);
  }
  void ScrollTo(float y) override {
    if (page_) page_->ScrollTo(y);
  }
  void SetBackground(ui::Color c) override {
    if (page_) page_->SetBackground(c.R, c.G, c.B);
  }
  ui::Element View(ui::Context& c) override { return ui::Box(c).Grow(1); }

 private:
  std::unique_ptr<nadro::webview::visualPage> page_;
};

// The reply naming the ten visuals, after a prompt.
chat::Rows ReplyRows() {
  std::string text = "Here are the charts:\n";
  for (int i = 0; i < kViews; i++)
    text += "\n::nadro-visual{file=\"/src/app/.nadro/visuals/chart" + std::to_string(i) + ".html\" title=\"Chart " +
            std::to_string(i) + "\"}\n";
  std::string quoted;
  hook::transcript::jsonx::AppendQuoted(quoted, text);
  chat::Rows rows;
  rows.push_back(logic::DecodeTranscriptMessage(
                     R"({"kind":"user-text","id":"u1","createdAt":1,"text":"Chart the requests"})")
                     .value());
  rows.push_back(
      logic::DecodeTranscriptMessage(R"({"kind":"agent-text","id":"a1","createdAt":1,"text":)" + quoted + "}").value());
  return rows;
}

void BM_VisualCards(benchmark::State& state) {
  if (!setUp()) {
    state.SkipWithError("no display");
    return;
  }
  if (state.range(0)) warmVisual();
  for (auto _ : state) {
    settle();
    const double pss0 = treePssMB();
    // Results of the chat's fetches come back through this queue, drained
    // on this thread as the app's main loop does.
    auto mu = std::make_shared<std::mutex>();
    auto queue = std::make_shared<std::deque<std::function<void()>>>();
    int made = 0, reported = 0;
    std::vector<bool> heard(kViews, false);
    auto post = [mu, queue](std::function<void()> f) {
      std::lock_guard lock(*mu);
      queue->push_back(std::move(f));
    };
    // The window's runner: the pages are fetched on the pool and handed back
    // through the same queue.
    base::Runner runner(base::BackgroundPool(), [post](std::function<void()> f) {
      post(std::move(f));
      return true;
    });
    chat::Options o;
    o.Still = true;
    o.Update = post;
    o.Runner = &runner;
    o.VisualURL = [](const std::string& path) { return "http://daemon.invalid/v1/files/download?path=" + path; };
    o.Fetch = [](const base::Context&, const std::string&) { return std::pair{ChartPage(), base::Error()}; };
    // The engine starts on this thread between frames (through the queue
    // the loop drains), as the app's maker starts it on its main thread.
    double prepare = 0;
    auto drain = [mu, queue] {
      std::deque<std::function<void()>> now;
      {
        std::lock_guard lock(*mu);
        now.swap(*queue);
      }
      for (auto& f : now) f();
    };
    chat::NewVisualFunc make = [&](bool, std::function<void(float)> onHeight)
        -> base::Result<std::shared_ptr<chat::VisualView>> {
      const int i = made++;
      return std::shared_ptr<chat::VisualView>(
          std::make_shared<placedVisual>(i, [&, i, onHeight](float h) {
            if (!heard[i]) {
              heard[i] = true;
              reported++;
            }
            onHeight(h);
          }));
    };
    make.Ready = [] { return nadro::webview::VisualsPrepared(); };
    make.Prepare = [post, &prepare] {
      auto done = std::make_shared<std::promise<void>>();
      post([done, &prepare] {
        const auto t0 = Clock::now();
        nadro::webview::PrepareVisuals();
        prepare = ms(Clock::now() - t0);
        done->set_value();
      });
      done->get_future().wait();
    };
    o.NewVisual = make;
    auto c = chat::Chat::New(std::move(o));
    auto t = ui::NewTester(
        [&](ui::Context& ctx) {
          ctx.SetTheme(&theme::Lookup("nadro").UI());
          ui::Column(ctx).Fill().Background(theme::Of(ctx).BgDeep).Children([&] { c->View(ctx); });
        },
        1440, 900);
    logic::TranscriptResult r;
    r.Messages = std::make_shared<const chat::Rows>(ReplyRows());
    r.Status = "idle";
    c->SetSnapshot(r);
    const auto start = Clock::now();
    double frame = 0, first = 0, viewsFrame = -1;
    int frames = 0;
    // Frames until the views are made, each after the loop had its turn.
    const bool views = spinUntil(
        [&] { return made == kViews || frames >= 1000; },
        [&] {
          drain();
          const auto f0 = Clock::now();
          t->Frame();
          const double took = ms(Clock::now() - f0);
          frame = std::max(frame, took);
          if (frames == 0) first = took;
          if (made == kViews && viewsFrame < 0) viewsFrame = took;
          frames++;
        });
    if (!views || made != kViews) {
      state.SkipWithError(("the frames made " + std::to_string(made) + " views").c_str());
      return;
    }
    const bool all = spinUntil([&] { return reported == kViews; }, drain);
    const double heights = ms(Clock::now() - start);
    if (!all) {
      state.SkipWithError(("only " + std::to_string(reported) + " pages reported their height").c_str());
      return;
    }
    // The pages draw their charts: give them a moment before memory is read.
    settle();
    const double pss = treePssMB() - pss0;
    state.counters["frame_ms"] = frame;
    state.counters["frames"] = frames;
    state.counters["cards_frame_ms"] = first;
    state.counters["views_frame_ms"] = viewsFrame;
    state.counters["prepare_ms"] = prepare;
    state.counters["heights_ms"] = heights;
    state.counters["pss_per_view_mb"] = pss / kViews;
    c->CloseVisuals();
    t.reset();
    c.reset();
  }
}
BENCHMARK(BM_VisualCards)->ArgName("warm")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

// The reference: the handler "h" hears each page's height once it loaded.
constexpr char kHeightScript[] =
    "window.webkit.messageHandlers.h.postMessage(document.documentElement.scrollHeight);";

// A bare view, shown, whose handler counts height reports into *reported.
GtkWidget* bareView(int i, int* reported) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, "h");
  g_signal_connect(content, "script-message-received::h",
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*, gpointer d) {
                     ++*static_cast<int*>(d);
                   }),
                   reported);
  WebKitUserScript* script = webkit_user_script_new(kHeightScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  g_object_unref(content);
  show(view, i);
  return view;
}

void warmBare() {
  int reported = 0;
  GtkWidget* v = bareView(0, &reported);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(v), ChartPage().c_str(), "about:blank");
  spinUntil([&] { return reported > 0; });
  gtk_container_remove(GTK_CONTAINER(place), v);
}

void BM_BareViews(benchmark::State& state) {
  if (!setUp()) {
    state.SkipWithError("no display");
    return;
  }
  if (state.range(0)) warmBare();
  for (auto _ : state) {
    settle();
    const double pss0 = treePssMB();
    int reported = 0;
    std::vector<GtkWidget*> views;
    const auto start = Clock::now();
    for (int i = 0; i < kViews; i++) views.push_back(bareView(i, &reported));
    const double frame = ms(Clock::now() - start);
    for (GtkWidget* v : views) webkit_web_view_load_html(WEBKIT_WEB_VIEW(v), ChartPage().c_str(), "about:blank");
    const bool all = spinUntil([&] { return reported >= kViews; });
    const double heights = ms(Clock::now() - start);
    if (!all) {
      state.SkipWithError(("only " + std::to_string(reported) + " pages reported their height").c_str());
      return;
    }
    settle();
    const double pss = treePssMB() - pss0;
    state.counters["frame_ms"] = frame;
    state.counters["heights_ms"] = heights;
    state.counters["pss_per_view_mb"] = pss / kViews;
    for (GtkWidget* v : views) gtk_container_remove(GTK_CONTAINER(place), v);
  }
}
BENCHMARK(BM_BareViews)->ArgName("warm")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
