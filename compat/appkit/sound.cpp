/*
 * Implements NSSound's methods as plain functions and registers them with the Objective-C runtime.
 * initWithData: decodes the bytes, keeps the PCM in a SoundImpl attached to the object, and makes
 * a stream of the same rate and channel count; play feeds that stream from startFrame to the end.
 * A mutex in the SoundImpl keeps play, stop and setCurrentTime: from interleaving.
 */
#include "compat/appkit/sound.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

#include "compat/audio/audio.h"
#include "compat/foundation/foundation.h"
#include "compat/foundation/object.h"

namespace compat::appkit {
namespace {

using foundation::Impl;

struct SoundImpl : Impl {
  audio::PCM pcm;
  std::shared_ptr<const std::vector<int16_t>> samples;  // pcm's, shared with the stream
  std::unique_ptr<audio::Stream> stream;
  std::mutex mu;
  size_t startFrame = 0;  // where play begins (setCurrentTime:)
};

SoundImpl* soundOf(id self) {
  // Null for a nil receiver, or when the impl is absent or of another kind; callers then answer
  // false or 0, or do nothing.
  auto* box = reinterpret_cast<foundation::Box*>(self);
  return box ? dynamic_cast<SoundImpl*>(box->impl) : nullptr;
}

// Takes the sound's bytes from an NSData; a nil answer (and the receiver
// released) when they do not decode.
id initWithData(id self, SEL, id data) {
  auto* d = data ? dynamic_cast<foundation::DataImpl*>(foundation::implOf(data)) : nullptr;
  std::optional<audio::PCM> pcm;
  if (d) pcm = audio::DecodeMP3(d->bytes.data(), d->bytes.size());
  if (!pcm) {
    objc_release(self);
    return nullptr;
  }
  auto* s = new SoundImpl;
  s->pcm = std::move(*pcm);
  s->samples = std::make_shared<const std::vector<int16_t>>(s->pcm.samples);
  s->stream = std::make_unique<audio::Stream>(s->pcm.rate, s->pcm.channels);
  reinterpret_cast<foundation::Box*>(self)->impl = s;
  return self;
}

bool play(id self, SEL) {
  SoundImpl* s = soundOf(self);
  if (!s) return false;
  std::lock_guard lk(s->mu);
  // The stream takes an index into the samples, not a frame: frame 1000 of a stereo sound is index
  // 2000.
  const size_t from = std::min(s->startFrame, s->pcm.frames()) * static_cast<size_t>(s->pcm.channels);
  s->stream->Start();
  s->stream->Append(s->samples, from);
  s->stream->End();
  return true;
}

bool stop(id self, SEL) {
  SoundImpl* s = soundOf(self);
  if (!s) return false;
  std::lock_guard lk(s->mu);
  // Asked before Stop, which would make the answer false.
  bool was = s->stream->Playing();
  s->stream->Stop();
  s->startFrame = 0;
  return was;
}

bool isPlaying(id self, SEL) {
  SoundImpl* s = soundOf(self);
  return s && s->stream->Playing();
}

void setCurrentTime(id self, SEL, double seconds) {
  SoundImpl* s = soundOf(self);
  if (!s) return;
  std::lock_guard lk(s->mu);
  // NaN and infinities start at 0, since clamp would pass NaN on to the integer cast; 0.4 s into a
  // 0.6 s sound at 44100 Hz gives frame 17640.
  double f = std::isfinite(seconds) ? std::clamp(seconds, 0.0, s->pcm.seconds()) * s->pcm.rate : 0;
  s->startFrame = static_cast<size_t>(f);
}

double duration(id self, SEL) {
  SoundImpl* s = soundOf(self);
  return s ? s->pcm.seconds() : 0;
}

}  // namespace

void InstallSound() {
  static std::once_flag once;
  std::call_once(once, [] {
    foundation::Install();
    Class c = foundation::defineClass("NSSound", objc_getClass("NSObject"));
    foundation::method(c, "initWithData:", initWithData, "@24@0:8@16");
    foundation::method(c, "play", play, "c16@0:8");
    foundation::method(c, "stop", stop, "c16@0:8");
    foundation::method(c, "isPlaying", isPlaying, "c16@0:8");
    foundation::method(c, "setCurrentTime:", setCurrentTime, "v24@0:8d16");
    foundation::method(c, "duration", duration, "d16@0:8");
    objc_registerClassPair(c);
  });
}

}  // namespace compat::appkit
