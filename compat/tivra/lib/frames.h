// The frames of a terminal session's stream. After the stream's first line
// (a JSON header naming the session), each frame is one type byte, a 32-bit
// big-endian length and that many bytes. The device's frames are numbered
// by byte over all the streams a session has had: the header's "at" is the
// offset its first frame byte has, and the server passes over what it took
// from an earlier stream already, so input a lost connection had in flight
// is sent again on the next one and arrives once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tivra::frame {

// Device to server.
inline constexpr char kInput = 'i';   // bytes for the terminal
inline constexpr char kPaste = 'p';   // text pasted into the terminal
inline constexpr char kResize = 'r';  // four big-endian u32: cols, rows, width px, height px
inline constexpr char kRedraw = 'd';  // asks the program to draw its screen again
inline constexpr char kClose = 'c';   // the normal end (hang-up)
inline constexpr char kKill = 'k';    // the forced end
// Server to device.
inline constexpr char kStarted = 's';  // the program runs (or runs on, after a resume)
inline constexpr char kOutput = 'o';   // terminal output
inline constexpr char kEnded = 'x';    // the session ended; the text says why ("exit 0")

// A frame larger than this ends the stream as malformed.
inline constexpr size_t kMaxPayload = 1 << 20;

inline void putU32(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v >> 24));
  out.push_back(static_cast<char>(v >> 16));
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}

inline uint32_t getU32(std::string_view s, size_t at) {
  auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(s[at + i])); };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

inline void append(std::string& out, char type, std::string_view payload) {
  out.push_back(type);
  putU32(out, static_cast<uint32_t>(payload.size()));
  out.append(payload);
}

inline std::string make(char type, std::string_view payload = {}) {
  std::string out;
  out.reserve(5 + payload.size());
  append(out, type, payload);
  return out;
}

// Takes whole frames off the front of `buf` as they arrive.
class Reader {
 public:
  void feed(const uint8_t* p, size_t n) { buf_.append(reinterpret_cast<const char*>(p), n); }
  void feed(std::string_view s) { buf_.append(s); }
  // The next whole frame, if any. Sets bad() on an oversized one.
  std::optional<std::pair<char, std::string>> next() {
    if (bad_ || buf_.size() - at_ < 5) return std::nullopt;
    uint32_t len = getU32(buf_, at_ + 1);
    if (len > kMaxPayload) {
      bad_ = true;
      return std::nullopt;
    }
    if (buf_.size() - at_ < 5 + size_t(len)) return std::nullopt;
    std::pair<char, std::string> f{buf_[at_], buf_.substr(at_ + 5, len)};
    at_ += 5 + size_t(len);
    if (at_ == buf_.size() || at_ > (1 << 16)) {
      buf_.erase(0, at_);
      at_ = 0;
    }
    return f;
  }
  bool bad() const { return bad_; }
  size_t buffered() const { return buf_.size() - at_; }

 private:
  std::string buf_;
  size_t at_ = 0;
  bool bad_ = false;
};

}  // namespace tivra::frame
