// The C records and callback types of libtivra_ffi (64-bit, natural alignment).
#pragma once

#include <stddef.h>
#include <stdint.h>

extern "C" {

typedef void (*tivra_output_fn)(uintptr_t ctx, const uint8_t* data, size_t n);
typedef void (*tivra_state_fn)(uintptr_t ctx, int32_t state, const char* detail);
typedef void (*tivra_stats_fn)(uintptr_t ctx, uint32_t value, const char* text);
typedef void (*tivra_event_fn)(uintptr_t ctx, const char* json);

typedef struct {
  uintptr_t ctx;
  tivra_output_fn output;
  tivra_state_fn state;
  tivra_stats_fn stats;
  tivra_event_fn event;
} tivra_callbacks;

typedef struct {
  const char* addr;
  const char* server_key;
  uint16_t quic_port;
  const uint8_t* device_key;
  size_t device_key_len;
  const char* client_id;
  const char* name;
} tivra_link_options;

typedef struct {
  tivra_link_options link;
  const char* session_id;
  const char* argv;
  const char* cwd;
  uint16_t cols;
  uint16_t rows;
  uint32_t width_px;
  uint32_t height_px;
  int32_t predict;
  const char* appearance;
  const char* tag;
} tivra_open_options;

}  // extern "C"

namespace tivra {
enum : int32_t { kConnecting = 0, kConnected = 1, kReconnecting = 2, kClosed = 3 };
}
