/*
 * Runs the doctor parsers, the view chooser and the stored-flag helpers over literal JSON and case
 * tables, comparing whole results. Report texts go through Parse, which decodes them and hands the
 * value to ParseDoctorReport, so a refusal shows up as an empty optional. The storage tests seed
 * an in-memory KV through its map, call the helper, then check both the answer and what is left in
 * the store. The tables mark the borders between outcomes, so a changed rule normally shows as one
 * failing row, named by its text, version or index.
 */
#include "internal/logic/doctor.h"

#include <gtest/gtest.h>

#include "internal/logic/memkv_test.h"
#include "internal/logic/version.h"

namespace nadro::logic {
namespace {

// The text must be well-formed JSON even where a refusal is expected, since what is tested is the
// shape check that follows decoding.
std::optional<DoctorReport> Parse(std::string_view text) {
  auto v = base::json::Parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return ParseDoctorReport(*v);
}

// The update part leaves out "mode" and "install" and carries an unknown state, so this one text
// covers the fallbacks as well as the plain fields.
constexpr std::string_view kGood = R"({"version":"0.5.1","hostname":"box",
  "features":[{"id":"f","name":"F","about":"a","status":"warn","detail":"d","fixes":[1],"readyAgents":["codex"]}],
  "checks":[{"group":"g","subject":"s","status":"ok","detail":"d","fix":1}],
  "fixes":[{"id":1,"text":"do it","note":"n"}],
  "update":{"current":"v0.5.1","latest":"v0.6.0","available":true,"canApply":false,"state":"bogus"}})";

TEST(ParseDoctorReport, Good) {
  auto r = Parse(kGood);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Version, "0.5.1");
  EXPECT_EQ(r->Hostname, "box");
  ASSERT_EQ(r->Features.size(), 1u);
  EXPECT_EQ(r->Features[0].Fixes, std::vector<double>{1});
  EXPECT_EQ(r->Features[0].ReadyAgents, std::vector<std::string>{"codex"});
  ASSERT_EQ(r->Checks.size(), 1u);
  EXPECT_EQ(r->Checks[0].Fix, 1.0);
  ASSERT_EQ(r->Fixes.size(), 1u);
  EXPECT_EQ(r->Fixes[0].Note, "n");
  ASSERT_TRUE(r->Update);
  // The update's versions lose their leading "v": "v0.5.1" was sent and "0.5.1" is expected.
  EXPECT_EQ(r->Update->Current, "0.5.1");
  EXPECT_EQ(r->Update->Latest, "0.6.0");
  // "bogus" is no known state and falls back to "idle"; the absent "install" reads as "unknown".
  // Neither costs the report its update.
  EXPECT_EQ(r->Update->State, "idle");
  EXPECT_EQ(r->Update->Install, "unknown");
}

TEST(ParseDoctorReport, Refusals) {
  // Each text breaks one rule: not an object, version missing or a number, hostname null, features
  // missing, an unknown status, then ids and a note of the wrong type. An absent hostname is
  // accepted, a null one is not.
  const char* bad[] = {
      R"([])",
      R"({"features":[],"checks":[],"fixes":[]})",
      R"({"version":1,"features":[],"checks":[],"fixes":[]})",
      R"({"version":"1","hostname":null,"features":[],"checks":[],"fixes":[]})",
      R"({"version":"1","checks":[],"fixes":[]})",
      R"({"version":"1","features":[{"id":"f","name":"F","about":"a","status":"bad","detail":"d"}],"checks":[],"fixes":[]})",
      R"({"version":"1","features":[{"id":"f","name":"F","about":"a","status":"ok","detail":"d","fixes":["1"]}],"checks":[],"fixes":[]})",
      R"({"version":"1","features":[],"checks":[{"group":"g","subject":"s","status":"ok","detail":"d","fix":"1"}],"fixes":[]})",
      R"({"version":"1","features":[],"checks":[],"fixes":[{"id":"1","text":"t"}]})",
      R"({"version":"1","features":[],"checks":[],"fixes":[{"id":1,"text":"t","note":2}]})",
  };
  for (const char* t : bad) EXPECT_FALSE(Parse(t)) << t;
  auto r = Parse(R"({"version":"1","features":[],"checks":[],"fixes":[],"update":{"current":"1"}})");
  ASSERT_TRUE(r);  // a malformed update only leaves Update absent
  EXPECT_FALSE(r->Update);
  EXPECT_TRUE(r->Features.empty());
}

TEST(ParseDoctorReport, PartCases) {
  // The feature here has no "fixes" or agent lists, so the accepted rows also prove that those
  // members may be absent.
  const std::string base = R"("features":[{"id":"f","name":"F","about":"a","status":"ok","detail":"d"}],"fixes":[])";
  // The first two rows differ only in the check's status: "error" refuses the report, "warn"
  // passes.
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {R"({"version":"1",)" + base + R"(,"checks":[{"group":"g","subject":"s","status":"error","detail":"d"}]})", false},
      {R"({"version":"1",)" + base + R"(,"checks":[{"group":"g","subject":"s","status":"warn","detail":"d"}]})", true},
      {R"({"version":"1","hostname":3,)" + base + R"(,"checks":[]})", false},
      {R"({"version":"1","features":[{"id":"f","name":"F","about":"a","status":"ok","detail":"d","fixes":["x"]}],"checks":[],"fixes":[]})", false},
      {R"({"version":"1","features":[{"id":"f","name":"F","about":"a","status":"ok","detail":"d","readyAgents":[1]}],"checks":[],"fixes":[]})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Parse(c.text).has_value(), c.ok) << c.text;
  // An update that is not even an object is treated like a malformed one: the report stands
  // without it.
  auto r = Parse(R"({"version":"1",)" + base + R"(,"checks":[],"update":7})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Hostname, std::nullopt);
  EXPECT_TRUE(r->Features.at(0).ReadyAgents.empty());
  EXPECT_FALSE(r->Update);
}

// Offline wins over any version. While unsettled, the version decides, and the border lies between
// 0.4.3, which is outdated, and 0.4.4, which is still checking. Once settled without a report,
// 0.4.4 counts as outdated too. An empty version or "dev" cannot be called behind, so both stay at
// checking.
TEST(DoctorEmptyReasonOf, Table) {
  struct Case {
    bool offline;
    const char* version;
    bool settled;
    const char* want;
  } cases[] = {
      {true, "0.4.0", true, "unreachable"}, {false, "0.4.3", false, "outdated"}, {false, "0.4.4", false, "checking"},
      {false, "", false, "checking"},       {false, "0.4.4", true, "outdated"},   {false, "dev", false, "checking"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DoctorEmptyReasonOf(c.offline, c.version, c.settled, IsVersionBehind), c.want) << c.version;
}

TEST(ParseHookSettings, Table) {
  auto parse = [](std::string_view text) { return ParseHookSettings(*base::json::Parse(text)); };
  // An unknown mode or a missing options array refuses the settings as a whole, unlike a bad
  // single option below.
  EXPECT_FALSE(parse(R"({"options":[],"autoUpdate":"sometimes"})"));
  EXPECT_FALSE(parse(R"({"autoUpdate":"ask"})"));
  auto s = parse(R"({"autoUpdate":"auto","options":[
      {"name":"a","summary":"s","value":true},
      {"name":"b","summary":"s","value":true,"default":false},
      {"name":"c","summary":"s","value":false,"default":false,"pending":"yes"},
      {"name":"d","summary":"s","value":false,"default":true,"pending":false}]})");
  ASSERT_TRUE(s);
  // "a" has no default and "c" has a pending that is not a boolean, so both are skipped; "b" and
  // "d" stay in the order sent.
  ASSERT_EQ(s->Options.size(), 2u);
  EXPECT_EQ(s->Options[0], (HookOption{"b", "s", true, false, std::nullopt}));
  EXPECT_EQ(s->Options[1].Name, "d");
  // "d" carries a pending of false, which must not count as waiting: the value matters, not its
  // presence.
  EXPECT_FALSE(s->Pending());
  s->Options[1].Pending = true;
  EXPECT_TRUE(s->Pending());
}

// The optional members differ in strictness: a numeric mode becomes empty and an unknown state
// "idle", but a numeric latest refuses the status.
TEST(ParseHookUpdateStatus, Defaults) {
  auto s = ParseHookUpdateStatus(*base::json::Parse(R"({"current":"v0.5.0","available":false,"canApply":true,"state":"x","mode":3})"));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Current, "0.5.0");
  EXPECT_EQ(s->State, "idle");
  EXPECT_EQ(s->Install, "unknown");
  EXPECT_EQ(s->Mode, "");
  EXPECT_FALSE(ParseHookUpdateStatus(*base::json::Parse(R"({"current":"1","available":false,"canApply":true,"latest":2})")));
}

TEST(HookUpdateViewOf, Table) {
  auto st = [](std::string current, std::optional<std::string> latest, bool avail, bool apply, std::string state) {
    HookUpdateStatus s;
    s.Current = std::move(current);
    s.Latest = std::move(latest);
    s.Available = avail;
    s.CanApply = apply;
    s.State = std::move(state);
    s.Install = "unknown";
    // Set in every status, so each row also shows whether its view carries the error on; the busy
    // row expects it dropped.
    s.Error = "e";
    return s;
  };
  // Counting rows from 0: in row 3 the feed's newer 0.6.0 replaces the daemon's 0.5.0; in row 4
  // the feed alone makes an update available although the daemon said there was none; in row 6 the
  // daemon's 0.5.1 is ignored because it is not flagged available and the feed offers nothing
  // newer. Row 8 shows that "checking" does not count as busy.
  struct Case {
    std::optional<HookUpdateStatus> status;
    bool feedAvail;
    const char *feedCur, *feedLatest;
    HookUpdateView want;
  } cases[] = {
      {std::nullopt, true, "0.4.0", "0.5.0", {"manual", "0.4.0", "0.5.0", "", ""}},
      {std::nullopt, false, "0.5.0", "0.5.0", {"current", "0.5.0", "", "", ""}},
      {std::nullopt, true, "0.4.0", "", {"none", "", "", "", ""}},
      {st("0.5.0", "0.5.0", false, false, "installing"), false, "", "v0.6.0", {"busy", "0.5.0", "0.6.0", "installing", ""}},
      {st("0.4.0", std::nullopt, false, true, "idle"), false, "", "v0.5.0", {"apply", "0.4.0", "0.5.0", "", "e"}},
      {st("0.4.0", std::nullopt, false, false, "idle"), false, "", "0.5.0", {"manual", "0.4.0", "0.5.0", "", "e"}},
      {st("0.5.0", "0.5.1", false, true, "idle"), false, "", "0.5.0", {"current", "0.5.0", "", "", "e"}},
      {st("0.5.0", "0.5.1", true, true, "idle"), false, "", "", {"apply", "0.5.0", "0.5.1", "", "e"}},
      {st("0.5.0", "0.5.1", true, false, "checking"), false, "", "0.5.0", {"manual", "0.5.0", "0.5.1", "", "e"}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(HookUpdateViewOf(c.status, c.feedAvail, c.feedCur, c.feedLatest), c.want) << i;
  }
}

TEST(HookNag, DismissalPerVersionAndMinimum) {
  testkv::MapStorage kv;
  // "old" lacks "min" and so is malformed; "keep" is whole and must survive the next write.
  kv.m[std::string(kHookNagKey)] = R"({"old":{"version":"1"},"keep":{"version":"0.1","min":"0.2"}})";
  EXPECT_FALSE(IsHookNagDismissed("box", "0.4.10", kv, ""));
  DismissHookNag("box", "0.4.10", kv, "");
  EXPECT_TRUE(IsHookNagDismissed("box", "0.4.10", kv, ""));
  // An empty minimum is stored as the default 0.4.38, so asking with either form finds the same
  // dismissal. A new daemon version or another minimum, such as 0.4.40, brings the prompt back.
  EXPECT_TRUE(IsHookNagDismissed("box", "0.4.10", kv, "0.4.38"));
  EXPECT_FALSE(IsHookNagDismissed("box", "0.4.11", kv, ""));
  EXPECT_FALSE(IsHookNagDismissed("box", "0.4.10", kv, "0.4.40"));
  EXPECT_FALSE(IsHookNagDismissed("other", "0.4.10", kv, ""));
  // Malformed members are dropped; hosts in sorted order.
  EXPECT_EQ(kv.m[std::string(kHookNagKey)],
            R"({"box":{"version":"0.4.10","min":"0.4.38"},"keep":{"version":"0.1","min":"0.2"}})");
  // Valid JSON of the wrong kind counts as no dismissals at all.
  kv.m[std::string(kHookNagKey)] = "[1]";
  EXPECT_FALSE(IsHookNagDismissed("box", "0.4.10", kv, ""));
}

TEST(PendingUpdate, Table) {
  struct Case {
    std::optional<std::string> stored;
    const char* running;
    const char* want;
    std::optional<std::string> after;
    int sets;
  } cases[] = {
      {"1.0.0", "1.1.0", "1.0.0", "1.0.0", 0},
      {"1.1.0", "1.1.0", "", "1.1.0", 0},
      {std::nullopt, "1.1.0", "", "1.1.0", 1},
      {"1.0.0", "dev", "", "dev", 1},
      {"1.2.0", "1.1.0", "", "1.1.0", 1},
  };
  for (const auto& c : cases) {
    testkv::MapStorage kv;
    // Seeded through the map itself, so that the write count checked below holds only what
    // PendingUpdate wrote.
    if (c.stored) kv.m[std::string(kSeenVersionKey)] = *c.stored;
    EXPECT_EQ(PendingUpdate(c.running, kv), c.want) << c.running;
    auto [v, ok] = kv.Get(kSeenVersionKey);
    EXPECT_EQ(ok ? std::optional<std::string>(v) : std::nullopt, c.after) << c.running;
    EXPECT_EQ(kv.sets, c.sets) << c.running;
  }
}

}  // namespace
}  // namespace nadro::logic
