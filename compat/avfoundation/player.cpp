// AVAudioPlayer over compat/audio: MP3 bytes, decoded when made, played at
// a rate with the pitch kept.
#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

#include "compat/audio/audio.h"
#include "compat/avfoundation/avfoundation.h"
#include "compat/avfoundation/internal.h"
#include "compat/foundation/foundation.h"
#include "compat/foundation/object.h"
#include "compat/objc/dl.h"

namespace compat::avfoundation {
namespace {

using foundation::Impl;
using foundation::method;

struct PlayerImpl : Impl {
  // Guards enableRate, rate and prepared. The samples in pcm and the stream pointer are set before
  // the object receives its impl and are not replaced afterwards, so duration, isPlaying and stop
  // read them without the lock.
  std::mutex mu;
  audio::PCM pcm;
  std::unique_ptr<audio::PCM> prepared;  // pcm at rate, made by prepareToPlay
  bool enableRate = false;
  float rate = 1.0f;
  std::unique_ptr<audio::Stream> stream;
};

// Null for a nil object, for one whose init has not set an impl yet and for one with another kind
// of impl; the methods below then do nothing or return false or 0.
PlayerImpl* playerOf(id self) {
  auto* box = reinterpret_cast<foundation::Box*>(self);
  return box ? dynamic_cast<PlayerImpl*>(box->impl) : nullptr;
}

id initWithDataError(id self, SEL, id data, id* error) {
  if (error) *error = nullptr;
  auto* d = data ? dynamic_cast<foundation::DataImpl*>(foundation::implOf(data)) : nullptr;
  std::optional<audio::PCM> pcm;
  if (d) pcm = audio::DecodeMP3(d->bytes.data(), d->bytes.size());
  if (!pcm) {
    // A failed init gives up the reference the caller got from alloc and returns nil, so the
    // caller has nothing left to release.
    objc_release(self);
    return nullptr;
  }
  auto* p = new PlayerImpl;
  p->pcm = std::move(*pcm);
  p->stream = std::make_unique<audio::Stream>(p->pcm.rate, p->pcm.channels);
  reinterpret_cast<foundation::Box*>(self)->impl = p;
  return self;
}

void setEnableRate(id self, SEL, bool on) {
  if (auto* p = playerOf(self)) {
    std::lock_guard lk(p->mu);
    p->enableRate = on;
    // The prepared samples were made for the old setting; dropping them makes the next
    // prepareToPlay or play build them again.
    p->prepared.reset();
  }
}

void setRate(id self, SEL, float rate) {
  if (auto* p = playerOf(self)) {
    std::lock_guard lk(p->mu);
    // A NaN or infinite rate becomes normal speed; others are limited, so 3 becomes 2 and 0.1
    // becomes 0.5.
    p->rate = std::isfinite(rate) ? std::clamp(rate, 0.5f, 2.0f) : 1.0f;
    p->prepared.reset();
  }
}

// The caller holds mu. The result is kept until a setter drops it, so playing again at the same
// rate does not repeat the speed change.
void prepareLocked(PlayerImpl* p) {
  if (p->prepared) return;
  // A rate set while enableRate is off is remembered but not applied: after setRate 2 alone the
  // sound plays at 1, and turning enableRate on brings the 2 into effect.
  float r = p->enableRate ? p->rate : 1.0f;
  p->prepared = std::make_unique<audio::PCM>(audio::ChangeSpeed(p->pcm, r));
}

bool prepareToPlay(id self, SEL) {
  auto* p = playerOf(self);
  if (!p) return false;
  std::lock_guard lk(p->mu);
  prepareLocked(p);
  return true;
}

bool play(id self, SEL) {
  auto* p = playerOf(self);
  if (!p) return false;
  std::lock_guard lk(p->mu);
  prepareLocked(p);
  // Start drops what is still playing, so a second play begins again from the first sample. End
  // follows at once because the whole sound is already given; without it the stream would wait for
  // more and Playing would stay true.
  p->stream->Start();
  p->stream->Append(p->prepared->samples.data(), p->prepared->samples.size());
  p->stream->End();
  return true;
}

bool isPlaying(id self, SEL) {
  auto* p = playerOf(self);
  return p && p->stream->Playing();
}

void stop(id self, SEL) {
  if (auto* p = playerOf(self)) p->stream->Stop();
}

// The length of the decoded sound, not of the prepared one: 4 s of audio reports 4 even when rate
// 2 plays it in 2 s.
double duration(id self, SEL) {
  auto* p = playerOf(self);
  return p ? p->pcm.seconds() : 0;
}

}  // namespace

namespace detail {

void definePlayerClass() {
  Class c = foundation::defineClass("AVAudioPlayer", objc_getClass("NSObject"));
  method(c, "initWithData:error:", initWithDataError, "@32@0:8@16^@24");
  method(c, "setEnableRate:", setEnableRate, "v20@0:8c16");
  method(c, "setRate:", setRate, "v20@0:8f16");
  method(c, "prepareToPlay", prepareToPlay, "c16@0:8");
  method(c, "play", play, "c16@0:8");
  method(c, "isPlaying", isPlaying, "c16@0:8");
  method(c, "stop", stop, "v16@0:8");
  method(c, "duration", duration, "d16@0:8");
  objc_registerClassPair(c);
}

}  // namespace detail

void Install() {
  static std::once_flag once;
  std::call_once(once, [] {
    objc::RegisterOpener(kAVFoundationPath, [] {
      // The engine comes first: when it fails the opener returns false before a class is defined.
      // Its start also sets the sample rate that each synthesiser's stream is made with.
      if (!detail::startSpeech()) return false;
      foundation::Install();
      detail::defineSpeechClasses();
      detail::definePlayerClass();
      // Static, because the symbol table is given its address and that must stay valid after the
      // opener returns.
      static const double version = 1;
      objc::RegisterSymbol(kAVFoundationPath, "AVFoundationVersionNumber", const_cast<double*>(&version));
      return true;
    });
  });
}

}  // namespace compat::avfoundation
