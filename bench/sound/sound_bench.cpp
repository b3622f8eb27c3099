// Sound and speech start-up on a private sound server, measured from the
// sink's monitor recording:
//  - FirstSound/Play: Player::Play of done-chime to its first loud sample,
//    beside FirstSound/paplay of the same decoded audio (as WAV) into the
//    same sink in the same run (goal: within 10 ms of paplay);
//  - PlayCall: the time Play itself takes once the sound is decoded (goal:
//    under 0.2 ms);
//  - FirstSpeech/Speak: Speak of a sentence to its first loud sample,
//    beside FirstSpeech/espeak-ng, the program saying the same sentence
//    (goal: within 1.2 times the program's);
//  - FirstReply/SpeakNow: the read-aloud engine's SpeakNow of a
//    two-sentence reply to its first loud sample, beside
//    FirstReply/espeak-ng saying the same text (goal: within 1.2 times the
//    program's);
//  - SpeakNowToBackend: SpeakNow to the back end's Speak call, the time the
//    engine adds (goal: under 10 ms).
// Manual times are the measured latencies.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

#include "base/os/exec.h"
#include "compat/audio/audio.h"
#include "internal/platform/sound/sound.h"
#include "internal/logic/memory_storage.h"
#include "internal/platform/speech/speech.h"
#include "internal/screens/extras/speech.h"
#include "internal/screens/settings/speech_prefs.h"
#include "testing/soundserver/soundserver.h"
#include "testing/temp_dir.h"

namespace {

namespace ts = testkit::sound;
namespace snd = nadro::platform::sound;
namespace sp = nadro::platform::speech;
using namespace std::chrono_literals;

constexpr const char* kSentence = "The agent finished its turn.";
constexpr const char* kReply = "The agent finished its turn. It changed two files and the tests pass.";

ts::Server& server() { return ts::Shared(); }

// Seconds from start() to the first loud sample it caused, less the
// sound's own lead-in (lead seconds of near silence at its start).
double firstSound(const std::function<void()>& start, double lead, double quiet = 0.3) {
  ts::Recording rec(server());
  rec.WaitForSeconds(0.05);
  const size_t at = rec.Snapshot().data.size();
  start();
  rec.WaitForQuiet(quiet);
  ts::Samples got = rec.Stop();
  size_t first = got.FirstLoud();
  if (first < at) return 0;
  return static_cast<double>(first - at) / ts::kRate - lead;
}

const compat::audio::PCM& chime() {
  static const compat::audio::PCM pcm = [] {
    auto b = snd::Data("done", "chime");
    return *compat::audio::DecodeMP3(b->data(), b->size());
  }();
  return pcm;
}

double chimeLead() {
  ts::Samples s;
  s.data = chime().samples;
  return static_cast<double>(s.FirstLoud()) / ts::kRate;
}

void FirstSoundPlay(benchmark::State& state) {
  auto player = snd::NewPlayer();
  player->Play("done", "chime");  // decode and connect once
  std::this_thread::sleep_for(1s);
  const double lead = chimeLead();
  for (auto _ : state) state.SetIterationTime(firstSound([&] { player->Play("done", "chime"); }, lead));
}
BENCHMARK(FirstSoundPlay)->Name("FirstSound/Play")->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

void FirstSoundPaplay(benchmark::State& state) {
  testkit::TempDir dir("nadro-bench");
  const auto& pcm = chime();
  // A plain 16-bit WAV of the decoded chime.
  std::string wav = "RIFF";
  auto u32 = [&](uint32_t v) { wav.append(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { wav.append(reinterpret_cast<const char*>(&v), 2); };
  const uint32_t bytes = static_cast<uint32_t>(pcm.samples.size() * 2);
  u32(36 + bytes);
  wav += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(static_cast<uint16_t>(pcm.channels));
  u32(static_cast<uint32_t>(pcm.rate));
  u32(static_cast<uint32_t>(pcm.rate * pcm.channels * 2));
  u16(static_cast<uint16_t>(pcm.channels * 2));
  u16(16);
  wav += "data";
  u32(bytes);
  wav.append(reinterpret_cast<const char*>(pcm.samples.data()), bytes);
  const std::string file = dir.WriteFile("chime.wav", wav).string();
  const double lead = chimeLead();
  std::unique_ptr<base::os::Cmd> running;
  for (auto _ : state) {
    state.SetIterationTime(firstSound(
        [&] {
          running = std::make_unique<base::os::Cmd>("paplay", std::vector<std::string>{file});
          (void)running->Start();
        },
        lead));
    running->Wait();
  }
}
BENCHMARK(FirstSoundPaplay)->Name("FirstSound/paplay")->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

void PlayCall(benchmark::State& state) {
  server();
  auto player = snd::NewPlayer();
  player->Play("done", "chime");
  for (auto _ : state) player->Play("done", "chime");
}
BENCHMARK(PlayCall)->Unit(benchmark::kMicrosecond);

void FirstSpeechSpeak(benchmark::State& state) {
  server();
  auto backend = sp::NewBackend();
  if (!backend) {
    state.SkipWithError("no speech back end");
    return;
  }
  backend->Speak(base::Context::Background(), {"Ready.", "", "gmw/en-US", 1});  // engine and voice loaded
  for (auto _ : state) {
    std::thread t;
    state.SetIterationTime(firstSound(
        [&] {
          t = std::thread([&] { backend->Speak(base::Context::Background(), {kSentence, "", "gmw/en-US", 1}); });
        },
        0, 0.5));
    t.join();
  }
}
BENCHMARK(FirstSpeechSpeak)->Name("FirstSpeech/Speak")->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void FirstSpeechProgram(benchmark::State& state) {
  server();
  std::unique_ptr<base::os::Cmd> running;
  for (auto _ : state) {
    state.SetIterationTime(firstSound(
        [&] {
          running = std::make_unique<base::os::Cmd>("espeak-ng", std::vector<std::string>{"-v", "gmw/en-US", kSentence});
          (void)running->Start();
        },
        0, 0.5));
    running->Wait();
  }
}
BENCHMARK(FirstSpeechProgram)
    ->Name("FirstSpeech/espeak-ng")
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

// The system back end, noting when the engine first asks it to speak.
class TimedBackend final : public sp::Backend {
 public:
  explicit TimedBackend(std::unique_ptr<sp::Backend> b) : b_(std::move(b)) {}
  base::Error PlayAudio(const base::Context& ctx, std::string_view audio, double rate) override {
    return b_->PlayAudio(ctx, audio, rate);
  }
  base::Error Speak(const base::Context& ctx, const sp::Utterance& u) override {
    int64_t none = 0;
    called.compare_exchange_strong(none, std::chrono::steady_clock::now().time_since_epoch().count());
    return b_->Speak(ctx, u);
  }
  std::vector<sp::Voice> Voices() override { return b_->Voices(); }
  std::atomic<int64_t> called{0};

 private:
  std::unique_ptr<sp::Backend> b_;
};

class NoKeychain final : public nadro::screens::settings::Keychain {
 public:
  base::Result<std::string> Get(const std::string&) override { return base::Error::New("none"); }
  base::Error Set(const std::string&, const std::string&) override { return {}; }
  base::Error Delete(const std::string&) override { return {}; }
};

// The read-aloud engine over the system voice, set to the voice the
// program is given.
struct Reader {
  Reader() {
    server();
    auto b = sp::NewBackend();
    if (!b) return;
    backend = std::make_shared<TimedBackend>(std::move(b));
    prefs.Set([](nadro::screens::settings::SpeechPrefs& p) { p.SystemVoice = "gmw/en-US"; });
    nadro::screens::extras::SpeechOptions o;
    o.Prefs = &prefs;
    o.Backend = backend;
    o.T = [](std::string_view k) { return std::string(k); };
    o.Lang = [] { return std::string("en"); };
    engine = std::make_unique<nadro::screens::extras::Speech>(std::move(o));
  }
  ~Reader() {
    if (engine) engine->Close();
  }
  // Speaks text under a new key and returns at once.
  void speak(const std::string& text) {
    backend->called = 0;
    engine->SpeakNow({"reply-" + std::to_string(++n), "Reply", {text}});
  }
  void waitIdle() {
    while (engine->Current().Status != nadro::screens::extras::kIdle) std::this_thread::sleep_for(5ms);
  }

  nadro::logic::MemoryStorage kv;
  nadro::screens::settings::SpeechPrefsStore prefs{kv, std::make_shared<NoKeychain>()};
  std::shared_ptr<TimedBackend> backend;
  std::unique_ptr<nadro::screens::extras::Speech> engine;
  int n = 0;
};

void FirstReplySpeakNow(benchmark::State& state) {
  Reader r;
  if (!r.engine) {
    state.SkipWithError("no speech back end");
    return;
  }
  r.speak("Ready.");  // engine and voice loaded
  r.waitIdle();
  for (auto _ : state) {
    state.SetIterationTime(firstSound([&] { r.speak(kReply); }, 0, 0.5));
    r.waitIdle();
  }
}
BENCHMARK(FirstReplySpeakNow)->Name("FirstReply/SpeakNow")->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void FirstReplyProgram(benchmark::State& state) {
  server();
  std::unique_ptr<base::os::Cmd> running;
  for (auto _ : state) {
    state.SetIterationTime(firstSound(
        [&] {
          running = std::make_unique<base::os::Cmd>("espeak-ng", std::vector<std::string>{"-v", "gmw/en-US", kReply});
          (void)running->Start();
        },
        0, 0.5));
    running->Wait();
  }
}
BENCHMARK(FirstReplyProgram)->Name("FirstReply/espeak-ng")->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void SpeakNowToBackend(benchmark::State& state) {
  Reader r;
  if (!r.engine) {
    state.SkipWithError("no speech back end");
    return;
  }
  r.speak("Ready.");
  r.waitIdle();
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    r.speak(kReply);
    while (r.backend->called == 0) std::this_thread::yield();
    const auto t1 = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(r.backend->called.load()));
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    r.engine->Stop();
    r.waitIdle();
  }
}
BENCHMARK(SpeakNowToBackend)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
