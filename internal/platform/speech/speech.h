// The app's voice: the system speech synthesiser (AVFoundation) speaks
// text, lists its voices and plays audio bytes at a chosen speed;
// FetchOpenAI turns text into MP3 audio through a text-to-speech service
// with OpenAI's audio interface. Speaking and playing block until done or
// until the caller's context ends, which stops the sound at once.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"

extern "C" {
typedef struct objc_object* id;
}

namespace ruvo::netproxy {
class Client;
}

namespace nadro::platform::speech {

struct Utterance {
  std::string Text;
  std::string Lang;     // picks a voice when VoiceID is empty or unknown
  std::string VoiceID;  // a system voice identifier
  double Rate = 0;      // 1 is normal; 0 or less counts as 1
};

struct Voice {
  std::string ID, Name, Lang;
  bool Default = false;  // the voice of the system's current language
  bool operator==(const Voice&) const = default;
};

struct OpenAIRequest {
  std::string BaseURL;  // without the trailing "/audio/speech"
  std::string Key;      // may be empty
  std::string Model;
  std::string Voice;
};

class Backend {
 public:
  virtual ~Backend() = default;
  // Plays MP3 bytes at rate (clamped to 0.5..2), until done or ctx ends.
  virtual base::Error PlayAudio(const base::Context& ctx, std::string_view audio, double rate) = 0;
  virtual base::Error Speak(const base::Context& ctx, const Utterance& u) = 0;
  virtual std::vector<Voice> Voices() = 0;
};

// The AVFoundation back end.
class avBackend final : public Backend {
 public:
  explicit avBackend(base::Clock& clock = base::RealClock()) : clock_(clock) {}
  // Releases the synthesiser; Speak must have returned.
  ~avBackend() override;
  avBackend(const avBackend&) = delete;
  avBackend& operator=(const avBackend&) = delete;
  base::Error PlayAudio(const base::Context& ctx, std::string_view audio, double rate) override;
  base::Error Speak(const base::Context& ctx, const Utterance& u) override;
  std::vector<Voice> Voices() override;

 private:
  base::Clock& clock_;
  std::mutex speakMu_;
  id synth_ = nullptr;  // made on first use, kept until the back end goes
};

// Whether AVFoundation's synthesiser and audio player can be reached
// (checked once).
bool Available();

// The back end, or none when AVFoundation is not available (the app then
// shows "speech.unsupported").
std::unique_ptr<Backend> NewBackend(base::Clock& clock = base::RealClock());

// Whether the service key may be sent to url: over https, or over http to
// this computer (127.0.0.0/8, ::1 or "localhost"). Elsewhere a plain-http
// request would show the key to every hop on the way.
bool KeyAllowed(std::string_view url);

// MP3 audio of text from the service. http null: the platform's client.
// The key goes along only where KeyAllowed; elsewhere the request is sent
// without it (a server of the user's own may need none).
base::Result<std::string> FetchOpenAI(const base::Context& ctx, const ruvo::netproxy::Client* http,
                                      const OpenAIRequest& req, std::string_view text);

// ---- parts, for tests ----

// The synthesiser's rate for a speed factor: r x 0.5 clamped to 0..1.
float utteranceRate(double rate);
// The player's rate: clamped to 0.5..2.
float playerRate(double rate);
// The message of a service's failure body: "error" as a string, or its
// "message" member; none otherwise.
std::optional<std::string> errorMessage(std::string_view body);

// Waits for the end of speech or audio: ticks every 40 ms on the clock;
// done once active() was true and no longer is, or when it never became
// true within 2 s; when ctx ends first, runs stop. Never an error.
void wait(const base::Context& ctx, base::Clock& clock, const std::function<bool()>& active,
          const std::function<void()>& stop);

}  // namespace nadro::platform::speech
