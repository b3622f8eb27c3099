// The simulator server's two screen streams: the H.264 chunk stream with its
// avcC decoder configuration, and the MJPEG multipart stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace nadro::simplayer {

// A byte stream: fills the buffer and returns the count; 0 at the end.
using ByteReader = std::function<base::Result<size_t>(char* buf, size_t len)>;

// The clean end of a stream, and a stream cut off inside a chunk or part.
const base::Error& ErrEOF();
const base::Error& ErrUnexpectedEOF();

inline constexpr uint32_t kMaxChunk = 64u << 20;        // 67,108,864
inline constexpr size_t kReadBuffer = 256 << 10;        // 262,144
inline constexpr size_t kMaxMJPEGLine = 8 << 10;        // one line of the stream
inline constexpr size_t kMaxMJPEGHeader = 64 << 10;     // one part's header block

// A reader that serves reads from a buffer of kReadBuffer bytes.
class BufferedReader {
 public:
  explicit BufferedReader(ByteReader r);
  // Fills out whole: ErrEOF when the stream ends before the first byte,
  // ErrUnexpectedEOF when it ends after some.
  base::Error ReadFull(uint8_t* out, size_t n);
  // One line without its "\n" (and a "\r" before it). ErrEOF at the end of
  // the stream between lines; a line longer than max bytes fails.
  base::Error ReadLine(std::string& line, size_t max);

 private:
  base::Error fill();
  ByteReader r_;
  std::unique_ptr<uint8_t[]> buf_;
  size_t pos_ = 0, end_ = 0;
};

// Reads chunks until an error ends the stream and returns that error. The
// payload is valid only during the handler call.
base::Error readChunks(ByteReader body,
                       const std::function<base::Error(uint8_t type, std::span<const uint8_t> payload)>& handler);

struct ParameterSets {
  std::vector<std::vector<uint8_t>> sps, pps;
  int nalLength = 0;  // 1 to 4
};
// The sequence and picture parameter sets of an avcC record, copied out.
base::Result<ParameterSets> parameterSets(std::span<const uint8_t> avcc);

// Reads the parts of an MJPEG stream with the given boundary until an error
// ends it. The body is valid only during the handler call.
base::Error readMJPEG(ByteReader body, std::string_view boundary,
                      const std::function<base::Error(std::span<const uint8_t> body)>& handler);

// The multipart boundary of a Content-Type value, "frame" when there is none.
std::string mjpegBoundary(std::string_view contentType);

}  // namespace nadro::simplayer
