#include "testing/heap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace testkit {
namespace {

// Keeps the compiler from leaving out an allocation nobody reads.
void escape(void* p) { asm volatile("" : : "g"(p) : "memory"); }

TEST(LiveHeapBytes, CountsHeldBlocksAndNotFreedOnes) {
  for (size_t size : {size_t{4} << 10, size_t{4} << 20}) {  // from an arena, mapped on its own
    const size_t before = LiveHeapBytes();
    auto block = std::make_unique<char[]>(size);
    std::memset(block.get(), 1, size);
    escape(block.get());
    const size_t held = LiveHeapBytes();
    EXPECT_GE(held, before + size) << size;
    block.reset();
    EXPECT_LT(LiveHeapBytes(), held - size / 2) << size;
  }
}

}  // namespace
}  // namespace testkit
