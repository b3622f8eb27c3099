#include "compat/audio/audio.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "testing/soundserver/soundserver.h"

namespace compat::audio {
namespace {

namespace ts = testkit::sound;

ts::Samples mono(const PCM& p) {
  ts::Samples s;
  for (size_t f = 0; f < p.frames(); ++f) s.data.push_back(p.samples[f * p.channels]);
  return s;
}

TEST(Decode, ToneKeepsLengthAndPitchAndRejectsOtherBytes) {
  const std::string tone = ts::ToneMP3(1000, 0.5);
  auto pcm = DecodeMP3(tone.data(), tone.size());
  ASSERT_TRUE(pcm);
  EXPECT_EQ(pcm->rate, 44100);
  EXPECT_EQ(pcm->channels, 1);
  // The encoder's delay and padding are gone: the length is the tone's.
  EXPECT_NEAR(pcm->seconds(), 0.5, 0.01);
  ts::Samples s = mono(*pcm);
  EXPECT_NEAR(s.MainFrequency(0, s.data.size()), 1000, 10);

  const std::string junk(4096, 'x');
  for (const std::string& bad : {std::string(), junk, std::string("ID3"), tone.substr(0, 40)})
    EXPECT_FALSE(DecodeMP3(bad.data(), bad.size())) << bad.size() << " bytes";
}

TEST(Speed, ChangesLengthNotPitch) {
  const std::string tone = ts::ToneMP3(1000, 1.0);
  auto pcm = DecodeMP3(tone.data(), tone.size());
  ASSERT_TRUE(pcm);
  for (float speed : {2.0f, 0.5f, 1.0f}) {
    PCM out = ChangeSpeed(*pcm, speed);
    EXPECT_NEAR(out.seconds(), 1.0 / speed, 0.03) << speed;
    ts::Samples s = mono(out);
    EXPECT_NEAR(s.MainFrequency(s.data.size() / 10, s.data.size() * 9 / 10), 1000, 15) << speed;
  }
}

// Whether cond comes to hold within a minute (a deadline only for a broken
// test; a loaded machine may be slow, never that slow).
bool Eventually(const std::function<bool()>& cond) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST(Stream, PlaysPiecesToTheEndThenStops) {
  ts::Server& server = ts::Shared();
  const std::string tone = ts::ToneMP3(500, 0.4);
  auto pcm = DecodeMP3(tone.data(), tone.size());
  ASSERT_TRUE(pcm);
  Stream st(pcm->rate, pcm->channels);
  {
    ts::Recording rec(server);
    st.Start();
    // In three chunks, as speech arrives.
    size_t third = pcm->samples.size() / 3;
    st.Append(pcm->samples.data(), third);
    st.Append(pcm->samples.data() + third, third);
    st.Append(pcm->samples.data() + 2 * third, pcm->samples.size() - 2 * third);
    EXPECT_TRUE(st.Playing());
    st.End();
    // Playing turns false once the server has played the end.
    ASSERT_TRUE(Eventually([&] { return !st.Playing(); }));
    // Gaps left out (Samples::WithoutGaps); a loaded machine's playback may
    // also lose a few hundredths of a second of what came late.
    ts::Samples got = rec.Through(std::chrono::steady_clock::now()).WithoutGaps();
    EXPECT_NEAR(got.LoudSeconds(), 0.4 - 0.02, 0.025);
    EXPECT_NEAR(got.MainFrequency(got.FirstLoud(), got.EndLoud()), 500, 10);
  }
  EXPECT_TRUE(Connected());

  // Stop cuts a long sound (10 s) short and ends it. The recording runs on
  // for 2 s after the stop: a sound that went on would be heard all that
  // time, a stopped one only until the stop took effect, which takes far
  // less than the 1.5 s allowed even on a loaded machine.
  ts::Recording rec(server);
  st.Start();
  std::vector<int16_t> longer;
  for (int k = 0; k < 25; ++k) longer.insert(longer.end(), pcm->samples.begin(), pcm->samples.end());
  st.Append(longer.data(), longer.size());
  st.End();
  ASSERT_TRUE(rec.WaitForSound(0.05, 0));
  const auto stopped = std::chrono::steady_clock::now();
  st.Stop();
  EXPECT_FALSE(st.Playing());
  EXPECT_LT(rec.Through(stopped, 2.0).WithoutGaps().LoudSeconds(), 1.5);
}

}  // namespace
}  // namespace compat::audio
