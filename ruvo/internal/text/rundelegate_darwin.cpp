// Inline objects: run delegates whose metrics CoreText reads back through
// C callbacks.
#include <memory>
#include <vector>

#include "ruvo/internal/text/ctbind_darwin.h"

namespace ruvo::text {

namespace {

struct triple {
  double ascent = 0, descent = 0, width = 0;
};

void runDelegateDealloc(void*) {}
double runDelegateAscent(void* r) { return static_cast<triple*>(r)->ascent; }
double runDelegateDescent(void* r) { return static_cast<triple*>(r)->descent; }
double runDelegateWidth(void* r) { return static_cast<triple*>(r)->width; }

// One table per process, used under the text system's lock. The metrics
// live in one block that stays put until the next reset.
struct delegateTable {
  ct::runDelegateCallbacks callbacks{1, runDelegateDealloc, runDelegateAscent, runDelegateDescent, runDelegateWidth};
  std::unique_ptr<triple[]> metrics;
  size_t count = 0;
};
delegateTable& delegates() {
  static delegateTable t;
  return t;
}

}  // namespace

void resetDelegates(size_t n) {
  delegateTable& t = delegates();
  t.metrics = n ? std::make_unique<triple[]>(n) : nullptr;
  t.count = n;
}

void* newDelegate(size_t i, float width, float height, float descent) {
  delegateTable& t = delegates();
  if (!ct::CTRunDelegateCreate || !ct::kCTRunDelegateAttributeName || i >= t.count) return nullptr;
  t.metrics[i] = triple{double(height), double(descent), double(width)};
  return ct::CTRunDelegateCreate(&t.callbacks, &t.metrics[i]);
}

}  // namespace ruvo::text
