#include "compat/appkit/sound.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "compat/foundation/foundation.h"
#include "testing/soundserver/soundserver.h"

namespace compat::appkit {
namespace {

namespace ts = testkit::sound;

template <typename R, typename... A>
R Send(const void* obj, const char* sel, A... args) {
  return reinterpret_cast<R (*)(const void*, SEL, A...)>(objc_msgSend)(obj, sel_registerName(sel), args...);
}

id Sound(const std::string& bytes) {
  InstallSound();
  // The data is autoreleased: a pool lets it go once the sound holds it.
  void* pool = objc_autoreleasePoolPush();
  id cls = reinterpret_cast<id>(objc_getClass("NSSound"));
  id data = Send<id, const void*, unsigned long>(reinterpret_cast<id>(objc_getClass("NSData")),
                                                 "dataWithBytes:length:", bytes.data(), bytes.size());
  id sound = Send<id, id>(Send<id>(cls, "alloc"), "initWithData:", data);
  objc_autoreleasePoolPop(pool);
  return sound;
}

TEST(NSSound, DecodesOnceAndPlaysFromTheSetTime) {
  ts::Server& server = ts::Shared();
  EXPECT_EQ(Sound(std::string(2000, '\x55')), nullptr);
  EXPECT_EQ(Sound(""), nullptr);

  id s = Sound(ts::ToneMP3(700, 0.6));
  ASSERT_NE(s, nullptr);
  EXPECT_NEAR(Send<double>(s, "duration"), 0.6, 0.01);
  EXPECT_FALSE(Send<bool>(s, "isPlaying"));

  struct Case {
    double from;
    double heard;
  };
  for (Case c : {Case{0, 0.6}, Case{0.4, 0.2}}) {
    ts::Recording rec(server);
    Send<void, double>(s, "setCurrentTime:", c.from);
    EXPECT_TRUE(Send<bool>(s, "play"));
    EXPECT_TRUE(Send<bool>(s, "isPlaying"));
    // isPlaying turns false once the sound has played out; the deadline
    // only ends a broken test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (Send<bool>(s, "isPlaying") && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(Send<bool>(s, "isPlaying"));
    // What was played, without the gaps a loaded machine's playback may
    // have; it may also lose a few hundredths of a second of what came late.
    ts::Samples got = rec.Through(std::chrono::steady_clock::now()).WithoutGaps();
    EXPECT_NEAR(got.LoudSeconds(), c.heard - 0.02, 0.025) << c.from;
    EXPECT_NEAR(got.MainFrequency(got.FirstLoud(), got.EndLoud()), 700, 10);
  }
  // stop ends it at once and answers whether it was playing.
  Send<void, double>(s, "setCurrentTime:", 0.0);
  Send<bool>(s, "play");
  EXPECT_TRUE(Send<bool>(s, "stop"));
  EXPECT_FALSE(Send<bool>(s, "isPlaying"));
  EXPECT_FALSE(Send<bool>(s, "stop"));
  objc_release(s);
}

}  // namespace
}  // namespace compat::appkit
