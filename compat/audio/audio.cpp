#include "compat/audio/audio.h"

#include <mpg123.h>
#include <pulse/pulseaudio.h>
#include <sonic.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <thread>
#include <mutex>
#include <set>

#include "base/scope_exit.h"

namespace compat::audio {

// ---- decoding ----

namespace {

// The bytes mpg123 reads through its reader callbacks.
struct Memory {
  const unsigned char* p;
  size_t n;
  size_t at;
};

mpg123_ssize_t memRead(void* handle, void* buf, size_t count) {
  auto* m = static_cast<Memory*>(handle);
  size_t k = std::min(count, m->n - m->at);
  std::memcpy(buf, m->p + m->at, k);
  m->at += k;
  return static_cast<mpg123_ssize_t>(k);
}

off_t memSeek(void* handle, off_t offset, int whence) {
  auto* m = static_cast<Memory*>(handle);
  off_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<off_t>(m->at) : static_cast<off_t>(m->n);
  off_t to = base + offset;
  if (to < 0 || to > static_cast<off_t>(m->n)) return -1;
  m->at = static_cast<size_t>(to);
  return to;
}

}  // namespace

std::optional<PCM> DecodeMP3(const void* bytes, size_t n) {
  if (!bytes || n == 0) return std::nullopt;
  static std::once_flag once;
  std::call_once(once, [] { mpg123_init(); });
  mpg123_handle* h = mpg123_new(nullptr, nullptr);
  if (!h) return std::nullopt;
  base::ScopeExit close([h] { mpg123_delete(h); });
  mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS, 0);
  // 16-bit output at the stream's own rate and channel count.
  mpg123_format_none(h);
  const long* rates = nullptr;
  size_t nrates = 0;
  mpg123_rates(&rates, &nrates);
  for (size_t i = 0; i < nrates; ++i) mpg123_format(h, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
  Memory mem{static_cast<const unsigned char*>(bytes), n, 0};
  if (mpg123_replace_reader_handle(h, memRead, memSeek, nullptr) != MPG123_OK) return std::nullopt;
  if (mpg123_open_handle(h, &mem) != MPG123_OK) return std::nullopt;

  PCM out;
  std::vector<unsigned char> buf(32768);
  for (;;) {
    size_t done = 0;
    int rc = mpg123_read(h, buf.data(), buf.size(), &done);
    if (rc == MPG123_NEW_FORMAT) {
      long rate = 0;
      int channels = 0, enc = 0;
      mpg123_getformat(h, &rate, &channels, &enc);
      if (out.rate != 0 && (out.rate != rate || out.channels != channels)) break;  // one format per sound
      out.rate = static_cast<int>(rate);
      out.channels = channels;
    }
    if (done > 0 && out.channels > 0) {
      const auto* s = reinterpret_cast<const int16_t*>(buf.data());
      out.samples.insert(out.samples.end(), s, s + done / sizeof(int16_t));
    }
    if (rc != MPG123_OK && rc != MPG123_NEW_FORMAT) break;  // the end, or an error
  }
  mpg123_close(h);
  if (out.rate <= 0 || out.channels <= 0 || out.frames() == 0) return std::nullopt;
  out.samples.resize(out.frames() * static_cast<size_t>(out.channels));
  return out;
}

PCM ChangeSpeed(const PCM& in, float speed) {
  PCM out;
  out.rate = in.rate;
  out.channels = in.channels;
  if (in.frames() == 0 || speed == 1.0f) {
    out.samples = in.samples;
    return out;
  }
  sonicStream s = sonicCreateStream(in.rate, in.channels);
  if (!s) return out;
  sonicSetSpeed(s, speed);
  std::vector<short> copy(in.samples.begin(), in.samples.end());
  std::vector<short> buf(4096 * static_cast<size_t>(in.channels));
  auto drain = [&] {
    for (;;) {
      int got = sonicReadShortFromStream(s, buf.data(), 4096);
      if (got <= 0) break;
      out.samples.insert(out.samples.end(), buf.begin(), buf.begin() + got * in.channels);
    }
  };
  const size_t step = 8192;
  for (size_t f = 0; f < in.frames(); f += step) {
    size_t k = std::min(step, in.frames() - f);
    sonicWriteShortToStream(s, copy.data() + f * static_cast<size_t>(in.channels), static_cast<int>(k));
    drain();
  }
  sonicFlushStream(s);
  drain();
  sonicDestroyStream(s);
  return out;
}

// ---- playback ----

struct Stream::Impl {
  pa_sample_spec format{};
  pa_stream* s = nullptr;
  std::vector<int16_t> data;  // the audio since Start
  size_t pos = 0;             // samples written to the server
  bool active = false;        // between Start and the end of playback
  bool ended = false;         // End was called
  bool corked = false;
  pa_time_event* corkLater = nullptr;  // corks the stream after a played end
  pa_operation* drain = nullptr;
  uint64_t drainGen = 0;            // the play the drain belongs to
  std::atomic<uint64_t> gen{0};     // counts Start and Stop calls
  std::atomic<bool> playing{false};
};

namespace {

// Short buffers: a sound starts (and restarts) within tens of milliseconds,
// where libpulse's default would hold about two seconds.
constexpr pa_usec_t kTargetLatency = 40 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kStartFill = 10 * PA_USEC_PER_MSEC;
// A server that could not be reached is tried again at most this often.
constexpr auto kRetry = std::chrono::seconds(1);

struct Server {
  pa_threaded_mainloop* loop = nullptr;
  pa_context* ctx = nullptr;
  std::set<Stream::Impl*> streams;
  std::chrono::steady_clock::time_point lastTry{};
  bool tried = false;
};

// Made once and kept for the process: the loop's thread serves every stream.
Server& server() {
  static Server* s = [] {
    auto* out = new Server;
    out->loop = pa_threaded_mainloop_new();
    if (out->loop) pa_threaded_mainloop_start(out->loop);
    return out;
  }();
  return *s;
}

class Locked {
 public:
  explicit Locked(Server& s) : s_(s) {
    if (s_.loop) pa_threaded_mainloop_lock(s_.loop);
  }
  ~Locked() {
    if (s_.loop) pa_threaded_mainloop_unlock(s_.loop);
  }

 private:
  Server& s_;
};

bool ready(pa_context* c) { return c && pa_context_get_state(c) == PA_CONTEXT_READY; }
bool dead(pa_context* c) {
  if (!c) return true;
  auto st = pa_context_get_state(c);
  return st == PA_CONTEXT_FAILED || st == PA_CONTEXT_TERMINATED;
}
bool streamReady(Stream::Impl* i) { return i->s && pa_stream_get_state(i->s) == PA_STREAM_READY; }

void cancelDrain(Stream::Impl* i) {
  if (!i->drain) return;
  pa_operation_cancel(i->drain);
  pa_operation_unref(i->drain);
  i->drain = nullptr;
}

// The play numbered gen is over; a later Start keeps its own mark.
void finish(Stream::Impl* i, uint64_t gen) {
  i->active = false;
  if (i->gen.load() == gen) i->playing = false;
}

// Once a drain is done the end of the sound may still wait in the sink's
// buffer, and corking takes back what a corked stream has not yet played:
// the stream is corked after the sink had time to play it all (its buffer
// holds far less than this).
constexpr pa_usec_t kCorkDelay = 500 * PA_USEC_PER_MSEC;

void cancelCork(Stream::Impl* i) {
  if (!i->corkLater) return;
  pa_threaded_mainloop_get_api(server().loop)->time_free(i->corkLater);
  i->corkLater = nullptr;
}

void corkNow(pa_mainloop_api* api, pa_time_event* e, const struct timeval*, void* user) {
  auto* i = static_cast<Stream::Impl*>(user);
  api->time_free(e);
  i->corkLater = nullptr;
  if (i->s && !i->corked && !i->active) {
    pa_operation* op = pa_stream_cork(i->s, 1, nullptr, nullptr);
    if (op) pa_operation_unref(op);
    i->corked = true;
  }
}

void dropStream(Stream::Impl* i) {
  cancelDrain(i);
  cancelCork(i);
  if (!i->s) return;
  pa_stream_set_state_callback(i->s, nullptr, nullptr);
  pa_stream_set_write_callback(i->s, nullptr, nullptr);
  pa_stream_disconnect(i->s);
  pa_stream_unref(i->s);
  i->s = nullptr;
}

void drained(pa_stream*, int success, void* user) {
  auto* i = static_cast<Stream::Impl*>(user);
  if (i->drain) {
    pa_operation_unref(i->drain);
    i->drain = nullptr;
  }
  if (!success) return;
  finish(i, i->drainGen);
  // A corked stream lets the server idle (and suspend the device).
  Server& sv = server();
  if (i->s && !i->corked && !i->corkLater && ready(sv.ctx))
    i->corkLater = pa_context_rttime_new(sv.ctx, pa_rtclock_now() + kCorkDelay, corkNow, i);
}

// Writes what the server asks for and, after the last chunk, waits for
// the stream to play out.
void fill(Stream::Impl* i) {
  if (!streamReady(i) || !i->active) return;
  size_t want = pa_stream_writable_size(i->s);
  if (want == static_cast<size_t>(-1)) return;
  const size_t frame = pa_frame_size(&i->format);
  size_t avail = (i->data.size() - i->pos) * sizeof(int16_t);
  size_t n = std::min(want, avail) / frame * frame;
  if (n > 0) {
    pa_stream_write(i->s, i->data.data() + i->pos, n, nullptr, 0, PA_SEEK_RELATIVE);
    i->pos += n / sizeof(int16_t);
  }
  if (i->ended && i->pos == i->data.size() && !i->drain) {
    pa_operation* op = pa_stream_trigger(i->s, nullptr, nullptr);
    if (op) pa_operation_unref(op);
    i->drainGen = i->gen.load();
    i->drain = pa_stream_drain(i->s, drained, i);
  }
}

void onWrite(pa_stream*, size_t, void* user) { fill(static_cast<Stream::Impl*>(user)); }

void onStreamState(pa_stream* s, void* user) {
  auto* i = static_cast<Stream::Impl*>(user);
  switch (pa_stream_get_state(s)) {
    case PA_STREAM_READY:
      fill(i);
      break;
    case PA_STREAM_FAILED:
    case PA_STREAM_TERMINATED:
      if (i->s == s) {
        dropStream(i);
        finish(i, i->gen.load());
      }
      break;
    default:
      break;
  }
}

void makeStream(Server& sv, Stream::Impl* i) {
  if (i->s || !ready(sv.ctx)) return;
  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "event");
  i->s = pa_stream_new_with_proplist(sv.ctx, "sound", &i->format, nullptr, props);
  pa_proplist_free(props);
  if (!i->s) return;
  pa_stream_set_state_callback(i->s, onStreamState, i);
  pa_stream_set_write_callback(i->s, onWrite, i);
  pa_buffer_attr attr;
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(kTargetLatency, &i->format));
  attr.prebuf = static_cast<uint32_t>(pa_usec_to_bytes(kStartFill, &i->format));
  attr.minreq = static_cast<uint32_t>(-1);
  attr.fragsize = static_cast<uint32_t>(-1);
  i->corked = false;
  auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_UNMUTED);
  if (pa_stream_connect_playback(i->s, nullptr, &attr, flags, nullptr, nullptr) < 0) dropStream(i);
}

void onContextState(pa_context* c, void* user) {
  auto& sv = *static_cast<Server*>(user);
  if (c != sv.ctx) return;
  switch (pa_context_get_state(c)) {
    case PA_CONTEXT_READY:
      for (auto* i : sv.streams)
        if (i->active) makeStream(sv, i);
      break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
      for (auto* i : sv.streams) {
        dropStream(i);
        finish(i, i->gen.load());
      }
      break;
    default:
      break;
  }
}

// Connects when there is no live connection (and the last try is not too
// recent). Never starts a server.
void connect(Server& sv) {
  if (!sv.loop || !dead(sv.ctx)) return;
  auto now = std::chrono::steady_clock::now();
  if (sv.tried && now - sv.lastTry < kRetry) return;
  sv.tried = true;
  sv.lastTry = now;
  if (sv.ctx) {
    pa_context_set_state_callback(sv.ctx, nullptr, nullptr);
    pa_context_unref(sv.ctx);
    sv.ctx = nullptr;
  }
  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Nadro Desk");
  sv.ctx = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(sv.loop), "Nadro Desk", props);
  pa_proplist_free(props);
  if (!sv.ctx) return;
  pa_context_set_state_callback(sv.ctx, onContextState, &sv);
  pa_context_connect(sv.ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
}


// The calls of every stream, run in order on one thread under the loop's
// lock, so callers never wait for the loop or the server.
class Worker {
 public:
  void post(std::function<void(Server&)> fn) {
    {
      std::lock_guard lk(mu_);
      q_.push_back(std::move(fn));
    }
    cv_.notify_one();
  }

 private:
  void run() {
    Server& sv = server();
    std::unique_lock lk(mu_);
    for (;;) {
      cv_.wait(lk, [&] { return !q_.empty(); });
      auto batch = std::move(q_);
      q_.clear();
      lk.unlock();
      {
        Locked l(sv);
        for (auto& fn : batch) fn(sv);
      }
      lk.lock();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void(Server&)>> q_;
  std::thread t_{[this] { run(); }};
};

// Made once and kept for the process, like the loop.
Worker& worker() {
  static Worker* w = new Worker;
  return *w;
}

void doStart(Server& sv, Stream::Impl* i) {
  cancelDrain(i);
  cancelCork(i);
  i->data.clear();
  i->pos = 0;
  i->ended = false;
  i->active = true;
  connect(sv);
  if (i->s) {
    pa_operation* op = pa_stream_flush(i->s, nullptr, nullptr);
    if (op) pa_operation_unref(op);
    if (i->corked) {
      op = pa_stream_cork(i->s, 0, nullptr, nullptr);
      if (op) pa_operation_unref(op);
      i->corked = false;
    }
  } else {
    makeStream(sv, i);
  }
}

void doEnd(Server& sv, Stream::Impl* i, uint64_t gen) {
  if (!i->active) return;
  i->ended = true;
  if (dead(sv.ctx)) {
    finish(i, gen);
    return;
  }
  fill(i);
}

void doStop(Stream::Impl* i) {
  cancelDrain(i);
  cancelCork(i);
  i->active = false;
  i->data.clear();
  i->pos = 0;
  if (i->s) {
    pa_operation* op = pa_stream_flush(i->s, nullptr, nullptr);
    if (op) pa_operation_unref(op);
    if (!i->corked) {
      op = pa_stream_cork(i->s, 1, nullptr, nullptr);
      if (op) pa_operation_unref(op);
      i->corked = true;
    }
  }
}

}  // namespace

Stream::Stream(int rate, int channels) : impl_(std::make_shared<Impl>()) {
  impl_->format.format = PA_SAMPLE_S16NE;
  impl_->format.rate = static_cast<uint32_t>(std::clamp(rate, 1, static_cast<int>(PA_RATE_MAX)));
  impl_->format.channels = static_cast<uint8_t>(std::clamp(channels, 1, static_cast<int>(PA_CHANNELS_MAX)));
  worker().post([i = impl_](Server& sv) {
    sv.streams.insert(i.get());
    connect(sv);  // so that the first sound finds the connection up
  });
}

Stream::~Stream() {
  impl_->playing = false;
  worker().post([i = impl_](Server& sv) {
    sv.streams.erase(i.get());
    dropStream(i.get());
  });
}

void Stream::Start() {
  ++impl_->gen;
  impl_->playing = true;
  worker().post([i = impl_](Server& sv) { doStart(sv, i.get()); });
}

void Stream::Append(const int16_t* samples, size_t count) {
  worker().post([i = impl_, chunk = std::vector<int16_t>(samples, samples + count)](Server&) {
    if (!i->active || i->ended) return;
    i->data.insert(i->data.end(), chunk.begin(), chunk.end());
    fill(i.get());
  });
}

void Stream::Append(std::shared_ptr<const std::vector<int16_t>> pcm, size_t from) {
  worker().post([i = impl_, pcm = std::move(pcm), from](Server&) {
    if (!i->active || i->ended || !pcm || from >= pcm->size()) return;
    i->data.insert(i->data.end(), pcm->begin() + static_cast<std::ptrdiff_t>(from), pcm->end());
    fill(i.get());
  });
}

void Stream::End() {
  worker().post([i = impl_, gen = impl_->gen.load()](Server& sv) { doEnd(sv, i.get(), gen); });
}

void Stream::Stop() {
  ++impl_->gen;
  impl_->playing = false;
  worker().post([i = impl_](Server&) { doStop(i.get()); });
}

bool Stream::Playing() const { return impl_->playing.load(); }

bool Connected() {
  Server& sv = server();
  Locked lk(sv);
  return ready(sv.ctx);
}

}  // namespace compat::audio
