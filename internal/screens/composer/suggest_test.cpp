/*
 * Tests the suggestion menu by typing into a composer on a fake clock. Each change is followed by
 * updateSuggestions, which stands for one build and is what refreshes the menu. The host's answers
 * come from a table by kind, and every look-up is recorded, so the tests can check what was asked
 * as well as what is shown. Moving the clock past the pause starts a look-up, whose result arrives
 * through the UI loop.
 */
#include <gtest/gtest.h>

#include "internal/screens/composer/composer.h"
#include "internal/screens/composer/composer_test_fixture.h"

namespace nadro::screens::composer {
namespace {

namespace keys = ruvo::platform::keys;

ui::InputEvent key(ruvo::platform::Key k) {
  ui::InputEvent ev;
  ev.Kind = ui::InputKeyDown;
  ev.Key = k;
  return ev;
}

ComposerSuggestion sug(std::string kind, std::string name, std::string prefix, std::string path = "") {
  ComposerSuggestion s;
  s.Kind = std::move(kind);
  s.Name = std::move(name);
  s.Prefix = std::move(prefix);
  s.Path = std::move(path);
  return s;
}

// The prefix with the path, or with the name if there is no path.
std::vector<std::string> names(const std::vector<ComposerSuggestion>& l) {
  std::vector<std::string> out;
  for (const auto& s : l) out.push_back(s.Prefix + (s.Path.empty() ? s.Name : s.Path));
  return out;
}

// mu guards asked and answers, which the Suggest callback uses while the test reads them.
struct Suggesting : ComposerFixture {
  base::FakeClock clock;
  std::mutex mu;
  std::vector<std::string> asked;  // kind:query
  std::map<std::string, std::vector<ComposerSuggestion>> answers;  // by kind
  Gate* hold = nullptr;  // look-ups wait behind it when set

  Options opts() {
    Options o = options();
    o.Clock = &clock;
    o.Send = [](const base::Context&, const Message&) { return base::Error(); };
    o.Suggest = [this](const base::Context&, const SuggestKind& kind, const std::string& q) {
      {
        // This lock has its own block so that it is released before the gate; otherwise askedNow
        // would block while a look-up is held.
        std::lock_guard lock(mu);
        asked.push_back(kind + ":" + q);
      }
      if (hold) hold->Wait();
      std::lock_guard lock(mu);
      // A kind without an entry gives an empty list.
      return answers[kind];
    };
    return o;
  }
  // The user types text at the end of the draft, then one build follows.
  void type(Composer& c, std::string_view text) {
    c.Type(text);
    c.updateSuggestions();
  }
  std::vector<std::string> askedNow() {
    std::lock_guard lock(mu);
    return asked;
  }
  // Lets the pause pass and the look-up's result arrive.
  // Two functions reach the UI thread: the timer's start and the result.
  void pause(Composer& c, size_t lookups) {
    int ran = ui.Ran();
    clock.Advance(std::chrono::milliseconds(150));
    ASSERT_TRUE(ui.RunUntil([&] { return ui.Ran() >= ran + 2; }));
    EXPECT_EQ(askedNow().size(), lookups);
    // The result is only stored when it arrives; the menu changes with the next update.
    c.updateSuggestions();
  }
};

TEST_F(Suggesting, BuiltInCommandsShowBeforeTheHostAnswers) {
  Composer c(opts());
  c.Commands = {{"review", "Review changes", "", false}, {"clear", "", "", false}};
  c.SetDraftKey("k");
  type(c, "/");
  EXPECT_TRUE(c.MenuOpen());
  EXPECT_EQ(names(c.Menu()), (std::vector<std::string>{"/review", "/clear"}));
  // The clock has not moved, so the menu can only come from the built-ins.
  EXPECT_TRUE(askedNow().empty());
  // "/" after other text is no command.
  Composer d(opts());
  d.Commands = c.Commands;
  d.SetDraftKey("j");
  type(d, "see /");
  EXPECT_FALSE(d.MenuOpen());
}

TEST_F(Suggesting, OneLookupPerPauseFilteringLocallyMeanwhile) {
  answers["commands"] = {sug("command", "review", "/"), sug("command", "revert", "/"), sug("command", "rename", "/")};
  answers["skills"] = {sug("skill", "refactor", "/"), sug("skill", "review", "/"), sug("skill", "deploy", "$")};
  Composer c(opts());
  c.SetDraftKey("k");
  type(c, "/re");
  // Two steps of 100 ms exceed the 150 ms used by pause, yet nothing is asked, because the "v"
  // between them restarted the timer.
  clock.Advance(std::chrono::milliseconds(100));
  type(c, "v");
  clock.Advance(std::chrono::milliseconds(100));
  EXPECT_TRUE(askedNow().empty()) << "the pause restarts with every change";
  // One look-up for commands makes two calls, since it asks for skills as well.
  pause(c, 2);
  EXPECT_EQ(askedNow(), (std::vector<std::string>{"commands:rev", "skills:rev"}));
  EXPECT_EQ(names(c.Menu()), (std::vector<std::string>{"/review", "/revert"}))
      << "host commands, then its new '/' skills, filtered by the query";
  type(c, "i");
  EXPECT_EQ(names(c.Menu()), std::vector<std::string>{"/review"}) << "filtered before the next answer";
  type(c, "x");
  EXPECT_FALSE(c.MenuOpen()) << "an empty menu never opens";
  c.SetHandlers({});
}

TEST_F(Suggesting, EmptyHostCommandsFallBackToBuiltIns) {
  // "release" joins the built-in "review", the skill named "review" is a duplicate, and "x" has
  // the wrong prefix.
  answers["skills"] = {sug("skill", "review", "/"), sug("skill", "release", "/"), sug("skill", "x", "$")};
  Composer c(opts());
  c.Commands = {{"review", "", "", false}, {"clear", "", "", false}};
  c.SetDraftKey("k");
  type(c, "/re");
  pause(c, 2);
  EXPECT_EQ(names(c.Menu()), (std::vector<std::string>{"/review", "/release"}));
}

TEST_F(Suggesting, StaleLookupsAreDropped) {
  answers["files"] = {sug("file", "a", "@", "docs/a.md")};
  Gate gate;
  hold = &gate;
  Composer c(opts());
  c.SetDraftKey("k");
  type(c, "@a");
  // The look-up starts and then waits behind the gate.
  clock.Advance(std::chrono::milliseconds(150));
  // The look-up is under way; the word changes before its answer.
  ASSERT_TRUE(ui.RunUntil([&] { return askedNow().size() == 1; }));
  // The space ends the word, which clears the fetched list and makes the running look-up stale.
  type(c, " ");
  gate.Open();
  // The old answer has to arrive before the check, or the closed menu would prove nothing.
  int ran = ui.Ran();
  ASSERT_TRUE(ui.RunUntil([&] { return ui.Ran() > ran; }));
  // Files have no built-ins, so only the old answer could fill this menu.
  type(c, "@");
  EXPECT_FALSE(c.MenuOpen()) << "the old answer was dropped";
}

TEST_F(Suggesting, EscapeDismissesOnlyThatWord) {
  answers["files"] = {sug("file", "readme", "@", "docs/readme.md"), sug("file", "rules", "@", "rules.txt")};
  Composer c(opts());
  c.SetDraftKey("k");
  type(c, "see @r");
  pause(c, 1);
  ASSERT_TRUE(c.MenuOpen());
  ASSERT_TRUE(c.takeKey(key(keys::Escape)));
  c.applyKeys();
  c.updateSuggestions();
  EXPECT_FALSE(c.MenuOpen());
  type(c, "e");
  EXPECT_FALSE(c.MenuOpen()) << "more letters of the same word";
  type(c, " @");
  // Two in total: "@r" and the new "@". "@re" was never asked, as typing went on before its pause
  // had passed.
  pause(c, 2);
  EXPECT_TRUE(c.MenuOpen()) << "a new word";
}

TEST_F(Suggesting, AcceptingReplacesTheWord) {
  // The second file has no path, so its name is used instead.
  answers["files"] = {sug("file", "readme", "@", "docs/readme.md"), sug("file", "rea", "@", "")};
  Composer c(opts());
  c.SetDraftKey("k");
  type(c, "see @rea");
  pause(c, 1);
  ASSERT_EQ(names(c.Menu()), (std::vector<std::string>{"@docs/readme.md", "@rea"}));
  ASSERT_TRUE(c.takeKey(key(keys::Down)));
  ASSERT_TRUE(c.takeKey(key(keys::Down)));  // wraps back to the first
  ASSERT_TRUE(c.takeKey(key(keys::Tab)));
  c.applyKeys();
  EXPECT_EQ(c.Draft(), "see @docs/readme.md ");
  // 4 for "see ", 15 for "@docs/readme.md" and 1 for the added space. The text is ASCII, so bytes
  // and code points agree.
  EXPECT_EQ(c.caret(), 20);
  EXPECT_EQ(c.setTo(), 20);
  EXPECT_EQ(settings->Get("nadro.draft.k").first, "see @docs/readme.md ");
  // The caret now follows a space, so there is no word left to suggest for.
  c.updateSuggestions();
  EXPECT_FALSE(c.MenuOpen());
  // With no menu, Enter submits.
  ASSERT_TRUE(c.takeKey(key(keys::Enter)));
  c.applyKeys();
  EXPECT_TRUE(c.Sending());
}

}  // namespace
}  // namespace nadro::screens::composer
