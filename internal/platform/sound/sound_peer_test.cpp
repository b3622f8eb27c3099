// Playback through the real chain (NSSound layer, libpulse, a private
// sound server) recorded from the sink's monitor.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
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

// The sound as decoded, gaps left out like those of a recording.
ts::Samples Decoded(const char* kind, const char* variant) {
  auto b = Data(kind, variant);
  auto pcm = compat::audio::DecodeMP3(b->data(), b->size());
  ts::Samples s;
  s.data = pcm->samples;  // mono at 44.1 kHz, like the sink
  EXPECT_EQ(pcm->channels, 1);
  EXPECT_EQ(pcm->rate, ts::kRate);
  return s.WithoutGaps();
}

double Energy(const std::vector<int16_t>& v) {
  double e = 0;
  for (int16_t x : v) e += double(x) * x;
  return e;
}

// Recordings below are compared without their gaps (Samples::WithoutGaps).
// On a loaded machine the server may run short of a sound's data, play
// silence until it comes and then drop a little of what came late: none of
// that says anything about what was played. So a sound is known in a
// recording piece by piece, and lengths allow for a little loss.

// The share of ref's audible 10 ms pieces that rec holds in order from about
// `at` on: each is looked for within `search` samples of where the one
// before it ended, and found where rec differs from it by under a twentieth
// of its energy. Layered or different audio matches no piece.
double Found(const ts::Samples& rec, long at, const ts::Samples& ref, long search) {
  constexpr size_t kPiece = ts::kRate / 100;
  size_t audible = 0, found = 0;
  long next = at;
  for (size_t from = 0; from + kPiece <= ref.data.size(); from += kPiece) {
    const std::vector<int16_t> piece(ref.data.begin() + long(from), ref.data.begin() + long(from + kPiece));
    const double e = Energy(piece);
    if (e < double(kPiece) * 300 * 300 / 4) {  // quiet: nothing to know it by
      next += long(kPiece);
      continue;
    }
    audible++;
    double best = 1e300;
    long bestAt = next;
    for (long o = std::max(0L, next - search); o <= next + search; ++o) {
      double d2 = 0;
      for (size_t k = 0; k < kPiece && d2 < best * e; ++k) {
        size_t i = size_t(o) + k;
        double d = (i < rec.data.size() ? rec.data[i] : 0) - double(piece[k]);
        d2 += d * d;
      }
      if (d2 / e < best) best = d2 / e, bestAt = o;
    }
    if (best < 0.05) {
      found++;
      next = bestAt + long(kPiece);
    } else {
      next += long(kPiece);
    }
  }
  return audible ? double(found) / double(audible) : 0;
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
  ASSERT_TRUE(rec.WaitForSound(chime.LoudSeconds() - 0.045, 0.3));
  ts::Samples got = rec.Stop().WithoutGaps();
  EXPECT_NEAR(got.LoudSeconds(), chime.LoudSeconds() - 0.02, 0.025);
  EXPECT_GE(Found(got, long(got.FirstLoud()) - long(chime.FirstLoud()), chime, 1000), 0.9);
}

TEST_F(Playback, PlayingAgainRestartsInsteadOfLayering) {
  const ts::Samples chime = Decoded("done", "chime");
  ts::Recording rec(server);
  player->Play("done", "chime");
  // Played again once the first is heard.
  ASSERT_TRUE(rec.WaitForSound(0.1, 0));
  player->Play("done", "chime");
  ASSERT_TRUE(rec.WaitForSound(chime.LoudSeconds() - 0.045, 0.3));
  ts::Samples got = rec.Stop().WithoutGaps();
  // The start of the first, then the whole second one. Played one after
  // the other they would last twice as long; the restart takes effect a
  // little after the call, later on a loaded machine, hence the loose bound.
  EXPECT_GE(got.LoudSeconds(), chime.LoudSeconds() + 0.05);
  EXPECT_LT(got.LoudSeconds(), 2 * chime.LoudSeconds() - 0.2);
  EXPECT_LE(got.Peak(), chime.Peak() * 1.02);
  const long second = long(got.EndLoud()) - long(chime.EndLoud());
  // Layered copies would leave the first one's rest in the second's place.
  EXPECT_GE(Found(got, second, chime, 1500), 0.9);
}

TEST_F(Playback, DifferentSoundsMix) {
  const ts::Samples chime = Decoded("done", "chime"), rise = Decoded("request", "rise");
  ts::Recording rec(server);
  player->Play("done", "chime");
  player->Play("request", "rise");
  const double longer = std::max(chime.LoudSeconds(), rise.LoudSeconds());
  const double shorter = std::min(chime.LoudSeconds(), rise.LoudSeconds());
  ASSERT_TRUE(rec.WaitForSound(longer - 0.045, 0.3));
  ts::Samples got = rec.Stop();
  // At the same time: one after the other they would last as long as both
  // together, started at once as long as the longer. Half the shorter is
  // left for the second to start late on a loaded machine.
  EXPECT_GE(got.WithoutGaps().LoudSeconds(), longer - 0.045);
  EXPECT_LT(got.WithoutGaps().LoudSeconds(), longer + shorter / 2);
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
  initCalls = 0;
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
        dir.Remove();  // std::exit runs no destructors of locals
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
      ASSERT_TRUE(rec.WaitForSound(chime.LoudSeconds() - 0.045, 0.3)) << s.what;
      EXPECT_NEAR(rec.Stop().WithoutGaps().LoudSeconds(), chime.LoudSeconds() - 0.02, 0.025) << s.what;
    } else {
      rec.WaitForSeconds(rec.Snapshot().Seconds() + 0.3);
      EXPECT_EQ(rec.Stop().Peak(), 0) << s.what;
    }
  }
}

}  // namespace
}  // namespace nadro::platform::sound
