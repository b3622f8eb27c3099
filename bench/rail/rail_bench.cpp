// Frames of the side rail's Diff tab at 420 × 900 points, scale 2, on the
// software renderer (one worker, on this thread): a working tree of 20,000
// changed files in four kinds with line counts, scrolled by the wheel every
// frame, above a history of 80 commits with merges, an octopus and branch
// chips, in the "nadro" theme. Frames advance 1/60 s each.
//
// Reported over the run:
//   frame_ms    median of build, layout, paint and rasterising of the whole
//               window (the renderer's damage is reset before each frame);
//   worst_ms    the slowest of those frames;
//   cairo_ms    the outside reference: cairo and pango drawing the same
//               visible file rows (status dots, folder and name, counts),
//               group heads, commit rows (graph lines, curves and dots,
//               subjects, chips, short hashes) at the same places into an
//               image surface of the same size, each text laid out once
//               when it first shows, as the toolkit keeps its layouts;
//   ratio       frame_ms / cairo_ms;
//   *_cpu_ms    the same medians in processor time of this thread, which a
//               machine busy with other work leaves alone.
// Goal: frame_ms under 8 and ratio at most 1.5.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/update_runner.h"
#include "bench/common/latency.h"
#include "bench/common/cairo_path.h"
#include "internal/screens/rail/difftab.h"
#include "internal/screens/rail/graph.h"
#include "internal/screens/rail/rail.h"
#include "internal/theme/theme.h"
#include "ruvo/ui/headless.h"

namespace {

namespace ui = ruvo::ui;
namespace rail = nadro::screens::rail;
namespace theme = nadro::theme;
namespace platform = ruvo::platform;
namespace api = hook::gatewayapi;
using namespace std::chrono_literals;

constexpr int kW = 420, kH = 900, kFiles = 20000, kCommits = 80;
constexpr float kScale = 2, kWheel = 37;
const char* const kStatus[] = {"modified", "added", "untracked", "deleted", "renamed"};

std::string hashOf(int i) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%08x%032x", 0x9e3779b9u * unsigned(i + 1), unsigned(i));
  return buf;
}
std::string fileOf(int i) {
  return "src/module" + std::to_string(i % 97) + "/part" + std::to_string(i % 13) + "/file" + std::to_string(i) +
         ".ts";
}

// Newest first: a first-parent line with a merge of a three-commit side
// line every sixth commit and an octopus every twentieth.
std::vector<api::HistoryEntry> makeHistory() {
  std::vector<api::HistoryEntry> out;
  for (int i = 0; i < kCommits; i++) {
    api::HistoryEntry e;
    e.Ref = hashOf(i);
    e.ShortRef = e.Ref.substr(0, 7);
    e.Author = "Ann Example";
    e.CommittedAt = "2024-03-07T01:05:02Z";
    e.Subject = "Commit " + std::to_string(i) + ": tidy the layout of the widget layer";
    std::vector<std::string> parents;
    if (i + 1 < kCommits) parents.push_back(hashOf(i + 1));
    if (i % 20 == 10 && i + 4 < kCommits) {
      parents.push_back(hashOf(i + 2));
      parents.push_back(hashOf(i + 4));
    } else if (i % 6 == 0 && i + 3 < kCommits) {
      parents.push_back(hashOf(i + 3));
    }
    e.Parents = parents;
    out.push_back(e);
  }
  return out;
}

api::BranchList branchList() {
  auto b = [](std::string name, int at, bool current, bool remote) {
    api::BranchInfo i;
    i.Name = std::move(name);
    i.ShortRef = hashOf(at).substr(0, 7);
    i.Current = current;
    i.Remote = remote;
    i.Ahead = current ? 2 : 0;
    i.Behind = current ? 1 : 0;
    return i;
  };
  api::BranchList out;
  out.Current = "main";
  out.Branches = std::vector<api::BranchInfo>{b("main", 0, true, false), b("origin/main", 0, false, true),
                                              b("feature/graph-lanes", 3, false, false)};
  return out;
}

class benchGateway final : public rail::Gateway {
 public:
  base::Result<rail::DiffAppInfo> StartDiff(const base::Context&, const std::string&,
                                            const std::string& folder) override {
    return rail::DiffAppInfo{"http://127.0.0.1:1/" + folder, true};
  }
  base::Error State(const base::Context&, const std::string&, const rail::DiffAppInfo&, const std::string& ref,
                    api::RepositoryState& out) override {
    out.Branch = "main";
    out.Dirty = true;
    out.Source.Ref = ref;
    std::vector<api::ChangedFile> files(kFiles);
    for (int i = 0; i < kFiles; i++) {
      files[size_t(i)].Path = fileOf(i);
      files[size_t(i)].Status = kStatus[i % 5];
      if (i % 5 == 4) files[size_t(i)].OldPath = "old/" + fileOf(i);
    }
    out.Files = std::move(files);
    return {};
  }
  base::Error Branches(const base::Context&, const std::string&, const rail::DiffAppInfo&,
                       api::BranchList& out) override {
    out = branchList();
    return {};
  }
  base::Error History(const base::Context&, const std::string&, const rail::DiffAppInfo&,
                      std::vector<api::HistoryEntry>& out) override {
    out = makeHistory();
    return {};
  }
  rail::FileGroups GroupChangedFiles(const std::vector<api::ChangedFile>& files) override {
    rail::FileGroups g;
    for (size_t i = 0; i < files.size(); i++) {
      rail::FileGroupEntry e{int64_t(i % 50), int64_t(i % 7), i};
      if (files[i].Status == "untracked")
        g.Untracked.push_back(e);
      else if (i % 3 == 0)
        g.Staged.push_back(e);
      else
        g.Unstaged.push_back(e);
    }
    return g;
  }
  std::function<void()> SubscribeEvents(const std::string&, const rail::DiffAppInfo&,
                                        std::function<void(std::string)>) override {
    return [] {};
  }
  base::Error ForwardPorts(const base::Context&, const std::string&, const std::vector<int>&) override { return {}; }
  base::Error KillServer(const base::Context&, const std::string&, int64_t, int64_t) override { return {}; }
  base::Error StopForward(const base::Context&, const api::HostForward&) override { return {}; }
  base::Result<std::vector<rail::CatalogEntry>> SimulatorCatalog(const base::Context&, const std::string&) override {
    return std::vector<rail::CatalogEntry>{};
  }
  base::Error SimulatorAction(const base::Context&, const std::string&, const std::string&,
                              const std::string&) override {
    return {};
  }
};

// The rail alone in a window, its Diff tab loaded.
struct Window {
  // The rail's task results, queued for this thread and run before a frame.
  std::mutex mu;
  std::vector<std::function<void()>> delivered;
  std::unique_ptr<base::Runner> runner = base::UpdateRunner([this](std::function<void()> f) {
    std::lock_guard l(mu);
    delivered.push_back(std::move(f));
  });
  std::unique_ptr<rail::Rail> r;
  std::unique_ptr<ui::Tester> t;
  rail::Props props;
  bool ready = false;

  explicit Window(bool access) {
    rail::Deps d;
    d.Gateway = std::make_shared<benchGateway>();
    d.Runner = runner.get();
    r = std::make_unique<rail::Rail>(std::move(d));
    r->SetTab(std::string(rail::kTabDiff));
    props.Cwd = "/home/ann/project";
    props.Mux = "tmux";
    t = ui::NewTester(
        [this](ui::Context& c) {
          c.SetTheme(&theme::Lookup("nadro").UI());
          ui::Row(c).Fill().AlignItems(ui::AlignStretch).Background(theme::Of(c).BgDeep).Children([&] {
            ui::Spacer(c);
            r->View(c, props);
          });
        },
        kW, kH);
    t->h->scale = kScale;
    t->h->img.SetProcessors(1);
    if (access) {
      platform::SurfaceEvent e;
      e.Kind = platform::SurfaceEventKind::AccessibilityStarted;
      t->Event(e);
    }
    // The requests run on the rail's tasks; their results arrive in frames.
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      runDelivered();
      t->Frame();
      rail::diffTab* tab = r->diff();
      ready = tab && tab->load.Status == rail::kReady && tab->history.Status == rail::kReady && tab->branches;
      if (ready) break;
      std::this_thread::sleep_for(2ms);
    }
    for (int i = 0; i < 6; i++) step(false);
  }
  ~Window() { r->Close(); }

  void runDelivered() {
    std::vector<std::function<void()>> fs;
    {
      std::lock_guard l(mu);
      fs.swap(delivered);
    }
    for (auto& f : fs) f();
  }

  void step(bool wheel) {
    if (wheel) {
      platform::SurfaceEvent e;
      e.Kind = platform::SurfaceEventKind::Scroll;
      e.X = kW - 150;
      e.Y = 300;
      e.DY = kWheel;
      t->Event(e);
    }
    t->clock.Advance(std::chrono::microseconds(16667));
    t->h->img.Invalidate();
    t->Frame();
  }
};

// ---- the outside reference ----

using benchcommon::RoundedRect;

void source(cairo_t* cr, ui::Color c) { cairo_set_source_rgba(cr, c.R / 255.0, c.G / 255.0, c.B / 255.0, c.A / 255.0); }

struct Reference {
  const theme::Theme& th = theme::Lookup("nadro");
  cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(kW * kScale), int(kH * kScale));
  cairo_t* measure = cairo_create(img);
  std::map<std::string, PangoLayout*> layouts;
  std::vector<platform::RectF> fileSlots, commitSlots, heads;
  platform::RectF files{}, history{}, card{};
  std::vector<api::HistoryEntry> commits = makeHistory();
  std::vector<rail::GraphRow> rows = rail::BuildGraphRows(commits, true);
  rail::BranchMap chips;

  explicit Reference(const platform::AccessTree& tree) {
    chips = rail::BuildBranchMap(branchList());
    // One slot per row: the widest node of each row's height band.
    auto add = [](std::vector<platform::RectF>& slots, const platform::RectF& b) {
      if (b.H >= 40 || b.W < 200) return;
      for (const auto& s : slots)
        if (std::abs(s.Y - b.Y) < 1) return;
      slots.push_back(b);
    };
    for (const auto& n : tree.Nodes) {
      if (n.Label.starts_with("src/module")) add(fileSlots, n.Bounds);
      if (n.Label.starts_with("Commit ")) add(commitSlots, n.Bounds);
    }
    if (!fileSlots.empty()) {
      files = fileSlots.front();
      files.H = fileSlots.back().Y + fileSlots.back().H - files.Y;
    }
    if (!commitSlots.empty()) {
      history = commitSlots.front();
      history.H = commitSlots.back().Y + commitSlots.back().H - history.Y;
    }
  }
  ~Reference() {
    for (auto& [_, l] : layouts) g_object_unref(l);
    cairo_destroy(measure);
    cairo_surface_destroy(img);
  }
  PangoLayout* layout(const std::string& s, bool mono, double size) {
    std::string key = std::string(mono ? "m" : "s") + std::to_string(size) + s;
    auto it = layouts.find(key);
    if (it != layouts.end()) return it->second;
    PangoLayout* l = pango_cairo_create_layout(measure);
    PangoFontDescription* d = pango_font_description_new();
    pango_font_description_set_family(d, mono ? "DejaVu Sans Mono" : "DejaVu Sans");
    pango_font_description_set_absolute_size(d, size * PANGO_SCALE);
    pango_layout_set_font_description(l, d);
    pango_font_description_free(d);
    pango_layout_set_text(l, s.c_str(), int(s.size()));
    layouts[key] = l;
    return l;
  }
  // Draws a text with its left edge at x (or its right edge at right when
  // set), centred on cy; the width drawn.
  double text(cairo_t* cr, const std::string& s, bool mono, double size, double x, double cy, ui::Color c,
              double right = -1) {
    PangoLayout* l = layout(s, mono, size);
    int w = 0, h = 0;
    pango_layout_get_pixel_size(l, &w, &h);
    cairo_move_to(cr, right >= 0 ? right - w : x, cy - h / 2.0);
    source(cr, c);
    pango_cairo_show_layout(cr, l);
    return w;
  }

  void graphCell(cairo_t* cr, const rail::GraphRow& row, bool below, double x, double y, double h) {
    rail::GraphCell cell = rail::GraphRailLayout(row, below);
    auto cx = [&](int col) { return x + col * 12 + 6; };
    double m = y + h / 2;
    cairo_set_line_width(cr, 1);
    for (const rail::GraphSeg& s : cell.Segs) {
      source(cr, rail::laneColor(th, s.Lane));
      switch (s.Kind) {
        case rail::SegAbove:
          cairo_rectangle(cr, cx(s.From) - 0.5, y, 1, h / 2);
          cairo_fill(cr);
          break;
        case rail::SegBelow:
          cairo_rectangle(cr, cx(s.From) - 0.5, m, 1, h / 2);
          cairo_fill(cr);
          break;
        case rail::SegJoin:
          cairo_move_to(cr, cx(s.From), y);
          cairo_curve_to(cr, cx(s.From), y + (m - y) * 2 / 3, cx(s.To) + (cx(s.From) - cx(s.To)) / 3, m, cx(s.To), m);
          cairo_stroke(cr);
          break;
        case rail::SegFork:
          cairo_move_to(cr, cx(s.From), m);
          cairo_curve_to(cr, cx(s.From) + (cx(s.To) - cx(s.From)) * 2 / 3, m, cx(s.To), m + (y + h - m) / 3, cx(s.To),
                         y + h);
          cairo_stroke(cr);
          break;
      }
    }
    source(cr, rail::laneColor(th, row.Column));
    cairo_arc(cr, cx(cell.Dot), m, 3.5, 0, 2 * M_PI);
    cairo_fill(cr);
  }

  void frame(double scrolled) {
    cairo_t* cr = cairo_create(img);
    cairo_scale(cr, kScale, kScale);
    source(cr, th.BgDeep);
    cairo_paint(cr);
    // The two cards.
    double x0 = kW - 320.0;
    RoundedRect(cr, x0, 0, 320, history.Y - 30, 12);
    source(cr, th.BgTerm);
    cairo_fill(cr);
    RoundedRect(cr, x0, history.Y - 24, 320, kH - history.Y + 24, 12);
    cairo_fill(cr);
    text(cr, "main", true, 11, x0 + 34, 64, th.InkMid);
    // The file rows that the scrolled list shows.
    cairo_save(cr);
    cairo_rectangle(cr, files.X, files.Y, files.W, files.H);
    cairo_clip(cr);
    const double rowH = fileSlots.size() > 1 ? fileSlots[1].Y - fileSlots[0].Y : 24;
    int first = int(scrolled / rowH);
    double shift = std::fmod(scrolled, rowH);
    for (size_t s = 0; s <= fileSlots.size(); s++) {
      int i = (first + int(s)) % kFiles;
      const auto& r = fileSlots[std::min(s, fileSlots.size() - 1)];
      double y = files.Y + double(s) * rowH - shift, cy = y + r.H / 2;
      ui::Color mark = i % 5 == 0 || i % 5 == 4 ? th.AccentDim : i % 5 == 3 ? th.DiffDel : th.DiffAdd;
      cairo_arc(cr, r.X + 8 + 3.5, cy, 3.5, 0, 2 * M_PI);
      source(cr, mark);
      cairo_fill(cr);
      std::string path = fileOf(i);
      size_t slash = path.rfind('/');
      double w = text(cr, path.substr(0, slash + 1), false, 12, r.X + 21, cy, th.InkDim);
      text(cr, path.substr(slash + 1), false, 12, r.X + 21 + w, cy, th.InkMid);
      double right = r.X + r.W - 8;
      if (i % 7 > 0) right -= 4 + text(cr, "−" + std::to_string(i % 7), true, 10, 0, cy, th.DiffDel, right);
      if (i % 50 > 0) text(cr, "+" + std::to_string(i % 50), true, 10, 0, cy, th.DiffAdd, right);
    }
    cairo_restore(cr);
    // The commit rows in the history card.
    for (size_t s = 0; s < commitSlots.size() && s < commits.size(); s++) {
      const auto& r = commitSlots[s];
      const auto& e = commits[s];
      double cy = r.Y + r.H / 2;
      graphCell(cr, rows[s], s + 1 < commits.size(), r.X + 8, r.Y, r.H);
      double right = r.X + r.W - 8;
      right -= 6 + text(cr, e.ShortRef, true, 10, 0, cy, th.InkDim, right);
      if (auto it = chips.find(e.ShortRef); it != chips.end())
        for (const std::string& name : it->second) {
          PangoLayout* l = layout(name, false, 9.5);
          int w = 0, h = 0;
          pango_layout_get_pixel_size(l, &w, &h);
          double cw = std::min(76.0, w + 24.0);
          RoundedRect(cr, right - cw, cy - 8, cw, 16, 8);
          source(cr, th.Line);
          cairo_stroke(cr);
          text(cr, name, false, 9.5, right - cw + 18, cy, th.InkDim);
          right -= cw + 6;
        }
      text(cr, e.Subject, false, 12, r.X + 8 + 36 + 6, cy, th.InkMid);
    }
    cairo_destroy(cr);
    cairo_surface_flush(img);
  }
};

double threadMillis() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// The wall time of f and, in cpu, the processor time of this thread (the
// renderer runs here, so a loaded machine shows in the first only).
template <typename F>
double timed(F f, double* cpu = nullptr) {
  double c0 = threadMillis();
  auto t0 = std::chrono::steady_clock::now();
  f();
  if (cpu) *cpu = threadMillis() - c0;
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void BM_DiffTabScroll(benchmark::State& state) {
  Window w(false);
  Window read(true);
  if (!w.ready || !read.ready) {
    state.SkipWithError("the Diff tab did not load");
    return;
  }
  Reference ref(*read.t->h->access);
  for (int i = 0; i < 3; i++) ref.frame(i * kWheel);
  std::vector<double> frame, cairo, frameCPU, cairoCPU;
  int n = 0;
  for (auto _ : state) {
    double cpu = 0;
    frame.push_back(timed([&] { w.step(true); }, &cpu));
    frameCPU.push_back(cpu);
    double scrolled = ++n * double(kWheel);
    cairo.push_back(timed([&] { ref.frame(scrolled); }, &cpu));
    cairoCPU.push_back(cpu);
  }
  double f = benchcommon::Median(frame), c = benchcommon::Median(cairo);
  state.counters["frame_cpu_ms"] = benchcommon::Median(frameCPU);
  state.counters["cairo_cpu_ms"] = benchcommon::Median(cairoCPU);
  state.counters["frame_ms"] = f;
  state.counters["worst_ms"] = frame.empty() ? 0 : *std::max_element(frame.begin(), frame.end());
  state.counters["cairo_ms"] = c;
  state.counters["ratio"] = c > 0 ? f / c : 0;
  state.counters["file_rows"] = double(ref.fileSlots.size());
  state.counters["commit_rows"] = double(ref.commitSlots.size());
}
BENCHMARK(BM_DiffTabScroll)->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace
