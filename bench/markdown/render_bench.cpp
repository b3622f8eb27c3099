// Rendering a 1 MB Markdown document (the GFM reference text shipped with cmark-gfm and the
// nlohmann-json README, repeated) to toolkit elements on the headless host,
// parsed once, in the chat look and in the document look, with every text
// unit selectable through one Selecting. One iteration is one full frame
// (build, layout, software paint) of a 1440 × 900 window whose 832-point
// column holds the whole document. Counters: build_ms is the time spent in
// the view function (the renderer and the selectable units), rest_ms the
// remainder of the frame (layout and paint).
//
// BM_FirstRender: the first frame of a new window over the same parsed
// document, chat look (first_ms: from making the window to the second
// frame's build, so with the first frame's layout and paint), with the same
// shares. A long document's first frame builds what shows; the frames after
// measure the rest a part each.
//
// BM_ScrollFrame: the same window in the preview arrangement, scrolled by
// 120 points per iteration (one frame each); median frame time with the same
// build and rest shares.
//
// Outside reference in the same run: libcmark-gfm parsing the same bytes and
// rendering them to HTML.
#include <benchmark/benchmark.h>
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "internal/markdown/selectable.h"
#include "internal/theme/theme.h"
#include "ruvo/ui/headless.h"

namespace {

namespace md = nadro::markdown;
namespace ui = ruvo::ui;
using Clock = std::chrono::steady_clock;

std::string zcat(const std::string& cmd) {
  std::string out;
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  pclose(f);
  return out;
}

const std::string& document() {
  static const std::string text = [] {
    std::string gfm = zcat("zcat $(dpkg -L cmark-gfm | grep '^/usr/share/doc/cmark-gfm/[^/]*\\.txt\\.gz$') 2>/dev/null");
    std::string readme = zcat("zcat /usr/share/doc/nlohmann-json3-dev/README.md.gz 2>/dev/null");
    std::string one = gfm + "\n\n" + readme + "\n\n";
    std::string out;
    if (one.size() < 8) return out;
    while (out.size() < (1u << 20)) out += one;
    return out;
  }();
  return text;
}

void cmarkHTML(const std::string& text) {
  static bool once = (cmark_gfm_core_extensions_ensure_registered(), true);
  (void)once;
  cmark_parser* p = cmark_parser_new(CMARK_OPT_DEFAULT);
  for (const char* e : {"table", "strikethrough", "tasklist", "autolink"})
    cmark_parser_attach_syntax_extension(p, cmark_find_syntax_extension(e));
  cmark_parser_feed(p, text.data(), text.size());
  cmark_node* doc = cmark_parser_finish(p);
  char* html = cmark_render_html(doc, CMARK_OPT_DEFAULT, cmark_parser_get_syntax_extensions(p));
  benchmark::DoNotOptimize(html);
  free(html);
  cmark_node_free(doc);
  cmark_parser_free(p);
}

// A preview window: one Selecting over the document in an 832-point column.
struct preview {
  std::shared_ptr<const md::Doc> doc;
  md::Selecting sel;
  bool documentLook;
  double buildNs = 0, firstBuildNs = 0;
  std::vector<Clock::time_point> builds;  // when each frame's build began
  std::shared_ptr<ui::Content> view;
  std::unique_ptr<ui::Tester> t;

  explicit preview(bool documentLook,
                   std::shared_ptr<const md::Doc> parsed = std::make_shared<const md::Doc>(md::ParseWith(document(), true)))
      : doc(std::move(parsed)), documentLook(documentLook) {
    sel.Scrolls = true;
    view = ui::View([this, documentLook](ui::Context& c) {
      auto from = Clock::now();
      builds.push_back(from);
      const nadro::theme::Theme& th = nadro::theme::Default();
      sel.Begin(c, nullptr, {{"doc", doc}});
      ui::Element s = ui::Scroll(c).Fill().TrackScroll(&sel.Scroll());
      sel.Surface(s);
      s.Children([&] {
        ui::Column(c).Width(832).AlignSelf(ui::AlignCenter).Children([&] {
          md::Options o;
          o.Key = "doc";
          o.Width = 832;
          o.Style = documentLook ? md::PreviewStyle(th) : md::ChatStyle(th);
          sel.Options(o);
          md::Render(c, *doc, o);
        });
      });
      sel.End(c);
      const double ns = double(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - from).count());
      if (builds.size() == 1) firstBuildNs = ns;
      buildNs += ns;
    });
    t = ui::coreNewTesterWith(view->view, 1440, 900, ui::Preferences{}, false);
    t->settle();
  }
};

void BM_RenderSelecting(benchmark::State& st) {
  if (document().empty()) {
    st.SkipWithError("the GFM reference text or the nlohmann README is missing");
    return;
  }
  preview p(st.range(0) == 1);
  st.SetLabel(st.range(0) == 1 ? "document look" : "chat look");
  p.buildNs = 0;
  double totalNs = 0;
  for (auto _ : st) {
    auto from = Clock::now();
    p.t->Frame();
    totalNs += double(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - from).count());
  }
  double n = double(st.iterations());
  st.counters["build_ms"] = p.buildNs / n / 1e6;
  st.counters["rest_ms"] = (totalNs - p.buildNs) / n / 1e6;
  st.counters["units"] = double(p.sel.rows.empty() ? 0 : p.sel.rows[0].text.Bases.size());
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(document().size()));
}
BENCHMARK(BM_RenderSelecting)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_FirstRender(benchmark::State& st) {
  if (document().empty()) {
    st.SkipWithError("the GFM reference text or the nlohmann README is missing");
    return;
  }
  auto doc = std::make_shared<const md::Doc>(md::ParseWith(document(), true));
  double firstNs = 0, buildNs = 0;
  for (auto _ : st) {
    auto from = Clock::now();
    auto p = std::make_unique<preview>(false, doc);
    st.PauseTiming();
    if (p->builds.size() < 2) {
      st.SkipWithError("the window ran one frame only");
      return;
    }
    firstNs += double(std::chrono::duration_cast<std::chrono::nanoseconds>(p->builds[1] - from).count());
    buildNs += p->firstBuildNs;
    p.reset();
    st.ResumeTiming();
  }
  double n = double(st.iterations());
  st.counters["first_ms"] = firstNs / n / 1e6;
  st.counters["build_ms"] = buildNs / n / 1e6;
  st.counters["rest_ms"] = (firstNs - buildNs) / n / 1e6;
}
BENCHMARK(BM_FirstRender)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_ScrollFrame(benchmark::State& st) {
  if (document().empty()) {
    st.SkipWithError("the GFM reference text or the nlohmann README is missing");
    return;
  }
  preview p(true);
  p.buildNs = 0;
  double totalNs = 0;
  for (auto _ : st) {
    ui::ScrollState& s = p.sel.Scroll();
    s.Y = s.MaxY > 0 && s.Y + 120 > s.MaxY ? 0 : s.Y + 120;
    auto from = Clock::now();
    p.t->Frame();
    totalNs += double(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - from).count());
  }
  double n = double(st.iterations());
  st.counters["build_ms"] = p.buildNs / n / 1e6;
  st.counters["rest_ms"] = (totalNs - p.buildNs) / n / 1e6;
}
BENCHMARK(BM_ScrollFrame)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_CmarkGFM_HTML(benchmark::State& st) {
  if (document().empty()) {
    st.SkipWithError("the GFM reference text or the nlohmann README is missing");
    return;
  }
  for (auto _ : st) cmarkHTML(document());
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(document().size()));
}
BENCHMARK(BM_CmarkGFM_HTML)->Unit(benchmark::kMillisecond);

}  // namespace
