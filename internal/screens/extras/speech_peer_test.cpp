// The read-aloud engine over the real back end, heard in the test sound
// server's sink, with the loopback test daemon as the speech service: the
// next chunk is asked for while the first one plays, and a stop while a
// fetch is held ends at once, leaving the late answer unplayed.
#include <gtest/gtest.h>

#include "base/runner.h"
#include "base/thread_pool.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "internal/logic/memory_storage.h"
#include "internal/platform/speech/speech.h"
#include "internal/screens/extras/speech.h"
#include "internal/screens/extras/speech_test.h"
#include "testing/daemon/daemon.h"
#include "testing/eventually.h"
#include "testing/soundserver/soundserver.h"

namespace nadro::screens::extras {
namespace {

namespace ts = testkit::sound;
using testkit::daemon::Reply;
using Clock = std::chrono::steady_clock;

// The real back end, noting when each played sound starts and ends.
class NotingBackend final : public speech::Backend {
 public:
  explicit NotingBackend(std::unique_ptr<speech::Backend> b) : b_(std::move(b)) {}
  base::Error PlayAudio(const base::Context& ctx, std::string_view audio, double rate) override {
    size_t i;
    {
      std::lock_guard lock(mu_);
      i = spans_.size();
      spans_.push_back({Clock::now(), {}});
    }
    base::Error err = b_->PlayAudio(ctx, audio, rate);
    std::lock_guard lock(mu_);
    spans_[i].second = Clock::now();
    return err;
  }
  base::Error Speak(const base::Context& ctx, const speech::Utterance& u) override { return b_->Speak(ctx, u); }
  std::vector<speech::Voice> Voices() override { return b_->Voices(); }
  // (start, end) of each sound played; end is the epoch while it plays.
  std::vector<std::pair<Clock::time_point, Clock::time_point>> Spans() {
    std::lock_guard lock(mu_);
    return spans_;
  }

 private:
  std::unique_ptr<speech::Backend> b_;
  std::mutex mu_;
  std::vector<std::pair<Clock::time_point, Clock::time_point>> spans_;
};

TEST(SpeechOnSink, TheServiceIsAskedAheadAndAStopDuringAFetchEndsAtOnce) {
  ts::Server& sound = ts::Shared();
  (void)sound;
  std::unique_ptr<speech::Backend> real = speech::NewBackend();
  if (!real) GTEST_SKIP() << "no speech back end";
  auto backend = std::make_shared<NotingBackend>(std::move(real));

  // Chunk 0 is a two-second 440 Hz tone; the answer for chunk 1 (660 Hz)
  // is held until the test lets it go.
  testkit::daemon::Daemon service;
  Reply first = Reply::Text(200, ts::ToneMP3(440, 2.0), "audio/mpeg");
  Reply second = Reply::Text(200, ts::ToneMP3(660, 2.0), "audio/mpeg");
  second.hold = true;
  service.ScriptSequence("/v1/audio/speech", {first, second});

  logic::MemoryStorage kv;
  settings::SpeechPrefsStore prefs(kv, std::make_shared<testing::NoKeychain>());
  prefs.Set([&](settings::SpeechPrefs& p) {
    p.Engine = "openai";
    p.OpenAIBaseURL = "http://" + service.addr() + "/v1";
    p.OpenAIKey = "sk-test";
  });
  base::Runner runner(base::BackgroundPool(), nullptr);
  SpeechOptions o;
  o.Prefs = &prefs;
  o.Runner = &runner;
  o.Backend = backend;
  o.T = [](std::string_view k) { return std::string(k); };
  o.Lang = [] { return std::string("en"); };
  Speech engine(std::move(o));

  ts::Recording rec(sound);
  rec.WaitForSeconds(0.05);
  engine.SpeakNow({"reply-1", "Reply", {"The first block.", "The second block."}});
  // The second request arrives while the first chunk's sound plays.
  Clock::time_point asked{};
  ASSERT_TRUE(testkit::Eventually([&] {
    if (service.Requests("/v1/audio/speech").size() < 2) return false;
    asked = Clock::now();
    return true;
  }));
  ASSERT_TRUE(testkit::Eventually([&] { return !backend->Spans().empty(); }));
  const auto playing = backend->Spans()[0];
  EXPECT_TRUE(playing.second == Clock::time_point{} || asked < playing.second)
      << "chunk 1 was asked for only after chunk 0 had played";
  auto reqs = service.Requests("/v1/audio/speech");
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_NE(reqs[0].body.find("The first block."), std::string::npos) << reqs[0].body;
  EXPECT_NE(reqs[1].body.find("The second block."), std::string::npos) << reqs[1].body;
  EXPECT_EQ(reqs[0].Header("Authorization"), "Bearer sk-test");

  // Chunk 0 ends; the engine waits for chunk 1, which the service holds.
  ASSERT_TRUE(testkit::Eventually([&] {
    auto s = backend->Spans();
    return s.size() == 1 && s[0].second != Clock::time_point{};
  }));
  EXPECT_EQ(engine.Current().Key, "reply-1");
  // A stop ends the reading while the fetch is still held.
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    engine.Stop();
    stopped = true;
  });
  const bool stopReturned = testkit::Eventually([&] { return stopped.load(); });
  service.Release();  // lets a stop that waits on the fetch go, too
  stopper.join();
  EXPECT_TRUE(stopReturned) << "the stop waited for the held fetch";
  EXPECT_EQ(engine.Current().Status, kIdle);

  // The late answer is never played: only the first tone is heard.
  ASSERT_TRUE(rec.WaitForQuiet(1.0));
  ts::Samples heard = rec.Stop().WithoutGaps();
  EXPECT_EQ(backend->Spans().size(), 1u);
  ASSERT_GT(heard.LoudSeconds(), 1.0);
  EXPECT_NEAR(heard.MainFrequency(heard.FirstLoud(), heard.EndLoud()), 440, 20);
  engine.Close();
}

}  // namespace
}  // namespace nadro::screens::extras
