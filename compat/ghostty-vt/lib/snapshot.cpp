// Snapshot decoding: a snapshot is our own VT encoding of a terminal (see
// Format), led by CSI 8 ; rows ; cols t; replaying it into a new terminal of
// that size gives back the screens, styles, cursor and modes.
#include <cstring>
#include <new>
#include <string>

#include "terminal.h"


struct GhosttySnapshotDecoderImpl {
  std::string bytes;
};

struct GhosttyTerminalImpl;

namespace {
// A snapshot comes from outside; its size is bounded before anything is allocated.
constexpr uint64_t kMaxSnapshotCells = 4u << 20;
constexpr size_t kMaxSnapshotBytes = 512u << 20;
}  // namespace

extern "C" {



GHOSTTY_API GhosttyResult ghostty_snapshot_decoder_new_buf(const GhosttyAllocator*, GhosttySnapshotDecoderImpl** out, const uint8_t* p,
                                                           size_t n) {
  if (!out || (!p && n)) return GHOSTTY_INVALID_VALUE;
  if (n == 0) return GHOSTTY_NO_VALUE;
  if (n > kMaxSnapshotBytes) return GHOSTTY_LIMIT_EXCEEDED;
  auto* d = new (std::nothrow) GhosttySnapshotDecoderImpl;
  if (!d) return GHOSTTY_OUT_OF_MEMORY;
  try {
    d->bytes.assign(reinterpret_cast<const char*>(p), n);
  } catch (...) {
    delete d;
    return GHOSTTY_OUT_OF_MEMORY;
  }
  *out = d;
  return GHOSTTY_SUCCESS;
}

GHOSTTY_API GhosttyResult ghostty_snapshot_decoder_decode(GhosttySnapshotDecoderImpl* d, GhosttyTerminal* out) {
  if (!d || !out) return GHOSTTY_INVALID_VALUE;
  const std::string& b = d->bytes;
  // ESC [ 8 ; rows ; cols t
  if (b.rfind("\x1b[8;", 0) != 0) return GHOSTTY_INVALID_VALUE;
  size_t i = 4;
  auto num = [&](uint64_t& v) {
    size_t start = i;
    v = 0;
    while (i < b.size() && b[i] >= '0' && b[i] <= '9' && i - start < 6) v = v * 10 + static_cast<uint64_t>(b[i++] - '0');
    return i > start;
  };
  uint64_t rows = 0, cols = 0;
  if (!num(rows) || i >= b.size() || b[i++] != ';' || !num(cols) || i >= b.size() || b[i++] != 't') return GHOSTTY_INVALID_VALUE;
  if (rows == 0 || cols == 0 || rows > 65535 || cols > 65535) return GHOSTTY_INVALID_VALUE;
  if (rows * cols > kMaxSnapshotCells) return GHOSTTY_LIMIT_EXCEEDED;
  GhosttyTerminal t = nullptr;
  GhosttyResult r = ghostty_terminal_new(nullptr, &t, static_cast<uint16_t>(cols), static_cast<uint16_t>(rows));
  if (r != GHOSTTY_SUCCESS) return r;
  try {
    auto* term = reinterpret_cast<ghostty::Terminal*>(t);
    term->Write(reinterpret_cast<const uint8_t*>(b.data()) + i, b.size() - i);
    // Nothing replayed may answer or call out: no callbacks are set yet.
  } catch (...) {
    ghostty_terminal_free(t);
    return GHOSTTY_OUT_OF_MEMORY;
  }
  *out = t;
  return GHOSTTY_SUCCESS;
}

GHOSTTY_API void ghostty_snapshot_decoder_free(GhosttySnapshotDecoderImpl* d) { delete d; }

}  // extern "C"
