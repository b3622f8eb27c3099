// One palette frame in the All tab over a tree of 5,000 nodes (agents, tabs
// and panes over several hosts): the model's Build and Match with a
// three-letter query (the entries prepared for matching on the way), beside `fzf --filter` over the same titles and
// subtitles (one line each) in the same run; fzf's time includes its process
// start. When fzf is not installed its benchmark is skipped.
//
// BM_PaletteView: the open palette drawn (build, layout and paint in an
// 800 × 700 window): steady_ms over the same snapshot, which keeps its rows
// and builds only the list rows in view, and typed_ms for a frame whose
// query changed by a letter (Match runs again). rows_built counts the list
// rows of a frame. Goal: a frame under 2 ms.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/update_runner.h"
#include "bench/common/latency.h"
#include "internal/i18n/i18n.h"
#include "internal/screens/palette/palette.h"
#include "ruvo/ui/headless.h"

namespace pal = nadro::screens::palette;
namespace logic = nadro::logic;

namespace {

struct Fixture {
  std::vector<std::unique_ptr<logic::WorkspaceTree>> trees;
  std::vector<logic::AllHostsEntry> members;
  pal::Input in;
  std::string lines;  // title and subtitle of every entry, one a line
};

// 5 hosts × 10 groups × 20 tabs × (1 tab + 4 panes) = 5,000 nodes.
const Fixture& fixture() {
  static const Fixture f = [] {
    Fixture f;
    std::mt19937 rng(7);
    const char* words[] = {"api", "web", "build", "deploy", "auth", "db", "cache", "queue", "search", "mail"};
    for (int h = 0; h < 5; h++) {
      auto tree = std::make_unique<logic::WorkspaceTree>();
      tree->Kind = "tmux";
      std::vector<logic::WorkspaceGroup> groups;
      for (int g = 0; g < 10; g++) {
        logic::WorkspaceGroup grp;
        grp.ID = "g" + std::to_string(g);
        grp.Label = std::string(words[g]) + "-service";
        std::vector<logic::WorkspaceChild> children;
        for (int c = 0; c < 20; c++) {
          logic::WorkspaceChild ch;
          ch.ID = grp.ID + "c" + std::to_string(c);
          ch.Label = std::string(words[rng() % 10]) + "-" + std::to_string(c);
          if (c % 3 == 0) {
            ch.Agent = "claude";
            ch.SessionID = "s" + std::to_string(h) + ch.ID;
            ch.Title = "Refactor the " + std::string(words[rng() % 10]) + " handler";
            ch.AgentStatus = c % 2 ? "working" : "done";
            ch.StatusChangedAt = double(rng() % 100000);
          }
          std::vector<logic::WorkspacePane> panes;
          for (int p = 0; p < 4; p++) {
            logic::WorkspacePane pane;
            pane.ID = ch.ID + "p" + std::to_string(p);
            pane.Label = "pane " + std::to_string(p);
            panes.push_back(pane);
          }
          ch.Panes = panes;
          children.push_back(ch);
        }
        grp.Children = children;
        groups.push_back(grp);
      }
      tree->Groups = groups;
      f.trees.push_back(std::move(tree));
    }
    for (int h = 0; h < 5; h++) {
      logic::AllHostsEntry m;
      m.Host = "host" + std::to_string(h);
      m.Mux = "tmux";
      m.Tree = f.trees[size_t(h)].get();
      f.members.push_back(m);
    }
    f.in.AllTab = true;
    for (auto& m : f.members) f.in.AllEntries.push_back(&m);
    f.in.ActiveHost = "host0";
    f.in.ActiveMux = "tmux";
    f.in.LocalLabel = "devbox";
    for (const auto& e : pal::Build(f.in).Entries) f.lines += e.Title + " " + e.Subtitle + "\n";
    return f;
  }();
  return f;
}

void BM_PaletteFrame(benchmark::State& state) {
  const Fixture& f = fixture();
  size_t shown = 0, nodes = 0;
  for (auto _ : state) {
    pal::List l = pal::Build(f.in);
    auto m = l.Match("bui");
    nodes = l.Entries.size();
    shown = m.size();
    benchmark::DoNotOptimize(m.data());
  }
  state.counters["entries"] = double(nodes);
  state.counters["matches"] = double(shown);
}
BENCHMARK(BM_PaletteFrame)->Unit(benchmark::kMillisecond);

// The two halves of a frame on their own.
void BM_PaletteBuild(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(pal::Build(f.in).Entries.data());
}
BENCHMARK(BM_PaletteBuild)->Unit(benchmark::kMillisecond);

// Match over a list prepared once, as the open palette keeps it.
void BM_PaletteMatch(benchmark::State& state) {
  pal::List l = pal::Build(fixture().in);
  l.Prepare();
  for (auto _ : state) benchmark::DoNotOptimize(l.Match("bui").data());
}
BENCHMARK(BM_PaletteMatch)->Unit(benchmark::kMillisecond);

void BM_PaletteView(benchmark::State& state) {
  namespace ui = ruvo::ui;
  nadro::i18n::Init(nullptr, [] { return base::Result<std::vector<std::string>>(std::vector<std::string>{"en"}); });
  const Fixture& f = fixture();
  ui::Tester* window = nullptr;
  // The window's runner: results go to the tester's window (nothing is
  // loaded here, so nothing posts).
  auto runner = base::UpdateRunner([&window](std::function<void()> fn) { window->h->post(std::move(fn)); });
  pal::Deps d;
  d.Input = [&f] { return f.in; };
  d.Runner = runner.get();
  pal::Palette p(std::move(d));
  p.Open();
  auto t = ui::NewTester([&](ui::Context& c) { p.View(c); }, 800, 700);
  window = t.get();
  t->h->scale = 2;
  for (int i = 0; i < 3; i++) t->Frame();
  std::vector<double> steady, typed;
  const char* queries[] = {"b", "bu", "bui", "bu"};
  size_t q = 0;
  for (auto _ : state) {
    for (int i = 0; i < 3; i++) steady.push_back(benchcommon::MillisOf([&] { t->Frame(); }));
    typed.push_back(benchcommon::MillisOf([&] {
      p.SetQuery(queries[q++ % 4]);
      t->Frame();
    }));
  }
  state.counters["steady_ms"] = benchcommon::Median(steady);
  state.counters["typed_ms"] = benchcommon::Median(typed);
  state.counters["rows_built"] = double(p.listState().Built());
  state.counters["entries"] = double(p.Matches().size());
}
BENCHMARK(BM_PaletteView)->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_FzfFilter(benchmark::State& state) {
  const Fixture& f = fixture();
  if (access("/usr/bin/fzf", X_OK) != 0) return state.SkipWithError("fzf is not installed");
  size_t shown = 0;
  for (auto _ : state) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return state.SkipWithError("pipe");
    pid_t pid = fork();
    if (pid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      execl("/usr/bin/fzf", "fzf", "--filter", "bui", nullptr);
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    // The lines fit the pipe only in part: write and read in turns.
    size_t off = 0;
    std::string got;
    char buf[65536];
    while (off < f.lines.size()) {
      ssize_t n = write(in[1], f.lines.data() + off, f.lines.size() - off);
      if (n <= 0) break;
      off += size_t(n);
    }
    close(in[1]);
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
    close(out[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    shown = 0;
    for (char ch : got) shown += ch == '\n';
  }
  state.counters["matches"] = double(shown);
}
BENCHMARK(BM_FzfFilter)->Unit(benchmark::kMillisecond);

}  // namespace
