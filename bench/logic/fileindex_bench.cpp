// FileIndex.Search per keystroke on 200,000 workspace paths: typing a query
// letter by letter (each search refining the previous one), a fresh search,
// and building the index.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "internal/logic/file_index.h"

namespace {

std::vector<std::string> Paths(size_t n) {
  std::mt19937 rng(42);
  const char* dirs[] = {"src", "internal", "pkg", "cmd", "web", "components", "test", "docs",
                        "node_modules", "vendor", "lib", "utils", "api", "server", "client"};
  const char* names[] = {"main", "index", "App", "userService", "config", "README", "handler",
                         "router", "store", "view_model", "http-client", "Button", "parser"};
  const char* exts[] = {".go", ".ts", ".tsx", ".md", ".json", ".cpp", ".h", ".py"};
  std::vector<std::string> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    std::string p;
    int depth = 1 + static_cast<int>(rng() % 6);
    for (int d = 0; d < depth; ++d) {
      p += dirs[rng() % 15];
      if (rng() % 4 == 0) p += std::to_string(rng() % 50);
      p += '/';
    }
    p += names[rng() % 13];
    p += std::to_string(i % 97);
    p += exts[rng() % 8];
    out.push_back(std::move(p));
  }
  return out;
}

const nadro::logic::FileIndex& Index() {
  static const nadro::logic::FileIndex ix = nadro::logic::NewFileIndex(Paths(200000));
  return ix;
}

// One keystroke: the search for the n-th prefix of the query, refined from
// the search of the prefix before it, as the palette does while the user
// types (n = 1 scans every path).
void BM_SearchKeystroke(benchmark::State& state) {
  const auto& ix = Index();
  const std::string query = "usrsvc";
  const size_t n = static_cast<size_t>(state.range(0));
  nadro::logic::FileQuery prev;
  for (size_t k = 1; k < n; ++k) prev = ix.Search(query.substr(0, k), 50, &prev);
  const std::string typed = query.substr(0, n);
  for (auto _ : state) {
    auto q = ix.Search(typed, 50, n > 1 ? &prev : nullptr);
    benchmark::DoNotOptimize(q.Hits.data());
  }
  state.counters["candidates"] = static_cast<double>(n > 1 ? prev.all.size() : ix.Len());
}
BENCHMARK(BM_SearchKeystroke)->DenseRange(1, 6)->Unit(benchmark::kMillisecond)->UseRealTime();

// The worst keystroke: a first letter scanning every path.
void BM_SearchFullScan(benchmark::State& state) {
  const auto& ix = Index();
  for (auto _ : state) {
    auto q = ix.Search(state.range(0) == 1 ? "m" : "main cfg", 50, nullptr);
    benchmark::DoNotOptimize(q.Hits.data());
  }
}
BENCHMARK(BM_SearchFullScan)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BuildIndex(benchmark::State& state) {
  auto paths = Paths(200000);
  for (auto _ : state) {
    auto ix = nadro::logic::NewFileIndex(paths);
    benchmark::DoNotOptimize(ix.Len());
  }
}
BENCHMARK(BM_BuildIndex)->Unit(benchmark::kMillisecond);

}  // namespace
