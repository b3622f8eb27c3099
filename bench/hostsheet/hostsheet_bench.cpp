// The daemon sheet's What's New tab with 60 releases of about 2 KB of
// notes each, on a 900 × 800 window at scale 1/16 (the pixels cost next to
// nothing: build, parse and layout), beside libcmark-gfm parsing the same
// notes and rendering them to HTML.
//
// Reported, as medians over the run:
//   first_ms   the first frame of a sheet whose notes are not parsed yet
//   steady_ms  a later frame (the notes cached)
//   parses     notes parsed during the steady frames (0 when cached)
//   cmark_ms   libcmark-gfm: parse and render to HTML all 60 notes
//   ratio      first_ms / cmark_ms.
// Goals: steady frames under 2 ms with no parse; the first within 3× of
// cmark-gfm.
#include <benchmark/benchmark.h>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/update_runner.h"
#include "bench/common/latency.h"
#include "base/json/json.h"
#include "base/runner.h"
#include "base/thread_pool.h"
#include "internal/i18n/i18n.h"
#include "internal/logic/update.h"
#include "internal/screens/hostsheet/sheet.h"
#include "ruvo/ui/headless.h"

namespace {

namespace ui = ruvo::ui;
namespace hs = nadro::screens::hostsheet;
namespace logic = nadro::logic;
namespace json = base::json;

// About 2 KB of release notes in the usual shape: a What's Changed heading,
// bullets with code and links, a paragraph.
std::string notes(int n) {
  std::string s = "## What's Changed\n";
  int i = 0;
  while (s.size() < 2048) {
    s += "- Fixed the **" + std::to_string(n) + "." + std::to_string(i) +
         "** case where `nadro-hook status` reported a stale pane after a reconnect "
         "([#" + std::to_string(1000 + i) + "](https://example.com/pull/" + std::to_string(1000 + i) + "))\n";
    if (i % 4 == 3)
      s += "\nThe daemon now restarts its watchers on demand, so agents that were already running keep "
           "reporting their prompts and approvals without a restart.\n\n";
    i++;
  }
  return s;
}

// The notes hold no quotes or backslashes: only line ends need escaping.
std::string jsonString(const std::string& s) {
  std::string out = "\"";
  for (char c : s) out += c == '\n' ? std::string("\\n") : std::string(1, c);
  return out + "\"";
}

std::string manifest() {
  std::string m = R"({"latest":"1.59.0","releases":[)";
  for (int i = 0; i < 60; i++) {
    if (i) m += ",";
    m += R"({"version":"1.)" + std::to_string(59 - i) + R"(.0","date":"2026-01-)" + std::to_string(1 + i % 28) +
         R"(","notes":)" + jsonString(notes(i)) + "}";
  }
  return m + "]}";
}

void cmarkHTML(const std::vector<std::string>& all) {
  static bool once = (cmark_gfm_core_extensions_ensure_registered(), true);
  (void)once;
  for (const auto& text : all) {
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
}

void BM_WhatsNewTab(benchmark::State& state) {
  nadro::i18n::Init(nullptr, [] { return base::Result<std::vector<std::string>>(std::vector<std::string>{"en"}); });
  std::string m = manifest();
  logic::UpdateCheckDeps fd;
  fd.FetchManifest = [&m](const base::Context&, std::string_view, bool) { return json::Parse(m); };
  fd.CheckHostVersion = [](const base::Context&, const std::string&) { return std::make_pair(std::string("1.30.0"), true); };
  fd.ActiveHost = [] { return std::string(); };
  base::Runner checks(base::BackgroundPool(), nullptr);
  logic::UpdateCheck feed(fd, checks);
  feed.Refresh()->Wait();
  std::vector<std::string> all;
  for (const auto& r : feed.Info().Releases) all.push_back(r.Notes);

  std::vector<double> first, steady, cmark;
  int steadyParses = 0;
  for (auto _ : state) {
    hs::Deps d;
    d.Feed = &feed;
    d.Update = [](std::function<void()>) {};
    auto runner = base::UpdateRunner(d.Update);
    d.Runner = runner.get();
    hs::Sheet sheet(std::move(d));
    sheet.OpenAt("whatsnew");
    auto t = ui::NewTester([&](ui::Context& c) { sheet.View(c); }, 900, 800);
    t->h->scale = 1.0f / 16;
    first.push_back(benchcommon::MillisOf([&] { t->Frame(); }));
    int before = sheet.notes().Parses;
    for (int i = 0; i < 5; i++) steady.push_back(benchcommon::MillisOf([&] { t->Frame(); }));
    steadyParses += sheet.notes().Parses - before;
    cmark.push_back(benchcommon::MillisOf([&] { cmarkHTML(all); }));
    sheet.Close();
  }
  feed.Close();
  double f = benchcommon::Median(first), c = benchcommon::Median(cmark);
  state.counters["first_ms"] = f;
  state.counters["steady_ms"] = benchcommon::Median(steady);
  state.counters["parses"] = steadyParses;
  state.counters["cmark_ms"] = c;
  state.counters["ratio"] = c > 0 ? f / c : 0;
}
BENCHMARK(BM_WhatsNewTab)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
