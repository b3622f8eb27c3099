/*
 * Pins the JSON form of the gateway's event records: key names, member order, which members appear
 * when empty, and how absent, null and empty values are told apart. Most tests pair a record built
 * with designated initializers with its exact text through ExpectRoundTrip. MustEncode and
 * MustDecode serve where one direction is of interest, or where a member must not cross into JSON
 * at all. Input that should fail goes through base::json::Decode or Unmarshal, which hand the
 * error back. The expected texts are compact raw literals joined by the compiler, so moving a
 * member changes them. The tests share no state and may run in any order.
 */
#include "hook/gatewayapi/events.h"

#include <gtest/gtest.h>

#include "hook/gatewayapi/roundtrip_test.h"

// Designated initializers leave the other members at their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace hook::gatewayapi {
namespace {

using testutil::At;
using testutil::ExpectRoundTrip;
using testutil::MustDecode;
using testutil::MustEncode;
using Strings = std::vector<std::string>;

// Every record written with all its members empty: the members without a
// left-out mark, in table order, with absent lists as null.
TEST(EventRecords, EmptyRecordsWriteOnlyTheirAlwaysWrittenMembers) {
  // The frame has no member that is always written, so an empty one is just the two braces. A new
  // member without a left-out mark would show up here first.
  ExpectRoundTrip(EventMessage{}, "{}");
  // The capabilities list is written even when it is absent, and then as null; hostname disappears
  // when it is empty.
  ExpectRoundTrip(GatewayInfo{}, R"({"version":"","protocolVersion":0,"capabilities":null})");
  // Only six flags are written as false. The workspacesUnavailable and metricsDisabled flags
  // appear in the text only when they are true.
  ExpectRoundTrip(EventWatchAck{},
                  R"({"workspaces":false,"agent":false,"context":false,"usage":false,)"
                  R"("metrics":false,"files":false})");
  ExpectRoundTrip(EventWatchAgent{}, R"({"source":"","session":""})");
  ExpectRoundTrip(TerminalContext{}, R"({"kind":""})");
  ExpectRoundTrip(TmuxContext{},
                  R"({"session":"","window":"","pane":"","copyMode":false,"scrollPosition":0,)"
                  R"("historySize":0})");
  ExpectRoundTrip(ZellijContext{}, "{}");
  // The two session names differ: an empty session is left out while an empty rawSession is still
  // written. The pane, workspace and tab members are left out as well.
  ExpectRoundTrip(HerdrContext{},
                  R"({"rawSession":"","copyMode":false,"scrollPosition":0,"historySize":0})");
  ExpectRoundTrip(MuxContext{}, R"({"pane":""})");
  ExpectRoundTrip(AgentContext{}, "{}");
  // This block leaves out missing lines, whereas the similar AgentStatusEphemeral below writes
  // them as null. The two types are therefore not interchangeable on the wire.
  ExpectRoundTrip(AgentEphemeralBlock{}, R"({"type":""})");
  ExpectRoundTrip(AgentPlanMenu{}, R"({"title":"","options":null})");
  ExpectRoundTrip(ChatCommand{}, R"({"name":"","openTerminalOnRun":false})");
  // Here dirty is written even when it is false; WorkspaceGit further down leaves out a false
  // dirty and writes only upstream.
  ExpectRoundTrip(GitContext{}, R"({"repo":"","dirty":false})");
  ExpectRoundTrip(BranchPullRequest{}, R"({"number":0,"title":"","url":""})");
  ExpectRoundTrip(AgentWatchStatus{}, R"({"source":"","session":"","status":""})");
  ExpectRoundTrip(AgentStatusEphemeral{}, R"({"type":"","lines":null})");
  ExpectRoundTrip(AgentPendingApproval{}, R"({"actionId":""})");
  ExpectRoundTrip(PendingPrompt{}, R"({"kind":""})");
  // The options list has no left-out mark and becomes null. The id, hasPreview and
  // recommendedIndex members vanish when unset.
  ExpectRoundTrip(PendingQuestion{},
                  R"({"header":"","question":"","multiSelect":false,"options":null})");
  ExpectRoundTrip(PendingQuestionOption{}, R"({"label":"","description":""})");
  ExpectRoundTrip(HTTPServer{},
                  R"({"id":"","kind":"","name":"","host":"","port":0,"origin":"",)"
                  R"("isCurrentContext":false})");
  // Unlike HTTPServer, a simulator leaves out an empty kind, so a reader cannot count on finding
  // that key in both records.
  ExpectRoundTrip(Simulator{}, R"({"id":"","name":"","host":"","port":0})");
  // An unset capture time is not left out: it is written as the zero time, the first instant of
  // year 1 in UTC.
  ExpectRoundTrip(UsageAccount{},
                  R"({"accountId":"","accountLabel":"","agent":"","hostName":"",)"
                  R"("capturedAt":"0001-01-01T00:00:00Z","windows":null})");
  // The reset time is optional, so an unset one leaves no key at all, unlike capturedAt in the
  // account that holds the window.
  ExpectRoundTrip(UsageWindow{}, R"({"label":"","usedPercentage":0})");
  // The info, cpu, memory and network records are plain members, so they are written with their
  // own empty forms instead of disappearing. The optional programs record is left out, as are the
  // kernel, cpuModel, buffers and cached members. Load is a fixed group of three numbers, hence
  // three zeros and not null.
  ExpectRoundTrip(HostMetrics{},
                  R"({"at":"0001-01-01T00:00:00Z","info":{"os":""},"uptimeSeconds":0,)"
                  R"("load":[0,0,0],"processes":0,"cpu":{"percent":0,"cores":null},)"
                  R"("memory":{"total":0,"used":0,"available":0,"swapTotal":0,"swapUsed":0},)"
                  R"("network":{"rxBytesPerSec":0,"txBytesPerSec":0,"interfaces":null}})");
  ExpectRoundTrip(HostNetworkMember{}, R"({"name":"","rxBytesPerSec":0,"txBytesPerSec":0})");
  ExpectRoundTrip(HostPrograms{}, R"({"byCpu":null,"byMemory":null})");
  ExpectRoundTrip(HostProgram{},
                  R"({"name":"","processes":0,"cpuPercent":0,"memoryBytes":0})");
  ExpectRoundTrip(HostMetricsHistory{},
                  R"({"intervalSeconds":0,"cpu":null,"memory":null,"rxBytesPerSec":null,)"
                  R"("txBytesPerSec":null})");
  ExpectRoundTrip(FilesWatchPush{}, R"({"paths":null})");
  ExpectRoundTrip(WorkspaceTree{}, R"({"kind":"","groups":null})");
  ExpectRoundTrip(WorkspaceCapabilities{}, R"({"paneList":false,"paneFocus":""})");
  // A group writes absent children as null, while the child record below leaves out absent panes
  // altogether.
  ExpectRoundTrip(WorkspaceGroup{},
                  R"({"id":"","label":"","focused":false,"children":null})");
  ExpectRoundTrip(WorkspaceChild{},
                  R"({"id":"","label":"","focused":false,"paneCount":0})");
  ExpectRoundTrip(WorkspacePane{}, R"({"id":"","label":"","focused":false})");
  ExpectRoundTrip(WorkspaceWorktree{},
                  R"({"repoKey":"","repoName":"","repoRoot":"","checkoutPath":"",)"
                  R"("isLinkedWorktree":false})");
  ExpectRoundTrip(WorkspaceGit{}, R"({"upstream":false})");
  ExpectRoundTrip(WorkspacePaneList{},
                  R"({"kind":"","groupId":"","childId":"","panes":null})");
  ExpectRoundTrip(MuxOption{}, R"({"id":"","kind":"","running":false})");
}

TEST(EventRecords, GatewayAndWatchRecordsWithEveryMember) {
  ExpectRoundTrip(GatewayInfo{.Version = "1.4.2",
                              .ProtocolVersion = 3,
                              .Capabilities = Strings{"transcripts.v2", "restart"},
                              .Hostname = "mac-mini"},
                  R"({"version":"1.4.2","protocolVersion":3,)"
                  R"("capabilities":["transcripts.v2","restart"],"hostname":"mac-mini"})");
  // A list that is present but empty is written as [], in contrast to the null of a default
  // record. Both forms must survive, since they are different values of the optional list.
  ExpectRoundTrip(GatewayInfo{.Capabilities = Strings{}},
                  R"({"version":"","protocolVersion":0,"capabilities":[]})");
  // Setting all the flags makes the two optional ones appear, which fixes their places:
  // workspacesUnavailable directly after workspaces, and metricsDisabled directly after metrics.
  ExpectRoundTrip(EventWatchAck{.Workspaces = true,
                                .WorkspacesUnavailable = true,
                                .Agent = true,
                                .Context = true,
                                .Usage = true,
                                .Metrics = true,
                                .MetricsDisabled = true,
                                .Files = true},
                  R"({"workspaces":true,"workspacesUnavailable":true,"agent":true,)"
                  R"("context":true,"usage":true,"metrics":true,"metricsDisabled":true,)"
                  R"("files":true})");
  ExpectRoundTrip(EventWatchAgent{.Source = "claude", .Session = "s-1"},
                  R"({"source":"claude","session":"s-1"})");
}

TEST(EventRecords, TerminalContextWithEveryMember) {
  // Fills the four multiplexer records together although Kind names just one of them. The record
  // does not check Kind against the members that are set, so one value can cover the keys of them
  // all. Prompt holds raw JSON text, not a string to be quoted, so its initializer is itself a
  // JSON object.
  TerminalContext ctx{
      .Kind = "herdr",
      .Tmux = TmuxContext{.Session = "main",
                          .Window = "2",
                          .Pane = "%7",
                          .CopyMode = true,
                          .ScrollPosition = 12,
                          .HistorySize = 3000},
      .Zellij = ZellijContext{.Session = "z", .Pane = "terminal_1"},
      .Herdr = HerdrContext{.Session = "work",
                            .RawSession = "work-raw",
                            .PaneID = "p1",
                            .CopyMode = true,
                            .ScrollPosition = 4,
                            .HistorySize = 9,
                            .WorkspaceID = "w1",
                            .TabID = "t1",
                            .Tab = "Tab 1"},
      .Mux = MuxContext{.Session = "s",
                        .Window = "w",
                        .Pane = "p",
                        .Title = "vim",
                        .SessionLabel = "S"},
      .Agent =
          AgentContext{
              .Name = "Claude",
              .Status = "working",
              .Source = "claude",
              .ModelName = "opus",
              .Session = "sess",
              .SessionKind = "main",
              .Pane = "%7",
              .TerminalID = "term-1",
              .Ephemeral = AgentEphemeralBlock{.Type = "spinner", .Lines = {"a", "b"}},
              .PlanMenu = AgentPlanMenu{.Title = "Plan",
                                        .Options = Strings{"Yes", "No"},
                                        .Keys = {"1", "2"}},
              .Prompt = {R"({"x":1})"},
              .Commands = {ChatCommand{.Name = "/clear",
                                       .Description = "Clear",
                                       .InputHint = "[all]",
                                       .OpenTerminalOnRun = true}},
              .StatusChangedAt = 1700000000.25,
              .StatusChangedAtApprox = true},
      .Cwd = "/home/u/src",
      .Git = GitContext{.Repo = "src",
                        .Branch = "main",
                        .Dirty = true,
                        .Ahead = 2,
                        .PR = BranchPullRequest{.BaseRefName = "main",
                                                .Checks = "passing",
                                                .Draft = true,
                                                .HeadRefName = "feature",
                                                .Number = 42,
                                                .State = "OPEN",
                                                .Title = "Add <things> & more",
                                                .URL = "https://example.test/pr/42"}},
      .Warning = "careful"};
  ExpectRoundTrip(
      ctx,
      R"({"kind":"herdr",)"
      R"("tmux":{"session":"main","window":"2","pane":"%7","copyMode":true,"scrollPosition":12,)"
      R"("historySize":3000},)"
      R"("zellij":{"session":"z","pane":"terminal_1"},)"
      R"("herdr":{"session":"work","rawSession":"work-raw","paneId":"p1","copyMode":true,)"
      R"("scrollPosition":4,"historySize":9,"workspaceId":"w1","tabId":"t1","tab":"Tab 1"},)"
      R"("mux":{"session":"s","window":"w","pane":"p","title":"vim","sessionLabel":"S"},)"
      R"("agent":{"name":"Claude","status":"working","source":"claude","modelName":"opus",)"
      R"("session":"sess","sessionKind":"main","pane":"%7","terminalId":"term-1",)"
      R"("ephemeral":{"type":"spinner","lines":["a","b"]},)"
      R"("planMenu":{"title":"Plan","options":["Yes","No"],"keys":["1","2"]},)"
      R"("prompt":{"x":1},)"
      R"("commands":[{"name":"/clear","description":"Clear","inputHint":"[all]",)"
      R"("openTerminalOnRun":true}],)"
      R"("statusChangedAt":1700000000.25,"statusChangedAtApprox":true},)"
      R"("cwd":"/home/u/src",)"
      R"("git":{"repo":"src","branch":"main","dirty":true,"ahead":2,)"
      R"("pr":{"baseRefName":"main","checks":"passing","draft":true,"headRefName":"feature",)"
      R"("number":42,"state":"OPEN","title":"Add \u003cthings\u003e \u0026 more",)"
      R"("url":"https://example.test/pr/42"}},)"
      R"("warning":"careful"})");
}

// These members exist only for code inside the process. The test checks both directions, because a
// member that was skipped when writing but accepted when reading could still be set by whoever
// sends the text.
TEST(EventRecords, MemoryOnlyMembersAreNeitherWrittenNorRead) {
  // RawSession is set beside the flag to show that the known part is written and the flag is not,
  // even when it is true.
  HerdrContext h{.RawSession = "r", .RawSessionKnown = true};
  EXPECT_EQ(MustEncode(h),
            R"({"rawSession":"r","copyMode":false,"scrollPosition":0,"historySize":0})");
  // Tries the key in the spelling the other members use and also in the exact spelling of the C++
  // member, so that neither one reaches the flag.
  EXPECT_FALSE(MustDecode<HerdrContext>(R"({"rawSessionKnown":true,"RawSessionKnown":true})")
                   .RawSessionKnown);

  AgentContext a{.CodexRolloutPath = "/tmp/rollout.jsonl"};
  // The path is the only member set, so an encoding of {} proves that nothing of it is written.
  EXPECT_EQ(MustEncode(a), "{}");
  EXPECT_EQ(MustDecode<AgentContext>(R"({"codexRolloutPath":"/x"})").CodexRolloutPath, "");

  // All three origin contexts hold a value, so the text expected below, equal to that of an empty
  // server, shows that each of them is held back.
  HTTPServer s{.OriginTmux = TmuxContext{.Session = "x"},
               .OriginZellij = ZellijContext{.Session = "y"},
               .OriginHerdr = HerdrContext{.Session = "z"}};
  EXPECT_EQ(MustEncode(s),
            R"({"id":"","kind":"","name":"","host":"","port":0,"origin":"",)"
            R"("isCurrentContext":false})");
  // Two of the contexts are given as {}. If those keys were read, even an empty object would make
  // the optional present, so the check below would notice it.
  HTTPServer back = MustDecode<HTTPServer>(
      R"({"originTmux":{"session":"x"},"originZellij":{},"originHerdr":{}})");
  EXPECT_FALSE(back.OriginTmux || back.OriginZellij || back.OriginHerdr);
}

TEST(EventRecords, AgentStatusWithEveryMember) {
  // Mixes present, empty and absent parts. The ephemeral lines are a present empty list and so
  // become [], the plan menu has no keys and leaves them out, and the command has only a name.
  // PendingPrompt is raw JSON here, not the typed PendingPrompt record, which is tested separately
  // below.
  AgentWatchStatus st{
      .Source = "claude",
      .Session = "s1",
      .Status = "blocked",
      .StatusChangedAt = 1.5,
      .StatusChangedAtApprox = true,
      .ModelName = "opus",
      .Title = "Fix bug",
      .ContextRemaining = 37,
      .Ephemeral = AgentStatusEphemeral{.Type = "todo", .Lines = Strings{}},
      .PlanMenu = AgentPlanMenu{.Title = "t", .Options = Strings{"a"}},
      .PendingPrompt = {R"({"kind":"question","questions":[]})"},
      .PendingPromptAt = 2.25,
      .PromptSuggestion = "go on",
      .PendingApproval = AgentPendingApproval{.ActionID = "act-1",
                                              .Title = "Run?",
                                              .Message = "rm -rf build",
                                              .ToolName = "Bash",
                                              .OpenedAt = 3.5},
      .Cwd = "/w",
      .Commands = {ChatCommand{.Name = "/x"}}};
  // The pendingPrompt object keeps its own empty questions list because its text is carried as it
  // stands. The lone command still writes openTerminalOnRun as false, while its empty description
  // and inputHint are gone.
  ExpectRoundTrip(
      st,
      R"({"source":"claude","session":"s1","status":"blocked","statusChangedAt":1.5,)"
      R"("statusChangedAtApprox":true,"modelName":"opus","title":"Fix bug",)"
      R"("contextRemaining":37,"ephemeral":{"type":"todo","lines":[]},)"
      R"("planMenu":{"title":"t","options":["a"]},)"
      R"("pendingPrompt":{"kind":"question","questions":[]},"pendingPromptAt":2.25,)"
      R"("promptSuggestion":"go on","pendingApproval":{"actionId":"act-1","title":"Run?",)"
      R"("message":"rm -rf build","toolName":"Bash","openedAt":3.5},"cwd":"/w",)"
      R"("commands":[{"name":"/x","openTerminalOnRun":false}]})");

  // RecommendedIndex is set to 0 on purpose: it is an optional number, so 0 counts as a value and
  // must be written. Option B has an empty description, which is still written, and no preview,
  // which is left out.
  PendingPrompt prompt{
      .Kind = "question",
      .ToolUseID = "toolu_1",
      .Questions = {PendingQuestion{
          .ID = "q1",
          .Header = "Pick",
          .Question = "Which one?",
          .MultiSelect = true,
          .Options = std::vector<PendingQuestionOption>{{.Label = "A",
                                                         .Description = "first",
                                                         .Preview = "<a>"},
                                                        {.Label = "B", .Description = ""}},
          .HasPreview = true,
          .RecommendedIndex = 0}},
      .Plan = "1. do it",
      .PlanFilePath = "/plans/p.md"};
  ExpectRoundTrip(
      prompt,
      R"({"kind":"question","toolUseId":"toolu_1","questions":[{"id":"q1","header":"Pick",)"
      R"("question":"Which one?","multiSelect":true,"options":[)"
      R"({"label":"A","description":"first","preview":"\u003ca\u003e"},)"
      R"({"label":"B","description":""}],"hasPreview":true,"recommendedIndex":0}],)"
      R"("plan":"1. do it","planFilePath":"/plans/p.md"})");
}

TEST(EventRecords, PendingPromptKindsAndQuestions) {
  // The record itself keeps whatever kind it carries; a question prompt
  // without questions is still a question prompt.
  PendingPrompt q = MustDecode<PendingPrompt>(R"({"kind":"question"})");
  // The constant must equal the word used in the text, since the kind is a plain string and is
  // compared as one.
  EXPECT_EQ(q.Kind, kPendingPromptQuestion);
  EXPECT_TRUE(q.Questions.empty());
  // A kind other than the question kind is kept and causes no error, so code that uses the record
  // has to check Kind itself.
  EXPECT_EQ(MustDecode<PendingPrompt>(R"({"kind":"approval"})").Kind, "approval");
  // Calls Decode directly because the failure is the expected result here and has to come back as
  // a value.
  EXPECT_FALSE(base::json::Decode<PendingPrompt>("not json").ok());
  // A recommended index of 0 is present, an absent one is left out.
  PendingQuestion withIndex = MustDecode<PendingQuestion>(R"({"recommendedIndex":0})");
  // The test must stop here if the index is absent, because the next line dereferences the
  // optional.
  ASSERT_TRUE(withIndex.RecommendedIndex.has_value());
  EXPECT_EQ(*withIndex.RecommendedIndex, 0);
  // An explicit null counts as absent and does not turn into index 0, which would recommend the
  // first option.
  EXPECT_FALSE(MustDecode<PendingQuestion>(R"({"recommendedIndex":null})").RecommendedIndex);
}

TEST(EventRecords, ServersSimulatorsAndUsageWithEveryMember) {
  // The origin contexts stay unset, as they are never part of the text. Git carries only a repo
  // name, so its nested object shows the short form with dirty still written.
  HTTPServer srv{.ID = "srv-1",
                 .Kind = "http",
                 .Name = "vite",
                 .Host = "127.0.0.1",
                 .Port = 5173,
                 .DeviceName = "iPhone",
                 .HelperPorts = {24678, 24679},
                 .Origin = "scan",
                 .Process = "node",
                 .Source = "node",
                 .PID = 4242,
                 .Cwd = "/app",
                 .Git = GitContext{.Repo = "app"},
                 .IsCurrentContext = true};
  ExpectRoundTrip(srv,
                  R"({"id":"srv-1","kind":"http","name":"vite","host":"127.0.0.1","port":5173,)"
                  R"("deviceName":"iPhone","helperPorts":[24678,24679],"origin":"scan",)"
                  R"("process":"node","source":"node","pid":4242,"cwd":"/app",)"
                  R"("git":{"repo":"app","dirty":false},"isCurrentContext":true})");
  // The members follow the record's own order, in which kind comes after pid; in HTTPServer it is
  // the second key. Copying the server's order would break the expected text.
  Simulator sim{.ID = "sim-1",
                .Name = "iPhone 15",
                .Host = "127.0.0.1",
                .Port = 9000,
                .DeviceName = "iPhone",
                .HelperPorts = {9001},
                .PID = 77,
                .Kind = "ios",
                .UDID = "ABC-123",
                .Runtime = "iOS 17",
                .Platform = "ios",
                .Path = "/sims/abc",
                .WorkerState = "streaming",
                .State = "Booted"};
  ExpectRoundTrip(sim,
                  R"({"id":"sim-1","name":"iPhone 15","host":"127.0.0.1","port":9000,)"
                  R"("deviceName":"iPhone","helperPorts":[9001],"pid":77,"kind":"ios",)"
                  R"("udid":"ABC-123","runtime":"iOS 17","platform":"ios","path":"/sims/abc",)"
                  R"("workerState":"streaming","state":"Booted"})");
  // The capture time has a fraction and an offset from UTC, and both must come back as written:
  // 05:06:07.125+01:00 is not turned into 04:06:07.125Z. The second window has a usage of 0, which
  // is still written, and no reset time, which is left out.
  UsageAccount acc{
      .AccountID = "acc",
      .AccountLabel = "Work",
      .Agent = "claude",
      .HostName = "mini",
      .CapturedAt = At("2026-03-04T05:06:07.125+01:00"),
      .Windows = std::vector<UsageWindow>{
          {.Label = "5h", .UsedPercentage = 41.5, .ResetsAt = At("2026-03-04T10:00:00Z")},
          {.Label = "week", .UsedPercentage = 0}}};
  ExpectRoundTrip(acc,
                  R"({"accountId":"acc","accountLabel":"Work","agent":"claude","hostName":"mini",)"
                  R"("capturedAt":"2026-03-04T05:06:07.125+01:00","windows":[)"
                  R"({"label":"5h","usedPercentage":41.5,"resetsAt":"2026-03-04T10:00:00Z"},)"
                  R"({"label":"week","usedPercentage":0}]})");
}

TEST(EventRecords, MetricsWithEveryMember) {
  // The values probe the number types. The memory total is 2^64 - 1, the largest unsigned 64-bit
  // number, which neither a signed integer nor a double can hold exactly. ByMemory is present but
  // empty, so it must be written as [] and not as null.
  HostMetrics m{
      .At = At("2026-01-02T03:04:05Z"),
      .Info = {.OS = "linux", .Kernel = "6.1", .CPUModel = "Xeon"},
      .UptimeSeconds = 8589934592,  // needs 64 bits
      .Load = {{0.5, 1.25, 2}},
      .Processes = 312,
      .CPU = {.Percent = 12.5, .Cores = std::vector<double>{10, 15}},
      .Memory = {.Total = 18446744073709551615ULL,
                 .Used = 2,
                 .Available = 3,
                 .Buffers = 4,
                 .Cached = 5,
                 .SwapTotal = 6,
                 .SwapUsed = 7},
      .Network = {.RxBytesPerSec = 100,
                  .TxBytesPerSec = 200,
                  .Interfaces = std::vector<HostNetworkMember>{
                      {.Name = "eth0", .RxBytesPerSec = 1, .TxBytesPerSec = 2}}},
      .Programs = HostPrograms{
          .ByCPU = std::vector<HostProgram>{{.Name = "cc1plus",
                                             .Processes = 8,
                                             .CPUPercent = 80.5,
                                             .MemoryBytes = 1024}},
          .ByMemory = std::vector<HostProgram>{}}};
  // Doubles with a whole value are printed without a decimal point: the load 2 and the cores 10
  // and 15 appear as plain integers, next to 0.5 and 12.5.
  ExpectRoundTrip(
      m, R"({"at":"2026-01-02T03:04:05Z","info":{"os":"linux","kernel":"6.1","cpuModel":"Xeon"},)"
         R"("uptimeSeconds":8589934592,"load":[0.5,1.25,2],"processes":312,)"
         R"("cpu":{"percent":12.5,"cores":[10,15]},)"
         R"("memory":{"total":18446744073709551615,"used":2,"available":3,"buffers":4,)"
         R"("cached":5,"swapTotal":6,"swapUsed":7},)"
         R"("network":{"rxBytesPerSec":100,"txBytesPerSec":200,"interfaces":[)"
         R"({"name":"eth0","rxBytesPerSec":1,"txBytesPerSec":2}]},)"
         R"("programs":{"byCpu":[{"name":"cc1plus","processes":8,"cpuPercent":80.5,)"
         R"("memoryBytes":1024}],"byMemory":[]}})");
  // The cpu and memory series hold doubles, while the two byte rates hold unsigned 64-bit
  // integers. The largest such number in the receive series would lose digits if it passed through
  // a double. The send series is present and empty, so it is [].
  ExpectRoundTrip(
      HostMetricsHistory{.IntervalSeconds = 2.5,
                         .CPU = std::vector<double>{1, 2.5},
                         .Memory = std::vector<double>{3},
                         .RxBytesPerSec = std::vector<uint64_t>{18446744073709551615ULL},
                         .TxBytesPerSec = std::vector<uint64_t>{}},
      R"({"intervalSeconds":2.5,"cpu":[1,2.5],"memory":[3],)"
      R"("rxBytesPerSec":[18446744073709551615],"txBytesPerSec":[]})");
  ExpectRoundTrip(FilesWatchPush{.Paths = Strings{"/a", "/b"}}, R"({"paths":["/a","/b"]})");
}

// The member always holds three numbers, so the reader has to settle what happens to arrays that
// are longer or shorter, and to input that is not an array.
TEST(EventRecords, LoadAveragesKeepThreeNumbers) {
  struct Case {
    const char* text;
    LoadAverages want;
    bool ok;
  };
  // A short array fills the rest with zeros: [7] gives 7, 0, 0 and keeps nothing of the old value.
  // In the longer array the string and the object after the third number cause no error. An object
  // in place of the array, or a string among the first three elements, is an error.
  const Case cases[] = {
      {R"({"load":[1,2,3]})", {{1, 2, 3}}, true},
      {R"({"load":[1,2,3,"four",{}]})", {{1, 2, 3}}, true},  // the rest is dropped unread
      {R"({"load":[7]})", {{7, 0, 0}}, true},
      {R"({"load":null})", {{9, 9, 9}}, true},  // null keeps the value
      {R"({"load":{}})", {{9, 9, 9}}, false},
      {R"({"load":["x",2,3]})", {{9, 2, 3}}, false},
  };
  for (const Case& c : cases) {
    HostMetrics m;
    // Starting from nines makes untouched numbers visible. With the default zeros, a null that
    // keeps the value could not be told from one that clears it.
    m.Load = {{9, 9, 9}};
    // Unmarshal writes into a record that already exists, which this test needs; Decode returns a
    // new one and could not show what is kept.
    base::Error err = base::json::Unmarshal(c.text, m);
    // The error converts to true when decoding failed, so !err is the success that is compared
    // with the ok column.
    EXPECT_EQ(!err, c.ok) << c.text << ": " << err.Message();
    // The value is compared only after a successful decode; for the rows that fail, the error
    // itself is what is asserted.
    if (c.ok) {
      EXPECT_EQ(m.Load, c.want) << c.text;
    }
  }
}

TEST(EventRecords, WorkspaceTreeWithEveryMember) {
  // The first child and its pane set all their members, while the second child sets few, so full
  // and short forms stand side by side in one list. Its panes are present but empty and must be
  // written as []. ActivityAt needs more than 32 bits, and the pane's StateChangeOrder is the
  // largest unsigned 64-bit number.
  WorkspaceTree tree{
      .Kind = "tmux",
      .Capabilities = WorkspaceCapabilities{.PaneList = true,
                                            .PaneFocus = "exact",
                                            .Mutations = Strings{"rename", "move"}},
      .Groups = std::vector<WorkspaceGroup>{
          {.ID = "main",
           .Label = "Main",
           .Focused = true,
           .AgentStatus = "working",
           .Children =
               std::vector<WorkspaceChild>{
                   {.ID = "@1",
                    .Label = "editor",
                    .Focused = true,
                    .AgentStatus = "idle",
                    .Agent = "claude",
                    .SessionID = "sess",
                    .Title = "Refactor",
                    .Model = "opus",
                    .ContextRemaining = 55,
                    .PaneCount = 2,
                    .Panes =
                        std::vector<WorkspacePane>{
                            {.ID = "%1",
                             .Label = "zsh",
                             .Focused = true,
                             .Agent = "codex",
                             .AgentStatus = "done",
                             .SessionID = "s2",
                             .Title = "T",
                             .Model = "gpt",
                             .ContextRemaining = 9,
                             .Cwd = "/p",
                             .StateChangeOrder = 18446744073709551615ULL,
                             .StatusChangedAt = 10.5,
                             .StatusChangedAtApprox = true,
                             .Command = "codex",
                             .Depth = 1}},
                    .AgentPaneCount = 1,
                    .ActivityAt = 1700000000123,
                    .StateChangeOrder = 5,
                    .StatusChangedAt = 11.25,
                    .StatusChangedAtApprox = true,
                    .Cwd = "/w",
                    .Command = "nvim"},
                   {.ID = "@2", .Label = "shell", .PaneCount = 1, .Panes = std::vector<WorkspacePane>{}}},
           .ActivityAt = 1700000000,
           .StatusChangedAt = 12.75,
           .StatusChangedAtApprox = true,
           .Worktree = WorkspaceWorktree{.RepoKey = "k",
                                         .RepoName = "repo",
                                         .RepoRoot = "/r",
                                         .CheckoutPath = "/r-wt",
                                         .IsLinkedWorktree = true},
           .Git = WorkspaceGit{.Branch = "dev",
                               .Dirty = true,
                               .Ahead = 1,
                               .Behind = 2,
                               .Upstream = true}}}};
  // Note where the members common to several levels fall: a group has agentStatus before its
  // children and its activity and status times after them, while a child has its panes in the
  // middle, between paneCount and agentPaneCount.
  ExpectRoundTrip(
      tree,
      R"({"kind":"tmux","capabilities":{"paneList":true,"paneFocus":"exact",)"
      R"("mutations":["rename","move"]},"groups":[{"id":"main","label":"Main","focused":true,)"
      R"("agentStatus":"working","children":[{"id":"@1","label":"editor","focused":true,)"
      R"("agentStatus":"idle","agent":"claude","sessionId":"sess","title":"Refactor",)"
      R"("model":"opus","contextRemaining":55,"paneCount":2,"panes":[{"id":"%1","label":"zsh",)"
      R"("focused":true,"agent":"codex","agentStatus":"done","sessionId":"s2","title":"T",)"
      R"("model":"gpt","contextRemaining":9,"cwd":"/p","stateChangeOrder":18446744073709551615,)"
      R"("statusChangedAt":10.5,"statusChangedAtApprox":true,"command":"codex","depth":1}],)"
      R"("agentPaneCount":1,"activityAt":1700000000123,"stateChangeOrder":5,)"
      R"("statusChangedAt":11.25,"statusChangedAtApprox":true,"cwd":"/w","command":"nvim"},)"
      R"({"id":"@2","label":"shell","focused":false,"paneCount":1,"panes":[]}],)"
      R"("activityAt":1700000000,"statusChangedAt":12.75,"statusChangedAtApprox":true,)"
      R"("worktree":{"repoKey":"k","repoName":"repo","repoRoot":"/r","checkoutPath":"/r-wt",)"
      R"("isLinkedWorktree":true},"git":{"branch":"dev","dirty":true,"ahead":1,"behind":2,)"
      R"("upstream":true}}]})");
  // The pane sets only an id, so the nested object shows that label and focused are written even
  // when they are empty.
  ExpectRoundTrip(WorkspacePaneList{.Kind = "herdr",
                                    .GroupID = "g",
                                    .ChildID = "c",
                                    .Panes = std::vector<WorkspacePane>{{.ID = "p"}}},
                  R"({"kind":"herdr","groupId":"g","childId":"c",)"
                  R"("panes":[{"id":"p","label":"","focused":false}]})");
  // The session, server and active members are optional and are missing from the empty record, so
  // setting them here is what fixes their keys and places.
  ExpectRoundTrip(MuxOption{.ID = "tmux:work",
                            .Kind = "tmux",
                            .Session = "s",
                            .Server = "work",
                            .Running = true,
                            .Active = true},
                  R"({"id":"tmux:work","kind":"tmux","session":"s","server":"work",)"
                  R"("running":true,"active":true})");
}

TEST(EventRecords, ChildPanesAreLeftOutOnlyWhenAbsent) {
  // PaneCount is written as 0 although the panes are absent: the count and the list are separate
  // members, and neither is derived from the other.
  WorkspaceChild absent{.ID = "@1"};
  EXPECT_EQ(MustEncode(absent), R"({"id":"@1","label":"","focused":false,"paneCount":0})");
  // Differs from the record above only in having a list, and its text differs only by the trailing
  // "panes":[]. Presence decides whether the key is written, not the number of panes.
  WorkspaceChild empty{.ID = "@1", .Panes = std::vector<WorkspacePane>{}};
  EXPECT_EQ(MustEncode(empty),
            R"({"id":"@1","label":"","focused":false,"paneCount":0,"panes":[]})");
  // Read back, the three forms stay apart: missing and null are absent.
  EXPECT_FALSE(MustDecode<WorkspaceChild>(R"({"id":"@1"})").Panes.has_value());
  EXPECT_FALSE(MustDecode<WorkspaceChild>(R"({"panes":null})").Panes.has_value());
  // Takes the optional list into a variable of its own, since the decoded child is a temporary
  // that is gone after this statement.
  auto got = MustDecode<WorkspaceChild>(R"({"panes":[]})").Panes;
  // Has to be an ASSERT, because the following line reaches through the optional.
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->empty());
}

TEST(EventRecords, TreeGroupsAndMutationsKeepAbsentApartFromEmpty) {
  // Each row gives the text, then whether groups, capabilities and mutations are present after
  // decoding, and last how many mutations there are.
  struct Case {
    const char* text;
    bool groups_present;
    bool caps_present;
    bool mutations_present;
    size_t mutations;
  };
  // The rows separate the levels. A missing and a null groups list are both absent, while [] is
  // present. In the fifth row the capabilities object is present although the mutations inside it
  // are null, so a null member does not make the record around it absent.
  const Case cases[] = {
      {R"({"kind":"tmux"})", false, false, false, 0},
      {R"({"kind":"tmux","groups":null})", false, false, false, 0},
      {R"({"kind":"tmux","groups":[]})", true, false, false, 0},
      {R"({"kind":"tmux","capabilities":{"mutations":[]},"groups":[]})", true, true, true, 0},
      {R"({"kind":"tmux","capabilities":{"mutations":null},"groups":[]})", true, true, false, 0},
      {R"({"kind":"zellij","capabilities":{"mutations":["rename"]},"groups":[]})", true, true,
       true, 1},
  };
  for (const Case& c : cases) {
    WorkspaceTree t = MustDecode<WorkspaceTree>(c.text);
    EXPECT_EQ(t.Groups.has_value(), c.groups_present) << c.text;
    EXPECT_EQ(t.Capabilities.has_value(), c.caps_present) << c.text;
    // The mutations can be looked at only when there are capabilities to hold them; for the other
    // rows the check above has already asserted that they are absent.
    if (t.Capabilities) {
      EXPECT_EQ(t.Capabilities->Mutations.has_value(), c.mutations_present) << c.text;
      // ListOf is called even when the mutations are absent, and an absent list has to count as
      // empty. The row with null mutations expects has_value() to be false and the size to be 0.
      EXPECT_EQ(ListOf(t.Capabilities->Mutations).size(), c.mutations) << c.text;
    }
  }
}

TEST(EventFrame, ReplacementListsKeepPresentEmptyApartFromAbsent) {
  // A frame that carries something else says nothing about the three lists, so they must be absent
  // and not empty. Otherwise an error frame would look the same as one whose lists are empty.
  EventMessage none = MustDecode<EventMessage>(R"({"error":"x"})");
  EXPECT_FALSE(none.Servers || none.Simulators || none.Usage);
  // An explicit null reads the same as a missing key for these lists.
  EventMessage nulls = MustDecode<EventMessage>(R"({"servers":null,"simulators":null,"usage":null})");
  EXPECT_FALSE(nulls.Servers || nulls.Simulators || nulls.Usage);
  // Empty arrays are present values: a receiver can tell "there are none now" from "nothing was
  // said about them".
  EventMessage cleared = MustDecode<EventMessage>(R"({"servers":[],"simulators":[],"usage":[]})");
  // Guards the dereferences in the next line, which need all three lists to be present.
  ASSERT_TRUE(cleared.Servers && cleared.Simulators && cleared.Usage);
  EXPECT_TRUE(cleared.Servers->empty() && cleared.Simulators->empty() && cleared.Usage->empty());
}

TEST(EventFrame, WithEveryMember) {
  // Sets each part of the frame with little inside it, because the nested records have their own
  // tests; what counts here is the frame's keys and their order. The frame allows all its parts at
  // once, and Doctor is raw JSON text like the agent's prompt.
  EventMessage f{
      .Gateway = GatewayInfo{.Version = "dev", .Capabilities = Strings{}},
      .Context = TerminalContext{.Kind = "tmux"},
      .Servers = std::vector<HTTPServer>{{.ID = "a"}},
      .Simulators = std::vector<Simulator>{{.ID = "b"}},
      .Watching = EventWatchAck{.Usage = true},
      .Workspaces = WorkspaceTree{.Kind = "tmux", .Groups = std::vector<WorkspaceGroup>{}},
      .AgentStatus = AgentWatchStatus{.Source = "claude", .Session = "s", .Status = "idle"},
      .Usage = std::vector<UsageAccount>{{.AccountID = "x", .CapturedAt = At("2026-01-01T00:00:00Z")}},
      .Metrics = HostMetrics{.At = At("2026-01-01T00:00:00Z")},
      .MetricsHistory = HostMetricsHistory{.IntervalSeconds = 1},
      .Files = FilesWatchPush{.Paths = Strings{"/f"}},
      .Doctor = {R"({"version":"1"})"},
      .Error = "boom"};
  // Nested records still write their own always-written members, so the metrics with only a time
  // set expand to the complete empty form. A change to what one of those records always writes
  // therefore has to be made here too.
  ExpectRoundTrip(
      f,
      R"({"gateway":{"version":"dev","protocolVersion":0,"capabilities":[]},)"
      R"("context":{"kind":"tmux"},)"
      R"("servers":[{"id":"a","kind":"","name":"","host":"","port":0,"origin":"",)"
      R"("isCurrentContext":false}],)"
      R"("simulators":[{"id":"b","name":"","host":"","port":0}],)"
      R"("watching":{"workspaces":false,"agent":false,"context":false,"usage":true,)"
      R"("metrics":false,"files":false},)"
      R"("workspaces":{"kind":"tmux","groups":[]},)"
      R"("agentStatus":{"source":"claude","session":"s","status":"idle"},)"
      R"("usage":[{"accountId":"x","accountLabel":"","agent":"","hostName":"",)"
      R"("capturedAt":"2026-01-01T00:00:00Z","windows":null}],)"
      R"("metrics":{"at":"2026-01-01T00:00:00Z","info":{"os":""},"uptimeSeconds":0,)"
      R"("load":[0,0,0],"processes":0,"cpu":{"percent":0,"cores":null},)"
      R"("memory":{"total":0,"used":0,"available":0,"swapTotal":0,"swapUsed":0},)"
      R"("network":{"rxBytesPerSec":0,"txBytesPerSec":0,"interfaces":null}},)"
      R"("metricsHistory":{"intervalSeconds":1,"cpu":null,"memory":null,)"
      R"("rxBytesPerSec":null,"txBytesPerSec":null},)"
      R"("files":{"paths":["/f"]},"doctor":{"version":"1"},"error":"boom"})");
}

TEST(EventFrame, DoctorKeepsWhateverJsonItCarries) {
  // The event reader decides what counts (only an object); the record keeps
  // the raw text, null included.
  struct Case {
    const char* text;
    // The exact text expected in the member, compared byte for byte and not as parsed JSON.
    const char* doctor;
  };
  // The space within [1, 2] is kept, while the one between the colon and the value is not part of
  // it. A string keeps its quotes. A null is kept as the four letters null, so it stays distinct
  // from a missing key, which leaves the text empty.
  const Case cases[] = {
      {R"({"doctor":{}})", "{}"},
      {R"({"doctor": [1, 2]})", "[1, 2]"},
      {R"({"doctor":"ok"})", R"("ok")"},
      {R"({"doctor":null})", "null"},
      {R"({})", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MustDecode<EventMessage>(c.text).Doctor.bytes, c.doctor) << c.text;
}

TEST(EventFrame, WatchingUsageFalseIsReadAsFalse) {
  EventMessage off = MustDecode<EventMessage>(R"({"watching":{"usage":false}})");
  // An acknowledgement that holds nothing but a false flag is still present. Only after this check
  // does the false below mean that the sender said so, and not that watching was missing from the
  // frame.
  ASSERT_TRUE(off.Watching.has_value());
  EXPECT_FALSE(off.Watching->Usage);
  EventMessage on = MustDecode<EventMessage>(R"({"watching":{"usage":true}})");
  ASSERT_TRUE(on.Watching.has_value());
  EXPECT_TRUE(on.Watching->Usage);
}

TEST(EventFrame, AFractionInAnIntegerMemberFailsTheWholeFrame) {
  // Integers are judged by how they are spelled, not by their value: 1.0 and 1e3 are whole numbers
  // and still fail, just like 1.5. The other rows cover a number in quotes, a negative number for
  // an unsigned member, and times that are not timestamp strings. Each bad value sits deep inside
  // a part of the frame, so the rows also show that the frame is refused as a whole.
  const char* frames[] = {
      R"({"workspaces":{"kind":"tmux","groups":[{"id":"g","children":[{"id":"c","paneCount":1.5}]}]}})",
      R"({"workspaces":{"kind":"tmux","groups":[{"id":"g","children":[{"id":"c","paneCount":1.0}]}]}})",
      R"({"workspaces":{"kind":"tmux","groups":[{"id":"g","children":[{"id":"c","paneCount":1e3}]}]}})",
      R"({"servers":[{"id":"s","port":"8080"}]})",
      R"({"metrics":{"memory":{"total":-1}}})",
      R"({"context":{"tmux":{"scrollPosition":2.5}}})",
      R"({"usage":[{"capturedAt":"yesterday"}]})",
      R"({"usage":[{"capturedAt":1700000000}]})",
  };
  // Prints the text on failure, as the loop would otherwise not tell which frame was accepted.
  for (const char* text : frames) {
    base::Result<EventMessage> r = base::json::Decode<EventMessage>(text);
    EXPECT_FALSE(r.ok()) << text;
  }
  // Checks the exact wording for the first frame only. The message names the record that owns the
  // member, WorkspaceChild, and then the path of keys from the frame down to paneCount, without
  // list positions. Its form is that of Go's encoding/json, so rewording it or shortening the path
  // breaks this test.
  base::Result<EventMessage> r = base::json::Decode<EventMessage>(frames[0]);
  EXPECT_EQ(r.error().Message(),
            "json: cannot unmarshal number 1.5 into Go struct field "
            "WorkspaceChild.workspaces.groups.children.paneCount of type int64");
}

TEST(Capabilities, AreComparedExactly) {
  // The list holds two exact names and two near misses, Restart with a capital letter and files.v1
  // with a leading space. Both near misses must not count.
  GatewayInfo info = MustDecode<GatewayInfo>(
      R"({"version":"1.0","capabilities":["transcripts.v2","prompt.images","Restart"," files.v1"]})");
  struct Case {
    std::string_view name;
    bool want;
  };
  // The restart and files constants are expected to be false because their entries above differ by
  // case or by a space. The last row turns this around: a shortened name and one in capitals do
  // not match the exact entry transcripts.v2. So there is no trimming, no case folding and no
  // prefix match.
  const Case cases[] = {
      {kCapabilityTranscriptsV2, true}, {kCapabilityPromptImages, true},
      {kCapabilityRestart, false},      {kCapabilityFilesV1, false},
      {kCapabilityQuestionsText, false}, {kCapabilityPromptSendNow, false},
      {"transcripts", false},            {"TRANSCRIPTS.V2", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(info.HasCapability(c.name), c.want) << c.name;
    // The free function must agree with the method when it is given a record.
    EXPECT_EQ(HostHasCapability(&info, c.name), c.want) << c.name;
    // A null pointer stands for a host without any gateway record, and the answer is then false
    // for each name, including those the record above does have.
    EXPECT_FALSE(HostHasCapability(nullptr, c.name)) << c.name;
  }
  // The capabilities of a default record are absent, not merely empty, so the lookup has to cope
  // with a missing list.
  EXPECT_FALSE(GatewayInfo{}.HasCapability(kCapabilityRestart));
}

TEST(AgentStatusText, OnlyTheFourWordsAreKnown) {
  // These words are the ones the status members of the records carry; they are compared as plain
  // text.
  for (std::string_view s : {"working", "idle", "blocked", "done"}) EXPECT_TRUE(IsKnownAgentStatus(s));
  // The match is exact here as well: the capital in Working, the space before idle and the newline
  // after done each make the word unknown, and so does an empty status. Code that reads a status
  // from outside has to trim it before asking.
  for (std::string_view s : {"", "unknown", "Working", " idle", "done\n"})
    EXPECT_FALSE(IsKnownAgentStatus(s)) << s;
}

}  // namespace
}  // namespace hook::gatewayapi
