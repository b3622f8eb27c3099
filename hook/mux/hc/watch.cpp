/*
 * Holds one long-lived subscription to the server and turns what arrives into empty signals on the
 * caller's queue. The calling thread blocks in the read loop; a silence timer and the context's
 * cancellation end it by shutting the socket down under it. For a location the window serves, a
 * second thread polls the window and signals when its answers change. The callbacks share small
 * locked structs through shared pointers, and the function takes them all down before it returns.
 */
#include <sys/socket.h>

#include <condition_variable>
#include <thread>

#include "hook/mux/hc/hc.h"

namespace hook::mux::hc {
namespace {

using base::json::Value;

constexpr auto kSilence = std::chrono::seconds(45);
constexpr auto kPoll = std::chrono::seconds(2);

// Shuts the watched connection down at most once while it is still open.
struct Closer {
  std::mutex mu;
  int fd = -1;
  // Set when the silence timer did the shutdown, so the read loop can report a timeout instead of
  // a plain EOF.
  bool silent = false;
  void Shut(bool bySilence) {
    std::lock_guard lk(mu);
    if (fd < 0) return;
    if (bySilence) silent = true;
    ::shutdown(fd, SHUT_RDWR);
  }
  // A callback that runs late then finds -1 and leaves alone whatever file has that number by
  // then.
  void Forget() {
    std::lock_guard lk(mu);
    fd = -1;
  }
};

struct eventLine {
  base::json::RawMessage ID, Result;
  std::optional<rpcErrorBody> Error;
  std::string method;
  static constexpr auto JsonMembers() {
    return base::json::Fields("eventLine", base::json::Field("id", &eventLine::ID),
                              base::json::Field("result", &eventLine::Result), base::json::Field("error", &eventLine::Error),
                              base::json::Field("method", &eventLine::method));
  }
};

}  // namespace

base::Error Driver::WatchWorkspaces(const base::Context& ctx, const Location& loc,
                                    base::BoundedQueue<std::monostate>& ch) {
  auto sock = socketOf(loc);
  if (!sock.ok()) return sock.error();
  auto conn = dial(ctx, *sock);
  if (!conn.ok()) return conn.error();
  Conn& c = **conn;
  c.SetDeadline(std::chrono::steady_clock::time_point::max());
  auto req = request(1, "events.subscribe", Value::MakeObject());
  if (!req.ok()) return req.error();

  // A signal carries no data, so a push that doesn't fit can be dropped: the one already queued
  // wakes the reader.
  auto signal = [&ch] { (void)ch.TryPush(std::monostate{}); };
  auto closer = std::make_shared<Closer>();
  closer->fd = c.fd();
  auto [wctx, cancel] = base::WithCancel(ctx);
  wctx.AfterDone([closer] { closer->Shut(false); });
  base::Timer silence = clock_->AfterFunc(kSilence, [closer] { closer->Shut(true); });

  // The window poller: one poll per tick of the clock, 2 s apart.
  struct Poller {
    std::mutex mu;
    std::condition_variable cv;
    int ticks = 0;
    bool stop = false;
  };
  auto poller = std::make_shared<Poller>();
  base::Timer tick;
  std::jthread window;
  if (windowServes(loc)) {
    base::Clock* clock = clock_;
    tick = clock->AfterFunc(kPoll, [poller] {
      std::lock_guard lk(poller->mu);
      if (poller->stop) return;
      poller->ticks++;
      poller->cv.notify_all();
    });
    window = std::jthread([poller, wctx = wctx, signal, tick, clock]() mutable {
      std::string last;
      for (;;) {
        {
          std::unique_lock lk(poller->mu);
          // Ticks are counted, so one that fires during a slow poll isn't lost.
          poller->cv.wait(lk, [&] { return poller->stop || poller->ticks > 0; });
          if (poller->stop) return;
          poller->ticks--;
        }
        // The timer fires once per Reset; setting it before the calls keeps their duration out of
        // the interval.
        tick.Reset(kPoll);
        auto [pctx, pcancel] = base::WithTimeout(wctx, std::chrono::seconds(6));
        std::string snap;
        Value ls = Value::MakeObject();
        ls.Set("ls", Value::Bool(true));
        // A failed "ls" leaves snap empty, so a window that goes away signals once: "" to "A"
        // signals, "A" to "A" doesn't, "A" to "" does.
        if (auto r = windowCall(pctx, ls); r.ok()) {
          snap = *r;
          Value st = Value::MakeObject();
          st.Set("status", Value::Bool(true));
          if (auto s = windowCall(pctx, st); s.ok()) snap += *s;
        }
        pcancel();
        if (snap != last) {
          last = snap;
          signal();
        }
      }
    });
  }
  auto finish = [&] {
    {
      std::lock_guard lk(poller->mu);
      poller->stop = true;
      poller->cv.notify_all();
    }
    tick.Stop();
    silence.Stop();
    if (window.joinable()) window.join();
    // Must come before cancel(), which sets off the AfterDone callback.
    closer->Forget();
    cancel();
  };

  // The timers are set before the subscription leaves, so time that moves
  // once the server has it counts for them.
  if (base::Error e = c.Write(*req + "\n")) {
    finish();
    return base::Wrap(e, "write hc subscribe");
  }
  BufReader r([&c](char* b, size_t n) { return c.Read(b, n); });
  bool answered = false;
  std::string line;
  for (;;) {
    base::Error re = r.ReadLine(line);
    if (re) {
      bool silent;
      {
        std::lock_guard lk(closer->mu);
        silent = closer->silent;
      }
      finish();
      // Cancelling also ends the read, so the context is asked first.
      if (base::Error e = ctx.Err()) return e;
      std::string why = silent ? "read unix: i/o timeout" : (re == ErrEOF ? "EOF" : re.Message());
      return base::Error::WithCause(ErrMultiplexerUnavailable.Message() + ": hc events: " + why,
                                    ErrMultiplexerUnavailable);
    }
    // Even a line that won't parse counts as life.
    silence.Reset(kSilence);
    eventLine ev;
    if (base::json::Unmarshal(line, ev)) continue;
    if (!answered) {
      answered = true;
      rpcResponse resp{ev.ID, ev.Result, ev.Error};
      if (base::Error e = resp.err()) {
        finish();
        return e;
      }
      continue;
    }
    if (ev.method == "event" || ev.method == "missed") signal();
  }
}

}  // namespace hook::mux::hc
