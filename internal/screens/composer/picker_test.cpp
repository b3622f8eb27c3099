/*
 * Tests the picker from its pure helper functions up to a composer driven by key presses. The
 * Picking fixture serves a small catalogue, records each command given to ApplyOption and can
 * refuse one of them. Results reach the composer through the UI loop, so a test starts an action,
 * waits with RunUntil for a visible effect and only then checks. Where an answer should be
 * dropped, the test waits for it to arrive first, as its absence would otherwise prove nothing.
 * Retries run on a fake clock that the test moves by hand.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "internal/screens/composer/composer.h"
#include "internal/screens/composer/composer_test_fixture.h"

namespace nadro::screens::composer {
namespace {

namespace keys = ruvo::platform::keys;
namespace json = base::json;

ui::InputEvent key(ruvo::platform::Key k) {
  ui::InputEvent ev;
  ev.Kind = ui::InputKeyDown;
  ev.Key = k;
  return ev;
}

// A rule in "command" mode, the one mode FormatApplyCommand accepts.
api::SessionOptionApply cmd(std::string c) { return {true, "command", std::move(c), false}; }

// With no efforts Options stays unset, and def and apply are ignored. An empty def leaves
// DefaultValue without a string, so InitialEffortFor falls back to the middle choice.
api::SessionModel model(std::string id, std::vector<std::string> efforts, std::string def,
                        api::SessionOptionApply apply) {
  api::SessionModel m{id, "", "", false, std::nullopt};
  if (efforts.empty()) return m;
  api::SessionModelOption o;
  o.ID = "effort";
  for (auto& e : efforts) o.Choices.push_back({e, ""});
  if (!def.empty()) o.DefaultValue = json::Value::String(def);
  o.Apply = std::move(apply);
  m.Options = std::vector<api::SessionModelOption>{o};
  return m;
}

// Empty arguments leave their key out of Current. The three models differ on purpose: m1 has a
// default effort and a command for it, sonnet has neither, m3 has no effort option. Their order
// matters to the key tests: from m1, Down leads to sonnet and Up wraps to m3.
api::SessionOptions catalog(std::string current, std::string effort) {
  api::SessionOptions o;
  o.Supported = true;
  if (!current.empty()) o.Current["model"] = json::Value::String(current);
  if (!effort.empty()) o.Current["effort"] = json::Value::String(effort);
  o.Models = std::vector<api::SessionModel>{
      model("m1", {"low", "medium", "high"}, "high", cmd("/effort {value}")),
      model("sonnet", {"low", "medium", "high", "max"}, "", {}),
      model("m3", {}, "", {}),
  };
  o.ModelApply = cmd("/model {value}");
  return o;
}

TEST(Picker, CommandTemplatesAndCurrentModel) {
  api::SessionOptionApply model = cmd("/model {value}");
  EXPECT_EQ(FormatApplyCommand(&model, "m1"), "/model m1");
  api::SessionOptionApply noValue = cmd("/model");
  api::SessionOptionApply keys = {true, "keys", "/model {value}", false};
  api::SessionOptionApply twice = cmd("{value} then {value}");
  EXPECT_EQ(FormatApplyCommand(&noValue, "m1"), "");
  EXPECT_EQ(FormatApplyCommand(&keys, "m1"), "");
  EXPECT_EQ(FormatApplyCommand(nullptr, "m1"), "");
  EXPECT_EQ(FormatApplyCommand(&twice, "x"), "x then {value}");

  auto o = catalog("claude-sonnet-4-5-20250929", "");
  EXPECT_TRUE(IsCurrentModel((*o.Models)[1], o)) << "a longer current name that contains the id";
  EXPECT_FALSE(IsCurrentModel((*o.Models)[0], o));
  EXPECT_EQ(InitialModelFor(o, "")->ID, "sonnet");
  EXPECT_EQ(InitialModelFor(o, "m3")->ID, "m3");
  // Nothing is current, so the head of the list is taken. The pointer leads into the temporary
  // catalogue, which lives until the comparison is done.
  EXPECT_EQ(InitialModelFor(catalog("", ""), "")->ID, "m1");

  struct {
    const char* current;
    const char* effort;
    // Index into the catalogue's models: 0 is m1, 1 is sonnet, 2 is m3.
    size_t model;
    const char* want;
  } efforts[] = {
      {"sonnet", "max", 1, "max"},     // current model, current effort
      {"sonnet", "turbo", 1, "high"},  // not a choice: the middle one
      {"sonnet", "max", 0, "high"},    // another model: its default
      {"", "", 1, "high"},             // no default: the middle one
      {"", "", 2, ""},                 // no effort option
  };
  for (const auto& e : efforts) {
    auto opts = catalog(e.current, e.effort);
    EXPECT_EQ(InitialEffortFor(&(*opts.Models)[e.model], opts), e.want) << e.current << " " << e.model;
  }
}

// served is copied into each answer, so a test can change it between two openings. mu guards
// applied, which the ApplyOption callback fills.
struct Picking : ComposerFixture {
  std::mutex mu;
  std::vector<std::string> applied;
  // The exact command to refuse. It is recorded before it fails, so it still shows up in applied;
  // "" refuses none, as the picker queues no empty command.
  std::string failOn;
  // confirmPicker calls OpenTerminal directly, so this can be read right after the keys are
  // applied.
  int terminals = 0;
  api::SessionOptions served = catalog("m1", "high");

  Composer make() {
    Options o = options();
    o.Send = [](const base::Context&, const Message&) { return base::Error(); };
    o.SessionOptions = [this](const base::Context&) { return std::optional(served); };
    o.ApplyOption = [this](const base::Context&, const std::string& c) {
      std::lock_guard lock(mu);
      applied.push_back(c);
      return c == failOn ? base::Error::New("agent busy") : base::Error();
    };
    o.OpenTerminal = [this] { ++terminals; };
    // Returned as a temporary, so the composer is built in the caller's variable. Its callbacks
    // capture this, and a move would leave them with the old address.
    return Composer(o);
  }
  // openPicker only starts the fetch; the picker opens once the answer has run on the UI loop.
  void open(Composer& c) {
    c.openPicker();
    ASSERT_TRUE(ui.RunUntil([&] { return c.picker().open; }));
  }
  // Each key is applied before the next is offered, so every key meets the state the last one
  // left.
  void keys(Composer& c, std::initializer_list<ruvo::platform::Key> ks) {
    for (auto k : ks) {
      ASSERT_TRUE(c.takeKey(key(k)));
      c.applyKeys();
    }
  }
};

TEST_F(Picking, ConfirmingRunsTheChangedOptions) {
  struct Case {
    const char* name;
    std::vector<ruvo::platform::Key> keys;
    std::string failOn;
    std::vector<std::string> applied;
    int terminals;
    SessionCurrent label;  // after the run
  };
  // All cases start at m1 with "high", the last of three efforts: Right wraps to low, Left gives
  // medium. Up twice goes from m1 over m3 to sonnet, which starts at its middle effort, high; Left
  // makes that medium, but without a template it is dropped and the label keeps "high".
  std::vector<Case> cases = {
      {"current model, effort untouched", {keys::Enter}, "", {}, 0, {"m1", "high"}},
      {"effort wraps right", {keys::Right, keys::Enter}, "", {"/effort low"}, 0, {"m1", "low"}},
      {"effort wraps left and back", {keys::Left, keys::Right, keys::Enter}, "", {}, 0, {"m1", "high"}},
      {"effort wraps both ways", {keys::Right, keys::Left, keys::Left, keys::Enter}, "", {"/effort medium"}, 0,
       {"m1", "medium"}},
      {"new model, its effort has no command", {keys::Up, keys::Up, keys::Left, keys::Enter}, "",
       {"/model sonnet"}, 0, {"sonnet", "high"}},
      {"the command fails", {keys::Up, keys::Enter}, "/model m3", {"/model m3"}, 0, {"m1", "high"}},
      {"Escape applies nothing", {keys::Down, keys::Escape}, "", {}, 0, {"m1", "high"}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    applied.clear();
    failOn = tc.failOn;
    Composer c = make();
    c.SetDraftKey(tc.name);
    c.refreshCurrent();
    // The label must be there before the keys, since the checks below dereference it even when
    // nothing is applied.
    ASSERT_TRUE(ui.RunUntil([&] { return c.current().has_value(); }));
    open(c);
    EXPECT_EQ(c.picker().model, "m1");
    EXPECT_EQ(c.picker().effort, "high");
    for (auto k : tc.keys) {
      ASSERT_TRUE(c.takeKey(key(k)));
      c.applyKeys();
    }
    EXPECT_FALSE(c.picker().open);
    // A case that runs no command has nothing to wait for. For the others the number of commands
    // is not enough: the label or the error is set later, on the UI loop.
    if (!tc.applied.empty() || !tc.failOn.empty()) {
      ASSERT_TRUE(ui.RunUntil([&] {
        std::lock_guard lock(mu);
        return applied.size() == tc.applied.size() && (tc.failOn.empty() ? *c.current() == tc.label : !c.Error().empty());
      }));
    }
    // Gives work still queued a chance to show up, so a surplus command would fail the checks
    // below.
    ui.Drain();
    std::lock_guard lock(mu);
    EXPECT_EQ(applied, tc.applied);
    EXPECT_EQ(terminals, tc.terminals);
    EXPECT_EQ(*c.current(), tc.label);
    if (!tc.failOn.empty()) {
      EXPECT_EQ(c.Error(), "agent busy");
    }
  }
}

TEST_F(Picking, TwoCommandsRunInOrderAndStopAtAFailure) {
  // Appended last, so a single Up from m1 at index 0 wraps to it.
  served.Models->push_back(model("m4", {"a", "b"}, "a", cmd("/effort {value}")));
  for (bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "the first fails" : "both run");
    applied.clear();
    failOn = fail ? "/model m4" : "";
    Composer c = make();
    c.SetDraftKey(fail ? "a" : "b");
    c.refreshCurrent();
    ASSERT_TRUE(ui.RunUntil([&] { return c.current().has_value(); }));
    open(c);
    keys(c, {keys::Up, keys::Right, keys::Enter});  // m4, effort b
    // After a failure the label does not change, so the error is what to wait for.
    ASSERT_TRUE(ui.RunUntil([&] { return fail ? !c.Error().empty() : c.current()->Model == "m4"; }));
    if (fail) {
      // The effort command was queued too but must not run after the refusal.
      EXPECT_EQ(applied, std::vector<std::string>{"/model m4"});
      EXPECT_EQ(*c.current(), (SessionCurrent{"m1", "high"}));
    } else {
      EXPECT_EQ(applied, (std::vector<std::string>{"/model m4", "/effort b"}));
      EXPECT_EQ(*c.current(), (SessionCurrent{"m4", "b"}));
    }
  }
}

TEST_F(Picking, ChangesWithoutACommandOpenTheTerminal) {
  Composer c = make();
  c.SetDraftKey("k");
  // sonnet's effort has no template: only its model is applied.
  open(c);
  // Down selects sonnet at "high" and Right moves it to "max".
  keys(c, {keys::Down, keys::Right, keys::Enter});
  // refreshCurrent was not called here, so current() is empty until the applied model fills it.
  ASSERT_TRUE(ui.RunUntil([&] { return c.current() && c.current()->Model == "sonnet"; }));
  EXPECT_EQ(applied, std::vector<std::string>{"/model sonnet"});
  EXPECT_EQ(terminals, 0);
  // Only a new effort, with no template: the terminal opens, nothing runs.
  served = catalog("sonnet", "low");
  applied.clear();
  open(c);
  // sonnet is now the current model, so moving from low to medium changes the effort alone.
  keys(c, {keys::Right, keys::Enter});
  EXPECT_EQ(terminals, 1);
  // A model without a template for its change.
  served.ModelApply = {};
  open(c);
  // Up goes from sonnet to m1, and the empty rule yields no command for it.
  keys(c, {keys::Up, keys::Enter});
  EXPECT_EQ(terminals, 2);
  ui.Drain();
  EXPECT_TRUE(applied.empty());
}

TEST_F(Picking, NoOptionsAndStaleFetches) {
  served.Models = std::vector<api::SessionModel>{};
  Composer c = make();
  c.SetDraftKey("k");
  c.openPicker();
  // Waits for loading to end, because the picker never opens on this path.
  ASSERT_TRUE(ui.RunUntil([&] { return !c.picker().loading; }));
  EXPECT_FALSE(c.picker().open);
  EXPECT_EQ(c.Error(), "model options are not available for this agent");

  // A fetch that comes back after the draft key changed is dropped.
  served = catalog("m1", "");
  c.openPicker();
  c.SetDraftKey("other");
  ASSERT_TRUE(ui.RunUntil([&] { return !c.picker().loading; }));
  EXPECT_FALSE(c.picker().open);
  c.ModelName = "m1";
  c.refreshCurrent();
  c.SetDraftKey("third");
  // Counted before the dropped answer can run, so the wait below proves that it arrived and was
  // ignored.
  int ran = ui.Ran();
  ASSERT_TRUE(ui.RunUntil([&] { return ui.Ran() > ran; }));
  EXPECT_FALSE(c.current().has_value());
}

// A failed fetch of the current model is shown in the chip's place and tried
// again, waiting 1, 2, 4, then 8 s between tries, until the daemon answers.
TEST_F(Picking, AFailedCurrentModelFetchIsShownAndTriedAgain) {
  // The clock and the counters are declared before the composer, which holds references to them,
  // and so outlive it.
  base::FakeClock clock;
  std::atomic<int> fetches{0};
  std::atomic<bool> failing{true};
  Options o = options();
  o.Clock = &clock;
  o.SessionOptions = [&](const base::Context&) -> base::Result<std::optional<api::SessionOptions>> {
    fetches++;
    if (failing) return base::Error::New("unexpected EOF");
    return std::optional(served);
  };
  Composer c(o);
  c.SetDraftKey("k");
  c.refreshCurrent();
  ASSERT_TRUE(ui.RunUntil([&] { return c.currentFailed(); }));
  EXPECT_FALSE(c.current().has_value());
  // The second 8 shows that the wait stops growing.
  const std::chrono::seconds waits[] = {std::chrono::seconds(1), std::chrono::seconds(2), std::chrono::seconds(4),
                                        std::chrono::seconds(8), std::chrono::seconds(8)};
  // Fetches expected so far; the first attempt is already one.
  int want = 1;
  for (auto wait : waits) {
    // The failed fetch's callback sets the timer, and moving the clock before that would miss it.
    ASSERT_TRUE(clock.WaitForTimers(1));
    EXPECT_EQ(fetches, want);
    // Stopping one millisecond short and then adding it checks the wait from both sides.
    clock.Advance(wait - std::chrono::milliseconds(1));
    ui.Drain();
    EXPECT_EQ(fetches, want) << "tried again before " << wait.count() << " s";
    clock.Advance(std::chrono::milliseconds(1));
    ++want;
    // Also waits for the next timer, so the following round has one to fire.
    ASSERT_TRUE(ui.RunUntil([&] { return fetches == want && clock.PendingTimers() == 1; }));
    EXPECT_TRUE(c.currentFailed()) << "the failure stays shown while it lasts";
  }
  failing = false;
  clock.Advance(std::chrono::seconds(8));
  ASSERT_TRUE(ui.RunUntil([&] { return c.current().has_value(); }));
  EXPECT_FALSE(c.currentFailed());
  EXPECT_EQ(*c.current(), (SessionCurrent{"m1", "high"}));
  EXPECT_EQ(clock.PendingTimers(), 0u) << "nothing more is tried once it answered";

  // A later failure starts again from the shortest wait.
  failing = true;
  c.SetDraftKey("other");
  c.refreshCurrent();
  ASSERT_TRUE(ui.RunUntil([&] { return c.currentFailed(); }));
  ASSERT_TRUE(clock.WaitForTimers(1));
  // The success set the failure count back to 0. Had it gone on counting, one second would not be
  // enough for another fetch.
  const int before = fetches;
  clock.Advance(std::chrono::seconds(1));
  ASSERT_TRUE(ui.RunUntil([&] { return fetches == before + 1; }));
}

}  // namespace
}  // namespace nadro::screens::composer
