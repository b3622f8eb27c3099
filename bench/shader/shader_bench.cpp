// Compile time of the shading-language front end: the prelude alone (with a
// trivial fragment entry) and the prelude plus the glass panes shader.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>

#include "ruvo/internal/shader/shader.h"
#include "testing/paths.h"

namespace {

std::string Glass() {
  std::ifstream in(std::string(NADRO_SOURCE_DIR) + "/ruvo/internal/shader/testdata/glass_panes.kage");
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void Compile(benchmark::State& state, const std::string& src) {
  for (auto _ : state) {
    auto r = ruvo::shader::CompileFragment(src);
    if (!r.ok()) {
      state.SkipWithError(r.error().Message().c_str());
      return;
    }
    benchmark::DoNotOptimize(r.value().Funcs.size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(src.size() + ruvo::shader::Prelude().size()));
}

void BM_CompilePrelude(benchmark::State& state) {
  Compile(state, "package main\n\nfunc Fragment() vec4 {\n\treturn vec4(0)\n}\n");
}
BENCHMARK(BM_CompilePrelude);

void BM_CompileGlassPanes(benchmark::State& state) { Compile(state, Glass()); }
BENCHMARK(BM_CompileGlassPanes);

}  // namespace
