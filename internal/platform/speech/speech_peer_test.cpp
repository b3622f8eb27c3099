// The AVFoundation back end over espeak-ng and a private sound server,
// recorded from the sink's monitor.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "base/os/exec.h"
#include "internal/platform/speech/speech.h"
#include "testing/soundserver/soundserver.h"
#include "testing/temp_dir.h"

namespace nadro::platform::speech {
namespace {

namespace ts = testkit::sound;
using namespace std::chrono_literals;

constexpr const char* kSentence = "The agent finished its turn and is waiting for your answer now.";

// espeak-ng's own reading of the sentence (voice, words per minute), as the
// sink would hear it.
ts::Samples ProgramSpeech(const std::string& voice, int wpm) {
  testkit::TempDir dir;
  const std::string raw = dir.Path("speech.raw").string();
  base::os::Cmd espeak("espeak-ng", {"-v", voice, "-s", std::to_string(wpm), "--stdout", kSentence});
  auto wav = espeak.Output();
  EXPECT_TRUE(wav.ok()) << wav.err.Message();
  dir.WriteFile("speech.wav", wav.output);
  // Without dither: silence stays exact zeros, as the sound server plays it.
  base::os::Cmd sox("sox", {"-D", dir.Path("speech.wav").string(), "-t", "raw", "-r", "44100", "-c", "1", "-b", "16",
                            "-e", "signed", raw});
  EXPECT_FALSE(sox.Run());
  std::ifstream in(raw, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ts::Samples s;
  s.data.resize(bytes.size() / 2);
  std::memcpy(s.data.data(), bytes.data(), s.data.size() * 2);
  return s;
}

class Speech : public ::testing::Test {
 protected:
  ts::Server& server = ts::Shared();
  std::unique_ptr<Backend> backend = NewBackend();
  void SetUp() override { ASSERT_TRUE(backend) << "no speech back end"; }
};

TEST_F(Speech, VoicesAreEspeaksWithTheirLanguagesAndTheLocalesDefault) {
  ::unsetenv("LANGUAGE");
  ::unsetenv("LC_ALL");
  ::unsetenv("LC_MESSAGES");
  struct Case {
    const char* lang;
    const char* defaultID;
  };
  for (Case c : {Case{"en_US.UTF-8", "gmw/en-US"}, Case{"de_DE.UTF-8", "gmw/de"}, Case{"fr_FR", "roa/fr"}}) {
    ::setenv("LANG", c.lang, 1);
    auto voices = backend->Voices();
    ASSERT_GT(voices.size(), 50u);
    EXPECT_NE(std::find(voices.begin(), voices.end(), Voice{"gmw/en-US", "English (America)", "en-US",
                                                            std::string(c.defaultID) == "gmw/en-US"}),
              voices.end());
    std::vector<std::string> defaults;
    for (const auto& v : voices) {
      if (v.Default) defaults.push_back(v.ID);
      EXPECT_EQ(v.Name.find('_'), std::string::npos) << v.Name;
      // MBROLA voices only with their database, which is not installed here.
      if (!std::filesystem::exists("/usr/share/mbrola")) {
        EXPECT_NE(v.ID.rfind("mb/", 0), 0u) << v.ID;
      }
    }
    EXPECT_EQ(defaults, std::vector<std::string>{c.defaultID}) << c.lang;
  }
  ::unsetenv("LANG");
}

// Speak and PlayAudio return once what they play has been played: the
// recording up to then holds it. Recordings are measured without their gaps
// (Samples::WithoutGaps): on a loaded machine the server may run short of
// data and play silence until it comes, which says nothing of what was
// played.
TEST_F(Speech, ASentenceIsSpokenWholeOrCutShortWhenCancelled) {
  const double full = ProgramSpeech("gmw/en-US", 175).WithoutGaps().LoudSeconds();
  ASSERT_GT(full, 2.0);
  {
    ts::Recording rec(server);
    EXPECT_FALSE(backend->Speak(base::Context::Background(), {kSentence, "", "gmw/en-US", 1}));
    ts::Samples got = rec.Through(std::chrono::steady_clock::now()).WithoutGaps();
    // The same engine at the same speed (the normal rate is 175 words a minute).
    EXPECT_NEAR(got.LoudSeconds(), full, 0.1);
  }
  {
    ts::Recording rec(server);
    auto [ctx, cancel] = base::WithCancel(base::Context::Background());
    auto spoken = std::async(std::launch::async, [&, c = ctx] { return backend->Speak(c, {kSentence, "en-US", "", 1}); });
    // Cancelled once it is heard: what follows is cut.
    ASSERT_TRUE(rec.WaitForSound(0.1, 0));
    cancel();
    ASSERT_EQ(spoken.wait_for(60s), std::future_status::ready);
    EXPECT_FALSE(spoken.get());
    EXPECT_LT(rec.Through(std::chrono::steady_clock::now()).WithoutGaps().LoudSeconds(), full / 2);
  }
  // The fastest speed is the engine's 450 words a minute.
  const double fastest = ProgramSpeech("gmw/en-US", 450).WithoutGaps().LoudSeconds();
  ASSERT_LT(fastest, full / 2);
  ts::Recording rec(server);
  EXPECT_FALSE(backend->Speak(base::Context::Background(), {kSentence, "en-US", "", 2}));
  EXPECT_NEAR(rec.Through(std::chrono::steady_clock::now()).WithoutGaps().LoudSeconds(), fastest, 0.1);
}

TEST_F(Speech, AudioPlaysFasterOrSlowerAtItsPitch) {
  const std::string tone = ts::ToneMP3(1000, 2.0);
  struct Case {
    double rate, seconds;
  };
  for (Case c : {Case{2, 1.0}, Case{0.25, 4.0}, Case{1, 2.0}}) {
    ts::Recording rec(server);
    EXPECT_FALSE(backend->PlayAudio(base::Context::Background(), tone, c.rate));
    ts::Samples got = rec.Through(std::chrono::steady_clock::now()).WithoutGaps();
    // Twice or a quarter as fast; a loaded machine's playback may lose a few
    // hundredths of a second of what came late. A lost pitch would be an
    // octave off.
    EXPECT_NEAR(got.LoudSeconds(), c.seconds, 0.1) << c.rate;
    const size_t a = got.FirstLoud(), b = got.EndLoud();
    EXPECT_NEAR(got.MainFrequency(a + (b - a) / 10, b - (b - a) / 10), 1000, 40) << c.rate;
  }
  for (const std::string& bad : {std::string(), std::string(5000, 'z')}) {
    base::Error e = backend->PlayAudio(base::Context::Background(), bad, 1);
    EXPECT_EQ(e.Message(), "audio playback failed") << bad.size();
  }
  auto [done, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  EXPECT_FALSE(backend->PlayAudio(done, "", 1));  // a done context returns first
}

// Without espeak-ng's data the framework does not open and there is no back
// end. In a fresh process: the engine starts once per process.
TEST(SpeechWithoutEngine, HasNoBackEnd) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        testkit::TempDir empty("nadro-noespeak");
        ::setenv("ESPEAK_DATA_PATH", empty.path().c_str(), 1);
        const bool none = !Available() && !NewBackend();
        empty.Remove();  // std::exit runs no destructors of locals
        std::exit(none ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace nadro::platform::speech
