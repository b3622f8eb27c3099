// FontFaceCSS (the 13 embedded web fonts, about 2.1 MB, as about 2.8 MB of
// @font-face rules; the app builds it once, on a task of its own)
// beside OpenSSL's EVP_EncodeBlock over the same bytes in the same run: the
// goal is under 15 ms and within 1.5x of the plain encoding.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "internal/theme/fonts.h"

namespace th = nadro::theme;

namespace {

std::vector<std::string_view> webFonts() {
  std::vector<std::string_view> out;
  for (const th::FontData& f : th::kFonts)
    if (f.Family != th::kNerdFamily)
      if (auto data = th::EmbeddedFile("fonts/" + std::string(f.File))) out.push_back(*data);
  return out;
}

void BM_FontFaceCSS(benchmark::State& state) {
  size_t bytes = 0;
  for (auto _ : state) {
    std::string css = th::FontFaceCSS();
    bytes = css.size();
    benchmark::DoNotOptimize(css.data());
  }
  state.counters["css_bytes"] = double(bytes);
  size_t in = 0;
  for (auto f : webFonts()) in += f.size();
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in));
}
BENCHMARK(BM_FontFaceCSS)->Unit(benchmark::kMillisecond);

void BM_EVPEncodeBlock(benchmark::State& state) {
  auto fonts = webFonts();
  size_t in = 0, out = 0;
  for (auto f : fonts) {
    in += f.size();
    out += (f.size() + 2) / 3 * 4 + 1;
  }
  std::string buf(out, '\0');
  for (auto _ : state) {
    auto* w = reinterpret_cast<unsigned char*>(buf.data());
    for (auto f : fonts)
      w += EVP_EncodeBlock(w, reinterpret_cast<const unsigned char*>(f.data()), int(f.size()));
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in));
}
BENCHMARK(BM_EVPEncodeBlock)->Unit(benchmark::kMillisecond);

}  // namespace
