// Playback through the real chain (NSSound layer, libpulse, a private
// sound server) recorded from the sink's monitor.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "compat/audio/audio.h"
#include "compat/objc/runtime.h"
#include "internal/platform/sound/sound.h"
#include "testing/soundserver/soundserver.h"
#include "testing/temp_dir.h"

namespace nadro::platform::sound {
namespace {

namespace ts = testkit::sound;
namespace gw = hook::gatewayapi;
using namespace std::chrono_literals;

ts::Samples Decoded(const char* kind, const char* variant) {
  auto b = Data(kind, variant);
  auto pcm = compat::audio::DecodeMP3(b->data(), b->size());
  ts::Samples s;
  s.data = pcm->samples;  // mono at 44.1 kHz, like the sink
  EXPECT_EQ(pcm->channels, 1);
  EXPECT_EQ(pcm->rate, ts::kRate);
  return s;
}

double Energy(const std::vector<int16_t>& v) {
  double e = 0;
  for (int16_t x : v) e += double(x) * x;
  return e;
}

// The least energy of rec - ref (relative to ref's) over placements of ref
// within `search` samples of `at` in rec.
double Residual(const ts::Samples& rec, long at, const ts::Samples& ref, long search) {
  const double eref = Energy(ref.data);
  double best = 1e9;
  for (long o = std::max(0L, at - search); o <= at + search; ++o) {
    double e = 0;
    for (size_t k = 0; k < ref.data.size(); ++k) {
      size_t i = static_cast<size_t>(o) + k;
      double d = (i < rec.data.size() ? rec.data[i] : 0) - double(ref.data[k]);
      e += d * d;
    }
    best = std::min(best, e / eref);
  }
  return best;
}

class Playback : public ::testing::Test {
 protected:
  ts::Server& server = ts::Shared();
  std::unique_ptr<Player> player = NewPlayer();
};

TEST_F(Playback, OneSoundIsRecordedWhole) {
  ASSERT_TRUE(Available());
  const ts::Samples chime = Decoded("done", "chime");
  ts::Recording rec(server);
  player->Play("done", "chime");
  ASSERT_TRUE(rec.WaitForQuiet(0.3));
  ts::Samples got = rec.Stop();
  EXPECT_NEAR(got.LoudSeconds(), chime.LoudSeconds(), 0.005);
  EXPECT_LT(Residual(got, long(got.FirstLoud()) - long(chime.FirstLoud()), chime, 200), 0.02);
}

TEST_F(Playback, PlayingAgainRestartsInsteadOfLayering) {
  const ts::Samples chime = Decoded("done", "chime");
  ts::Recording rec(server);
  player->Play("done", "chime");
  std::this_thread::sleep_for(100ms);
  player->Play("done", "chime");
  ASSERT_TRUE(rec.WaitForQuiet(0.3));
  ts::Samples got = rec.Stop();
  // 100 ms of the first, then the whole second one.
  EXPECT_NEAR(got.LoudSeconds(), 0.1 + chime.LoudSeconds(), 0.03);
  EXPECT_LE(got.Peak(), chime.Peak() * 1.02);
  const long second = long(got.EndLoud()) - long(chime.EndLoud());
  // Layered copies would leave the first one's rest in the second's place.
  EXPECT_LT(Residual(got, second, chime, 400), 0.05);
  EXPECT_NEAR(double(second - long(got.FirstLoud()) + long(chime.FirstLoud())) / ts::kRate, 0.1, 0.03);
}

TEST_F(Playback, DifferentSoundsMix) {
  const ts::Samples chime = Decoded("done", "chime"), rise = Decoded("request", "rise");
  ts::Recording rec(server);
  player->Play("done", "chime");
  player->Play("request", "rise");
  ASSERT_TRUE(rec.WaitForQuiet(0.3));
  ts::Samples got = rec.Stop();
  EXPECT_NEAR(got.LoudSeconds(), std::max(chime.LoudSeconds(), rise.LoudSeconds()), 0.03);
  // Both are heard: the energy is theirs together (different pitches hardly
  // interfere), well above either alone.
  EXPECT_NEAR(Energy(got.data) / (Energy(chime.data) + Energy(rise.data)), 1.0, 0.15);
}

int initCalls = 0;
IMP realInit = nullptr;
id countingInit(id self, SEL sel, id data) {
  ++initCalls;
  return reinterpret_cast<id (*)(id, SEL, id)>(realInit)(self, sel, data);
}

TEST_F(Playback, UnknownAndUndecodableSoundsStaySilentAndAreDecodedOnce) {
  ASSERT_TRUE(Available());
  Class cls = objc_getClass("NSSound");
  realInit = class_replaceMethod(cls, sel_registerName("initWithData:"), reinterpret_cast<IMP>(countingInit),
                                 "@24@0:8@16");
  nsSoundPlayer native;
  ts::Recording rec(server);
  player->Play("done", "nope");
  player->Play("knock", "request");
  const std::string junk(3000, '\x33');
  native.play("junk", junk);
  native.play("junk", junk);
  native.play("empty", "");
  EXPECT_EQ(initCalls, 1);
  rec.WaitForSeconds(rec.Snapshot().Seconds() + 0.3);
  EXPECT_EQ(rec.Stop().Peak(), 0);
  class_replaceMethod(cls, sel_registerName("initWithData:"), realInit, "@24@0:8@16");
}

// With the server's socket gone, Play returns, nothing sounds and no server
// is started in its place. Runs in a fresh process (a process keeps its first
// connection).
TEST(PlaybackWithoutServer, IsSilentAndStartsNoServer) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        testkit::TempDir dir("nadro-nosound");
        const std::string run = dir.MakeDir("run").string();
        ::setenv("HOME", dir.MakeDir("home").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
        ::setenv("PULSE_SERVER", ("unix:" + run + "/gone").c_str(), 1);
        auto p = NewPlayer();
        p->Play("done", "chime");
        p->Play("request", "knock");
        std::this_thread::sleep_for(500ms);  // time for a server to appear, were one started
        bool ok = !std::filesystem::exists(run + "/pulse") && ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD &&
                  !compat::audio::Connected();
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// ---- the sound engine over the real player ----

class MapKV final : public logic::KV {
 public:
  void Delete(std::string_view k) override { m.erase(std::string(k)); }
  std::pair<std::string, bool> Get(std::string_view k) const override {
    auto it = m.find(std::string(k));
    return it == m.end() ? std::pair<std::string, bool>{"", false} : std::pair{it->second, true};
  }
  void Set(std::string_view k, std::string_view v) override { m[std::string(k)] = std::string(v); }
  std::map<std::string, std::string> m;
};

gw::WorkspaceTree Tree(const std::string& status) {
  gw::WorkspaceChild c;
  c.ID = "w";
  c.SessionID = "s1";
  c.Agent = "claude";
  c.AgentStatus = status;
  gw::WorkspaceGroup g;
  g.ID = "g";
  g.Children = std::vector{c};
  gw::WorkspaceTree t;
  t.Kind = "tmux";
  t.Groups = std::vector{g};
  return t;
}

TEST_F(Playback, EngineTurnsTreesIntoSounds) {
  MapKV kv;
  auto engine = logic::NewSoundEngine(kv, player.get(), {});
  const ts::Samples chime = Decoded("done", "chime");
  struct Step {
    const char* what;
    std::function<void()> act;
    bool sounds;
  };
  const std::vector<Step> steps = {
      {"first tree, already done", [&] { engine->OnTree("h", "m", Tree("done")); }, false},
      {"working", [&] { engine->OnTree("h", "m", Tree("working")); }, false},
      {"done", [&] { engine->OnTree("h", "m", Tree("done")); }, true},
      {"working again", [&] { engine->OnTree("h", "m", Tree("working")); }, false},
      {"done right after a reset",
       [&] {
         engine->OnSocketReset("h", "m");
         engine->OnTree("h", "m", Tree("done"));
       },
       false},
  };
  for (const Step& s : steps) {
    ts::Recording rec(server);
    s.act();
    if (s.sounds) {
      ASSERT_TRUE(rec.WaitForQuiet(0.3)) << s.what;
      EXPECT_NEAR(rec.Stop().LoudSeconds(), chime.LoudSeconds(), 0.005) << s.what;
    } else {
      rec.WaitForSeconds(rec.Snapshot().Seconds() + 0.3);
      EXPECT_EQ(rec.Stop().Peak(), 0) << s.what;
    }
  }
}

}  // namespace
}  // namespace nadro::platform::sound
