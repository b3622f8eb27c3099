// The terminal stream: a WebSocket to the daemon's "/v1/pty" carrying the
// pane's output (binary messages; on a tmux pane stream, text messages are
// size frames) and the desktop's input, size, scroll, pane and
// acknowledgement frames. Output is acknowledged in batches so the far end
// can pace it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "hook/gatewayapi/streams.h"
#include "internal/gateway/client.h"
#include "internal/logic/terminal_input.h"

namespace nadro::gateway {

class WsConn;

class PTYConn {
 public:
  ~PTYConn();
  PTYConn(const PTYConn&) = delete;
  PTYConn& operator=(const PTYConn&) = delete;

  // Terminal output. Bytes handed out by one Read count as parsed when the
  // reader comes back for more.
  base::Result<size_t> Read(char* buf, size_t len);
  // Typed input; the count is the whole length on success.
  base::Result<size_t> Write(std::string_view data);
  // Sizes beyond 500 x 200 are sent as that limit.
  base::Error Resize(int64_t cols, int64_t rows);
  base::Error Scroll(bool up, int64_t lines);
  base::Error Select(const std::string& pane);
  // The reason of the close frame that ended the stream ("" when none).
  std::string Reason();
  // Acts once; never fails.
  base::Error Close();

  // Called for the size frames of a tmux pane stream; set before reading.
  std::function<void(int64_t cols, int64_t rows)> OnSize;

 private:
  friend base::Result<std::shared_ptr<PTYConn>> DialPTY(const Client&, const base::Context&, const std::string&,
                                                        const std::string&, const std::string&, int64_t, int64_t,
                                                        bool, const std::string&, const std::string&,
                                                        logic::Scheduler*);
  PTYConn() = default;
  base::Error send(const hook::gatewayapi::PtyClientMessage& m);
  void control(const std::string& frame);

  std::shared_ptr<WsConn> ws_;
  base::Context ctx_;
  base::CancelFunc cancel_;
  std::unique_ptr<logic::AckBatcher> acks_;
  bool tmuxStream_ = false;
  std::mutex readMu_;
  std::string pending_;
  size_t pendingOff_ = 0;
  int64_t handed_ = 0;
  std::once_flag closeOnce_;
  std::mutex reasonMu_;
  std::string reason_;
};

// Opens the stream (see the query rules in pty.cpp). A refused upgrade gives
// a StatusError with at most 4,096 bytes of the reply body. `acks` is the
// acknowledgement timer (null: the real clock).
base::Result<std::shared_ptr<PTYConn>> DialPTY(const Client& c, const base::Context& ctx, const std::string& mux,
                                               const std::string& muxSession, const std::string& pane,
                                               int64_t cols, int64_t rows, bool hideSidebar,
                                               const std::string& snapshot, const std::string& host,
                                               logic::Scheduler* acks = nullptr);

// Shows or hides herdr's own sidebar (POST "/v1/pty", 20 s).
base::Error ConfigureHerdrSidebar(const Client& c, const base::Context& ctx, const std::string& host,
                                  const std::string& muxSession, bool hide);

}  // namespace nadro::gateway
