// The C records that cross into libtivra_ffi (little-endian, natural
// alignment, 64-bit pointers). Texts are NUL-terminated UTF-8 or NULL.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nadro::tivra {

struct linkOptions {
  const char* addr;
  const char* serverKey;
  uint16_t quicPort;
  const uint8_t* deviceKey;
  size_t deviceKeyLen;
  const char* clientID;
  const char* name;
};

struct openOptions {
  linkOptions link;
  const char* sessionID;
  const char* argv;
  const char* cwd;
  uint16_t cols;
  uint16_t rows;
  uint32_t widthPx;
  uint32_t heighPx;
  int32_t predict;
  const char* appearance;
  const char* tag;
};

using outputFn = void (*)(uintptr_t ctx, const uint8_t* data, size_t n);
using stateFn = void (*)(uintptr_t ctx, int32_t state, const char* detail);
using statsFn = void (*)(uintptr_t ctx, uint32_t value, const char* text);
using eventFn = void (*)(uintptr_t ctx, const char* json);

struct callbacks {
  uintptr_t ctx;
  outputFn output;
  stateFn state;
  statsFn stats;
  eventFn event;
};

}  // namespace nadro::tivra
