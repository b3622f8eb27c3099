// Page channels: the window's table of a document's channels, frames to
// the page with flow control, and closing from either side.
#include "ruvo/channel.h"

#include <utility>

#include "base/json/json.h"
#include "ruvo/page_state.h"
#include "ruvo/window.h"

namespace ruvo {

std::shared_ptr<channel> newChannel(const std::shared_ptr<Window>& w, const base::Context& pageCtx, base::Context ctx,
                                    base::CancelFunc cancel, int64_t id, std::string key) {
  auto c = std::make_shared<channel>();
  c->w = w;
  c->id = id;
  c->token = std::move(key);
  c->ctx = ctx;
  c->cancel = std::move(cancel);
  // The fixed part of each frame is built once. For id 5 and key "ab", head is
  // {"t":"chan","c":5,"k":"ab","p": and send only adds the value and a closing brace.
  std::string start = R"({"t":"chan","c":)";
  base::json::AppendInt(start, id);
  start += R"(,"k":)";
  base::json::AppendString(start, c->token);
  c->head = start + R"(,"p":)";
  c->ackHead = start + R"(,"a":1,"p":)";

  bool closeNow = false;
  {
    pageState& ps = w->pageServices();
    // pageClosedChannel takes the same lock, so a close from the page either finds the table entry
    // or has already left its mark in closedEarly.
    std::lock_guard lock(ps.mu);
    if (!pageCtx.Done()) {
      ps.channels[id] = c;
      auto early = ps.closedEarly.find(id);
      if (early != ps.closedEarly.end() && early->second == c->token) {
        ps.closedEarly.erase(early);
        // Only noted here, because close locks ps.mu itself to remove the table entry.
        closeNow = true;
      }
    } else {
      // The page navigated since the call: nobody listens any more.
      std::lock_guard clock(c->mu);
      c->closed = true;
    }
  }
  // A weak pointer, so that the watcher does not keep the channel alive.
  std::weak_ptr<channel> weak = c;
  auto stop = ctx.AfterDone([weak] {
    if (auto self = weak.lock()) self->close(channelEnd::context);
  });
  {
    std::unique_lock lock(c->mu);
    // The context may have ended before stop was stored, in which case close found nothing to stop
    // and it is done here.
    if (c->closed) {
      lock.unlock();
      stop();
    } else {
      c->stop = std::move(stop);
    }
  }
  if (closeNow) c->close(channelEnd::page);
  return c;
}

void channel::close(channelEnd kind) {
  // The page gave up: the running call sees its context end. Cancelling
  // runs the context watcher on this thread, so no lock is held.
  if (kind == channelEnd::page && cancel) cancel();
  std::unique_lock lock(mu);
  // After a close by the page, the watcher run by cancel has usually closed the channel already,
  // and this outer call ends here.
  if (closed) return;
  closed = true;
  auto window = w.lock();
  // Only an end by the application is announced to the page. Queuing it under mu places it behind
  // the values already sent.
  if (kind == channelEnd::app && window) {
    pageMessage m;
    m.head = R"({"t":"chan","c":)";
    base::json::AppendInt(m.head, id);
    m.head += R"(,"k":)";
    base::json::AppendString(m.head, token);
    m.head += R"(,"end":true})";
    window->enqueue(std::move(m), false);
  }
  auto stopWatch = std::exchange(stop, nullptr);
  lock.unlock();
  cond.notify_all();
  if (stopWatch) stopWatch();
  if (!window) return;
  pageState& ps = window->pageServices();
  std::lock_guard plock(ps.mu);
  // The id may have been entered again for another channel, so only this channel's own entry is
  // erased.
  auto it = ps.channels.find(id);
  if (it != ps.channels.end() && it->second.get() == this) ps.channels.erase(it);
}

void channel::ack(int64_t n) {
  {
    std::lock_guard lock(mu);
    // After 64 sends asks holds 16, 32, 48 and 64. ack(32) drops the first two and sets taken to
    // 32, leaving room for 32 more values.
    while (!asks.empty() && static_cast<int64_t>(asks.front().seq) <= n) {
      taken = asks.front().sent;
      asks.pop_front();
    }
  }
  cond.notify_all();
}

bool channel::isClosed() {
  std::lock_guard lock(mu);
  return closed;
}

uint64_t channel::lastSeq() {
  std::lock_guard lock(mu);
  return seq;
}

base::Error channel::send(std::string valueJSON) {
  std::unique_lock lock(mu);
  // With nothing acknowledged, 64 values pass and the 65th waits. Closing also ends the wait.
  cond.wait(lock, [&] { return closed || sent - taken < kWindow; });
  if (closed) {
    // The context's own error goes first, so the caller learns why the call ended.
    if (auto err = ctx.Err()) return err;
    return base::Error::New("ruvo: the channel is closed");
  }
  auto window = w.lock();
  if (!window) return base::Error::New("ruvo: window has been destroyed");
  ++seq;
  ++sent;
  bool askAck = seq % kAskEvery == 0;
  if (askAck) asks.push_back({seq, sent});
  pageMessage m;
  m.head = askAck ? ackHead : head;
  m.value = std::move(valueJSON);
  m.tail = "}";
  // Queued under the lock so frames keep their sequence order.
  window->enqueue(std::move(m), false);
  return {};
}

std::shared_ptr<channel> findChannel(Window& w, int64_t id, const std::string& key) {
  pageState& ps = w.pageServices();
  std::lock_guard lock(ps.mu);
  auto it = ps.channels.find(id);
  if (it == ps.channels.end() || it->second->token != key) return nullptr;
  return it->second;
}

void pageClosedChannel(Window& w, int64_t id, const std::string& key) {
  pageState& ps = w.pageServices();
  std::shared_ptr<channel> c;
  {
    std::lock_guard lock(ps.mu);
    auto it = ps.channels.find(id);
    if (it == ps.channels.end()) {
      // The call has not reached the application yet.
      if (ps.closedEarly.size() < kClosedEarlyLimit) ps.closedEarly.emplace(id, key);
      return;
    }
    // Held by a shared pointer so that close can run after ps.mu is released.
    c = it->second;
  }
  if (c->token == key) c->close(channelEnd::page);
}

}  // namespace ruvo
