// Read-aloud: agent replies spoken with a system voice or with audio from a
// text-to-speech service, one job at a time with a queue behind it. The
// playback record is what the speech pill and the chat's play buttons read.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/timers.h"
#include "internal/logic/sound.h"
#include "base/runner.h"
#include "internal/logic/transcript_session.h"
#include "internal/platform/speech/speech.h"
#include "internal/screens/settings/speech_prefs.h"

namespace nadro::screens::extras {

namespace speech = platform::speech;

inline constexpr std::string_view kIdle = "idle";
inline constexpr std::string_view kLoading = "loading";
inline constexpr std::string_view kPlaying = "playing";
inline constexpr std::string_view kError = "error";

struct Playback {
  std::string Status = std::string(kIdle);
  std::string Key;    // the job loaded, played or failed
  std::string Label;  // shown in the pill
  std::string Error;  // while Status is "error"
  int Queued = 0;     // jobs waiting behind the current one
  bool operator==(const Playback&) const = default;
};

struct Job {
  std::string Key;  // identity for de-duplication and toggling
  std::string Label;
  std::vector<std::string> Blocks;  // Markdown blocks, spoken in order
};

struct Chunk {
  std::string Text;
  std::string Lang;
  bool operator==(const Chunk&) const = default;
};

// One agent session's transcript, as the capture of a finished turn reads
// it.
class TurnSession {
 public:
  virtual ~TurnSession() = default;
  virtual logic::TranscriptResult Snapshot() = 0;
  // Calls fn after every change; returns the function that unsubscribes.
  virtual std::function<void()> Subscribe(std::function<void()> fn) = 0;
};

using FetchFunc = std::function<base::Result<std::string>(const base::Context&, const ruvo::netproxy::Client*,
                                                          const speech::OpenAIRequest&, std::string_view)>;

struct SpeechOptions {
  settings::SpeechPrefsStore* Prefs = nullptr;
  // None when the system cannot speak.
  std::shared_ptr<speech::Backend> Backend;
  // The service's HTTP client; null is the process's shared one.
  const ruvo::netproxy::Client* HTTP = nullptr;
  // Translation of a key without parameters; default the app's.
  std::function<std::string(std::string_view)> T;
  // The user-interface language; default the app's.
  std::function<std::string()> Lang;
  // Called after every change of the playback record, never under the
  // engine's lock.
  std::function<void()> OnChange;
  // The active host and its multiplexer.
  std::function<logic::SoundTarget()> Active;
  // The transcript session of (host, multiplexer, source, session id), or
  // none.
  std::function<std::shared_ptr<TurnSession>(const std::string&, const std::string&, const std::string&,
                                              const std::string&)>
      Turns;
  std::chrono::nanoseconds ErrorFor{0};  // how long a failure shows; 6 s
  std::chrono::nanoseconds Settle{0};    // quiet time ending a turn; 600 ms
  std::chrono::nanoseconds Wait{0};      // longest wait for a turn; 6 s
  base::Clock* Clock = nullptr;          // the real clock when null
  // Runs the playback, the service fetches and the turn captures (on a
  // scope of it); required.
  base::Runner* Runner = nullptr;
  // The service request; default speech::FetchOpenAI.
  FetchFunc Fetch;
};

// Markdown blocks as spoken chunks: code becomes codeOmitted, each block
// keeps the language detected in it (else lang, else "en"), and chunks are
// at most 1500 UTF-16 units for the service, 220 for the system voice.
std::vector<Chunk> Chunks(const std::vector<std::string>& blocks, std::string_view codeOmitted,
                          std::string_view lang, bool service);

// The voice with that exact ID; else the first Default voice of the
// language's base ("en" of "en-US"), else the first of that base.
std::optional<speech::Voice> PickVoice(const std::vector<speech::Voice>& voices, std::string_view id,
                                       std::string_view lang);

class Speech {
 public:
  explicit Speech(SpeechOptions o);
  ~Speech();
  Speech(const Speech&) = delete;
  Speech& operator=(const Speech&) = delete;

  // Stops everything, ends the preference subscription and waits for the
  // engine's tasks (each has been cancelled).
  void Close();

  settings::SpeechPrefsStore* Prefs() const { return o_.Prefs; }
  // The back end's voices, asked for once.
  std::vector<speech::Voice> Voices();
  bool Ready() const;
  Playback Current() const;

  void Stop();
  // Starts job now, dropping the queue and pending captures; the key of
  // the current job stops it instead.
  void SpeakNow(Job job);
  // Queues job unless its key is current or queued.
  void Enqueue(Job job);
  // A job whose blocks follow the Scope preference: all, or the last.
  Job TurnJob(std::string key, std::string label, const std::vector<std::string>& blocks) const;
  void SpeakTest();

  // The sound engine's agent-done listener: true when the finished turn
  // will be captured and spoken (the sound engine then plays no sound).
  bool OnAgentDone(const logic::SoundTarget& target, const logic::SoundNode& node);

 private:
  struct Running;

  settings::SpeechPrefs prefs() const;
  void release(std::unique_lock<std::mutex>& lock);
  void setLocked(Playback p);
  void stopLocked();
  void forgetErrorTimerLocked();
  void startNextLocked();
  void finish(const std::shared_ptr<Running>& run, base::Error err);
  base::Error runJob(const std::shared_ptr<Running>& run);
  void playing(const base::Context& ctx);
  void capture(base::Context ctx, logic::SoundTarget target, logic::SoundNode node);
  struct Captured {
    std::vector<std::string> Blocks;
    std::string Anchor;
  };
  std::optional<Captured> captureTurn(const base::Context& ctx, const logic::SoundTarget& target,
                                      const logic::SoundNode& node);

  SpeechOptions o_;
  base::Clock& clock_;
  mutable std::mutex mu_;
  Playback rec_;
  std::shared_ptr<Running> current_;
  std::vector<Job> queue_;
  base::Timer errTimer_;
  int errGen_ = 0;  // the error timer that counts
  std::vector<std::pair<int, base::CancelFunc>> captures_;
  int nextCapture_ = 0;
  bool dirty_ = false;
  bool closed_ = false;
  std::once_flag voicesOnce_;
  std::vector<speech::Voice> voices_;
  std::function<void()> unsubscribe_;
  base::Timers timers_;
  // Last: its end waits for the work before the state above goes.
  std::unique_ptr<base::Runner> tasks_;
};

// What a chat view shows of one chat: its reply play buttons and its
// selection menu's read-aloud item.
struct ChatScope {
  std::string Host, Mux, Source, SessionID, Label;
};

class ChatSpeech {
 public:
  ChatSpeech(Speech& engine, std::function<ChatScope()> scope) : e_(engine), scope_(std::move(scope)) {}

  void Play(const std::string& messageID, const std::vector<std::string>& blocks);
  bool Ready() const { return e_.Ready(); }
  void SpeakText(const std::string& text);
  bool Speaking() const;
  // Whether that reply is being spoken (or loaded), and whether loading.
  std::pair<bool, bool> State(const std::string& messageID) const;
  void StopText();

  // The key of a reply of this chat: the same as automatic speaking's.
  std::string key(const std::string& messageID) const;

 private:
  std::string selectionPrefix() const;
  Speech& e_;
  std::function<ChatScope()> scope_;
};

// The chat adapter, or none without an engine.
std::unique_ptr<ChatSpeech> NewChatSpeech(Speech* engine, std::function<ChatScope()> scope);

}  // namespace nadro::screens::extras
