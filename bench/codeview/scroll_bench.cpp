// Frames of the diff view at 1440 × 900 points, scale 1, split layout, on
// the software renderer (one worker, on this thread): a 10,000-line file
// with 50 scattered edits (inserted, deleted and changed lines), its gaps
// collapsed, scrolled by wheel steps of two lines every frame (back to the
// top when the end shows). Frames advance 1/60 s each; the background
// highlighting has finished before the first timed frame.
//
// Reported over the run:
//   first_ms      a new view's first frame: rows built, the first screen
//                 highlighted and coloured, laid out, painted, rasterised;
//   frame_ms      median of the wheel-step frames (build, layout, paint and
//                 rasterising of the whole window, the renderer's damage
//                 reset before each);
//   worst_ms      the slowest of those frames;
//   cairo_ms      the outside reference: cairo and pango drawing the same
//                 visible rows (file header, gap rows, both halves of each
//                 line row with gutter and line backgrounds, change bars,
//                 line numbers and the code in its syntax colours) at the
//                 same sizes into an image surface of the same size, each
//                 row's text laid out once when it first shows;
//   cairo_first_ms the reference's first screen with no layout kept;
//   ratio         frame_ms / cairo_ms;
//   *_cpu_ms      the same medians in processor time of this thread.
// BM_FileViewFirstFrame100k: a 100,000-line file opened in a running
// window, from its text to the first frame (first_ms, first_cpu_ms).
// Goals: first_ms under 30, frame_ms under 8.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/latency.h"
#include "internal/screens/codeview/fileview.h"
#include "internal/screens/codeview/model.h"
#include "internal/screens/codeview/palette.h"
#include "internal/theme/theme.h"
#include "ruvo/ui/headless.h"

namespace {

namespace cv = nadro::codeview;
namespace ui = ruvo::ui;
namespace platform = ruvo::platform;
namespace theme = nadro::theme;

constexpr int kW = 1440, kH = 900;
constexpr float kWheel = 36;

// Two versions of a 10,000-line Go-like file, 50 edits apart.
cv::DiffItem bigItem() {
  std::mt19937 rng(1);
  std::vector<std::string> lines;
  for (int i = 0; i < 10000; i++)
    lines.push_back("\tvalue" + std::to_string(i) + " := compute(" + std::to_string(rng() % 1000) +
                    ", \"label\") // step " + std::to_string(i));
  std::string a;
  for (auto& l : lines) a += l + "\n";
  for (int e = 0; e < 50; e++) {
    size_t at = rng() % lines.size();
    switch (e % 3) {
      case 0: lines.insert(lines.begin() + long(at), "\tinserted := " + std::to_string(e)); break;
      case 1: lines.erase(lines.begin() + long(at)); break;
      default: lines[at] = "\tedited" + std::to_string(e) + " := compute(0, \"changed\")";
    }
  }
  std::string b;
  for (auto& l : lines) b += l + "\n";
  cv::DiffItem it;
  it.Diff = cv::DiffFromFiles("big.go", a, b);
  it.ID = "big";
  it.Path = "big.go";
  return it;
}

double threadMillis() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

template <typename F>
double timed(F f, double* cpu = nullptr) {
  double c0 = threadMillis();
  auto t0 = std::chrono::steady_clock::now();
  f();
  if (cpu) *cpu = threadMillis() - c0;
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// The view alone in a window.
struct Window {
  std::unique_ptr<cv::DiffView> v;
  std::unique_ptr<ui::Tester> t;

  explicit Window(const cv::DiffItem& it) {
    v = cv::NewDiffViewItems({it});
    t = ui::NewTester(
        [this](ui::Context& c) {
          c.SetTheme(&theme::Lookup("nadro").UI());
          ui::Column(c).Fill().Children([&] { v->View(c, *cv::PaletteOf(c)); });
        },
        kW, kH);
    t->h->img.SetProcessors(1);
  }
  void frame() {
    t->clock.Advance(std::chrono::microseconds(16667));
    t->h->img.Invalidate();
    t->Frame();
  }
  bool highlighted() const {
    for (const auto& f : v->files)
      for (const auto& d : f.docs)
        if (d && !d->Done()) return false;
    return true;
  }
  void wheel() {
    auto [first, last] = v->List().Visible();
    if (last + 1 >= v->Rows()) {
      v->List().ScrollTo(0, 0);
    } else {
      platform::SurfaceEvent e;
      e.Kind = platform::SurfaceEventKind::Scroll;
      e.X = kW / 4.0;
      e.Y = kH / 2.0;
      e.DY = kWheel;
      t->Event(e);
    }
    frame();
  }
};

void source(cairo_t* cr, ui::Color c) { cairo_set_source_rgba(cr, c.R / 255.0, c.G / 255.0, c.B / 255.0, c.A / 255.0); }

guint16 c16(uint8_t v) { return guint16(v) * 257; }

// cairo and pango drawing the rows the view shows.
struct Reference {
  cv::DiffView& v;
  const cv::Palette& pal;
  cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
  cairo_t* measure = cairo_create(img);
  std::map<std::pair<int64_t, int>, PangoLayout*> kept;
  bool keep = true;

  Reference(cv::DiffView& v, const cv::Palette& pal) : v(v), pal(pal) {}
  ~Reference() {
    drop();
    cairo_destroy(measure);
    cairo_surface_destroy(img);
  }
  void drop() {
    for (auto& [k, l] : kept) g_object_unref(l);
    kept.clear();
  }

  PangoLayout* plain(const std::string& s, double size) {
    PangoLayout* l = pango_cairo_create_layout(measure);
    PangoFontDescription* d = pango_font_description_from_string("JetBrains Mono");
    pango_font_description_set_absolute_size(d, size * PANGO_SCALE);
    pango_layout_set_font_description(l, d);
    pango_font_description_free(d);
    pango_layout_set_text(l, s.c_str(), int(s.size()));
    return l;
  }
  // The code of a cell in its colours.
  PangoLayout* code(cv::drow& r, const cv::cell& k, int column) {
    const std::vector<ui::Span>* spans = v.codeSpans(r, k, column);
    std::string text;
    PangoAttrList* attrs = pango_attr_list_new();
    if (spans)
      for (const ui::Span& s : *spans) {
        auto start = guint(text.size());
        text += s.Text;
        PangoAttribute* fg = pango_attr_foreground_new(c16(s.Color.R), c16(s.Color.G), c16(s.Color.B));
        fg->start_index = start;
        fg->end_index = guint(text.size());
        pango_attr_list_insert(attrs, fg);
        if (s.Background.A > 0) {
          PangoAttribute* bg =
              pango_attr_background_new(c16(s.Background.R), c16(s.Background.G), c16(s.Background.B));
          bg->start_index = start;
          bg->end_index = guint(text.size());
          pango_attr_list_insert(attrs, bg);
        }
      }
    PangoLayout* l = plain(text, 12);
    pango_layout_set_attributes(l, attrs);
    pango_attr_list_unref(attrs);
    return l;
  }
  PangoLayout* layout(int64_t row, int part, const std::function<PangoLayout*()>& make) {
    if (!keep) return make();
    auto [it, fresh] = kept.try_emplace({row, part}, nullptr);
    if (fresh) it->second = make();
    return it->second;
  }
  void show(cairo_t* cr, PangoLayout* l, double x, double cy, ui::Color c, double right = -1) {
    int w = 0, h = 0;
    pango_layout_get_pixel_size(l, &w, &h);
    source(cr, c);
    cairo_move_to(cr, right >= 0 ? right - w : x, cy - h / 2.0);
    pango_cairo_show_layout(cr, l);
    if (!keep) g_object_unref(l);
  }

  void cellAt(cairo_t* cr, int64_t i, cv::drow& r, const cv::cell& k, int column, double x, double w, double y,
              double gutter) {
    if (k.kind == 0) {
      source(cr, pal.Buffer);
      cairo_rectangle(cr, x, y, w, 18);
      cairo_fill(cr);
      return;
    }
    source(cr, pal.gutterBg(k.kind, false));
    cairo_rectangle(cr, x, y, gutter, 18);
    cairo_fill(cr);
    source(cr, pal.lineBg(k.kind, false, false));
    cairo_rectangle(cr, x + gutter, y, w - gutter, 18);
    cairo_fill(cr);
    if (k.kind == '+' || k.kind == '-') {
      source(cr, k.kind == '+' ? pal.AddBar : pal.DelBar);
      cairo_rectangle(cr, x, y, 2, 18);
      cairo_fill(cr);
    }
    std::string scratch;
    std::string num(cv::numberText(k.num, scratch));
    show(cr, layout(i, column * 2, [&] { return plain(num, 11); }), 0, y + 9, pal.numberColor(k.kind, false),
         x + gutter - v.numCh * 2);
    cairo_save(cr);
    cairo_rectangle(cr, x + gutter, y, w - gutter, 18);
    cairo_clip(cr);
    show(cr, layout(i, column * 2 + 1, [&] { return code(r, k, column); }), x + gutter + v.ch, y + 9, pal.Fg);
    cairo_restore(cr);
  }

  void frame() {
    cairo_t* cr = cairo_create(img);
    source(cr, pal.Bg);
    cairo_paint(cr);
    auto [first, last] = v.List().Visible();
    const double gutter = v.numCh * float(v.gutterCells());
    const double half = kW / 2.0;
    double y = 0;
    for (int64_t i = first; i <= last && i < int64_t(v.rows.size()) && y < kH; i++) {
      cv::drow& r = v.rows[size_t(i)];
      switch (r.kind) {
        case cv::rowHeader: {
          source(cr, pal.Header);
          cairo_rectangle(cr, 0, y, kW, 34);
          cairo_fill(cr);
          const std::string& path = v.files[size_t(r.file)].item.Path;
          show(cr, layout(i, 0, [&] { return plain(path, 11.5); }), 32, y + 17, pal.HeaderText);
          y += 34;
          break;
        }
        case cv::rowGap: {
          source(cr, pal.Separator);
          cairo_rectangle(cr, 0, y, kW, 32);
          cairo_fill(cr);
          std::string text = std::to_string(r.hidden) + " unmodified lines";
          show(cr, layout(i, 0, [&] { return plain(text, 12); }), 32 + v.ch, y + 16, pal.SeparatorFg);
          y += 32;
          break;
        }
        case cv::rowLine:
          cellAt(cr, i, r, r.a, 0, 0, half, y, gutter);
          cellAt(cr, i, r, r.b, 1, half + 1, half - 1, y, gutter);
          y += 18;
          break;
        default:
          y += 18;
      }
    }
    cairo_destroy(cr);
    cairo_surface_flush(img);
  }
};

void BM_DiffViewScroll(benchmark::State& state) {
  const cv::DiffItem it = bigItem();
  std::vector<double> firsts;
  for (int i = 0; i < 5; i++) {
    Window fresh(it);
    firsts.push_back(timed([&] { fresh.frame(); }));
  }
  Window w(it);
  for (int i = 0; i < 3000 && !w.highlighted(); i++) {
    w.frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  for (int i = 0; i < 6; i++) w.frame();
  if (!w.v->Split()) return state.SkipWithError("the view is not split at 1440 points");
  Reference ref(*w.v, *cv::ForTheme(theme::Lookup("nadro")));
  std::vector<double> cairoFirst;
  ref.keep = false;
  for (int i = 0; i < 5; i++) cairoFirst.push_back(timed([&] { ref.frame(); }));
  ref.keep = true;
  std::vector<double> frame, cairo, frameCPU, cairoCPU;
  for (auto _ : state) {
    double cpu = 0;
    frame.push_back(timed([&] { w.wheel(); }, &cpu));
    frameCPU.push_back(cpu);
    cairo.push_back(timed([&] { ref.frame(); }, &cpu));
    cairoCPU.push_back(cpu);
  }
  double f = benchcommon::Median(frame), c = benchcommon::Median(cairo);
  state.counters["first_ms"] = benchcommon::Median(firsts);
  state.counters["cairo_first_ms"] = benchcommon::Median(cairoFirst);
  state.counters["frame_ms"] = f;
  state.counters["frame_cpu_ms"] = benchcommon::Median(frameCPU);
  state.counters["worst_ms"] = frame.empty() ? 0 : *std::max_element(frame.begin(), frame.end());
  state.counters["cairo_ms"] = c;
  state.counters["cairo_cpu_ms"] = benchcommon::Median(cairoCPU);
  state.counters["ratio"] = c > 0 ? f / c : 0;
  state.counters["rows"] = double(w.v->Rows());
}
BENCHMARK(BM_DiffViewScroll)->Unit(benchmark::kMillisecond)->Iterations(300);

// A 100,000-line file opened in a file view of a window already running:
// the document made from the text (lines split, the first screen
// highlighted) and the first frame drawn, in one measure.
void BM_FileViewFirstFrame100k(benchmark::State& state) {
  std::string text;
  for (int i = 0; i < 100000; i++)
    text += "func f" + std::to_string(i) + "() int { return compute(" + std::to_string(i) + ", \"label\") }\n";
  std::unique_ptr<cv::FileView> v;
  auto t = ui::NewTester(
      [&](ui::Context& c) {
        c.SetTheme(&theme::Lookup("nadro").UI());
        ui::Column(c).Fill().Children([&] {
          if (v) v->View(c, *cv::PaletteOf(c));
        });
      },
      kW, kH);
  t->h->img.SetProcessors(1);
  auto frame = [&] {
    t->clock.Advance(std::chrono::microseconds(16667));
    t->h->img.Invalidate();
    t->Frame();
  };
  frame();
  std::vector<double> firsts, cpus;
  for (auto _ : state) {
    v.reset();
    frame();
    double cpu = 0;
    firsts.push_back(timed(
        [&] {
          v = std::make_unique<cv::FileView>("big.go", text);
          frame();
        },
        &cpu));
    cpus.push_back(cpu);
  }
  state.counters["first_ms"] = benchcommon::Median(firsts);
  state.counters["first_cpu_ms"] = benchcommon::Median(cpus);
}
BENCHMARK(BM_FileViewFirstFrame100k)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
