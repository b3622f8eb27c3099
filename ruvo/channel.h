// Page channels: a page passes a channel to a service call, and while the
// call runs the method streams values to the page over it. The page
// acknowledges every 16th value, and a sender waits while 64 values are
// unacknowledged. The page may close the channel early, which cancels the
// call; the call returning ends it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/json/json.h"

namespace ruvo {

class Window;

// How a channel ends.
enum class channelEnd { app = 0, page = 1, context = 2 };

class channel : public std::enable_shared_from_this<channel> {
 public:
  // Values a sender lets through unacknowledged before it waits, and how
  // often it asks the page for an acknowledgement.
  static constexpr uint64_t kWindow = 64, kAskEvery = 16;

  std::weak_ptr<Window> w;
  int64_t id = 0;
  std::string token;
  base::Context ctx;
  base::CancelFunc cancel;
  // {"t":"chan","c":<id>,"k":<key>,"p": and the same with "a":1 before "p".
  std::string head, ackHead;

  // The page consumed frames up to sequence n. Main thread.
  void ack(int64_t n);
  // Ends the channel; later calls do nothing.
  void close(channelEnd kind);
  // Sends one value's JSON as a frame, first waiting while too many values
  // are unacknowledged. Fails once the channel is closed.
  base::Error send(std::string valueJSON);
  bool isClosed();
  // Sequence number of the last frame sent.
  uint64_t lastSeq();

 private:
  friend std::shared_ptr<channel> newChannel(const std::shared_ptr<Window>&, const base::Context&, base::Context,
                                             base::CancelFunc, int64_t, std::string);
  std::mutex mu;
  std::condition_variable cond;
  bool closed = false;
  std::function<bool()> stop;
  uint64_t seq = 0, sent = 0, taken = 0;
  struct ask {
    uint64_t seq, sent;
  };
  std::deque<ask> asks;
};

// Makes the channel id of key for a call whose page context is pageCtx,
// entered in w's table; born closed when the page has navigated since, and
// closed at once when the page closed it before the call arrived.
std::shared_ptr<channel> newChannel(const std::shared_ptr<Window>& w, const base::Context& pageCtx, base::Context ctx,
                                    base::CancelFunc cancel, int64_t id, std::string key);
// The open channel with that id, only when its key matches.
std::shared_ptr<channel> findChannel(Window& w, int64_t id, const std::string& key);
// The page closed channel id of key ("chan-close"). Main thread.
void pageClosedChannel(Window& w, int64_t id, const std::string& key);

// Most early closes a page's document remembers.
inline constexpr size_t kClosedEarlyLimit = 1024;

// A method's channel parameter: the typed sending end.
template <typename E>
class Channel {
 public:
  using value_type = E;

  // Sends v to the page; waits while the page is behind. Fails once the
  // channel is closed (by the page, the call's end or navigation).
  base::Error Send(const E& v) {
    if (!c_) return base::Error::New("ruvo: the channel is not bound to a call");
    auto enc = base::json::Marshal(v);
    if (!enc.ok()) return enc.error();
    return c_->send(std::move(*enc));
  }
  // Ends when the channel closes or the call's context ends.
  base::Context Context() const { return c_ ? c_->ctx : base::Context(); }
  bool Closed() const { return !c_ || c_->isClosed(); }
  int64_t ID() const { return c_ ? c_->id : 0; }

  // Binds this endpoint to the channel made for the call.
  void init(std::shared_ptr<channel> c) { c_ = std::move(c); }

 private:
  std::shared_ptr<channel> c_;
};

}  // namespace ruvo
