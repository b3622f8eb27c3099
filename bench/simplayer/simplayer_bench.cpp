// Simulator frame decoding: a 1180 × 2556, 60 fps H.264 baseline clip made
// by ffmpeg (a 1179-pixel-wide screen: 4:2:0 H.264 cannot code an odd
// width, so the server's stream carries one more column), decoded frame by frame through the decoder into pooled NV12
// frames as the player does:
//  - Decode/plain: decode plus the NV12 copy into a pooled frame;
//  - Decode/turned: decode into a scratch frame, then a quarter turn into a
//    pooled frame;
//  - Ffmpeg: the ffmpeg program decoding the same clip with slice threads
//    (-thread_type slice -benchmark), user time per frame.
// Counters: median_ms and p99_ms per frame; heap_growth is the live heap's
// growth from the end of the first second to the end of the clip, and
// heap_growth_2s from the end of the second second (a one-off step shows in
// the first only); news_after_1s counts operator new calls on the decoding
// thread after the first second (goal 0).
// Goals: median under 8 ms, within 1.3 times ffmpeg's time per frame.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <regex>

#include "internal/simplayer/clips_test.h"
#include "internal/simplayer/decoder.h"
#include "internal/simplayer/pool.h"
#include "testing/heap.h"
#include "testing/newcount/newcount.h"

namespace {

namespace sp = nadro::simplayer;

constexpr int kFrames = 180;

struct Fixture {
  testkit::TempDir dir{"simplayer-bench"};
  std::string h264;
  sp::testclips::Clip clip;
  Fixture() {
    h264 = dir.Path("big.h264").string();
    sp::testclips::run("ffmpeg -nostdin -y -loglevel error -f lavfi -i testsrc2=size=1180x2556:rate=60 -frames:v " +
                       std::to_string(kFrames) +
                       " -c:v libx264 -profile:v baseline -pix_fmt yuv420p -g 60 "
                       "-bsf:v h264_mp4toannexb -f h264 " + h264);
    clip = parse();
  }
  sp::testclips::Clip parse() {
    sp::testclips::Clip c;
    sp::testclips::Bytes sps, pps, au;
    for (const auto& n : sp::testclips::nalUnits(sp::testclips::readFile(h264))) {
      const int type = n[0] & 31;
      if (type == 7) sps = n;
      else if (type == 8) pps = n;
      else if (type == 1 || type == 5 || type == 6) {
        sp::testclips::putLength(au, n.size(), 4);
        au.insert(au.end(), n.begin(), n.end());
        if (type != 6) c.frames.push_back(std::move(au)), au.clear();
      }
    }
    if (sps.size() < 4 || pps.empty()) return {};
    c.avcc = {1, sps[1], sps[2], sps[3], 0xFF, 0xE1};
    sp::testclips::putLength(c.avcc, sps.size(), 2);
    c.avcc.insert(c.avcc.end(), sps.begin(), sps.end());
    c.avcc.push_back(1);
    sp::testclips::putLength(c.avcc, pps.size(), 2);
    c.avcc.insert(c.avcc.end(), pps.begin(), pps.end());
    return c;
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void report(benchmark::State& state, std::vector<double>& ms, double growth, double growth2, size_t newsAfter) {
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  state.counters["heap_growth"] = growth;
  state.counters["heap_growth_2s"] = growth2;
  state.counters["news_after_1s"] = double(newsAfter);
}

void Decode(benchmark::State& state, int turns) {
  auto& f = fixture();
  if (f.clip.frames.empty()) {
    state.SkipWithError("no clip (ffmpeg failed)");
    return;
  }
  std::vector<double> ms;
  ms.reserve(f.clip.frames.size() * 8);
  double growth = 0, growth2 = 0;
  size_t newsAfter = 0;
  for (auto _ : state) {
    auto d = sp::newDecoder();
    if (!d.ok() || (*d)->Configure(f.clip.avcc)) {
      state.SkipWithError("no decoder");
      return;
    }
    sp::framePool pool;
    std::unique_ptr<sp::Frame> shown, scratch;
    // Made once, as the player makes it once per connection.
    const sp::FrameAllocator alloc = [&](int64_t w, int64_t h) -> std::unique_ptr<sp::Frame> {
      if (turns == 0) return pool.take(w, h, false);
      if (!scratch || scratch->Size() != std::pair<int64_t, int64_t>{w, h}) scratch = sp::newFrame(w, h, false);
      return std::move(scratch);
    };
    size_t heapAtSecond = 0, heapAtTwo = 0;
    for (size_t i = 0; i < f.clip.frames.size(); i++) {
      if (i == 60) {
        heapAtSecond = testkit::LiveHeapBytes();
        testkit::newcount::Start();
      }
      if (i == 120) heapAtTwo = testkit::LiveHeapBytes();
      const auto t0 = std::chrono::steady_clock::now();
      sp::Decoded r = (*d)->Decode(f.clip.frames[i], alloc);
      if (r.frame && turns != 0) {
        auto [w, h] = r.frame->Size();
        auto out = pool.take(h, w, false);
        sp::rotateFrame(*out, *r.frame, turns);
        scratch = std::move(r.frame);
        r.frame = std::move(out);
      }
      if (r.frame) pool.deliver(std::move(r.frame));
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      pool.takeFrame(shown);  // the view's take
    }
    newsAfter = testkit::newcount::Stop();
    growth = double(testkit::LiveHeapBytes()) - double(heapAtSecond);
    growth2 = double(testkit::LiveHeapBytes()) - double(heapAtTwo);
    (*d)->Close();
  }
  report(state, ms, growth, growth2, newsAfter);
}

void BM_DecodePlain(benchmark::State& state) { Decode(state, 0); }
void BM_DecodeTurned(benchmark::State& state) { Decode(state, 1); }

// The quarter turn alone: a 1180 × 2556 NV12 frame into a 2556 × 1180 one.
void BM_Turn(benchmark::State& state) {
  auto src = sp::newFrame(1180, 2556, false), dst = sp::newFrame(2556, 1180, false);
  for (size_t i = 0; i < src->YUV.Planes[0].size(); i++) src->YUV.Planes[0][i] = uint8_t(i * 7);
  std::vector<double> ms;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    sp::rotateFrame(*dst, *src, 1);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    benchmark::DoNotOptimize(dst->YUV.Planes[0].data());
  }
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
}

void BM_Ffmpeg(benchmark::State& state) {
  auto& f = fixture();
  double perFrame = 0;
  for (auto _ : state) {
    const std::string out = testkit::ShellOutput("ffmpeg -nostdin -threads 0 -thread_type slice -benchmark -i " + f.h264 +
                                                 " -f null - 2>&1");
    std::smatch m;
    if (!std::regex_search(out, m, std::regex("utime=([0-9.]+)s"))) {
      state.SkipWithError("no ffmpeg benchmark line");
      return;
    }
    perFrame = std::stod(m[1]) * 1000 / double(f.clip.frames.size());
  }
  state.counters["user_ms_per_frame"] = perFrame;
}

BENCHMARK(BM_DecodePlain)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DecodeTurned)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Turn)->Unit(benchmark::kMillisecond)->Iterations(100);
BENCHMARK(BM_Ffmpeg)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
