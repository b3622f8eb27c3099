/*
 * Turns theme colours into the text form a roaming session takes, and bridges the session's
 * callbacks to a blocking socket. Output arrives on library threads, is queued in chunks under one
 * mutex, and is taken out by a single reader. One condition variable serves the producer, the
 * reader and whoever waits for the connection. The end is a flag that frees a blocked producer and
 * lets the reader drain the queue before it sees an error. Opening creates the socket first, hooks
 * the callbacks to it, then waits for the first state report.
 */
#include "internal/screens/session/tivrasock.h"

#include <fmt/format.h>

#include <thread>

#include "base/unicode.h"
#include "base/clock.h"

namespace nadro::screens::session {

namespace {

using namespace std::chrono_literals;

// A full input queue can hold the writing thread for about two seconds, which is up to roughly 100
// resends.
constexpr auto kSendRetryFor = 2s;
constexpr auto kSendRetryStep = 20ms;

const base::Error ErrEnded = base::Error::New("tivra session ended");

// Alpha is not part of the text, so a caller for whom transparency matters has to test it first,
// as tivraAppearance does for the cursor.
std::string hex(ruvo::ui::Color c) { return fmt::format("#{:02x}{:02x}{:02x}", c.R, c.G, c.B); }

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

std::string hexColor(std::string_view text) {
  text = base::TrimSpace(text);
  // Only one "#" is removed, so "##abc" still has four characters and fails the length check.
  if (!text.empty() && text.front() == '#') text.remove_prefix(1);
  if (text.size() != 3 && text.size() != 6) return "";
  std::string out = "#";
  for (char c : text) {
    if (!isHex(c)) return "";
    char l = static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
    out += l;
    // The short form doubles each digit: "abc" becomes "#aabbcc".
    if (text.size() == 3) out += l;
  }
  return out;
}

// Indexes from 232 are a grey ramp: 232 gives 8 and 255 gives 238 (ee). Those below are a 6x6x6
// cube with red as the highest digit: 196 - 16 = 180 is 5, 0, 0 in base six, hence "#ff0000".
// Anything under 16 is clamped to 16, which keeps the level lookups in bounds.
std::string xtermColor(int i) {
  static constexpr int levels[] = {0, 95, 135, 175, 215, 255};
  if (i > 231) {
    int v = 8 + 10 * (i - 232);
    return fmt::format("#{:02x}{:02x}{:02x}", v, v, v);
  }
  int c = std::max(i, 16) - 16;
  return fmt::format("#{:02x}{:02x}{:02x}", levels[c / 36], levels[(c / 6) % 6], levels[c % 6]);
}

tivra::Appearance tivraAppearance(const theme::Theme& th) {
  tivra::Appearance a;
  a.Dark = th.Mode != "light";
  const auto& t = th.Terminal();
  a.FG = hex(t.Foreground);
  a.BG = hex(t.Background);
  // A fully transparent cursor colour counts as not set, and the field keeps its default.
  if (t.Cursor.A != 0) a.Cursor = hex(t.Cursor);
  // A colour's position in Palette is its index, so a bad entry can't just be skipped: all later
  // colours would move down by one. The theme's extended colours cover the indexes from 16 on, and
  // xtermColor fills in after the last of them.
  for (int i = 0; i < 256; i++) {
    std::string c;
    if (i < 16) c = hex(t.Palette[i]);
    else if (size_t(i - 16) < th.Xterm.ExtendedAnsi.size()) c = hexColor(th.Xterm.ExtendedAnsi[i - 16]);
    else c = xtermColor(i);
    if (c.empty()) break;  // an invalid extended colour ends the palette
    a.Palette.push_back(std::move(c));
  }
  return a;
}

tivraSocket::~tivraSocket() = default;

void tivraSocket::onOutput(std::span<const uint8_t> bytes) {
  // The span doesn't own its bytes and the chunk outlives this call in the queue, so they are
  // copied, before the lock is taken.
  std::string chunk(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::unique_lock lock(mu_);
  // Holding the library's thread here is the back-pressure: at most kQueued chunks wait, whatever
  // their size. Testing done_ as well lets finish() release a thread that would otherwise wait for
  // a reader that has gone.
  cv_.wait(lock, [&] { return done_ || out_.size() < kQueued; });
  if (done_) return;
  out_.push_back(std::move(chunk));
  cv_.notify_all();
}

void tivraSocket::onState(tivra::State s, const std::string& text) {
  if (s == tivra::Connected) {
    std::lock_guard lock(mu_);
    // Only the first report decides started_, so a later close can't turn a successful connect
    // into a failure.
    if (!started_) started_ = base::Error();
    cv_.notify_all();
  } else if (s == tivra::Closed) {
    {
      std::lock_guard lock(mu_);
      reason_ = text.empty() || text == "exit 0" ? std::string() : "tivra: " + text;
      if (!started_) started_ = base::Error::New(reason_);
    }
    // finish() locks mu_ itself, so the block above must have released it. The reason is stored
    // first, so a reader that meets the end this way finds it in Reason().
    finish();
  }
}

void tivraSocket::finish() {
  std::lock_guard lock(mu_);
  done_ = true;
  cv_.notify_all();
}

base::Error tivraSocket::started(const base::Context& ctx) {
  auto stop = ctx.AfterDone([this] {
    // Taking the mutex before notifying keeps the wake-up from falling between the waiter's test
    // of the context and its sleep, where it would be lost.
    std::lock_guard lock(mu_);
    cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return started_.has_value() || ctx.Done(); });
  // A report that came in wins over a context that ended at the same time.
  base::Error err = started_ ? *started_ : ctx.Err();
  lock.unlock();
  stop();
  return err;
}

base::Result<size_t> tivraSocket::Read(char* buf, size_t n) {
  // pending_ and pendingAt_ are used without the lock, so only one thread may read. A chunk longer
  // than buf is spread over calls: 100 bytes into a 64-byte buffer give 64, then 36.
  if (pendingAt_ >= pending_.size()) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return done_ || !out_.empty(); });
    if (out_.empty()) return ErrEnded;  // what was queued before the end was read first
    pending_ = std::move(out_.front());
    out_.pop_front();
    pendingAt_ = 0;
    // Tells a producer waiting in onOutput that there is room.
    cv_.notify_all();
  }
  size_t k = std::min(n, pending_.size() - pendingAt_);
  std::copy_n(pending_.data() + pendingAt_, k, buf);
  pendingAt_ += k;
  return k;
}

base::Result<size_t> tivraSocket::Write(std::string_view bytes) {
  if (!session) return base::Error(tivra::ErrSessionClosed());
  auto deadline = std::chrono::steady_clock::now() + kSendRetryFor;
  std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  base::Error err = session->Send(data);
  // Only a full queue is retried; other errors return at once. The sleep doesn't hold mu_, so
  // output keeps flowing meanwhile.
  while (err && base::Is(err, tivra::ErrInputQueueFull()) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kSendRetryStep);  // the library has no "room again" signal
    err = session->Send(data);
  }
  if (err) return base::Error::WithPayload(bytes.size(), err.Message(), err);
  return bytes.size();
}

base::Error tivraSocket::Resize(int cols, int rows) {
  if (session) session->Resize(cols, rows, 0, 0);
  return {};
}

std::string tivraSocket::Reason() {
  std::lock_guard lock(mu_);
  return reason_;
}

base::Error tivraSocket::Close() {
  // Finishing first frees a library thread blocked in onOutput before the session is killed.
  finish();
  // Ends the attach command on the host too.
  if (session) session->Kill();
  return {};
}

base::Result<std::shared_ptr<tivraSocket>> openTivra(const base::Context& ctx, tivra::Link& link,
                                                      const std::vector<std::string>& argv, int cols, int rows,
                                                      const tivra::Appearance& look, TivraStats stats) {
  auto s = std::make_shared<tivraSocket>();
  // The callbacks hold the socket weakly, because the socket owns the session and a strong
  // reference back could keep both alive for good. Locking it keeps the socket alive for the
  // length of one callback.
  std::weak_ptr<tivraSocket> ws = s;
  tivra::SessionOptions o;
  o.Argv = argv;
  o.Cols = cols;
  o.Rows = rows;
  o.Predict = true;
  o.Appearance = look;
  tivra::Events ev;
  ev.OnOutput = [ws](std::span<const uint8_t> b) {
    if (auto s = ws.lock()) s->onOutput(b);
  };
  ev.OnState = [ws](tivra::State st, const std::string& text) {
    if (auto s = ws.lock()) s->onState(st, text);
  };
  if (stats)
    ev.OnStats = [stats](uint32_t us, const std::string& text) {
      stats(std::chrono::microseconds(us), text);
    };
  auto opened = link.Open(o, std::move(ev));
  if (!opened.ok()) return opened.error();
  // Callbacks may run before this assignment; onOutput and onState don't touch session, so they
  // don't depend on it.
  s->session = *opened;
  // On failure the session is already open, so it is closed here instead of being left running on
  // the host.
  if (base::Error err = s->started(ctx)) {
    (void)s->Close();
    return err;
  }
  return s;
}

}  // namespace nadro::screens::session
