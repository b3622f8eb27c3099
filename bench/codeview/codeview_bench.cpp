// DiffFromFiles on two seeded 10,000-line files with about 50 scattered
// edits (inside the Myers budget), beside GNU diff -U3 on the same files and
// on two empty files (process start); a pair past the budget (every line
// changed) on both; ParseUnified of a git patch of this repository. Peak
// memory is reported as the process's maximum resident size. The first
// frames of the diff view and of a 100,000-line file view, drawn offscreen.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "internal/highlight/doc.h"
#include "internal/highlight/lang.h"
#include "internal/screens/codeview/diff.h"
#include "internal/screens/codeview/fileview.h"
#include "internal/screens/codeview/model.h"
#include "internal/screens/codeview/palette.h"
#include "ruvo/ui/ui.h"
#include "testing/paths.h"

namespace cv = nadro::codeview;

namespace {

struct Pair {
  std::string a, b, dir;
};

void writeFile(const std::string& path, const std::string& s) {
  std::ofstream f(path, std::ios::binary);
  f << s;
}

Pair makePair(bool pastBudget) {
  std::mt19937 rng(pastBudget ? 2 : 1);
  std::vector<std::string> lines;
  for (int i = 0; i < 10000; i++) lines.push_back("line " + std::to_string(i) + " value " + std::to_string(rng() % 1000));
  std::string a;
  for (auto& l : lines) a += l + "\n";
  if (pastBudget) {
    for (auto& l : lines) l += " changed";
  } else {
    for (int e = 0; e < 50; e++) {
      size_t at = rng() % lines.size();
      switch (e % 3) {
        case 0: lines.insert(lines.begin() + long(at), "inserted " + std::to_string(e)); break;
        case 1: lines.erase(lines.begin() + long(at)); break;
        default: lines[at] = "edited " + std::to_string(e);
      }
    }
  }
  std::string b;
  for (auto& l : lines) b += l + "\n";
  Pair p{a, b, (std::filesystem::temp_directory_path() / ("codeview-bench-" + std::to_string(getpid()) + (pastBudget ? "-far" : "-near"))).string()};
  std::filesystem::create_directories(p.dir);
  writeFile(p.dir + "/a", p.a);
  writeFile(p.dir + "/b", p.b);
  writeFile(p.dir + "/empty1", "");
  writeFile(p.dir + "/empty2", "");
  return p;
}

const Pair& near() {
  static Pair p = makePair(false);
  return p;
}
const Pair& far() {
  static Pair p = makePair(true);
  return p;
}

void reportPeak(benchmark::State& state) {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  state.counters["peak_rss_MB"] = double(ru.ru_maxrss) / 1024.0;
}

void diffFromFiles(benchmark::State& state, const Pair& p) {
  size_t hunks = 0;
  for (auto _ : state) {
    cv::FileDiff f = cv::DiffFromFiles("f", p.a, p.b);
    hunks = f.Hunks.size();
    benchmark::DoNotOptimize(f);
  }
  state.counters["hunks"] = double(hunks);
  reportPeak(state);
}

void BM_DiffFromFiles(benchmark::State& state) { diffFromFiles(state, near()); }
BENCHMARK(BM_DiffFromFiles)->Unit(benchmark::kMillisecond);

void BM_DiffFromFilesPastBudget(benchmark::State& state) { diffFromFiles(state, far()); }
BENCHMARK(BM_DiffFromFilesPastBudget)->Unit(benchmark::kMillisecond);

// GNU diff -U3 of two files in dir; counts its hunks.
void gnuDiff(benchmark::State& state, const std::string& dir, const char* a, const char* b) {
  size_t hunks = 0;
  for (auto _ : state) {
    int out[2];
    if (pipe(out) != 0) return state.SkipWithError("pipe");
    pid_t pid = fork();
    if (pid == 0) {
      dup2(out[1], 1);
      close(out[0]);
      if (chdir(dir.c_str()) != 0) _exit(127);
      execlp("diff", "diff", "-U3", a, b, nullptr);
      _exit(127);
    }
    close(out[1]);
    std::string s;
    char buf[65536];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) s.append(buf, size_t(n));
    close(out[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    hunks = 0;
    for (size_t p = 0; (p = s.find("\n@@ ", p)) != std::string::npos; p++) hunks++;
  }
  state.counters["hunks"] = double(hunks);
}

void BM_GNUDiff(benchmark::State& state) { gnuDiff(state, near().dir, "a", "b"); }
BENCHMARK(BM_GNUDiff)->Unit(benchmark::kMillisecond);

void BM_GNUDiffEmptyFiles(benchmark::State& state) { gnuDiff(state, near().dir, "empty1", "empty2"); }
BENCHMARK(BM_GNUDiffEmptyFiles)->Unit(benchmark::kMillisecond);

void BM_GNUDiffPastBudget(benchmark::State& state) { gnuDiff(state, far().dir, "a", "b"); }
BENCHMARK(BM_GNUDiffPastBudget)->Unit(benchmark::kMillisecond);

// A patch git wrote: the last 300 commits of this repository, with patches.
const std::string& gitPatch() {
  static const std::string patch = [] {
    std::string s;
    int out[2];
    if (pipe(out) != 0) return s;
    pid_t pid = fork();
    if (pid == 0) {
      dup2(out[1], 1);
      close(out[0]);
      int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 2);
      execlp("git", "git", "-C", NADRO_SOURCE_DIR.c_str(), "log", "-p", "-n", "300", "--format=", nullptr);
      _exit(127);
    }
    close(out[1]);
    char buf[65536];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) s.append(buf, size_t(n));
    close(out[0]);
    waitpid(pid, nullptr, 0);
    return s;
  }();
  return patch;
}

void BM_ParseUnifiedGitPatch(benchmark::State& state) {
  const std::string& p = gitPatch();
  size_t files = 0;
  for (auto _ : state) {
    auto f = cv::ParseUnified(p);
    files = f.size();
    benchmark::DoNotOptimize(f);
  }
  state.counters["files"] = double(files);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(p.size()));
}
BENCHMARK(BM_ParseUnifiedGitPatch)->Unit(benchmark::kMillisecond);

}  // namespace

// The first frame of the diff view (10,000 lines, about 50 hunks, split at
// 1440 × 900) and of a 100,000-line file view, drawn offscreen by the
// software renderer: a new view each time, so highlighting of the first
// screen and the first layout are inside the measure.
void BM_DiffViewFirstFrame(benchmark::State& state) {
  const Pair& p = near();
  cv::DiffItem it;
  it.Diff = cv::DiffFromFiles("big.go", p.a, p.b);
  it.ID = "big";
  for (auto _ : state) {
    auto v = cv::NewDiffViewItems({it});
    auto img = ruvo::ui::Render(
        [&](ruvo::ui::Context& c) {
          ruvo::ui::Column(c).Fill().Children([&] { v->View(c, *cv::PaletteOf(c)); });
        },
        1440, 900, 1);
    benchmark::DoNotOptimize(img.Pix.data());
  }
}
BENCHMARK(BM_DiffViewFirstFrame)->Unit(benchmark::kMillisecond);

void BM_FileViewFirstFrame100k(benchmark::State& state) {
  std::string text;
  for (int i = 0; i < 100000; i++) text += "func f" + std::to_string(i) + "() int { return " + std::to_string(i) + " }\n";
  for (auto _ : state) {
    cv::FileView v("big.go", text);
    auto img = ruvo::ui::Render(
        [&](ruvo::ui::Context& c) { ruvo::ui::Column(c).Fill().Children([&] { v.View(c, *cv::PaletteOf(c)); }); },
        1440, 900, 1);
    benchmark::DoNotOptimize(img.Pix.data());
  }
}
BENCHMARK(BM_FileViewFirstFrame100k)->Unit(benchmark::kMillisecond);

// The same file's document alone: split into lines, ready to highlight.
void BM_Doc100k(benchmark::State& state) {
  std::string text;
  for (int i = 0; i < 100000; i++) text += "func f" + std::to_string(i) + "() int { return " + std::to_string(i) + " }\n";
  for (auto _ : state) {
    auto d = nadro::highlight::NewDoc(&nadro::highlight::ResolveLang("big.go"), text);
    benchmark::DoNotOptimize(d.get());
  }
}
BENCHMARK(BM_Doc100k)->Unit(benchmark::kMillisecond);

// The same offscreen frame with nothing in it: the renderer's own start.
void BM_EmptyFrame(benchmark::State& state) {
  for (auto _ : state) {
    auto img = ruvo::ui::Render([](ruvo::ui::Context& c) { ruvo::ui::Column(c).Fill(); }, 1440, 900, 1);
    benchmark::DoNotOptimize(img.Pix.data());
  }
}
BENCHMARK(BM_EmptyFrame)->Unit(benchmark::kMillisecond);
