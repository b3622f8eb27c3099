/*
 * Checks the text helpers and the click-to-outcome path that the prompt cards share. The text
 * tests turn errors and raw strings into what a card shows. The card tests draw a small card,
 * click its button and follow the answer: it runs away from the UI thread, its outcome is posted
 * back, and pumping the window delivers it. A gate holds an answer at a known point, so a test can
 * look at the busy state, click again, reset, close the runner or destroy the card before the
 * outcome arrives. A test has to release the gate before it waits for that outcome.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "internal/screens/chatcards/cards_test.h"
#include "internal/screens/chatcards/text.h"

namespace nadro::screens::chatcards {
namespace {

// Builds an error that carries an ActionFailure as payload. The message inside the payload and the
// error's own text are separate arguments, so a case can show which of the two ErrorText picked.
base::Error keyed(std::string message, std::string key, std::map<std::string, std::string> params,
                  std::string own) {
  ActionFailure f;
  f.Message = std::move(message);
  f.Key = std::move(key);
  f.Params = std::move(params);
  return base::Error::WithPayload(std::move(f), std::move(own));
}

// The cases fix the order of choice: a non-empty message comes first, then the translated key with
// its parameters filled in, then the error's own text. An unknown key therefore gives "failed
// (418)" and not the key's name. A keyed failure is also found when another error wraps it, and
// the outer text is then left out.
TEST(ErrorText, Cases) {
  i18n::SetLanguagePref("en");
  struct Case {
    const char* name;
    base::Error err;
    std::string want;
  } cases[] = {
      {"none", {}, ""},
      {"key with its parameters", keyed("", "errors.answerFailed", {{"status", "502"}}, "own"), "answer failed (502)"},
      {"wrapped keyed failure",
       base::Error::WithCause("outer", keyed("", "errors.promptChanged", {}, "inner")),
       "the prompt changed \u2014 refresh and try again"},
      {"key without a translation", keyed("", "errors.noSuchKey", {}, "failed (418)"), "failed (418)"},
      {"a message wins over the key", keyed("session gone", "errors.answerFailed", {{"status", "500"}}, "session gone"),
       "session gone"},
      {"plain error", base::Error::New("boom"), "boom"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(ErrorText(tc.err), tc.want);
  }
}

// The language is a setting shared by the tests of the process, not an argument of ErrorText. It
// goes back to English at the end because other tests compare English labels. The check is an
// EXPECT, so a mismatch still reaches that last line.
TEST(ErrorText, FollowsTheLanguage) {
  i18n::SetLanguagePref("de");
  EXPECT_EQ(ErrorText(keyed("", "errors.answerFailed", {{"status", "500"}}, "answer failed (500)")),
            "Antwort fehlgeschlagen (500)");
  i18n::SetLanguagePref("en");
}

TEST(Text, PlainAndFirstRunes) {
  // With true, line breaks survive. The escape byte goes but the printable "[31m" behind it stays,
  // the tab becomes a space, the carriage return is dropped, and so is the two-byte control
  // character at the end.
  EXPECT_EQ(plain("a\x1b[31mb\tc\r\nd\xc2\x85", true), "a[31mb c\nd");
  EXPECT_EQ(plain("a\nb", false), "a b");
  // The limit counts bytes and a character is not split: 3 bytes would end inside the second
  // two-byte letter, so only the first one is kept.
  EXPECT_EQ(plain("\xc3\xa9\xc3\xa9", false, 3), "\xc3\xa9");
  // Here the limit counts characters: two of them take three bytes, and the stray byte after them
  // is not reached.
  EXPECT_EQ(firstRunes("\xc3\xa9x\xff", 2), "\xc3\xa9x");
  EXPECT_EQ(firstRunes("ab", 5), "ab");
}

// One card's action on a plain button, to drive the runner through clicks.
struct runnerCard {
  base::Runner* Runner = nullptr;
  std::function<base::Error(const base::Context&)> fn;
  // Declared last, so it is destroyed first, while fn and Runner still exist.
  action act;
  void view(ui::Context& c) {
    ui::Column(c).Children([&] {
      errorBand(c, act.err);
      if (primary(c, answerLabel(act.busy), true, act.busy)) act.run(Runner, "", fn);
    });
  }
};

// The gate keeps the first answer running while the second click lands, so the count shows whether
// the busy button let another one through.
TEST_F(CardTest, DoubleClickSendsOneAnswer) {
  gate g;
  runnerCard card;
  card.Runner = ui.runner();
  // The answer refers to the gate by reference, so the gate is declared before the card and
  // outlives it.
  card.fn = [&g](const base::Context&) {
    g.pass();
    return base::Error();
  };
  w.show([&](ui::Context& c) { card.view(c); });
  w.clickNode(ui::RoleButton, "Answer");
  ASSERT_TRUE(g.waitEntered(1));
  auto busy = w.node(ui::RoleButton, "Answering\u2026");
  ASSERT_TRUE(busy);
  EXPECT_TRUE(disabled(*busy));
  w.clickNode(ui::RoleButton, "Answering\u2026");
  // The release has to come before the pump: busy falls only when the outcome is delivered, and
  // the outcome waits on the gate.
  g.release();
  ASSERT_TRUE(ui.pumpUntil(w, [&] { return !card.act.busy; }));
  EXPECT_EQ(g.count(), 1);
  EXPECT_TRUE(w.node(ui::RoleButton, "Answer"));
  EXPECT_EQ(card.act.err, "");
}

TEST_F(CardTest, FailureShowsInTheBandAndTheNextRunClearsIt) {
  std::atomic<int> calls{0};
  runnerCard card;
  card.Runner = ui.runner();
  card.fn = [&calls](const base::Context&) {
    // The first call fails and the second succeeds. The error's own text is "x", so finding
    // "answer failed (500)" in the band shows that the key was translated.
    return ++calls == 1 ? keyed("", "errors.answerFailed", {{"status", "500"}}, "x") : base::Error();
  };
  w.show([&](ui::Context& c) { card.view(c); });
  w.clickNode(ui::RoleButton, "Answer");
  ASSERT_TRUE(ui.pumpUntil(w, [&] { return !card.act.busy; }));
  EXPECT_EQ(card.act.err, "answer failed (500)");
  EXPECT_TRUE(w.node(ui::RoleAlert, "answer failed (500)"));
  w.clickNode(ui::RoleButton, "Answer");
  // Checked before anything is pumped: the old error goes when the new run starts, not when its
  // outcome arrives.
  EXPECT_EQ(card.act.err, "");
  ASSERT_TRUE(ui.pumpUntil(w, [&] { return !card.act.busy; }));
  EXPECT_EQ(card.act.err, "");
  EXPECT_FALSE(w.node(ui::RoleAlert, "answer failed (500)"));
}

TEST_F(CardTest, ResetDropsTheOutcomeInFlight) {
  gate g;
  runnerCard card;
  card.Runner = ui.runner();
  card.fn = [&g](const base::Context&) {
    g.pass();
    return base::Error::New("late failure");
  };
  w.show([&](ui::Context& c) { card.view(c); });
  w.clickNode(ui::RoleButton, "Answer");
  ASSERT_TRUE(g.waitEntered(1));
  card.act.reset();  // the card is shown for another prompt
  EXPECT_FALSE(card.act.busy);
  g.release();
  // Busy is already false after the reset and cannot tell when the outcome came. The test waits
  // until one function has been posted and the queue is empty again, reading both under the lock
  // that the posting side shares.
  ASSERT_TRUE(ui.pumpUntil(w, [&] {
    std::lock_guard l(ui.mu);
    return ui.posted == 1 && ui.fns.empty();
  }));
  EXPECT_FALSE(card.act.busy);
  EXPECT_EQ(card.act.err, "");
  EXPECT_FALSE(w.node(ui::RoleAlert, "late failure"));
}

// The answer runs on a scope of the owner's runner: once that closes (the
// window goes) an answer waiting on the host ends and its outcome is
// dropped.
TEST_F(CardTest, TheOwnersRunnerEndsAnAnswerUnderWay) {
  base::Runner owner(*ui.runner());
  gate g;
  // Opened in advance: the gate only reports that the answer has started, and the answer then
  // blocks on its context.
  g.release();
  std::atomic<bool> ended{false};
  runnerCard card;
  card.Runner = &owner;
  card.fn = [&](const base::Context& c) {
    g.pass();
    c.Wait();
    ended = true;
    return c.Err();
  };
  w.show([&](ui::Context& c) { card.view(c); });
  w.clickNode(ui::RoleButton, "Answer");
  ASSERT_TRUE(g.waitEntered(1));
  EXPECT_TRUE(card.act.busy);
  owner.Close();
  // Returns once the answer has finished, so ended can be checked right after it.
  owner.Wait();
  EXPECT_TRUE(ended.load());
  ui.drain(w);
  // The dropped outcome would have cleared busy, so the flag stays set until someone calls reset.
  // Without the reset below, the button would stay disabled and the last click would do nothing.
  EXPECT_TRUE(card.act.busy);
  EXPECT_EQ(card.act.err, "");
  // A closed runner takes no more answers: the card says so at once.
  card.act.reset();
  w.show([&](ui::Context& c) { card.view(c); });
  w.clickNode(ui::RoleButton, "Answer");
  // Nothing is pumped between the click and this check, so the refusal has to be set by run
  // itself.
  EXPECT_FALSE(card.act.busy);
  EXPECT_EQ(card.act.err, "the app is closing");
}

// A card that goes while its answer runs ends the answer and is never
// touched by its outcome; what the answer held goes with it.
TEST_F(CardTest, EndsWhileItsAnswerRuns) {
  gate g;
  std::atomic<bool> ended{false};
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> watch = held;
  auto card = std::make_unique<runnerCard>();
  card->Runner = ui.runner();
  card->fn = [&g, &ended, held](const base::Context& c) {
    g.pass();
    c.Wait();
    ended = true;
    return base::Error::New("late");
  };
  // From here on only copies of the answer function keep the value alive, so watch expires when
  // the last of them is gone.
  held.reset();
  g.release();
  w.show([&](ui::Context& c) { card->view(c); });
  w.clickNode(ui::RoleButton, "Answer");
  ASSERT_TRUE(g.waitEntered(1));
  card.reset();  // ends the answer's context and waits for it
  // The view shown before reads through card, which is now null, so it is replaced before another
  // frame is drawn.
  w.show([](ui::Context&) {});
  const int before = ui.posted;
  ui.drain(w);
  EXPECT_TRUE(ended.load());
  // An unchanged count means that the ended answer posted nothing after the card was gone.
  EXPECT_EQ(ui.posted, before);
  EXPECT_TRUE(watch.expired());
}

// With a null Runner the click is swallowed: the function is not called, and the card does not get
// stuck in the busy state.
TEST_F(CardTest, WithoutARunnerNothingRuns) {
  std::atomic<int> calls{0};
  runnerCard card;
  card.fn = [&calls](const base::Context&) {
    ++calls;
    return base::Error();
  };
  w.show([&](ui::Context& c) { card.view(c); });
  w.clickNode(ui::RoleButton, "Answer");
  EXPECT_FALSE(card.act.busy);
  EXPECT_EQ(calls.load(), 0);
}

// A button reports a click only when it is enabled and not busy. The third case is enabled but
// busy, so it fails if busy is ignored. The counters start at zero for each case, which makes one
// click worth exactly one.
TEST_F(CardTest, ButtonsReportClicksOnlyWhenLive) {
  struct Case {
    const char* name;
    bool enabled, busy, clicks;
  } cases[] = {
      {"enabled", true, false, true},
      {"disabled", false, false, false},
      {"busy", true, true, false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    int primaries = 0, secondaries = 0;
    w.show([&](ui::Context& c) {
      ui::Row(c).Children([&] {
        if (secondary(c, "Deny", tc.enabled, tc.busy)) ++secondaries;
        if (primary(c, "Approve", tc.enabled, tc.busy)) ++primaries;
      });
    });
    w.clickNode(ui::RoleButton, "Deny");
    w.clickNode(ui::RoleButton, "Approve");
    EXPECT_EQ(primaries, tc.clicks ? 1 : 0);
    EXPECT_EQ(secondaries, tc.clicks ? 1 : 0);
    EXPECT_EQ(disabled(*w.node(ui::RoleButton, "Approve")), !tc.clicks);
  }
}

}  // namespace
}  // namespace nadro::screens::chatcards
