/*
 * Speaks text and plays audio by sending Objective-C messages to AVFoundation, and fetches spoken
 * audio over HTTP. Available opens the framework before its classes are looked up, and NewBackend
 * gives a back end only if that worked. PlayAudio and Speak start the sound inside an autorelease
 * pool, then block in wait, which polls one callback for whether it still sounds and runs another
 * to stop it on cancellation. FetchOpenAI is independent of the back end: it posts JSON and
 * returns the audio bytes or a short error.
 */
#include "internal/platform/speech/speech.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>

#include <arpa/inet.h>

#include "base/ascii.h"
#include "base/json/json.h"
#include "base/url/url.h"
#include "ruvo/internal/darwin/loader.h"
#include "ruvo/internal/darwin/objc.h"
#include "ruvo/netproxy/http.h"
#include "ruvo/netproxy/netproxy.h"

namespace nadro::platform::speech {
namespace {

namespace dw = ruvo::darwin;
using namespace std::chrono_literals;

constexpr const char* kAVFoundationPath = "/System/Library/Frameworks/AVFoundation.framework/AVFoundation";
constexpr int kOpenNowGlobal = 10;  // RTLD_NOW | RTLD_GLOBAL
constexpr size_t kAudioLimit = 32u << 20;  // 32 MiB
constexpr size_t kErrorLimit = 64u << 10;  // 64 KiB
const base::Error ErrPlayback = base::Error::New("audio playback failed");

using dw::cls;

// No object gives the empty text.
std::string text(id s) { return s ? dw::stringFromNS(s) : std::string(); }

// The empty text is an empty string object; text that is not UTF-8 too.
id nsText(std::string_view t) {
  id s = dw::nsString(t);
  return s ? s : dw::nsString("");
}

// Reads until the body ends or limit bytes are held; a longer body is cut there without an error.
// A failed read drops what was gathered.
base::Result<std::string> readBody(ruvo::netproxy::Body& body, size_t limit) {
  std::string out;
  char buf[16384];
  while (out.size() < limit) {
    auto n = body.Read(buf, std::min(sizeof buf, limit - out.size()));
    if (!n) return n.error();
    if (*n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

// The transport's own failure ("connection refused", the context's
// deadline) without the request line and address the client puts in front.
base::Error withoutAddress(const base::Error& e) {
  base::Error c = e;
  while (c.Unwrap()) c = c.Unwrap();
  const std::string m = c.Message();
  // The last separator counts, so "dial: connect: connection refused" becomes "connection
  // refused".
  const size_t at = m.rfind(": ");
  if (at == std::string::npos) return c;  // keeps the identity of context errors
  return base::Error::New(m.substr(at + 2));
}

}  // namespace

float utteranceRate(double rate) {
  // NaN needs its own test, since it compares false with everything and would pass through clamp.
  // Speed 1 gives 0.5, 2 gives 1.0, and 3 gives 1.5, cut to 1.0.
  double r = (std::isnan(rate) || rate <= 0) ? 1.0 : rate;
  return static_cast<float>(std::clamp(r * 0.5, 0.0, 1.0));
}

// Unlike utteranceRate, zero and negative speeds do not count as normal here: they clamp to 0.5.
// Only NaN becomes 1.
float playerRate(double rate) {
  if (std::isnan(rate)) return 1.0f;
  return static_cast<float>(std::clamp(rate, 0.5, 2.0));
}

// {"error":{"message":"busy"}} gives "busy"; a body that is not a JSON object, or an error of
// another shape, gives none, and FetchOpenAI then reports the status code.
std::optional<std::string> errorMessage(std::string_view body) {
  auto v = base::json::Parse(body);
  if (!v.ok() || !v->is_object()) return std::nullopt;
  const base::json::Value* e = v->Find("error");
  if (!e) return std::nullopt;
  if (e->is_string()) return e->string();
  if (e->is_object())
    if (const base::json::Value* m = e->Find("message"); m && m->is_string()) return m->string();
  return std::nullopt;
}

void wait(const base::Context& ctx, base::Clock& clock, const std::function<bool()>& active,
          const std::function<void()>& stop) {
  // Shared with the timer and context callbacks through a shared_ptr, because one of them may
  // still run after wait has returned.
  struct Signal {
    std::mutex mu;
    std::condition_variable cv;
    int ticks = 0;
    bool cancelled = false;
  };
  auto sig = std::make_shared<Signal>();
  auto unregister = ctx.AfterDone([sig] {
    {
      std::lock_guard lk(sig->mu);
      sig->cancelled = true;
    }
    sig->cv.notify_all();
  });
  const auto start = clock.Now();
  bool started = false;
  for (;;) {
    int seen;
    {
      std::lock_guard lk(sig->mu);
      // Read before the timer is armed. Read afterwards, it could already include the new tick,
      // and the wait below would then see no change and sleep on.
      seen = sig->ticks;
    }
    base::Timer tick = clock.AfterFunc(40ms, [sig] {
      {
        std::lock_guard lk(sig->mu);
        ++sig->ticks;
      }
      sig->cv.notify_all();
    });
    bool cancelled;
    {
      std::unique_lock lk(sig->mu);
      sig->cv.wait(lk, [&] { return sig->cancelled || sig->ticks != seen; });
      cancelled = sig->cancelled;
    }
    // Checked before active, so stop runs even when a tick arrived together with the cancellation.
    if (cancelled) {
      tick.Stop();
      stop();
      break;
    }
    if (active()) {
      started = true;
    } else if (started || clock.Since(start) > 2s) {
      break;
    }
  }
  unregister();
}

base::Error avBackend::PlayAudio(const base::Context& ctx, std::string_view audio, double rate) {
  // Comes before the check for empty audio, so a context that has ended gives no error whatever
  // the bytes are.
  if (ctx.Done()) return {};
  if (audio.empty()) return ErrPlayback;
  id player = nullptr;
  bool started = false;
  dw::withPool([&] {
    id data = dw::sendID(cls("NSData"), "dataWithBytes:length:", static_cast<const void*>(audio.data()), audio.size());
    // alloc and init give an owned reference, so the player outlives this pool and has to be
    // released by hand.
    player = dw::sendID(dw::sendID(cls("AVAudioPlayer"), "alloc"), "initWithData:error:", data, nullptr);
    if (!player) return;
    // AVAudioPlayer needs rate changes enabled before prepareToPlay; otherwise the rate set next
    // has no effect.
    dw::send(player, "setEnableRate:", true);
    dw::sendTyped<void, float>(player, dw::sel("setRate:"), playerRate(rate));
    dw::send(player, "prepareToPlay");
    started = dw::sendBool(player, "play");
  });
  if (!player) return ErrPlayback;
  // Covers both a failed start and the normal end. It opens its own pool because it runs after the
  // one above has drained.
  struct Release {
    id p;
    ~Release() {
      dw::withPool([&] { dw::send(p, "release"); });
    }
  } release{player};
  if (!started) return ErrPlayback;
  wait(
      ctx, clock_, [&] {
        bool on = false;
        dw::withPool([&] { on = dw::sendBool(player, "isPlaying"); });
        return on;
      },
      [&] { dw::withPool([&] { dw::send(player, "stop"); }); });
  return {};
}

avBackend::~avBackend() {
  if (synth_) dw::withPool([&] { dw::release(synth_); });
}

base::Error avBackend::Speak(const base::Context& ctx, const Utterance& u) {
  if (ctx.Done()) return {};
  // Held until the speech ends, so a second call waits its turn instead of cutting off the first;
  // to interrupt, the caller ends the first call's context.
  std::lock_guard lk(speakMu_);
  id synth = nullptr;
  dw::withPool([&] {
    if (!synth_) synth_ = dw::alloc("AVSpeechSynthesizer");
    synth = synth_;
    // The synthesiser is kept between calls, and a wait that gave up after 2 s may have left its
    // utterance queued. This clears it first.
    dw::send(synth, "stopSpeakingAtBoundary:", 0L);
    id utt = dw::sendID(cls("AVSpeechUtterance"), "speechUtteranceWithString:", nsText(u.Text));
    id voice = nullptr;
    if (!u.VoiceID.empty()) voice = dw::sendID(cls("AVSpeechSynthesisVoice"), "voiceWithIdentifier:", nsText(u.VoiceID));
    if (!voice && !u.Lang.empty())
      voice = dw::sendID(cls("AVSpeechSynthesisVoice"), "voiceWithLanguage:", nsText(u.Lang));
    // With neither the identifier nor the language matched, no voice is set and the utterance
    // keeps the system's default.
    if (voice) dw::send(utt, "setVoice:", voice);
    dw::sendTyped<void, float>(utt, dw::sel("setRate:"), utteranceRate(u.Rate));
    dw::send(synth, "speakUtterance:", utt);
  });
  wait(
      ctx, clock_, [&] {
        bool on = false;
        dw::withPool([&] { on = dw::sendBool(synth, "isSpeaking"); });
        return on;
      },
      [&] { dw::withPool([&] { dw::send(synth, "stopSpeakingAtBoundary:", 0L); }); });
  return {};
}

std::vector<Voice> avBackend::Voices() {
  std::vector<Voice> out;
  dw::withPool([&] {
    id vc = cls("AVSpeechSynthesisVoice");
    id current = dw::sendID(vc, "voiceWithLanguage:", dw::sendID(vc, "currentLanguageCode"));
    // Empty when the current language has no voice; then no voice with an identifier is marked as
    // default.
    const std::string def = current ? text(dw::sendID(current, "identifier")) : "";
    id list = dw::sendID(vc, "speechVoices");
    const int64_t n = list ? dw::sendInt(list, "count") : 0;
    for (int64_t i = 0; i < n; ++i) {
      id v = dw::sendID(list, "objectAtIndex:", static_cast<uint64_t>(i));
      Voice voice;
      voice.ID = text(dw::sendID(v, "identifier"));
      voice.Name = text(dw::sendID(v, "name"));
      voice.Lang = text(dw::sendID(v, "language"));
      voice.Default = voice.ID == def;
      out.push_back(std::move(voice));
    }
  });
  return out;
}

bool Available() {
  // The result is kept for the life of the process, failure included. The class checks come after
  // the open because opening the framework is what registers the classes.
  static const bool ok = [] {
    dw::load();
    return dw::loaderOpen(kAVFoundationPath, kOpenNowGlobal) != nullptr && dw::hasClass("AVSpeechSynthesizer") &&
           dw::hasClass("AVAudioPlayer");
  }();
  return ok;
}

// The back end keeps a reference to clock, which must therefore outlive it.
std::unique_ptr<Backend> NewBackend(base::Clock& clock) {
  if (!Available()) return nullptr;
  return std::make_unique<avBackend>(clock);
}

bool KeyAllowed(std::string_view url) {
  // The same parser as the client's, so the host checked is the host dialled.
  auto u = base::url::URL::Parse(url);
  if (!u.ok()) return false;
  std::string scheme = base::ToLowerASCII(u->Scheme);
  if (scheme == "https") return true;
  if (scheme != "http") return false;
  std::string host = base::ToLowerASCII(u->Hostname());
  if (host == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

base::Result<std::string> FetchOpenAI(const base::Context& ctx, const ruvo::netproxy::Client* http,
                                      const OpenAIRequest& req, std::string_view input) {
  std::string body = "{\"input\":";
  base::json::AppendString(body, input);
  body += ",\"model\":";
  base::json::AppendString(body, req.Model);
  body += ",\"response_format\":\"mp3\",\"voice\":";
  base::json::AppendString(body, req.Voice);
  body += "}";

  ruvo::netproxy::Request r;
  r.method = "POST";
  r.url = req.BaseURL + "/audio/speech";
  r.headers = {{"Content-Type", "application/json"}};
  // Judged on the full URL that is about to be requested, not on BaseURL alone.
  if (!req.Key.empty() && KeyAllowed(r.url)) r.headers.emplace_back("Authorization", "Bearer " + req.Key);
  r.body = std::move(body);

  // Declared outside the if so that the client lives until the response body has been read.
  std::shared_ptr<const ruvo::netproxy::Client> fallback;
  if (!http) {
    fallback = ruvo::netproxy::Transport();
    http = fallback.get();
  }
  auto resp = http->Do(ctx, std::move(r));
  // A message that quotes the key (a service echoing what it was sent)
  // shows it masked.
  auto masked = [&req](std::string m) {
    if (req.Key.empty()) return m;
    for (size_t at; (at = m.find(req.Key)) != std::string::npos;) m.replace(at, req.Key.size(), "[key]");
    return m;
  };
  if (!resp) {
    base::Error e = withoutAddress(resp.error());
    // The error is rebuilt only if it contains the key; otherwise it is returned as it is, so a
    // context error can still be recognised.
    return req.Key.empty() || e.Message().find(req.Key) == std::string::npos ? e : base::Error::New(masked(e.Message()));
  }
  if (resp->code >= 200 && resp->code <= 299) {
    auto audio = readBody(*resp->body, kAudioLimit);
    if (!audio) return withoutAddress(audio.error());
    return audio;
  }
  // If this body cannot be read or holds no message, the caller gets just the status, such as
  // "HTTP 503".
  auto failure = readBody(*resp->body, kErrorLimit);
  if (failure)
    if (auto m = errorMessage(*failure)) return base::Error::New(masked(*m));
  return base::Errorf("HTTP {}", resp->code);
}

}  // namespace nadro::platform::speech
