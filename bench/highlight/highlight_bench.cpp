// A 1 MB C++ text (g++'s headers joined, cut at a line end): NewDoc, Prime
// of every line, Spans of every line and Prime(60), beside GNU source-highlight
// (--src-lang=cpp --out-format=esc) on the same bytes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "internal/highlight/doc.h"
#include "internal/highlight/theme.h"

namespace hl = nadro::highlight;

namespace {

const std::string& cppText() {
  static const std::string text = [] {
    std::string s;
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator("/usr/include/c++/12/bits")) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const auto& p : files) {
      std::ifstream f(p, std::ios::binary);
      std::stringstream ss;
      ss << f.rdbuf();
      s += ss.str();
      if (s.size() >= (1 << 20)) break;
    }
    s.resize(1 << 20);
    s.resize(s.rfind('\n') + 1);
    return s;
  }();
  return text;
}

void BM_NewDoc(benchmark::State& state) {
  const std::string& t = cppText();
  for (auto _ : state) benchmark::DoNotOptimize(hl::NewDoc(hl::LangByName("cpp"), t));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(t.size()));
}
BENCHMARK(BM_NewDoc)->Unit(benchmark::kMillisecond);

void BM_PrimeAll(benchmark::State& state) {
  const std::string& t = cppText();
  for (auto _ : state) {
    state.PauseTiming();
    auto d = hl::NewDoc(hl::LangByName("cpp"), t);
    state.ResumeTiming();
    d->Prime(d->Len());
    benchmark::DoNotOptimize(d->Ready());
    state.PauseTiming();  // freeing the document is not part of it
    d.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(t.size()));
}
BENCHMARK(BM_PrimeAll)->Unit(benchmark::kMillisecond);

void BM_Prime60(benchmark::State& state) {
  const std::string& t = cppText();
  for (auto _ : state) {
    state.PauseTiming();
    auto d = hl::NewDoc(hl::LangByName("cpp"), t);
    state.ResumeTiming();
    d->Prime(60);
    benchmark::DoNotOptimize(d->Ready());
    state.PauseTiming();
    d.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Prime60)->Unit(benchmark::kMicrosecond);

// Styled runs of every line of a primed document, from a fresh theme each
// time so no line's runs are cached.
void BM_SpansAll(benchmark::State& state) {
  const std::string& t = cppText();
  auto d = hl::NewDoc(hl::LangByName("cpp"), t);
  d->Prime(d->Len());
  const auto& dark = hl::ForMode(true);
  const auto& light = hl::ForMode(false);
  int64_t n = 0;
  for (auto _ : state) {
    const auto& theme = n++ % 2 ? light : dark;
    size_t runs = 0;
    for (int i = 0; i < d->Len(); i++) runs += d->Spans(i, theme).size();
    benchmark::DoNotOptimize(runs);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(t.size()));
}
BENCHMARK(BM_SpansAll)->Unit(benchmark::kMillisecond);

// GNU source-highlight on the same bytes, through a pipe, output discarded.
void BM_SourceHighlight(benchmark::State& state) {
  const std::string& t = cppText();
  for (auto _ : state) {
    int in[2];
    if (pipe(in) != 0) {
      state.SkipWithError("pipe");
      return;
    }
    pid_t pid = fork();
    if (pid == 0) {
      dup2(in[0], 0);
      close(in[1]);
      int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 1);
      dup2(devnull, 2);
      execlp("source-highlight", "source-highlight", "--src-lang=cpp", "--out-format=esc", nullptr);
      _exit(127);
    }
    close(in[0]);
    for (size_t off = 0; off < t.size();) {
      ssize_t n = write(in[1], t.data() + off, t.size() - off);
      if (n <= 0) break;
      off += size_t(n);
    }
    close(in[1]);
    int st = 0;
    waitpid(pid, &st, 0);
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) state.SkipWithError("source-highlight failed");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(t.size()));
}
BENCHMARK(BM_SourceHighlight)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
