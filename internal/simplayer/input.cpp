/*
 * Encodes messages for the simulator's input socket and runs one connection of it. The calling
 * thread moves messages from the queue to the socket while a second thread reads and calls ready
 * and config. Either side can end the connection: a failed read cancels the writer's wait, and the
 * writer stops the reader and joins it before returning.
 */
#include "internal/simplayer/input.h"

#include <chrono>
#include <thread>

#include "internal/gateway/wsconn.h"

namespace nadro::simplayer {

using namespace std::chrono_literals;

// A value that AppendFloat refuses, such as NaN, discards the text built so far, so a half-written
// body is never returned.
std::string message(uint8_t type, const Body* body) {
  std::string out(1, char(type));
  if (!body) return out;
  out += '{';
  bool first = true;
  for (const auto& [k, v] : *body) {
    if (!first) out += ',';
    first = false;
    base::json::AppendString(out, k);
    out += ':';
    if (auto* s = std::get_if<std::string>(&v)) base::json::AppendString(out, *s);
    else if (auto* i = std::get_if<int64_t>(&v)) base::json::AppendInt(out, *i);
    else if (!base::json::AppendFloat(out, std::get<double>(v))) return std::string(1, char(type));
  }
  out += '}';
  return out;
}

namespace {

base::Error write(gateway::WsConn& c, const base::Context& ctx, const std::string& msg,
                  std::chrono::nanoseconds limit) {
  auto [wctx, cancel] = base::WithTimeout(ctx, limit);
  base::Error e = c.Write(wctx, msg, false);
  cancel();
  return e;
}

}  // namespace

base::Error runInput(const base::Context& ctx, const std::string& url, OutQueue& out, const std::function<void()>& ready,
                     const std::function<void(ScreenConfig)>& config) {
  auto dialed = gateway::DialWs(ctx, url, 0ns, nullptr, kMaxInputMessage);
  if (!dialed.ok()) return dialed.error();
  std::shared_ptr<gateway::WsConn> conn = *dialed;

  // The reader ends the wait below by cancelling it with its error.
  auto [waitCtx, endWait] = base::WithCancelCause(ctx);
  // Not derived from ctx: the reader must outlive its cancellation to take part in the close
  // handshake.
  auto [readerCtx, stopReader] = base::WithCancel(base::Context::Background());
  // The captures by reference, callbacks included, hold because each path after this point joins
  // the thread before returning.
  std::thread reader([&, readerCtx = readerCtx, endWait = endWait] {
    for (;;) {
      auto m = conn->Read(readerCtx);
      if (!m.ok()) {
        endWait(m.error());
        return;
      }
      const std::string& data = m->data;
      if (data.empty()) continue;
      const uint8_t type = uint8_t(data[0]);
      if (type == kConfigMessage) {
        ScreenConfig c;
        // A configuration that fails to decode is skipped and the connection goes on.
        if (!base::json::Unmarshal(std::string_view(data).substr(1), c)) config(std::move(c));
      } else if (type == kReadyMessage) {
        ready();
      }
    }
  });
  base::Error result;
  for (;;) {
    auto m = out.Pop(waitCtx);
    if (m.ok()) {
      // Uses a background context, so a message already popped is still written when ctx ends
      // meanwhile; the 5 s limit bounds it.
      if (base::Error e = write(*conn, base::Context::Background(), *m, 5s)) {
        result = e;
        break;
      }
      continue;
    }
    if (!ctx.Done()) {  // the reader failed
      result = waitCtx.Cause();
      break;
    }
    // Cancelled: write what is queued, then close as going away.
    result = ctx.Err();
    bool flushed = true;
    while (auto q = out.TryPop()) {
      // The limit is per message, and the first failure abandons the rest of the queue.
      if (write(*conn, base::Context::Background(), *q, 500ms)) {
        flushed = false;
        break;
      }
    }
    if (flushed) {
      // The close handshake ends the reader's read; cancelling it first
      // would tear the connection down before the close frame is out.
      conn->Close(1001, "");
      reader.join();
      stopReader();
      endWait(base::Canceled);
      return result;
    }
    break;
  }
  // Reached after a failure, where no handshake is awaited: the read is cancelled first so that
  // join can return.
  stopReader();
  endWait(base::Canceled);
  conn->Close(1001, "");
  reader.join();
  return result;
}

}  // namespace nadro::simplayer
