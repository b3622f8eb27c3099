// The process's live heap, for soak tests that check a long run gives back
// what it took.
#pragma once

#include <cstddef>

namespace testkit {

// Bytes the program holds from the allocator now: from the sanitizer's own
// allocator under AddressSanitizer or ThreadSanitizer, else from glibc's
// (mallinfo2: every arena and the blocks mapped on their own).
std::size_t LiveHeapBytes();

}  // namespace testkit
