#include "internal/simplayer/formats.h"

#include <algorithm>
#include <cstring>

#include "base/ascii.h"
#include "base/strconv.h"

namespace nadro::simplayer {

const base::Error& ErrEOF() {
  static const base::Error e = base::Error::New("EOF");
  return e;
}
const base::Error& ErrUnexpectedEOF() {
  static const base::Error e = base::Error::New("unexpected EOF");
  return e;
}

BufferedReader::BufferedReader(ByteReader r) : r_(std::move(r)), buf_(new uint8_t[kReadBuffer]) {}

base::Error BufferedReader::fill() {
  pos_ = end_ = 0;
  for (;;) {
    auto n = r_(reinterpret_cast<char*>(buf_.get()), kReadBuffer);
    if (!n.ok()) return n.error();
    if (*n == 0) return ErrEOF();
    end_ = std::min(*n, kReadBuffer);
    return {};
  }
}

base::Error BufferedReader::ReadFull(uint8_t* out, size_t n) {
  size_t got = 0;
  while (got < n) {
    if (pos_ == end_) {
      if (base::Error e = fill()) return (got > 0 && e == ErrEOF()) ? ErrUnexpectedEOF() : e;
    }
    size_t k = std::min(n - got, end_ - pos_);
    std::memcpy(out + got, buf_.get() + pos_, k);
    pos_ += k;
    got += k;
  }
  return {};
}

base::Error BufferedReader::ReadLine(std::string& line, size_t max) {
  line.clear();
  for (;;) {
    if (pos_ == end_) {
      if (base::Error e = fill()) {
        return e;  // a last line without its line feed is dropped with the end
      }
    }
    const uint8_t* start = buf_.get() + pos_;
    const void* nl = std::memchr(start, '\n', end_ - pos_);
    size_t k = nl ? static_cast<const uint8_t*>(nl) - start : end_ - pos_;
    if (line.size() + k > max) return base::Errorf("simplayer: MJPEG line longer than {} bytes", max);
    line.append(reinterpret_cast<const char*>(start), k);
    pos_ += k;
    if (nl) {
      pos_++;
      break;
    }
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return {};
}

base::Error readChunks(ByteReader body,
                       const std::function<base::Error(uint8_t, std::span<const uint8_t>)>& handler) {
  BufferedReader r(std::move(body));
  std::vector<uint8_t> payload;
  for (;;) {
    uint8_t head[5];
    if (base::Error e = r.ReadFull(head, 5)) return e;
    const uint32_t length = uint32_t(head[0]) << 24 | uint32_t(head[1]) << 16 | uint32_t(head[2]) << 8 | head[3];
    if (length == 0 || length > kMaxChunk) return base::Errorf("simplayer: chunk of {} bytes", length);
    const size_t n = length - 1;
    if (payload.size() < n) payload.resize(n);  // grows to the largest payload; never shrinks
    if (n > 0) {
      if (base::Error e = r.ReadFull(payload.data(), n)) return e == ErrEOF() ? ErrUnexpectedEOF() : e;
    }
    if (base::Error e = handler(head[4], std::span<const uint8_t>(payload.data(), n))) return e;
  }
}

base::Result<ParameterSets> parameterSets(std::span<const uint8_t> avcc) {
  if (avcc.size() < 7) return base::Error::New("simplayer: short avcC");
  ParameterSets out;
  out.nalLength = (avcc[4] & 3) + 1;
  size_t pos = 5;
  const auto truncated = [] { return base::Error::New("simplayer: truncated avcC"); };
  for (int list = 0; list < 2; list++) {
    if (pos >= avcc.size()) return truncated();
    const int count = avcc[pos] & (list == 0 ? 31 : 255);
    pos++;
    auto& sets = list == 0 ? out.sps : out.pps;
    for (int i = 0; i < count; i++) {
      if (avcc.size() - pos < 2) return truncated();
      const size_t n = size_t(avcc[pos]) << 8 | avcc[pos + 1];
      pos += 2;
      if (avcc.size() - pos < n) return truncated();
      sets.emplace_back(avcc.begin() + pos, avcc.begin() + pos + n);
      pos += n;
    }
  }
  if (out.sps.empty() || out.pps.empty()) return base::Error::New("simplayer: avcC without SPS or PPS");
  return out;
}

namespace {


}  // namespace

std::string mjpegBoundary(std::string_view contentType) {
  // media-type *( ";" name "=" value ), each value a token or a quoted string.
  size_t i = contentType.find(';');
  while (i != std::string_view::npos && i < contentType.size()) {
    size_t eq = contentType.find('=', i + 1);
    if (eq == std::string_view::npos) break;
    std::string_view name = base::TrimAsciiSpaceView(contentType.substr(i + 1, eq - i - 1));
    size_t v = eq + 1;
    while (v < contentType.size() && contentType[v] == ' ') v++;
    std::string value;
    if (v < contentType.size() && contentType[v] == '"') {
      size_t close = contentType.find('"', v + 1);
      if (close == std::string_view::npos) break;
      value = std::string(contentType.substr(v + 1, close - v - 1));
      i = contentType.find(';', close);
    } else {
      i = contentType.find(';', v);
      value = std::string(base::TrimAsciiSpaceView(contentType.substr(v, i == std::string_view::npos ? std::string_view::npos : i - v)));
    }
    if (base::EqualFoldASCII(name, "boundary") && !value.empty()) return value;
  }
  return "frame";
}

base::Error readMJPEG(ByteReader body, std::string_view boundary,
                      const std::function<base::Error(std::span<const uint8_t>)>& handler) {
  BufferedReader r(std::move(body));
  const std::string boundaryLine = "--" + std::string(boundary);
  std::string line;
  std::vector<uint8_t> part;
  for (;;) {
    if (base::Error e = r.ReadLine(line, kMaxMJPEGLine)) return e;
    if (base::TrimAsciiSpaceView(line) != boundaryLine) continue;

    std::string length;
    bool haveLength = false;
    size_t headerBytes = 0;
    for (;;) {
      if (base::Error e = r.ReadLine(line, kMaxMJPEGLine)) return e == ErrEOF() ? ErrUnexpectedEOF() : e;
      if (line.empty()) break;
      headerBytes += line.size() + 1;
      if (headerBytes > kMaxMJPEGHeader) return base::Error::New("simplayer: MJPEG header too long");
      size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      if (!haveLength && base::EqualFoldASCII(base::TrimAsciiSpaceView(std::string_view(line).substr(0, colon)), "Content-Length")) {
        length = std::string(base::TrimAsciiSpaceView(std::string_view(line).substr(colon + 1)));
        haveLength = true;
      }
    }
    auto n = base::ParseInt(length, 10, 64);
    if (!n.ok() || *n < 1 || *n > int64_t(kMaxChunk))
      return base::Errorf("simplayer: MJPEG part without a usable Content-Length ({})", base::Quote(length));
    if (part.size() < size_t(*n)) part.resize(size_t(*n));
    if (base::Error e = r.ReadFull(part.data(), size_t(*n))) return e == ErrEOF() ? ErrUnexpectedEOF() : e;
    if (base::Error e = handler(std::span<const uint8_t>(part.data(), size_t(*n)))) return e;
  }
}

}  // namespace nadro::simplayer
