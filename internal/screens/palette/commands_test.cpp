// The palette's command mode through the palette's own operations.
#include <gtest/gtest.h>

#include "base/update_runner.h"
#include "internal/screens/palette/palette.h"
#include "testing/ui_queue.h"

namespace nadro::screens::palette {
namespace {

using namespace std::chrono_literals;

kit::MenuItem Item(std::string label) {
  kit::MenuItem it;
  it.Label = std::move(label);
  return it;
}

// Reduces commands to their labels, so one comparison checks both which commands are left and
// their order.
std::vector<std::string> Labels(const std::vector<Command>& cs) {
  std::vector<std::string> out;
  for (const auto& c : cs) out.push_back(c.Item.Label);
  return out;
}

TEST(PaletteCommands, SubmenusFlattenAndDisabledOrBlankItemsGo) {
  kit::MenuItem move = Item("Move to");
  // Only Left survives: the blank child and the disabled Right are both dropped.
  move.Children = {Item("Left"), Item(""), Item("Right")};
  move.Children[2].Disabled = true;
  kit::MenuItem more = Item("More");
  more.Children = {Item("Hidden")};
  // Disabling a parent takes its children along: Hidden is enabled itself, yet it must not appear
  // in the result.
  more.Disabled = true;
  std::vector<Command> all;
  for (const Command& c : std::vector<Command>{{"Pane", move, {"Ctrl", "M"}},
                                               {"Pane", Item("Close pane"), {}},
                                               {"Pane", more, {}},
                                               {"General", Item(""), {}}})
    appendCommand(all, "", c);
  EXPECT_EQ(Labels(all), (std::vector<std::string>{"Move to › Left", "Close pane"}));
  // The parent's Ctrl M shortcut is not handed down to the flattened child.
  EXPECT_TRUE(all[0].Keys.empty());
  // The length must be given because a NUL parts section and label: 4 + 1 + 10 = 15. Without it
  // the string would end at "Pane".
  EXPECT_EQ(commandKey(all[1]), std::string("Pane\0Close pane", 15));

  // Matching: blank keeps the App's order; otherwise best first.
  std::vector<Command> cs = {{"General", Item("Toggle sidebar"), {}},
                             {"General", Item("Toggle rail"), {}},
                             {"View", Item("Zoom in"), {}}};
  EXPECT_EQ(Labels(matchCommands(cs, "  ")), (std::vector<std::string>{"Toggle sidebar", "Toggle rail", "Zoom in"}));
  EXPECT_EQ(Labels(matchCommands(cs, "rail")), (std::vector<std::string>{"Toggle rail"}));
  EXPECT_EQ(Labels(matchCommands(cs, "view")), (std::vector<std::string>{"Zoom in"}));  // the section matches too
  EXPECT_TRUE(matchCommands(cs, "qqq").empty());
}

// Each test sets commands and then opens a palette on deps(). The callbacks capture the fixture,
// so a palette has to be gone before the fixture is.
class CommandTest : public ::testing::Test {
 protected:
  Deps deps() {
    Deps d;
    d.Commands = [this] { return commands; };
    // Posted functions are kept and never run here; the tests only look at how many were asked
    // for.
    d.Post = [this](std::function<void()> f) { posted.push_back(std::move(f)); };
    d.Runner = runner.get();
    return d;
  }
  std::vector<Command> commands;
  std::vector<std::function<void()>> posted;
  base::FakeClock clock;
  testkit::UiQueue ui;
  // Declared after ui because members are initialised in order and this one calls ui.Update().
  std::unique_ptr<base::Runner> runner = base::UpdateRunner(ui.Update());
};

TEST_F(CommandTest, DangerNeedsTwoCommitsAndAMoveDisarms) {
  int closed = 0, quick = 0;
  kit::MenuItem danger = Item("Close all");
  danger.Danger = true;
  danger.ConfirmLabel = "Really close all?";
  danger.Do = [&] { ++closed; };
  kit::MenuItem noConfirm = Item("Close one");
  noConfirm.Danger = true;
  // NoConfirm lifts the second commit from a dangerous item, which the single commit on this item
  // below shows.
  noConfirm.NoConfirm = true;
  noConfirm.Do = [&] { ++quick; };
  commands = {{"Tabs", danger, {}}, {"Tabs", noConfirm, {}}};
  Palette p(deps(), clock);
  p.OpenCommands();
  EXPECT_TRUE(p.InCommands());
  EXPECT_EQ(p.Query(), ">");
  EXPECT_EQ(p.caret(), caretEnd);
  EXPECT_EQ(Labels(p.Commands()), (std::vector<std::string>{"Close all", "Close one"}));
  p.Commit();
  EXPECT_EQ(p.armed(), commandKey(p.Commands()[0]));
  EXPECT_EQ(closed, 0);
  // Moving away and back lands on the same row, yet the arming is lost, so the next two commits
  // are both needed: one arms again, one runs.
  p.Move(1);
  p.Move(-1);
  EXPECT_EQ(p.armed(), "");
  p.Commit();
  p.Commit();
  EXPECT_EQ(closed, 1);
  EXPECT_FALSE(p.IsOpen());
  p.OpenCommands();
  // The leading > keeps the query in command mode; only the text after it is matched, which leaves
  // "Close one".
  p.SetQuery(">one");
  p.Commit();
  EXPECT_EQ(quick, 1);
  // Open in command mode: closes.
  p.OpenCommands();
  p.OpenCommands();
  EXPECT_FALSE(p.IsOpen());
}

TEST_F(CommandTest, PromptRunsWithTheTrimmedTextAndFailuresShowForAWhile) {
  std::vector<std::string> ran;
  std::function<void(bool)> finish;
  kit::MenuItem rename = Item("Rename");
  rename.Input = true;
  rename.Initial = "old";
  rename.FailedLabel = "Rename failed";
  // Run only records its text and keeps the completion, so the test decides when and how the
  // command ends.
  rename.Run = [&](const std::string& text, std::function<void(bool)> done) {
    ran.push_back(text);
    finish = std::move(done);
  };
  commands = {{"Session", rename, {}}};
  Palette p(deps(), clock);
  p.OpenCommands();
  // Committing an Input item opens its prompt instead of running it, with Initial as the text.
  p.Commit();
  ASSERT_NE(p.Prompt(), nullptr);
  EXPECT_EQ(p.Query(), "old");
  EXPECT_EQ(p.caret(), caretAll);
  p.SetQuery("   ");
  p.Commit();
  EXPECT_TRUE(ran.empty());
  p.SetQuery("  new name ");
  p.Commit();
  p.Commit();  // busy: a second commit does nothing
  EXPECT_EQ(ran, (std::vector<std::string>{"new name"}));
  // Run states are looked up by this key, so the test can rebuild it from section and label alone.
  const std::string key = commandKey(Command{"Session", rename, {}});
  ASSERT_TRUE(p.runState(key));
  EXPECT_TRUE(p.runState(key)->busy);
  finish(false);
  EXPECT_EQ(posted.size(), 1u);  // a frame follows to show the failure
  auto shown = p.runState(key);
  ASSERT_TRUE(shown);
  EXPECT_TRUE(shown->done);
  EXPECT_EQ(shown->msg, "Rename failed");
  EXPECT_TRUE(p.IsOpen());
  // A failure with a message shows for 4 s: still there at 3999 ms, gone at exactly 4000 ms.
  clock.Advance(3999ms);
  EXPECT_TRUE(p.runState(key));
  clock.Advance(1ms);
  EXPECT_FALSE(p.runState(key));
  // A retry that succeeds closes the palette.
  p.Commit();
  // The retry stored a new completion in finish, so this ends the second run and not the failed
  // one.
  finish(true);
  EXPECT_FALSE(p.IsOpen());
}

TEST_F(CommandTest, TryFailureTextAndStaleCompletions) {
  std::vector<std::function<void(base::Error)>> finishes;
  kit::MenuItem sync = Item("Sync");
  sync.Try = [&](std::function<void(base::Error)> done) { finishes.push_back(std::move(done)); };
  commands = {{"Git", sync, {}}};
  const std::string key = commandKey(commands[0]);
  Palette p(deps(), clock);
  p.OpenCommands();
  p.Commit();
  finishes.back()(base::Error::New("remote refused"));
  ASSERT_TRUE(p.runState(key));
  EXPECT_EQ(p.runState(key)->msg, "remote refused");
  // Without a message a failure shows for 1.6 s.
  p.Commit();
  // An error with empty text is still a failure, so it gets a run state, only a shorter one.
  finishes.back()(base::Error::New(""));
  clock.Advance(1599ms);
  EXPECT_TRUE(p.runState(key));
  clock.Advance(1ms);
  EXPECT_FALSE(p.runState(key));
  // A completion of an earlier opening changes nothing.
  p.Commit();
  p.OpenCommands();  // closes
  p.OpenCommands();  // opens anew
  // This completion belongs to the run begun before the close. Were it still heeded, its success
  // would close the newly opened palette.
  finishes.back()(base::Error());
  EXPECT_TRUE(p.IsOpen());
  EXPECT_FALSE(p.runState(key));
}

// A command still running when the palette is destroyed or shut down: its
// completion, however late, changes nothing and asks for no frame.
TEST_F(CommandTest, EndsWhileACommandRuns) {
  struct Case {
    std::string name;
    bool destroy;  // else shut down
  } cases[] = {{"destroyed", true}, {"shut down", false}};
  for (const auto& k : cases) {
    // Kept outside the palette so the completions can still be called once it is destroyed.
    std::vector<std::function<void(bool)>> finishes;
    kit::MenuItem pull = Item("Pull");
    pull.FailedLabel = "Pull failed";
    pull.Run = [&](const std::string&, std::function<void(bool)> done) { finishes.push_back(std::move(done)); };
    commands = {{"Git", pull, {}}};
    // The fixture is shared by both cases, so what the first one posted must not count in the
    // second.
    posted.clear();
    auto p = std::make_unique<Palette>(deps(), clock);
    p->OpenCommands();
    p->Commit();
    ASSERT_EQ(finishes.size(), 1u) << k.name;
    if (k.destroy) {
      p.reset();
    } else {
      p->Shutdown();
    }
    // Both outcomes are tried: a heeded failure would post a frame, and a heeded success would
    // close the palette.
    finishes[0](false);
    finishes[0](true);
    EXPECT_TRUE(posted.empty()) << k.name;
    if (p) {
      EXPECT_TRUE(p->IsOpen()) << k.name;
      auto run = p->runState(commandKey(commands[0]));
      ASSERT_TRUE(run) << k.name;
      // After Shutdown the run state stays as it was at the commit: present, but never marked
      // done.
      EXPECT_FALSE(run->done) << k.name << ": no failure shown";
    }
  }
}

}  // namespace
}  // namespace nadro::screens::palette
