// A terminal socket over a roaming link: a roaming session that runs the
// host's attach command, its output queued for the terminal's reader and
// its input sent with a short retry while the library's queue is full.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "internal/screens/session/pool.h"
#include "internal/screens/session/stream.h"
#include "internal/theme/theme.h"
#include "internal/tivra/tivra.h"

namespace nadro::screens::session {

// "#" and six lower-case hex digits of a "#rgb"/"#rrggbb" text (the "#"
// optional, white space around allowed); empty for anything else.
std::string hexColor(std::string_view text);
// The xterm 256-colour palette's colour at index 16 to 255.
std::string xtermColor(int index);
// The appearance a roaming session is opened with.
tivra::Appearance tivraAppearance(const theme::Theme& th);

// Where a roaming session's round-trip time and statistics text go.
using TivraStats = std::function<void(std::chrono::nanoseconds rtt, const std::string& text)>;

class tivraSocket final : public ptySocket, public roamingSocket {
 public:
  static constexpr size_t kQueued = 64;

  tivraSocket() = default;
  ~tivraSocket() override;

  base::Error Close() override;
  base::Result<size_t> Read(char* buf, size_t n) override;
  std::string Reason() override;
  base::Error Resize(int cols, int rows) override;
  base::Error Scroll(bool, int) override { return {}; }
  base::Error Select(const std::string&) override { return {}; }
  base::Result<size_t> Write(std::string_view bytes) override;

  // The library's callbacks (its threads). Output waits for room in the
  // queue until the socket finishes.
  void onOutput(std::span<const uint8_t> bytes);
  void onState(tivra::State s, const std::string& text);
  // Fires the end once.
  void finish();
  // The first connect (no error) or close report; waits until one came or
  // the context is done.
  base::Error started(const base::Context& ctx);

  std::shared_ptr<tivra::Session> session;  // set once opened

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> out_;
  bool done_ = false;
  std::string reason_;
  std::optional<base::Error> started_;
  std::string pending_;  // reader only
  size_t pendingAt_ = 0;
};

// Opens a roaming session running argv on the link and waits for it to
// connect; its close report, or the context's end, fails it.
base::Result<std::shared_ptr<tivraSocket>> openTivra(const base::Context& ctx, tivra::Link& link,
                                                      const std::vector<std::string>& argv, int cols, int rows,
                                                      const tivra::Appearance& look, TivraStats stats);

}  // namespace nadro::screens::session
