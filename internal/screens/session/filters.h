// Byte-stream filters between a terminal socket and the terminal: one takes
// the host's in-band screen snapshots (APC strings carrying this attach's
// token) out of the stream, the other takes every OSC 52 clipboard sequence
// out. Both are fed one read at a time and keep partial sequences across
// reads; neither locks (only the terminal's reader uses them).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace nadro::screens::session {

// 24 lower-case hex digits from 12 bytes of the system's random source.
std::string newSnapshotToken();

// The clipboard text of an OSC 52 payload: empty for an empty payload,
// padded base64 or else unpadded; invalid UTF-8 becomes U+FFFD. Nothing when
// the payload is not base64.
std::optional<std::string> decodeOSC52(std::string_view payload);

inline constexpr size_t kSnapshotBodyMax = 131072;
inline constexpr size_t kSnapshotDataMax = 134217728;
inline constexpr size_t kOSC52BodyMax = 8388608;

class snapshotFilter {
 public:
  using Restore = std::function<void(std::string)>;
  snapshotFilter(std::string_view token, Restore restore);

  // Appends the passed-through bytes of in to out. When a snapshot completed
  // while out already held output, stops there and answers the bytes of in
  // not looked at (the caller shows out, restores the snapshot, then feeds
  // the rest); otherwise restores at once and answers empty.
  std::string_view feed(std::string& out, std::string_view in);
  // Handles one collected body; whether a snapshot became ready.
  bool message(std::string_view body);
  void reset();
  // The snapshot waiting to be restored, taken away.
  std::optional<std::string> takeReady();
  const Restore& restore() const { return restore_; }

 private:
  std::string head_;
  int state_ = 0;
  size_t held_ = 0;
  std::string body_;
  std::string data_;
  bool over_ = false;
  std::optional<std::string> ready_;
  Restore restore_;
};

class osc52Filter {
 public:
  using Write = std::function<void(std::string)>;
  explicit osc52Filter(Write write);

  // Appends everything of in but OSC 52 sequences to out.
  void feed(std::string& out, std::string_view in);
  void reset();

 private:
  void dispatch();

  int state_ = 0;
  std::string held_;
  std::string body_;
  bool over_ = false;
  Write write_;
};

}  // namespace nadro::screens::session
