// The shader interpreter per pixel: a 20-operation shader, and the glass
// shader over a 1440 × 900 region (with two panes, a rim and refraction).
#include <benchmark/benchmark.h>

#include <bit>
#include <fstream>
#include <sstream>

#include "ruvo/internal/shader/shader.h"
#include "ruvo/internal/shaderir/interp/interp.h"
#include "testing/paths.h"

namespace {

using namespace ruvo;
namespace interp = shaderir::interp;

// A shader ready to run, with its uniform values. The ir is kept beside the executable program
// because it holds the uniform names and layout that first needs to find a place in words.
struct compiled {
  shaderir::Program ir;
  std::shared_ptr<const interp::Program> prog;
  std::vector<uint32_t> words;
  // Gives the index of a uniform's first word by adding up the sizes of those listed before it: a
  // vec2 listed after a single float starts at word 1. An unknown name gives -1.
  int first(const std::string& name) const {
    int w = 0;
    auto counts = interp::UniformWords(ir);
    for (size_t i = 0; i < ir.UniformNames.size(); i++) {
      if (ir.UniformNames[i] == name) return w;
      w += counts[i];
    }
    return -1;
  }
  // Stores the floats' bit patterns unchanged, one per word. The name must exist in the program
  // and v must fit in its words.
  void setF(const std::string& name, std::vector<float> v) {
    int w = first(name);
    for (size_t i = 0; i < v.size(); i++) words[size_t(w) + i] = std::bit_cast<uint32_t>(v[i]);
  }
};

// Aborts when the source does not compile, so no benchmark runs on a broken shader. All words
// start at zero, which is what a uniform not set later keeps.
compiled build(const std::string& src) {
  compiled c;
  auto r = shader::CompileFragment(src);
  if (!r.ok()) std::abort();
  c.ir = std::move(r).value();
  auto p = interp::New(c.ir);
  if (!p.ok()) std::abort();
  c.prog = p.value();
  c.words.assign(size_t(c.prog->Words()), 0);
  return c;
}

// An image computed from the coordinates, with no pixel storage. The pattern repeats every 7
// columns and 5 rows: At(8, 6) gives 1/7, 1/5, 0.5 and 1.
struct flat : interp::Image {
  std::array<float, 4> At(int x, int y) const override {
    return {float(x % 7) / 7, float(y % 5) / 5, 0.5f, 1};
  }
  std::pair<int, int> Size() const override { return {1440, 900}; }
};

// Runs the shader once per pixel, row by row. The px counter divides the time by the pixels: at
// 1440 × 900, or 1,296,000 pixels, a pass of 129.6 ms shows as 100 ns.
void run(benchmark::State& st, const compiled& c, int w, int h, std::vector<const interp::Image*> imgs) {
  interp::Inputs in;
  in.Uniforms = c.words;
  in.Images = std::move(imgs);
  float sum = 0;
  for (auto _ : st) {
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        // Half a pixel is added to sample at pixel centres: pixel (0, 0) is run at (0.5, 0.5).
        float v[2] = {x + 0.5f, y + 0.5f};
        auto [col, ok] = c.prog->Color(in, {x + 0.5f, y + 0.5f, 0, 1}, v);
        sum += col[0];
      }
  }
  benchmark::DoNotOptimize(sum);
  // Seconds per pixel (shown with an SI prefix: n is nanoseconds).
  st.counters["px"] = benchmark::Counter(double(w) * h, benchmark::Counter::kIsIterationInvariantRate |
                                                             benchmark::Counter::kInvert);
}

void BM_TwentyOps(benchmark::State& st) {
  // 20 operations: arithmetic, a swizzle, comparisons, a select-free clamp.
  compiled c = build(R"(package main
var A float
var B vec2
func Fragment(dst vec4, pos vec2) vec4 {
	p := pos*B + A
	q := p.yx - pos
	d := dot(q, q)
	s := sqrt(d) * 0.5
	t := clamp(s, 0, 1)
	u := mix(0.25, 0.75, t)
	v := u*u + t*A
	return vec4(v, u, t, 1) * 0.5 + vec4(q, 0, 0)
}
)");
  c.setF("A", {0.25f});
  c.setF("B", {0.01f, 0.02f});
  run(st, c, 1440, 900, {});
}
BENCHMARK(BM_TwentyOps)->Unit(benchmark::kMillisecond);

void BM_Glass(benchmark::State& st) {
  std::ifstream f(std::string(NADRO_SOURCE_DIR) + "/ruvo/internal/shader/testdata/glass_panes.kage");
  std::stringstream ss;
  ss << f.rdbuf();
  compiled c = build(ss.str());
  // Four width and height pairs, one per image slot. Only the third is filled, matching flat's
  // size and its place in the image list below.
  c.setF("__imageSizes", {0, 0, 0, 0, 1440, 900, 0, 0});
  c.setF("__rectSize", {1440, 900});
  c.setF("__scale", {1});
  c.setF("__backdropRow0", {1, 0, 0});
  c.setF("__backdropRow1", {0, 1, 0});
  c.setF("__backdropArea", {0, 0, 1, 0});
  // Written as a plain integer, not through setF, which would store the bits of 2.0f, or
  // 1073741824 when read as an integer. The two groups in Rects and the two Radii go with this
  // count.
  c.words[size_t(c.first("Count"))] = 2;
  c.setF("Rects", {100, 100, 600, 400, 650, 300, 500, 450});
  c.setF("Radii", {24, 40});
  c.setF("Merge", {20});
  c.setF("Bezel", {16});
  c.setF("Refraction", {30});
  c.setF("Rim", {0.5f});
  c.setF("RimWidth", {1.5f});
  c.setF("Low", {0.1f});
  c.setF("High", {0.9f});
  c.setF("Curve", {1.4f});
  c.setF("Saturation", {1.2f});
  c.setF("Tint", {1, 1, 1, 0.1f});
  c.setF("Light", {0.6f, 0.8f});
  // The image list holds plain pointers, so this object has to live until run returns.
  flat bd;
  run(st, c, 1440, 900, {nullptr, nullptr, &bd, nullptr});
}
BENCHMARK(BM_Glass)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
