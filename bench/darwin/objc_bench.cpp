// Message sends through the trampoline against a C++ virtual call, and the
// bridge's selector and class lookups from 8 threads.
#include <benchmark/benchmark.h>

#include <functional>

#include "compat/objc/runtime.h"
#include "ruvo/internal/darwin/objc.h"

namespace {

using namespace ruvo::darwin;

// The virtual call and the std::function below do the same multiplication, so the timings differ
// by the cost of the call and not of the work.
double scaleBody(id, SEL, double v) { return v * 1.0000001; }
int64_t addBody(id, SEL, int64_t a, int64_t b) { return a + b; }

id Target() {
  // Initialising a function-local static is thread-safe and happens once, so the class is defined
  // a single time even when eight benchmark threads arrive together.
  static id obj = [] {
    load();
    classDef("BenchTarget", "NSObject", {}, {method("scale:", scaleBody), method("add:to:", addBody)});
    return alloc("BenchTarget");
  }();
  return obj;
}

struct Scaler {
  virtual ~Scaler() = default;
  virtual double scale(double v) = 0;
};
struct ScalerImpl final : Scaler {
  double scale(double v) override { return v * 1.0000001; }
};

void BM_TypedSend(benchmark::State& state) {
  id obj = Target();
  // Looked up before the loop, so only the send is timed. BM_WordSendByName passes the name on
  // every send instead.
  SEL s = sel("scale:");
  double v = 1;
  for (auto _ : state) {
    v = sendTyped<double, double>(obj, s, v);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_TypedSend);

void BM_WordSendByName(benchmark::State& state) {
  id obj = Target();
  int64_t v = 0;
  for (auto _ : state) {
    v = sendInt(obj, "add:to:", v, int64_t{1});
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_WordSendByName);

void BM_VirtualCall(benchmark::State& state) {
  ScalerImpl impl;
  Scaler* p = &impl;
  double v = 1;
  for (auto _ : state) {
    // Makes the compiler assume p may have changed, so it cannot see that the object is a
    // ScalerImpl and call or inline scale directly.
    benchmark::DoNotOptimize(p);
    v = p->scale(v);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_VirtualCall);

void BM_StdFunctionCall(benchmark::State& state) {
  std::function<double(double)> f = [](double v) { return v * 1.0000001; };
  double v = 1;
  for (auto _ : state) {
    // Hides the stored target from the optimiser, for the same reason as the pointer in
    // BM_VirtualCall.
    benchmark::DoNotOptimize(f);
    v = f(v);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_StdFunctionCall);

void BM_SelectorLookup(benchmark::State& state) {
  Target();
  const char* names[] = {"scale:", "add:to:", "frame", "setFrame:", "count", "objectAtIndex:", "length", "bytes"};
  // Each thread starts at its own index, so thread 3 begins with "setFrame:" while thread 0 begins
  // with "scale:". The mask 7 wraps the index and relies on the list having exactly eight names; a
  // shorter list would be read past its end.
  size_t i = static_cast<size_t>(state.thread_index());
  for (auto _ : state) benchmark::DoNotOptimize(sel(names[i++ & 7]));
}
BENCHMARK(BM_SelectorLookup)->Threads(1)->Threads(8);

void BM_ClassLookup(benchmark::State& state) {
  // Must come before the loop, because "BenchTarget" in the list is a class that only Target
  // defines.
  Target();
  const char* names[] = {"NSString", "NSArray", "NSDictionary", "NSNumber", "NSData", "NSApplication", "NSEvent",
                         "BenchTarget"};
  size_t i = static_cast<size_t>(state.thread_index());
  for (auto _ : state) benchmark::DoNotOptimize(objcClass(names[i++ & 7]));
}
BENCHMARK(BM_ClassLookup)->Threads(1)->Threads(8);

// The runtime's own interning, which the bridge's cache stands in front of.
void BM_RuntimeRegisterName(benchmark::State& state) {
  Target();
  // The same names in the same order as in BM_SelectorLookup, so the two results can be compared
  // directly.
  const char* names[] = {"scale:", "add:to:", "frame", "setFrame:", "count", "objectAtIndex:", "length", "bytes"};
  size_t i = static_cast<size_t>(state.thread_index());
  for (auto _ : state) benchmark::DoNotOptimize(sel_registerName(names[i++ & 7]));
}
BENCHMARK(BM_RuntimeRegisterName)->Threads(1)->Threads(8);

}  // namespace
