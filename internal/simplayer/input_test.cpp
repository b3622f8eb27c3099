/*
 * Checks the text of encoded messages, then runs runInput against a WebSocket server on loopback.
 * The server's handler greets the client, records what arrives and notes the close code, all of
 * which the tests wait for under its mutex. Each run has its own thread, because runInput returns
 * only when its connection ends.
 */
#include "internal/simplayer/input.h"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "testing/daemon/daemon.h"
#include "testing/daemon/ws.h"

namespace nadro::simplayer {
namespace {

TEST(Message, Table) {
  const Body begin{{"type", "begin"}, {"x", 0.5}, {"y", 0.25}};
  // The body is an ordered map, so edge is written before type whatever the order here.
  const Body edged{{"edge", int64_t(3)}, {"type", "begin"}, {"x", 0.5}, {"y", 0.25}};
  const Body key{{"type", "down"}, {"usage", int64_t(4)}};
  const Body scroll{{"dx", -1e-7}, {"dy", 0.0}, {"x", 1.0}, {"y", 0.333}};
  // JSON has no NaN, so the expected message is the type byte alone.
  const Body nan{{"x", std::nan("")}};
  const Body text{{"button", "<home>"}};
  struct Case {
    uint8_t type;
    const Body* body;
    std::string want;
  } cases[] = {
      {kTouch, &begin, "\x03{\"type\":\"begin\",\"x\":0.5,\"y\":0.25}"},
      {kTouch, &edged, "\x03{\"edge\":3,\"type\":\"begin\",\"x\":0.5,\"y\":0.25}"},
      {kKey, &key, "\x06{\"type\":\"down\",\"usage\":4}"},
      {kScroll, &scroll, "\x0b{\"dx\":-1e-7,\"dy\":0,\"x\":1,\"y\":0.333}"},
      {kToggleKeyboard, nullptr, "\x0c"},
      {kTouch, &nan, "\x03"},
      {kButton, &text, "\x04{\"button\":\"\\u003chome\\u003e\"}"},
  };
  for (const Case& c : cases) EXPECT_EQ(message(c.type, c.body), c.want);
}

// A loopback input socket: records what the app sends and the close code.
struct Server {
  testkit::daemon::Daemon d;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> got;
  uint16_t closeCode = 0;
  bool ended = false;
  // Set it before the client dials: the handler reads it on its own thread without taking mu.
  std::function<void(testkit::daemon::WsPeer&)> greet;

  Server() {
    d.HandleWS("/sim/A1/ws", [this](testkit::daemon::WsPeer& p) {
      p.Accept();
      if (greet) greet(p);
      while (auto m = p.Read()) {
        std::lock_guard l(mu);
        got.push_back(m->data);
        cv.notify_all();
      }
      // Read has returned nothing more, so the peer's close code is final; ended is set under the
      // same lock, and a waiter that sees it also sees the code.
      std::lock_guard l(mu);
      closeCode = p.PeerCloseCode();
      ended = true;
      cv.notify_all();
    });
  }
  // The connections' threads use the members below the daemon: they end
  // first.
  ~Server() { d.Stop(); }
  std::string url() { return "ws://" + d.addr() + "/sim/A1/ws"; }
  // cond runs with mu held, so it can read the recorded fields but must not lock mu itself.
  bool waitFor(const std::function<bool()>& cond) {
    std::unique_lock l(mu);
    return cv.wait_for(l, std::chrono::seconds(30), cond);
  }
};

TEST(RunInput, ConfigurationReadyAndFlushOnCancel) {
  Server s;
  // The first three messages must be skipped without ending the connection: broken JSON, no type
  // byte, an unknown type. The unknown member extra must not spoil the configuration. Ready goes
  // last, so once it is seen the others have been handled.
  s.greet = [](testkit::daemon::WsPeer& p) {
    p.Send("\x82{not json", false);
    p.Send("", false);
    p.Send("\x01ignored", false);
    p.Send("\x82{\"width\":300,\"height\":600,\"orientation\":\"landscape_left\",\"foldable\":false,\"extra\":1}", false);
    p.Send("\x83", false);
  };
  OutQueue out(256);
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  std::mutex mu;
  std::condition_variable cv;
  std::vector<ScreenConfig> configs;
  bool ready = false;
  auto run = std::async(std::launch::async, [&, ctx = ctx] {
    return runInput(
        ctx, s.url(), out,
        [&] {
          std::lock_guard l(mu);
          ready = true;
          cv.notify_all();
        },
        [&](ScreenConfig c) {
          std::lock_guard l(mu);
          configs.push_back(c);
        });
  });
  // A failed ASSERT returns early, and the future's destructor then waits for runInput. This
  // object is declared after the future and so is destroyed first, cancelling the run that would
  // otherwise never end.
  struct Ender {
    base::CancelFunc& cancel;
    ~Ender() { cancel(); }
  } ender{cancel};
  {
    std::unique_lock l(mu);
    ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(30), [&] { return ready; }));
    // Members absent from the message keep their defaults, here the empty device orientation and
    // pose.
    ScreenConfig want{300, 600, "landscape_left", "", "", false};
    ASSERT_EQ(configs.size(), 1u);
    EXPECT_EQ(configs[0], want);
  }
  // One message goes out while running; three queued at the cancellation are
  // still written, in order, before the close with 1001.
  out.TryPush(std::string("\x0c"));
  // Waiting here makes sure that the first message was sent before the cancellation and not by the
  // flush.
  ASSERT_TRUE(s.waitFor([&] { return s.got.size() == 1; }));
  // The literal is split because a hex escape takes all hex digits that follow: "\x03a" would be
  // the single byte 0x3A.
  ASSERT_TRUE(out.TryPush(std::string("\x03" "a")));
  ASSERT_TRUE(out.TryPush(std::string("\x03" "b")));
  ASSERT_TRUE(out.TryPush(std::string("\x03" "c")));
  cancel();
  EXPECT_EQ(run.get(), base::Canceled);
  // runInput can return before the server's thread has recorded the close, so this needs its own
  // wait.
  ASSERT_TRUE(s.waitFor([&] { return s.ended; }));
  EXPECT_EQ(s.got, (std::vector<std::string>{"\x0c", "\x03" "a", "\x03" "b", "\x03" "c"}));
  EXPECT_EQ(s.closeCode, 1001);
}

TEST(RunInput, OverlongServerMessageEndsTheConnection) {
  struct Case {
    size_t size;
    bool ends;
  } cases[] = {{kMaxInputMessage, false}, {kMaxInputMessage + 1, true}};
  // The limit counts the type byte: exactly 1048576 bytes pass, one more ends the connection.
  for (const Case& c : cases) {
    Server s;
    s.greet = [&](testkit::daemon::WsPeer& p) {
      std::string big(c.size, 'x');
      // An unknown type, so the reader ignores the content and only the length matters.
      big[0] = '\x01';
      p.Send(big, false);
      p.Send("\x83", false);
    };
    OutQueue out(256);
    auto [ctx, cancel] = base::WithCancel(base::Context::Background());
    std::promise<void> readyP;
    auto readyF = readyP.get_future();
    bool readySeen = false;
    auto run = std::async(std::launch::async, [&, ctx = ctx] {
      return runInput(ctx, s.url(), out, [&] { readySeen = true, readyP.set_value(); }, [](ScreenConfig) {});
    });
    struct Ender {
      base::CancelFunc& cancel;
      ~Ender() { cancel(); }
    } ender{cancel};
    if (c.ends) {
      // Nothing has been cancelled at this point: the read error alone must make runInput return.
      base::Error e = run.get();
      EXPECT_TRUE(e) << c.size;
      EXPECT_FALSE(readySeen) << c.size;
    } else {
      ASSERT_EQ(readyF.wait_for(std::chrono::seconds(30)), std::future_status::ready) << c.size;
      cancel();
      EXPECT_EQ(run.get(), base::Canceled);
    }
    cancel();
  }
}

}  // namespace
}  // namespace nadro::simplayer
