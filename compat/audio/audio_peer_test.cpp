#include "compat/audio/audio.h"

#include <gtest/gtest.h>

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
    ASSERT_TRUE(rec.WaitForQuiet(0.2));
    ts::Samples got = rec.Stop();
    EXPECT_NEAR(got.LoudSeconds(), 0.4, 0.02);
    EXPECT_NEAR(got.MainFrequency(got.FirstLoud(), got.EndLoud()), 500, 10);
  }
  for (int i = 0; i < 200 && st.Playing(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(st.Playing());
  EXPECT_TRUE(Connected());

  // Stop cuts a long sound short and ends it.
  ts::Recording rec(server);
  st.Start();
  std::vector<int16_t> longer;
  for (int k = 0; k < 5; ++k) longer.insert(longer.end(), pcm->samples.begin(), pcm->samples.end());
  st.Append(longer.data(), longer.size());
  st.End();
  rec.WaitForSeconds(rec.Snapshot().Seconds() + 0.3);
  st.Stop();
  EXPECT_FALSE(st.Playing());
  ASSERT_TRUE(rec.WaitForQuiet(0.2));
  EXPECT_LT(rec.Stop().LoudSeconds(), 1.0);
}

}  // namespace
}  // namespace compat::audio
