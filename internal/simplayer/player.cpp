/*
 * Plays a simulator's picture stream and carries input to it. Each start creates a run of three
 * threads: one reconnects and decodes the stream, one keeps the input socket, one stops the run
 * when frames are no longer taken. Decoded frames pass through the pool to the UI thread, which
 * fetches them with TakeFrame. State shown to the UI changes only in functions posted there, and a
 * generation number drops those of earlier runs. The threads share just the atomics, the pool and
 * the per-run queue with the UI.
 */
#include "internal/simplayer/player.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "base/ascii.h"
#include "base/context.h"
#include "base/scope_exit.h"
#include "base/timers.h"
#include "internal/gateway/client.h"
#include "internal/gateway/http.h"
#include "internal/simplayer/decoder.h"
#include "internal/simplayer/formats.h"
#include "internal/simplayer/jpeg.h"
#include "internal/simplayer/pool.h"
#include "ruvo/uipost.h"

namespace nadro::simplayer {

using namespace std::chrono_literals;

// The result is the clockwise quarter turns for rotateFrame. Upright and unknown orientations, the
// empty one included, give 0.
int turnsFor(std::string_view orientation) {
  if (orientation == "landscape_left") return 1;
  if (orientation == "portrait_upside_down") return 2;
  if (orientation == "landscape_right") return 3;
  return 0;
}

namespace {

constexpr size_t kOutCapacity = 256;
constexpr size_t kMaxErrorBody = 512;

// 0.5, 1, 2, 4, then 5 seconds.
std::chrono::nanoseconds backoff(int attempt) {
  // Attempt 3 gives 500 ms × 8 = 4 s; from attempt 4 on the wait stays at 5 s.
  if (attempt >= 4) return 5s;
  return 500ms * (1 << attempt);
}


}  // namespace

// Threads and posted functions hold shared pointers to this object, so it can outlive the Player
// that made it.
struct Player::Impl : std::enable_shared_from_this<Player::Impl> {
  simplayer::Endpoints e;
  Options opts;
  base::Clock& clock;

  // UI thread only.
  base::CancelFunc cancel;
  std::string status{kConnecting};
  std::string err;
  ScreenConfig config;
  // Raised by both start and stop, so a function posted by an ended run no longer matches.
  int64_t gen = 0;
  std::shared_ptr<OutQueue> out;
  // True while the run's input socket is ready. Each run gets its own flag and queue, so a thread
  // of an old run that is still ending cannot touch the new run's.
  std::shared_ptr<std::atomic<bool>> admitted;
  // Tasks of every run not yet joined; each run's threads end soon after
  // its cancellation.
  struct Run {
    std::vector<std::thread> threads;
    std::shared_ptr<std::atomic<int>> alive;
  };
  std::vector<Run> runs;

  framePool pool;
  // Set when a delivered frame posts an update and cleared by TakeFrame, which keeps a burst of
  // frames from posting one update each.
  std::atomic<bool> posted{false};
  std::atomic<bool> playing{false};
  // Clock time in nanoseconds of the last TakeFrame, or of the start before the first one.
  std::atomic<int64_t> taken{0};
  std::atomic<int32_t> turns{0};

  // clock is bound through opts, so opts must be declared before it and opts.Clock must be set by
  // the caller.
  Impl(simplayer::Endpoints ep, Options o) : e(std::move(ep)), opts(std::move(o)), clock(*opts.Clock) {}

  int64_t now() const { return clock.Now().time_since_epoch().count(); }

  // Hands f to the UI thread; it runs only while the run of generation g is
  // the current one.
  void post(int64_t g, std::function<void()> f) {
    opts.Post([self = shared_from_this(), g, f = std::move(f)] {
      // Evaluated on the UI thread, where gen and cancel may be read.
      if (self->gen == g && self->cancel) f();
    });
  }

  void start();
  void stop();
  void reap(bool wait);

  void streamLoop(const base::Context& ctx, int64_t g);
  std::pair<bool, base::Error> connect(const base::Context& ctx, int64_t g);
  void deliver(int64_t g, std::unique_ptr<Frame> f);
  void inputLoop(const base::Context& ctx, int64_t g, std::shared_ptr<OutQueue> q,
                 std::shared_ptr<std::atomic<bool>> adm);
  void idleWatch(const base::Context& ctx, int64_t g);
};

void Player::Impl::start() {
  if (cancel) return;
  // Joins only runs whose tasks have finished, so a restart does not wait for the one before.
  reap(false);
  auto [ctx, c] = base::WithCancel(base::Context::Background());
  cancel = c;
  const int64_t g = ++gen;
  status = kConnecting;
  err.clear();
  playing = false;
  // Without this the idle watch would measure from an old run's last frame and could stop the new
  // run at once.
  taken = now();
  out = std::make_shared<OutQueue>(kOutCapacity);
  admitted = std::make_shared<std::atomic<bool>>(false);

  Run run;
  // Must equal the number of tasks started below; reap reads zero as finished.
  run.alive = std::make_shared<std::atomic<int>>(3);
  auto task = [self = shared_from_this(), alive = run.alive](auto body) {
    return std::thread([self, alive, body = std::move(body)] {
      body(*self);
      // The last step of the thread, so a join after the count reaches zero waits only for the
      // thread to exit.
      alive->fetch_sub(1);
    });
  };
  run.threads.push_back(task([ctx = ctx, g](Impl& p) { p.streamLoop(ctx, g); }));
  run.threads.push_back(
      task([ctx = ctx, g, q = out, adm = admitted](Impl& p) { p.inputLoop(ctx, g, q, adm); }));
  run.threads.push_back(task([ctx = ctx, g](Impl& p) { p.idleWatch(ctx, g); }));
  runs.push_back(std::move(run));
}

// Does not join: the threads notice the cancellation by themselves and are joined by a later reap.
void Player::Impl::stop() {
  if (!cancel) return;
  cancel();
  cancel = nullptr;
  gen++;
}

// With wait set it joins running threads too, so stop must come first or it would block.
void Player::Impl::reap(bool wait) {
  for (auto it = runs.begin(); it != runs.end();) {
    if (!wait && it->alive->load() > 0) {
      ++it;
      continue;
    }
    for (std::thread& t : it->threads) t.join();
    it = runs.erase(it);
  }
}

void Player::Impl::streamLoop(const base::Context& ctx, int64_t g) {
  int attempt = 0;
  for (;;) {
    auto [delivered, failure] = connect(ctx, g);
    if (ctx.Done()) return;
    // An orderly end of the stream shows as reconnecting without an error text.
    std::string text = !failure || base::Is(failure, ErrEOF()) ? "" : failure.Message();
    playing = false;
    post(g, [this, text = std::move(text)] {
      status = kReconnecting;
      err = text;
      playing = false;
    });
    // A connection that delivered a frame starts the waits again at 0.5 s; one that never did
    // moves on to the next longer wait.
    if (delivered) attempt = 0;
    if (base::SleepFor(ctx, backoff(attempt), clock)) return;
    attempt = std::min(attempt + 1, 4);
  }
}

std::pair<bool, base::Error> Player::Impl::connect(const base::Context& ctx, int64_t g) {
  std::unique_ptr<decoder> dec;
  if (!opts.MJPEG) {
    // If no decoder can be made, dec stays empty and the connection uses the MJPEG address
    // instead.
    if (auto d = newDecoder(); d.ok()) dec = std::move(*d);
  }
  base::ScopeExit closeDecoder([&] {
    if (dec) dec->Close();
  });
  bool delivered = false;

  // With a turn the picture is decoded into the connection's scratch frame
  // and turned into a pool frame on delivery.
  std::unique_ptr<Frame> scratch;
  // Remembers which kind of frame alloc handed out, because turns can change on the UI thread
  // before the picture is given back.
  bool usedScratch = false;
  auto alloc = [&](int64_t w, int64_t h, bool rgba) -> std::unique_ptr<Frame> {
    if (turns.load() == 0) {
      usedScratch = false;
      return pool.take(w, h, rgba);
    }
    usedScratch = true;
    if (!scratch || scratch->IsRGBA() != rgba || scratch->Size() != std::pair<int64_t, int64_t>{w, h})
      scratch = newFrame(w, h, rgba);
    // Ownership goes to the decoder, and give or putBack returns it. A JPEG that fails while
    // decoding loses the frame, and the next call makes a new one.
    return std::move(scratch);
  };
  auto give = [&](std::unique_ptr<Frame> f) {
    if (!f) return;
    if (usedScratch) {
      const int t = turns.load();
      const auto [w, h] = f->Size();
      // An odd number of turns swaps the sides: 390 × 844 becomes 844 × 390.
      std::unique_ptr<Frame> turned = t % 2 ? pool.take(h, w, f->IsRGBA()) : pool.take(w, h, f->IsRGBA());
      rotateFrame(*turned, *f, t);
      scratch = std::move(f);
      f = std::move(turned);
    }
    deliver(g, std::move(f));
    delivered = true;
  };
  auto putBack = [&](std::unique_ptr<Frame> f) {
    if (f && usedScratch) scratch = std::move(f);
  };

  gateway::HttpRequest req;
  req.url = dec ? e.Stream : e.MJPEG;
  base::Error result = opts.Client->Stream(
      ctx, req, [&](const gateway::HttpResponse& head, const gateway::ByteReader& body) -> base::Error {
        if (head.status != 200) {
          std::string text(kMaxErrorBody, '\0');
          size_t n = 0;
          while (n < text.size()) {
            base::Result<size_t> k = body(text.data() + n, text.size() - n);
            // An empty read ends the body, and a read error keeps the text gathered so far.
            if (!k.ok() || *k == 0) break;
            n += *k;
          }
          text.resize(n);
          const std::string_view words = base::TrimAsciiSpaceView(text);
          if (words.empty()) return base::Errorf("stream returned HTTP {}", head.status);
          return base::Error::New(std::string(words));
        }
        if (dec) {
          bool configured = false, awaitingKey = true;
          const FrameAllocator yuv = [&](int64_t w, int64_t h) { return alloc(w, h, false); };
          return readChunks(body, [&](uint8_t type, std::span<const uint8_t> payload) -> base::Error {
            switch (type) {
              case 1:
                if (base::Error ce = dec->Configure(payload)) return ce;
                configured = true;
                awaitingKey = true;
                return {};
              case 2:
              case 3: {
                // After a configuration or a failed decode, type 3 is dropped until a type 2
                // arrives.
                if (!configured || (type == 3 && awaitingKey)) return {};
                awaitingKey = false;
                Decoded d = dec->Decode(payload, yuv);
                if (d.err) {
                  // A failed picture does not end the connection, whereas a failed Configure does.
                  awaitingKey = true;
                  putBack(std::move(d.frame));
                  return {};
                }
                give(std::move(d.frame));
                return {};
              }
              default:
                return {};
            }
          });
        }
        return readMJPEG(body, mjpegBoundary(head.Get("Content-Type")),
                         [&](std::span<const uint8_t> part) -> base::Error {
                           auto pic = decodeJPEG(part, [&](int64_t w, int64_t h) { return alloc(w, h, true); });
                           if (pic.ok()) give(std::move(*pic));
                           return {};
                         });
      });
  return {delivered, result};
}

void Player::Impl::deliver(int64_t g, std::unique_ptr<Frame> f) {
  pool.deliver(std::move(f));
  // While playing, the repaint is requested directly from the stream thread; the first frame goes
  // through post so that the status changes on the UI thread.
  if (opts.Repaint && playing.load()) {
    opts.Repaint();
    return;
  }
  if (posted.exchange(true)) return;
  post(g, [this] {
    if (status != kPlaying) {
      status = kPlaying;
      err.clear();
    }
    playing = true;
  });
}

void Player::Impl::inputLoop(const base::Context& ctx, int64_t g, std::shared_ptr<OutQueue> q,
                             std::shared_ptr<std::atomic<bool>> adm) {
  int attempt = 0;
  for (;;) {
    // Input left over from an earlier connection is thrown away, so old touches do not reach the
    // server late.
    while (q->TryPop()) {
    }
    std::atomic<bool> opened{false};
    (void)runInput(
        ctx, e.Input, *q,
        [&] {
          opened = true;
          *adm = true;
        },
        [this, g](ScreenConfig c) {
          // This runs on the reader's thread, so the change is posted. The stream thread sees the
          // new turns at its next frame.
          post(g, [this, c = std::move(c)] {
            config = c;
            turns = turnsFor(c.Orientation);
          });
        });
    *adm = false;
    if (ctx.Done()) return;
    if (opened) attempt = 0;
    if (base::SleepFor(ctx, backoff(attempt), clock)) return;
    attempt = std::min(attempt + 1, 4);
  }
}

// Checks every second, so the run stops about 2 to 3 s after the last TakeFrame.
void Player::Impl::idleWatch(const base::Context& ctx, int64_t g) {
  const int64_t limit = std::chrono::nanoseconds(2s).count();
  base::Ticker tick(1s, clock);
  while (!tick.Wait(ctx)) {
    if (now() - taken.load() <= limit) continue;
    post(g, [this, limit] {
      // Measured again on the UI thread, since a frame may have been taken while the function was
      // waiting there.
      if (now() - taken.load() > limit) stop();
    });
  }
}

// --- Player -----------------------------------------------------------------

std::unique_ptr<Player> Player::New(simplayer::Endpoints e, Options opts) {
  // The defaults must be in place before Impl is built, as its constructor dereferences Clock.
  if (!opts.Client) opts.Client = gateway::DefaultHTTPClient();
  if (!opts.Post) opts.Post = ruvo::PostUpdate();
  if (!opts.Clock) opts.Clock = &base::RealClock();
  return std::unique_ptr<Player>(new Player(std::make_shared<Impl>(std::move(e), std::move(opts))));
}

Player::Player(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
Player::~Player() { Close(); }

void Player::Start() { impl_->start(); }
void Player::Stop() { impl_->stop(); }
// Blocks until the threads of all runs have ended; cancelling first is what lets them end.
void Player::Close() {
  impl_->stop();
  impl_->reap(true);
}
bool Player::Running() const { return static_cast<bool>(impl_->cancel); }
Status Player::Status() const { return impl_->status; }
const std::string& Player::Err() const { return impl_->err; }
ScreenConfig Player::Config() const { return impl_->config; }
const simplayer::Endpoints& Player::Endpoints() const { return impl_->e; }

bool Player::TakeFrame(std::unique_ptr<Frame>& shown) {
  impl_->taken = impl_->now();
  // Cleared before the pool is read: a frame delivered in between then posts a new update. In the
  // other order that frame could wait without one.
  impl_->posted = false;
  return impl_->pool.takeFrame(shown);
}

void Player::Send(uint8_t type, const Body* body) {
  // Input is dropped, not kept for later, while the player is stopped or the server has not
  // reported ready.
  if (!impl_->cancel || !impl_->admitted || !impl_->admitted->load()) return;
  (void)impl_->out->TryPush(message(type, body));
}

void Player::Touch(std::string_view type, double x, double y, int64_t edge) {
  Body b{{"type", std::string(type)}, {"x", x}, {"y", y}};
  // Zero means no edge, and the member is then left out of the message.
  if (edge != 0) b["edge"] = edge;
  Send(kTouch, &b);
}
void Player::Button(std::string_view name) {
  const Body b{{"button", std::string(name)}};
  Send(kButton, &b);
}
void Player::Rotate(std::string_view orientation) {
  const Body b{{"orientation", std::string(orientation)}};
  Send(kRotate, &b);
}
void Player::Posture(std::string_view pose) {
  const Body b{{"pose", std::string(pose)}};
  Send(kPosture, &b);
}
void Player::ToggleKeyboard() { Send(kToggleKeyboard, nullptr); }
void Player::Key(bool down, int64_t usage) {
  const Body b{{"type", std::string(down ? "down" : "up")}, {"usage", usage}};
  Send(kKey, &b);
}
void Player::Scroll(double dx, double dy, double x, double y) {
  const Body b{{"dx", dx}, {"dy", dy}, {"x", x}, {"y", y}};
  Send(kScroll, &b);
}

}  // namespace nadro::simplayer
