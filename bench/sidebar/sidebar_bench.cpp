// Sidebar frames (build, layout and paint at scale 2 in a 300 × 900 window,
// the sidebar stretched to its height as in the app) over spaces of 10 tabs
// with 2 agent panes each: 3 spaces (60 agent rows), 50 (1,000) and 2,500
// (50,000). The list builds only the rows in view.
//
// Reported, as medians over the run:
//   steady_ms    a frame over the same tree object
//   newtree_ms   a frame over a new tree object of the same content (what
//                every daemon push hands the sidebar)
//   agent_rows   agent rows the frame told assistive technology about
// Goals: steady under 3 ms at 1,000 rows and under 1 ms at 50; a frame of
// the 50,000-row tree under 100 ms.
//
// BM_SidebarBigTreeMemory: the heap in use (malloc's count) and the resident
// set with the 1,000-row tree, with the 50,000-row tree, and again once the
// 1,000-row tree is back. Goal: back within 10% of before.
//
// Beside it, headless Chromium: the 1,000 rows as flex rows with a status dot
// and two lines of text, a forced relayout (a width change read back through
// offsetHeight), timed by performance.now in the page. A page cannot make
// Chromium paint synchronously, so its paint is not in that figure.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/update_runner.h"
#include "bench/common/latency.h"
#include "bench/ui/chromium_page.h"
#include "internal/i18n/i18n.h"
#include "internal/logic/memory_storage.h"
#include "internal/screens/sidebar/sidebar.h"
#include "ruvo/ui/headless.h"

namespace {

namespace ui = ruvo::ui;
namespace sb = nadro::screens::sidebar;
namespace logic = nadro::logic;

constexpr int kSpaces = 50, kTabs = 10, kPanes = 2;  // the Chromium page's rows
const char* kStatus[] = {"working", "waiting", "done"};
const char* kAgents[] = {"claude", "codex"};

std::string title(int s, int t, int p) {
  return "Task " + std::to_string(s) + "." + std::to_string(t) + "." + std::to_string(p) + " tidy the parser";
}

sb::TreePtr makeTree(int spaces) {
  auto tree = std::make_shared<sb::WorkspaceTree>();
  tree->Kind = "tmux";
  std::vector<sb::WorkspaceGroup> groups;
  for (int s = 0; s < spaces; s++) {
    sb::WorkspaceGroup g;
    g.ID = "space" + std::to_string(s);
    g.Label = g.ID;
    std::vector<sb::WorkspaceChild> tabs;
    for (int t = 0; t < kTabs; t++) {
      sb::WorkspaceChild c;
      c.ID = g.ID + ":" + std::to_string(t + 1);
      c.Label = "tab" + std::to_string(t + 1);
      c.PaneCount = kPanes;
      c.AgentPaneCount = kPanes;
      c.Panes.emplace();
      for (int p = 0; p < kPanes; p++) {
        sb::WorkspacePane pane;
        pane.ID = "%" + std::to_string((s * kTabs + t) * kPanes + p);
        pane.Label = kAgents[p];
        pane.Agent = kAgents[p];
        pane.AgentStatus = kStatus[(s + t + p) % 3];
        pane.SessionID = "s" + pane.ID.substr(1);
        pane.Title = title(s, t, p);
        pane.Cwd = "/src/app" + std::to_string(s);
        c.Panes->push_back(std::move(pane));
      }
      tabs.push_back(std::move(c));
    }
    g.Children = std::move(tabs);
    groups.push_back(std::move(g));
  }
  tree->Groups = std::move(groups);
  return tree;
}

struct Bench {
  std::shared_ptr<logic::MemoryStorage> kv = std::make_shared<logic::MemoryStorage>();
  // The window's runner: results go to the tester's window. Nothing is
  // started here (no daemon), so nothing posts.
  std::unique_ptr<base::Runner> runner =
      base::UpdateRunner([this](std::function<void()> f) { t->h->post(std::move(f)); });
  std::unique_ptr<sb::Sidebar> bar;
  sb::Input in;
  std::unique_ptr<ui::Tester> t;

  explicit Bench(int spaces) {
    nadro::i18n::Init(nullptr,
                      [] { return base::Result<std::vector<std::string>>(std::vector<std::string>{"en"}); });
    // Quiet rows off: every space stays open, so every row is built.
    kv->Set("nadro.desktop.sidebarQuietAfter", "0");
    sb::Options o;
    o.Settings = kv;
    o.Runner = runner.get();
    o.Now = [] { return sb::WallTime(std::chrono::seconds(1'800'000'000)); };
    bar = std::make_unique<sb::Sidebar>(o);
    in.Tree = makeTree(spaces);
    in.FromDaemon = true;
    in.Mux = "tmux";
    // Stretched to the window's height, as the app lays the sidebar out.
    t = ui::NewTester(
        [this](ui::Context& c) { ui::Row(c).Fill().AlignItems(ui::AlignStretch).Children([&] { bar->View(c, in); }); },
        300, 900);
    t->h->scale = 2;
    ruvo::platform::SurfaceEvent e;
    e.Kind = ruvo::platform::SurfaceEventKind::AccessibilityStarted;
    t->Event(e);
    for (int i = 0; i < 3; i++) t->Frame();
  }
  // Distinct agent titles: a row and the text inside it may both carry one.
  int agentRows() const {
    std::set<std::string> titles;
    for (const auto& node : t->h->access->Nodes)
      if (size_t at = node.Label.find("Task "); at != std::string::npos) titles.insert(node.Label.substr(at));
    return static_cast<int>(titles.size());
  }
};

void BM_SidebarFrame(benchmark::State& state) {
  Bench b(int(state.range(0)));
  std::vector<double> steady, fresh;
  for (auto _ : state) {
    for (int i = 0; i < 3; i++) steady.push_back(benchcommon::MillisOf([&] { b.t->Frame(); }));
    // A new object of the same content, made outside the timing.
    b.in.Tree = std::make_shared<sb::WorkspaceTree>(*b.in.Tree);
    fresh.push_back(benchcommon::MillisOf([&] { b.t->Frame(); }));
  }
  state.counters["steady_ms"] = benchcommon::Median(steady);
  state.counters["newtree_ms"] = benchcommon::Median(fresh);
  state.counters["agent_rows"] = b.agentRows();
}
BENCHMARK(BM_SidebarFrame)->Unit(benchmark::kMillisecond)->Iterations(40)->Arg(3)->Arg(50);
BENCHMARK(BM_SidebarFrame)->Unit(benchmark::kMillisecond)->Iterations(5)->Arg(2500);

double heapMB() { return double(mallinfo2().uordblks) / 1e6; }
double rssMB() {
  long pages = 0, resident = 0;
  if (FILE* f = fopen("/proc/self/statm", "r")) {
    if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    fclose(f);
  }
  return double(resident) * double(sysconf(_SC_PAGESIZE)) / 1e6;
}

void BM_SidebarBigTreeMemory(benchmark::State& state) {
  Bench b(50);
  sb::TreePtr normal = b.in.Tree;
  double before = 0, during = 0, after = 0, rssBefore = 0, rssDuring = 0, rssAfter = 0;
  for (auto _ : state) {
    for (int i = 0; i < 3; i++) b.t->Frame();
    malloc_trim(0);
    before = heapMB();
    rssBefore = rssMB();
    b.in.Tree = makeTree(2500);
    for (int i = 0; i < 3; i++) b.t->Frame();
    during = heapMB();
    rssDuring = rssMB();
    // A new object of the normal tree's content, as a daemon push brings.
    b.in.Tree = std::make_shared<sb::WorkspaceTree>(*normal);
    for (int i = 0; i < 3; i++) b.t->Frame();
    malloc_trim(0);
    after = heapMB();
    rssAfter = rssMB();
  }
  state.counters["heap_before_mb"] = before;
  state.counters["heap_big_mb"] = during;
  state.counters["heap_after_mb"] = after;
  state.counters["rss_before_mb"] = rssBefore;
  state.counters["rss_big_mb"] = rssDuring;
  state.counters["rss_after_mb"] = rssAfter;
}
BENCHMARK(BM_SidebarBigTreeMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

std::string html() {
  std::ostringstream o;
  o << "<!DOCTYPE html><html><body style=\"margin:0;font:13px sans-serif\">"
       "<div id=\"bar\" style=\"width:300px;height:900px;overflow-y:auto\">";
  for (int s = 0; s < kSpaces; s++) {
    o << "<div style=\"height:28px;display:flex;align-items:center;gap:6px;padding:0 12px;font-weight:500\">"
         "<span style=\"width:12px;height:12px\"></span><span>space"
      << s << "</span><span style=\"margin-left:auto\">" << kTabs * kPanes << "</span></div>";
    for (int t = 0; t < kTabs; t++)
      for (int p = 0; p < kPanes; p++)
        o << "<div style=\"display:flex;align-items:center;gap:8px;padding:4px 12px 4px 28px\">"
             "<span style=\"width:7px;height:7px;border-radius:50%;background:#d80\"></span>"
             "<div style=\"display:flex;flex-direction:column;min-width:0\">"
             "<span style=\"white-space:nowrap;overflow:hidden;text-overflow:ellipsis\">"
          << title(s, t, p)
          << "</span><span style=\"font-size:11px;color:#888;white-space:nowrap\">" << kAgents[p] << " · "
          << kStatus[(s + t + p) % 3] << "</span></div></div>";
  }
  o << "</div><pre id=\"out\"></pre><script>\n"
       "const bar = document.getElementById('bar');\n"
       "bar.offsetHeight;\n"
       "function median(a) { a.sort((x, y) => x - y); return a[a.length >> 1]; }\n"
       "const relayout = [];\n"
       "for (let i = 0; i < 41; i++) {\n"
       "  const t = performance.now(); bar.style.width = (i % 2 ? 300 : 301) + 'px'; bar.offsetHeight;\n"
       "  relayout.push(performance.now() - t);\n"
       "}\n"
       "document.getElementById('out').textContent = median(relayout);\n"
       "</script></body></html>\n";
  return o.str();
}

void BM_ChromiumSidebarRelayout(benchmark::State& state) {
  auto out = benchui::ChromiumOut("sidebar", html());
  double relayout = 0;
  if (out.ok() && !(std::istringstream(*out) >> relayout)) out = base::Error::New("no timings in chromium's page");
  if (!out.ok()) {
    state.SkipWithError(out.error().Message().c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(relayout);
  state.counters["chromium_relayout_ms"] = relayout;
}
BENCHMARK(BM_ChromiumSidebarRelayout)->Iterations(1);

}  // namespace
