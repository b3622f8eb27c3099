/*
 * Checks the pill's text as a plain function, then the pill itself in a test window with a real
 * Speech engine. The engine works on a background pool, so tests start a job, wait for the wanted
 * status and draw a frame before they look at the window. A voice that never finishes keeps a job
 * playing for as long as a test needs. What the pill shows is read from its accessibility node.
 */
#include "internal/screens/extras/pill.h"

#include <gtest/gtest.h>

#include "base/runner.h"
#include "base/thread_pool.h"

#include <condition_variable>

#include "internal/kit/kit_test_fixture.h"
#include "internal/logic/memory_storage.h"
#include "internal/screens/extras/speech_test.h"
#include "testing/eventually.h"

namespace nadro::screens::extras {
namespace {

using kit::Win;
namespace ui = ruvo::ui;

// Speaks until the sound's context ends.
class EndlessVoice : public speech::Backend {
 public:
  base::Error PlayAudio(const base::Context& ctx, std::string_view, double) override { return hold(ctx); }
  base::Error Speak(const base::Context& ctx, const speech::Utterance&) override { return hold(ctx); }
  std::vector<speech::Voice> Voices() override { return {}; }

 private:
  // Blocks the calling thread until the context ends, then reports success, so a job leaves the
  // playing state only when it is stopped or replaced, not by running out.
  base::Error hold(const base::Context& ctx) {
    ctx.Wait();
    return {};
  }
};

class Pill : public ::testing::Test {
 protected:
  Pill() : prefs(kv, std::make_shared<testing::NoKeychain>()) {}
  // Without a backend every job fails, which is how the failure test gets its error. The engine
  // keeps pointers to prefs and runner, so it must go before the fixture does.
  std::unique_ptr<Speech> engine(bool backend = true) {
    SpeechOptions o;
    o.Prefs = &prefs;
    o.Runner = &runner;
    if (backend) o.Backend = std::make_shared<EndlessVoice>();
    return std::make_unique<Speech>(std::move(o));
  }
  // Shows the pill of e and runs a frame after every change of its record.
  void show(Speech* e) {
    // The window keeps the raw pointer: no frame may be drawn once the test has released its
    // engine.
    w.show([e](kit::Context& c) { SpeechPill(c, e); });
  }
  void frame() {
    w.t->Frame();
    w.settle();
  }
  // Draws a frame after the wait, since a new record shows only once the pill is built again.
  bool until(Speech& e, std::string_view status) {
    bool ok = testkit::Eventually([&] { return e.Current().Status == status; });
    frame();
    return ok;
  }
  std::optional<ruvo::platform::AccessNode> button() { return w.node(ui::RoleButton, "Stop"); }
  // What the pill shows, as screen readers get it.
  std::string shown() {
    auto b = button();
    if (!b) return "(no pill)";
    // Without a line break find() gives npos, and substr() then keeps the whole text.
    return b->Description.substr(0, b->Description.find('\n'));  // then the tooltip
  }

  logic::MemoryStorage kv;
  settings::SpeechPrefsStore prefs;
  // Work on the background pool; nothing is posted back.
  base::Runner runner{base::BackgroundPool(), nullptr};
  Win w{800, 400};
};

// The second case has three waiting jobs and still expects no count: SpeechPill() adds that, not
// pillText().
TEST(PillText, ByState) {
  struct Case {
    Playback p;
    const char* want;
  } cases[] = {
      {{"loading", "k", "", "", 0}, "Speaking"},
      {{"playing", "k", "Fix the build", "", 3}, "Speaking · Fix the build"},
      {{"error", "k", "Fix the build", "HTTP 401", 0}, "HTTP 401"},
      {{"error", "k", "Fix the build", "", 0}, "Speech failed"},
  };
  for (const auto& c : cases) EXPECT_EQ(pillText(c.p), c.want) << c.p.Status;
}

TEST_F(Pill, ComesAndGoesWithTheRecordAndStopsOnAClick) {
  show(nullptr);
  EXPECT_TRUE(w.nodes(ui::RoleButton).empty());
  auto e = engine();
  show(e.get());
  EXPECT_TRUE(w.nodes(ui::RoleButton).empty()) << "idle builds nothing";

  e->SpeakNow(Job{"a", "Fix the build", {"Hello."}});
  ASSERT_TRUE(until(*e, kPlaying));
  auto b = button();
  ASSERT_TRUE(b);
  EXPECT_EQ(shown(), "Speaking · Fix the build");
  // Centred 48 below the top, 32 high.
  EXPECT_FLOAT_EQ(b->Bounds.Y, 48);
  EXPECT_FLOAT_EQ(b->Bounds.H, 32);
  // The middle of a window 800 wide.
  EXPECT_NEAR(b->Bounds.X + b->Bounds.W / 2, 400, 1);

  // The first job never ends, so both of these stay waiting and the count is 2.
  e->Enqueue(Job{"b", "", {"Two."}});
  e->Enqueue(Job{"c", "", {"Three."}});
  frame();
  EXPECT_EQ(shown(), "Speaking · Fix the build · +2");

  w.clickNode(ui::RoleButton, "Stop");
  // Equal to an empty record, so the click also dropped the two waiting jobs.
  EXPECT_EQ(e->Current(), Playback{});
  frame();
  EXPECT_TRUE(w.nodes(ui::RoleButton).empty());
}

// The error is shown in place of the title "Fix".
TEST_F(Pill, AFailureShowsItsText) {
  auto e = engine(false);
  show(e.get());
  e->SpeakNow(Job{"a", "Fix", {"Hello."}});
  ASSERT_TRUE(until(*e, kError));
  EXPECT_EQ(shown(), "Speech synthesis is not available in this browser");
  // A click dismisses it before its time runs out.
  w.clickNode(ui::RoleButton, "Stop");
  EXPECT_EQ(e->Current().Status, kIdle);
}

TEST_F(Pill, ALongLabelKeepsThePillWithinItsShare) {
  auto e = engine();
  show(e.get());
  e->SpeakNow(Job{"a", "short", {"Hello."}});
  ASSERT_TRUE(until(*e, kPlaying));
  auto small = button();
  ASSERT_TRUE(small);
  // A short title stays below 480, which shows that the share is an upper limit and not a fixed
  // width.
  EXPECT_LT(small->Bounds.W, 800 * 0.6f);

  // 400 wide letters far exceed the limit, so the pill must measure exactly 480. The waiting job
  // adds the count, which has to fit inside that width too.
  e->SpeakNow(Job{"c", std::string(400, 'W'), {"Hello."}});
  e->Enqueue(Job{"d", "", {"Two."}});
  ASSERT_TRUE(until(*e, kPlaying));
  auto b = button();
  ASSERT_TRUE(b);
  EXPECT_FLOAT_EQ(b->Bounds.W, 800 * 0.6f);
  EXPECT_NEAR(b->Bounds.X + b->Bounds.W / 2, 400, 1);
}

}  // namespace
}  // namespace nadro::screens::extras
