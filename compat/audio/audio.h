// Sound output for the platform layers: MP3 decoding (libmpg123), speed
// change with the pitch kept (libsonic) and playback streams on the
// desktop's sound server (libpulse, which also speaks to PipeWire's
// pulse server). One threaded main loop per process serves every stream;
// the server is never started on the program's behalf, and a missing
// server makes every stream silent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace compat::audio {

// 16-bit samples, channels interleaved.
struct PCM {
  int rate = 0;
  int channels = 0;
  std::vector<int16_t> samples;

  size_t frames() const { return channels > 0 ? samples.size() / static_cast<size_t>(channels) : 0; }
  double seconds() const { return rate > 0 ? static_cast<double>(frames()) / rate : 0; }
};

// The audio of MP3 bytes (without the encoder's delay and padding); none
// when they hold no decodable frame.
std::optional<PCM> DecodeMP3(const void* bytes, size_t n);

// The same audio played speed times as fast, its pitch kept.
PCM ChangeSpeed(const PCM& in, float speed);

// One playback stream of a fixed rate and channel count. Its audio is
// given in chunks; it plays from the first chunk on and ends after the
// last. Any thread; every call returns at once: the work is done in order
// on the layer's own thread.
class Stream {
 public:
  Stream(int rate, int channels);
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // Drops what the stream holds or plays and starts anew with no audio.
  void Start();
  // Adds audio (whole frames) after what was given since Start.
  void Append(const int16_t* samples, size_t count);
  // The samples of pcm from the index on, shared rather than copied.
  void Append(std::shared_ptr<const std::vector<int16_t>> pcm, size_t from);
  // No more audio follows: the stream ends once it has played the rest.
  void End();
  // Silences the stream at once.
  void Stop();
  // From Start until the end was played (or Stop). A stream that cannot
  // reach a server ends at End.
  bool Playing() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// True once a stream has reached the server (the connection is up).
bool Connected();

}  // namespace compat::audio
