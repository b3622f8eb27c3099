#include "hook/gatewayapi/requests.h"

#include <gtest/gtest.h>

#include "hook/gatewayapi/roundtrip_test.h"

// Designated initializers leave the other members at their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace hook::gatewayapi {
namespace {

using testutil::ExpectRoundTrip;
using testutil::MustDecode;
using testutil::MustEncode;
using Strings = std::vector<std::string>;

TEST(RequestRecords, EmptyRecordsWriteOnlyTheirAlwaysWrittenMembers) {
  ExpectRoundTrip(PromptRequest{}, R"({"source":"","text":""})");
  ExpectRoundTrip(PromptImage{}, R"({"data":"","mimeType":""})");
  ExpectRoundTrip(PasteImageRequest{}, R"({"data":"","mimeType":""})");
  ExpectRoundTrip(UploadRequest{}, R"({"name":"","data":""})");
  ExpectRoundTrip(UploadResult{}, R"({"ok":false,"path":""})");
  ExpectRoundTrip(KeysRequest{}, R"({"source":"","sessionId":"","keys":null})");
  ExpectRoundTrip(ApprovalAnswerRequest{},
                  R"({"source":"","sessionId":"","actionId":"","decision":""})");
  ExpectRoundTrip(QuestionAnswerRequest{},
                  R"({"source":"","sessionId":"","questions":null,"answers":null})");
  ExpectRoundTrip(QuestionPrompt{},
                  R"({"id":"","header":"","question":"","multiSelect":false,"options":null})");
  ExpectRoundTrip(QuestionAnswer{}, R"({"optionIndexes":null})");
  ExpectRoundTrip(PlanAnswerRequest{},
                  R"({"source":"","sessionId":"","prompt":{"title":"","plan":"","options":null,)"
                  R"("optionIndex":0}})");
  ExpectRoundTrip(RewindRequest{}, R"({"source":"","sessionId":"","prompt":"","restore":""})");
  ExpectRoundTrip(RewindResult{},
                  R"({"ok":false,"source":"","sessionId":"","inputCleared":false})");
  ExpectRoundTrip(ComposerSuggestions{},
                  R"({"source":"","sessionId":"","kind":"","items":null})");
  ExpectRoundTrip(ComposerSuggestion{}, R"({"kind":"","name":""})");
  ExpectRoundTrip(SessionOptions{},
                  R"({"source":"","sessionId":"","catalogSource":"","catalogVersion":"",)"
                  R"("authoritative":false,"supported":false,"models":null,)"
                  R"("modelApply":{"enabled":false,"mode":""}})");
  ExpectRoundTrip(SessionModel{}, R"({"id":"","label":"","options":null})");
  ExpectRoundTrip(SessionModelOption{},
                  R"({"id":"","label":"","type":"","apply":{"enabled":false,"mode":""}})");
  ExpectRoundTrip(SessionOptionChoice{}, R"({"value":"","label":""})");
  ExpectRoundTrip(WorkspacesFocusRequest{},
                  R"({"workspaceId":"","tabId":"","session":"","window":"","paneId":"",)"
                  R"("allowParentFallback":false})");
  ExpectRoundTrip(WorkspacesCloseRequest{},
                  R"({"workspaceId":"","tabId":"","session":"","window":"","paneId":""})");
  ExpectRoundTrip(WorkspacesCreateRequest{},
                  R"({"workspaceId":"","tabId":"","session":"","window":"","paneId":"",)"
                  R"("cwd":"","label":"","direction":"","agent":""})");
  ExpectRoundTrip(WorkspacesLaunchRequest{},
                  R"({"tabId":"","paneId":"","session":"","window":"","agent":""})");
  ExpectRoundTrip(WorkspacesRenameRequest{},
                  R"({"workspaceId":"","tabId":"","session":"","window":"","paneId":"",)"
                  R"("label":""})");
  ExpectRoundTrip(WorkspacesMoveRequest{},
                  R"({"workspaceId":"","tabId":"","session":"","window":"","index":0})");
  ExpectRoundTrip(WorkspaceGitRequest{}, R"({"cwd":"","op":""})");
  ExpectRoundTrip(WorktreeRequest{}, R"({"workspaceId":"","branch":"","path":""})");
  ExpectRoundTrip(WorktreePrepareResult{},
                  R"({"ok":false,"kind":"","repoName":"","repoRoot":"","root":"","branch":"",)"
                  R"("path":""})");
  ExpectRoundTrip(FilesListResult{}, R"({"home":"","path":"","entries":null})");
  ExpectRoundTrip(FileEntry{},
                  R"({"name":"","path":"","type":"","size":0,"mtime":0,"mode":"",)"
                  R"("hidden":false})");
  ExpectRoundTrip(FilesGit{}, R"({"root":""})");
  ExpectRoundTrip(FilesRenameRequest{}, R"({"from":"","to":""})");
  ExpectRoundTrip(FilesMkdirRequest{}, R"({"path":""})");
  ExpectRoundTrip(FilesDeleteRequest{}, R"({"paths":[]})");
  ExpectRoundTrip(HostForwardRequest{}, R"({"host":"","ports":null})");
  ExpectRoundTrip(HostForwards{}, R"({"forwards":null})");
  ExpectRoundTrip(HostForward{}, R"({"host":"","port":0})");
  ExpectRoundTrip(HostUnforwardRequest{}, R"({"host":"","port":0,"pid":0})");
  ExpectRoundTrip(OKResult{}, R"({"ok":false})");
  ExpectRoundTrip(KillServerRequest{}, R"({"port":0,"pid":0})");
  ExpectRoundTrip(Integrations{}, R"({"integrations":null})");
  ExpectRoundTrip(IntegrationStatus{}, R"({"target":"","status":""})");
  ExpectRoundTrip(IntegrationsRequest{}, R"({"targets":null})");
  ExpectRoundTrip(IntegrationsChangeResult{}, R"({"integrations":null,"results":null})");
  ExpectRoundTrip(IntegrationInstallResult{}, R"({"target":"","action":""})");
  ExpectRoundTrip(SettingsRequest{}, R"({"name":"","value":""})");
  ExpectRoundTrip(DiffStartRequest{}, R"({"cwd":""})");
  ExpectRoundTrip(RepositoryState{},
                  R"({"dirty":false,"files":null,"generatedAt":"","launchPath":"","root":"",)"
                  R"("source":{"type":""}})");
  ExpectRoundTrip(ReviewSource{}, R"({"type":""})");
  ExpectRoundTrip(ChangedFile{},
                  R"({"fingerprint":"","path":"","sections":null,"status":""})");
  ExpectRoundTrip(DiffSection{}, R"({"binary":false,"id":"","kind":"","patch":""})");
  ExpectRoundTrip(DiffSectionSummary{}, R"({"reason":""})");
  ExpectRoundTrip(TextFile{}, R"({"contents":"","name":""})");
  ExpectRoundTrip(BranchList{}, R"({"branches":null,"root":""})");
  ExpectRoundTrip(BranchInfo{}, R"({"current":false,"name":"","remote":false})");
  ExpectRoundTrip(HistoryEntry{},
                  R"({"author":"","committedAt":"","parents":null,"ref":"","shortRef":"",)"
                  R"("subject":""})");
  ExpectRoundTrip(SourceTreeEntry{}, R"({"name":"","path":"","type":""})");
  ExpectRoundTrip(SourceBlob{}, R"({"binary":false,"path":"","root":""})");
  ExpectRoundTrip(SourceFiles{}, R"({"files":null,"root":""})");
}

TEST(RequestRecords, PromptsAndAnswersWithEveryMember) {
  ExpectRoundTrip(
      PromptRequest{.Source = "claude",
                    .SessionID = "s1",
                    .Pane = "%3",
                    .Tab = "t2",
                    .Text = "fix <this> & that",
                    .PastedText = {"block one", "block two"},
                    .TextMode = "typed",
                    .Images = {{.Data = "iVBORw0KGgo=", .MimeType = "image/png"}},
                    .SendNow = true},
      R"({"source":"claude","sessionId":"s1","pane":"%3","tab":"t2",)"
      R"("text":"fix \u003cthis\u003e \u0026 that","pastedText":["block one","block two"],)"
      R"("textMode":"typed","images":[{"data":"iVBORw0KGgo=","mimeType":"image/png"}],)"
      R"("sendNow":true})");
  ExpectRoundTrip(PasteImageRequest{.Data = "AAAA",
                                    .MimeType = "image/jpeg",
                                    .Source = "codex",
                                    .SessionID = "s",
                                    .Pane = "p",
                                    .Tab = "t"},
                  R"({"data":"AAAA","mimeType":"image/jpeg","source":"codex","sessionId":"s",)"
                  R"("pane":"p","tab":"t"})");
  ExpectRoundTrip(UploadRequest{.Name = "a.png", .Data = "AA=="},
                  R"({"name":"a.png","data":"AA=="})");
  ExpectRoundTrip(UploadResult{.OK = true, .Path = "/tmp/a.png"},
                  R"({"ok":true,"path":"/tmp/a.png"})");
  ExpectRoundTrip(KeysRequest{.Source = "claude", .SessionID = "s", .Keys = Strings{"Escape", "Enter"}},
                  R"({"source":"claude","sessionId":"s","keys":["Escape","Enter"]})");
  ExpectRoundTrip(ApprovalAnswerRequest{.Source = "claude",
                                        .SessionID = "s",
                                        .ActionID = "a1",
                                        .Decision = "approve"},
                  R"({"source":"claude","sessionId":"s","actionId":"a1","decision":"approve"})");
  ExpectRoundTrip(
      QuestionAnswerRequest{
          .Source = "claude",
          .SessionID = "s",
          .ToolUseID = "toolu_9",
          .Questions = std::vector<QuestionPrompt>{{.ID = "q1",
                                                    .Header = "H",
                                                    .Question = "Which?",
                                                    .MultiSelect = true,
                                                    .RecommendedIndex = 1,
                                                    .Options = Strings{"a", "b"}}},
          .Answers = std::vector<QuestionAnswer>{{.QuestionID = "q1",
                                                  .OptionIndexes = std::vector<int64_t>{0, 1},
                                                  .Text = "both"}},
          .Async = true},
      R"({"source":"claude","sessionId":"s","toolUseId":"toolu_9","questions":[{"id":"q1",)"
      R"("header":"H","question":"Which?","multiSelect":true,"recommendedIndex":1,)"
      R"("options":["a","b"]}],"answers":[{"questionId":"q1","optionIndexes":[0,1],)"
      R"("text":"both"}],"async":true})");
  ExpectRoundTrip(PlanAnswerRequest{.Source = "claude",
                                    .SessionID = "s",
                                    .ToolUseID = "toolu_2",
                                    .Prompt = {.Title = "Ready?",
                                               .Plan = "1. x",
                                               .Options = Strings{"Yes", "No"},
                                               .OptionIndex = 1}},
                  R"({"source":"claude","sessionId":"s","toolUseId":"toolu_2",)"
                  R"("prompt":{"title":"Ready?","plan":"1. x","options":["Yes","No"],)"
                  R"("optionIndex":1}})");
  ExpectRoundTrip(RewindRequest{.Source = "claude",
                                .SessionID = "s",
                                .Prompt = "hello",
                                .Occurrence = 2,
                                .PromptsAfter = 0,
                                .Restore = "both"},
                  R"({"source":"claude","sessionId":"s","prompt":"hello","occurrence":2,)"
                  R"("promptsAfter":0,"restore":"both"})");
  ExpectRoundTrip(RewindResult{.OK = true, .Source = "claude", .SessionID = "s", .InputCleared = true},
                  R"({"ok":true,"source":"claude","sessionId":"s","inputCleared":true})");
}

TEST(RequestRecords, MemoryOnlyMembersOfAnswersAreNotWritten) {
  QuestionPrompt q{.ID = "q", .PromptVerified = true, .HasPreview = true, .Cursor = 3};
  EXPECT_EQ(MustEncode(q),
            R"({"id":"q","header":"","question":"","multiSelect":false,"options":null})");
  QuestionPrompt back =
      MustDecode<QuestionPrompt>(R"({"promptVerified":true,"hasPreview":true,"cursor":3})");
  EXPECT_FALSE(back.PromptVerified || back.HasPreview || back.Cursor != 0);
  PlanPrompt p{.PlanVerified = true};
  EXPECT_EQ(MustEncode(p), R"({"title":"","plan":"","options":null,"optionIndex":0})");
  EXPECT_FALSE(MustDecode<PlanPrompt>(R"({"planVerified":true})").PlanVerified);
}

TEST(RequestRecords, ComposerAndSessionOptionsWithEveryMember) {
  ExpectRoundTrip(
      ComposerSuggestions{.Source = "claude",
                          .SessionID = "s",
                          .Kind = "commands",
                          .Items = std::vector<ComposerSuggestion>{{.Kind = "command",
                                                                    .Name = "/review",
                                                                    .Description = "Review",
                                                                    .InputHint = "[pr]",
                                                                    .Path = "/p",
                                                                    .Prefix = "/re",
                                                                    .Scope = "project",
                                                                    .OpenTerminalOnRun = true}},
                          .Truncated = true},
      R"({"source":"claude","sessionId":"s","kind":"commands","items":[{"kind":"command",)"
      R"("name":"/review","description":"Review","inputHint":"[pr]","path":"/p",)"
      R"("prefix":"/re","scope":"project","openTerminalOnRun":true}],"truncated":true})");

  SessionOptionApply apply{.Enabled = true,
                           .Mode = "command",
                           .Command = "/model {value}",
                           .OpenTerminalOnRun = true};
  SessionOptions opts{
      .Source = "claude",
      .SessionID = "s",
      .CatalogSource = "builtin",
      .CatalogVersion = "7",
      .Authoritative = true,
      .Supported = true,
      .Current = {{"model", base::json::Value::String("opus")},
                  {"effort", base::json::Value::String("high")},
                  {"budget", *base::json::Value::NumberText("1.5")}},
      .Models = std::vector<SessionModel>{
          {.ID = "opus",
           .Label = "Opus",
           .Description = "big",
           .Default = true,
           .Options = std::vector<SessionModelOption>{
               {.ID = "effort",
                .Label = "Effort",
                .Category = "reasoning",
                .Type = "enum",
                .DefaultValue = base::json::Value::String("medium"),
                .Choices = {{.Value = "low", .Label = "Low"}, {.Value = "high", .Label = "High"}},
                .Apply = apply}}}},
      .ModelApply = apply};
  ExpectRoundTrip(
      opts,
      R"({"source":"claude","sessionId":"s","catalogSource":"builtin","catalogVersion":"7",)"
      R"("authoritative":true,"supported":true,)"
      R"("current":{"budget":1.5,"effort":"high","model":"opus"},)"
      R"("models":[{"id":"opus","label":"Opus","description":"big","default":true,)"
      R"("options":[{"id":"effort","label":"Effort","category":"reasoning","type":"enum",)"
      R"("defaultValue":"medium","choices":[{"value":"low","label":"Low"},)"
      R"({"value":"high","label":"High"}],"apply":{"enabled":true,"mode":"command",)"
      R"("command":"/model {value}","openTerminalOnRun":true}}]}],)"
      R"("modelApply":{"enabled":true,"mode":"command","command":"/model {value}",)"
      R"("openTerminalOnRun":true}})");
}

TEST(RequestRecords, AnyJsonDefaultValueIsLeftOutOnlyWhenNull) {
  struct Case {
    const char* value;  // as read
    const char* written;
  };
  const Case cases[] = {
      {"null", ""},
      {"false", R"("defaultValue":false,)"},
      {"0", R"("defaultValue":0,)"},
      {R"("")", R"("defaultValue":"",)"},
      {"[]", R"("defaultValue":[],)"},
      // As the daemon holds such values: numbers as doubles, objects as
      // maps written in key order.
      {"1.0", R"("defaultValue":1,)"},
      {"-0", R"("defaultValue":-0,)"},
      {"1e2", R"("defaultValue":100,)"},
      {"12345678901234567890", R"("defaultValue":12345678901234567000,)"},
      {"1e21", R"("defaultValue":1e+21,)"},
      {R"({"b":1,"a":[true,null,2.50],"b":{"z":0,"y":"\u003c"}})",
       R"("defaultValue":{"a":[true,null,2.5],"b":{"y":"\u003c","z":0}},)"},
  };
  for (const Case& c : cases) {
    SessionModelOption o =
        MustDecode<SessionModelOption>(std::string(R"({"defaultValue":)") + c.value + "}");
    EXPECT_EQ(MustEncode(o), std::string(R"({"id":"","label":"","type":"",)") + c.written +
                                 R"("apply":{"enabled":false,"mode":""}})")
        << c.value;
  }
}

TEST(RequestRecords, AnyJsonValuesBuiltByHandAreWrittenInTheDaemonsForm) {
  base::json::Value obj = base::json::Value::MakeObject();
  obj.Set("zeta", base::json::Value::Int(3));
  obj.Set("alpha", *base::json::Value::NumberText("4.50"));
  SessionOptions o;
  o.Current["model"] = obj;
  o.Current["effort"] = base::json::Value::String("high");
  EXPECT_EQ(MustEncode(o),
            R"({"source":"","sessionId":"","catalogSource":"","catalogVersion":"",)"
            R"("authoritative":false,"supported":false,"current":{"effort":"high",)"
            R"("model":{"alpha":4.5,"zeta":3}},"models":null,)"
            R"("modelApply":{"enabled":false,"mode":""}})");
  EXPECT_FALSE(base::json::Decode<SessionOptions>(R"({"current":{"x":1e400}})").ok());
}

TEST(RequestRecords, WorkspaceRequestsWriteEveryTextAndZero) {
  // The records write all their members; the client compacts them into
  // request bodies. Numbers stay, 0 included; an empty label still travels.
  ExpectRoundTrip(WorkspacesRenameRequest{.Session = "main", .Window = "@1", .Label = ""},
                  R"({"workspaceId":"","tabId":"","session":"main","window":"@1","paneId":"",)"
                  R"("label":""})");
  ExpectRoundTrip(WorkspacesMoveRequest{.WorkspaceID = "w", .TabID = "t", .Index = 0},
                  R"({"workspaceId":"w","tabId":"t","session":"","window":"","index":0})");
  ExpectRoundTrip(WorkspacesFocusRequest{.WorkspaceID = "w",
                                         .TabID = "t",
                                         .Session = "s",
                                         .Window = "1",
                                         .PaneID = "p",
                                         .AllowParentFallback = true},
                  R"({"workspaceId":"w","tabId":"t","session":"s","window":"1","paneId":"p",)"
                  R"("allowParentFallback":true})");
  ExpectRoundTrip(WorkspacesCloseRequest{.WorkspaceID = "w",
                                         .TabID = "t",
                                         .Session = "s",
                                         .Window = "1",
                                         .PaneID = "p"},
                  R"({"workspaceId":"w","tabId":"t","session":"s","window":"1","paneId":"p"})");
  ExpectRoundTrip(WorkspacesCreateRequest{.WorkspaceID = "w",
                                          .TabID = "t",
                                          .Session = "s",
                                          .Window = "1",
                                          .PaneID = "p",
                                          .Cwd = "/src",
                                          .Label = "new",
                                          .Direction = "right",
                                          .Ratio = 0.5,
                                          .Agent = "claude"},
                  R"({"workspaceId":"w","tabId":"t","session":"s","window":"1","paneId":"p",)"
                  R"("cwd":"/src","label":"new","direction":"right","ratio":0.5,)"
                  R"("agent":"claude"})");
  ExpectRoundTrip(WorkspacesLaunchRequest{.TabID = "t",
                                          .PaneID = "p",
                                          .Session = "s",
                                          .Window = "1",
                                          .Agent = "codex"},
                  R"({"tabId":"t","paneId":"p","session":"s","window":"1","agent":"codex"})");
  ExpectRoundTrip(WorkspaceGitRequest{.Cwd = "/src", .Op = "pull"},
                  R"({"cwd":"/src","op":"pull"})");
  ExpectRoundTrip(WorktreeRequest{.WorkspaceID = "w", .Branch = "", .Path = ""},
                  R"({"workspaceId":"w","branch":"","path":""})");
  ExpectRoundTrip(WorktreePrepareResult{.OK = true,
                                        .Kind = "new",
                                        .RepoName = "r",
                                        .RepoRoot = "/r",
                                        .Root = "/wt",
                                        .Branch = "b",
                                        .Path = "/wt/b"},
                  R"({"ok":true,"kind":"new","repoName":"r","repoRoot":"/r","root":"/wt",)"
                  R"("branch":"b","path":"/wt/b"})");
}

TEST(RequestRecords, HostServicesWithEveryMember) {
  ExpectRoundTrip(
      FilesListResult{.Home = "/home/u",
                      .Path = "/home/u/src",
                      .Entries = std::vector<FileEntry>{{.Name = "a.txt",
                                                         .Path = "/home/u/src/a.txt",
                                                         .Type = "link",
                                                         .Size = 5000000000,
                                                         .Mtime = 1700000000,
                                                         .Mode = "-rw-r--r--",
                                                         .Hidden = true,
                                                         .Ignored = true,
                                                         .Target = "b.txt",
                                                         .TargetType = "file"}},
                      .Git = FilesGit{.Root = "/home/u/src"}},
      R"({"home":"/home/u","path":"/home/u/src","entries":[{"name":"a.txt",)"
      R"("path":"/home/u/src/a.txt","type":"link","size":5000000000,"mtime":1700000000,)"
      R"("mode":"-rw-r--r--","hidden":true,"ignored":true,"target":"b.txt",)"
      R"("targetType":"file"}],"git":{"root":"/home/u/src"}})");
  ExpectRoundTrip(FilesRenameRequest{.From = "/a", .To = "/b"}, R"({"from":"/a","to":"/b"})");
  ExpectRoundTrip(FilesMkdirRequest{.Path = "/d"}, R"({"path":"/d"})");
  ExpectRoundTrip(FilesDeleteRequest{.Paths = {"/a", "/b"}}, R"({"paths":["/a","/b"]})");
  ExpectRoundTrip(HostForwardRequest{.Host = "box", .Ports = std::vector<int64_t>{3000, 5173}},
                  R"({"host":"box","ports":[3000,5173]})");
  ExpectRoundTrip(
      HostForwards{.Forwards = std::vector<HostForward>{
                       {.Host = "box", .Port = 3000, .PID = 99, .Name = "web"}}},
      R"({"forwards":[{"host":"box","port":3000,"pid":99,"name":"web"}]})");
  ExpectRoundTrip(HostUnforwardRequest{.Host = "box", .Port = 3000, .PID = 99},
                  R"({"host":"box","port":3000,"pid":99})");
  ExpectRoundTrip(OKResult{.OK = true}, R"({"ok":true})");
  ExpectRoundTrip(KillServerRequest{.Host = "127.0.0.1", .Port = 5173, .PID = 4242, .Force = true},
                  R"({"host":"127.0.0.1","port":5173,"pid":4242,"force":true})");
  IntegrationStatus st{.Target = "claude",
                       .Status = "partial",
                       .Path = "/home/u/.claude",
                       .Missing = {"hooks"},
                       .Advisories = {"restart claude"},
                       .Error = "denied",
                       .NotInstalled = true};
  const char* st_json =
      R"({"target":"claude","status":"partial","path":"/home/u/.claude","missing":["hooks"],)"
      R"("advisories":["restart claude"],"error":"denied","notInstalled":true})";
  ExpectRoundTrip(Integrations{.Integrations = std::vector<IntegrationStatus>{st}},
                  std::string(R"({"integrations":[)") + st_json + "]}");
  ExpectRoundTrip(IntegrationsRequest{.Targets = Strings{"claude", "codex"}},
                  R"({"targets":["claude","codex"]})");
  ExpectRoundTrip(
      IntegrationsChangeResult{
          .Integrations = std::vector<IntegrationStatus>{st},
          .Results = std::vector<IntegrationInstallResult>{
              {.Target = "claude", .Action = "skipped", .Reason = "already installed"}}},
      std::string(R"({"integrations":[)") + st_json +
          R"(],"results":[{"target":"claude","action":"skipped","reason":"already installed"}]})");
  ExpectRoundTrip(SettingsRequest{.Name = "metrics", .Value = "off"},
                  R"({"name":"metrics","value":"off"})");
}

TEST(RequestRecords, DiffAppRecordsWithEveryMember) {
  DiffSectionSummary summary{.CanLoad = true,
                             .FileCount = 3,
                             .Fingerprint = "fp",
                             .Limit = 4294967296,
                             .Reason = "too large",
                             .Size = 8589934592};
  const char* summary_json =
      R"({"canLoad":true,"fileCount":3,"fingerprint":"fp","limit":4294967296,)"
      R"("reason":"too large","size":8589934592})";
  ExpectRoundTrip(
      RepositoryState{
          .Branch = "main",
          .Dirty = true,
          .Files = std::vector<ChangedFile>{{.Fingerprint = "f1",
                                             .OldPath = "old.go",
                                             .Path = "new.go",
                                             .Sections = std::vector<DiffSection>{{
                                                 .Binary = true,
                                                 .ID = "sec",
                                                 .Kind = "unstaged",
                                                 .LoadState = "ready",
                                                 .NewFile = TextFile{.CacheKey = "k1",
                                                                     .Contents = "new",
                                                                     .Name = "new.go"},
                                                 .OldFile = TextFile{.Contents = "old",
                                                                     .Name = "old.go"},
                                                 .Patch = "@@ -1 +1 @@",
                                                 .Summary = summary}},
                                             .Status = "renamed"}},
          .GeneratedAt = "2026-01-01T00:00:00Z",
          .LaunchPath = "/src",
          .Root = "/src",
          .Source = {.Type = "pull-request",
                     .Ref = "refs/pull/4/head",
                     .URL = "https://example.test/pull/4",
                     .Number = 4,
                     .Owner = "o",
                     .Repo = "r",
                     .Title = "T",
                     .HeadSHA = "abc",
                     .Message = "m"}},
      std::string(R"({"branch":"main","dirty":true,"files":[{"fingerprint":"f1",)"
                  R"("oldPath":"old.go","path":"new.go","sections":[{"binary":true,"id":"sec",)"
                  R"("kind":"unstaged","loadState":"ready","newFile":{"cacheKey":"k1",)"
                  R"("contents":"new","name":"new.go"},"oldFile":{"contents":"old",)"
                  R"("name":"old.go"},"patch":"@@ -1 +1 @@","summary":)") +
          summary_json +
          R"(}],"status":"renamed"}],"generatedAt":"2026-01-01T00:00:00Z","launchPath":"/src",)"
          R"("root":"/src","source":{"type":"pull-request","ref":"refs/pull/4/head",)"
          R"("url":"https://example.test/pull/4","number":4,"owner":"o","repo":"r","title":"T",)"
          R"("headSha":"abc","message":"m"}})");
  ExpectRoundTrip(BranchList{.Branches = std::vector<BranchInfo>{{.Ahead = 1,
                                                                  .Behind = 2,
                                                                  .Current = true,
                                                                  .Name = "main",
                                                                  .Remote = true,
                                                                  .ShortRef = "abc1234",
                                                                  .Subject = "fix",
                                                                  .Upstream = "origin/main",
                                                                  .UpdatedAt = "yesterday"}},
                             .Current = "main",
                             .Root = "/src"},
                  R"({"branches":[{"ahead":1,"behind":2,"current":true,"name":"main",)"
                  R"("remote":true,"shortRef":"abc1234","subject":"fix","upstream":"origin/main",)"
                  R"("updatedAt":"yesterday"}],"current":"main","root":"/src"})");
  ExpectRoundTrip(HistoryEntry{.Author = "A",
                               .AuthorEmail = "a@example.test",
                               .CommittedAt = "2026-01-01",
                               .Parents = Strings{"p1", "p2"},
                               .Ref = "abcdef",
                               .ShortRef = "abc",
                               .Subject = "s"},
                  R"({"author":"A","authorEmail":"a@example.test","committedAt":"2026-01-01",)"
                  R"("parents":["p1","p2"],"ref":"abcdef","shortRef":"abc","subject":"s"})");
  ExpectRoundTrip(SourceTreeEntry{.Ignored = true,
                                  .Name = "n",
                                  .Path = "d/n",
                                  .Size = 12,
                                  .Type = "file"},
                  R"({"ignored":true,"name":"n","path":"d/n","size":12,"type":"file"})");
  ExpectRoundTrip(SourceBlob{.Binary = true,
                             .File = TextFile{.Contents = "x", .Name = "n"},
                             .LoadState = "ready",
                             .Path = "d/n",
                             .Ref = "HEAD",
                             .Root = "/src",
                             .Summary = summary},
                  std::string(R"({"binary":true,"file":{"contents":"x","name":"n"},)"
                              R"("loadState":"ready","path":"d/n","ref":"HEAD","root":"/src",)"
                              R"("summary":)") +
                      summary_json + "}");
  ExpectRoundTrip(SourceFiles{.Files = Strings{"a", "b/c"}, .Root = "/src", .Truncated = true},
                  R"({"files":["a","b/c"],"root":"/src","truncated":true})");
  ExpectRoundTrip(DiffStartRequest{.Cwd = "/src"}, R"({"cwd":"/src"})");
}

TEST(RequestRecords, ListsTheDaemonReadsAsArrays) {
  // A delete request for no paths carries an empty list, also after a read
  // of null.
  EXPECT_EQ(MustEncode(MustDecode<FilesDeleteRequest>(R"({"paths":null})")), R"({"paths":[]})");
  // An integrations change names no targets with an absent list and an empty
  // selection with a present empty one.
  EXPECT_EQ(MustEncode(IntegrationsRequest{.Targets = Strings{}}), R"({"targets":[]})");
  EXPECT_EQ(MustEncode(IntegrationsRequest{}), R"({"targets":null})");
  // Required reply lists stay apart from empty ones.
  EXPECT_FALSE(MustDecode<IntegrationsChangeResult>(R"({"integrations":[]})").Results);
  EXPECT_TRUE(MustDecode<IntegrationsChangeResult>(R"({"results":[]})").Results);
  EXPECT_FALSE(MustDecode<Integrations>("{}").Integrations);
  EXPECT_TRUE(ListOf(MustDecode<HostForwards>("{}").Forwards).empty());
}

TEST(RequestRecords, UploadSucceedsOnlyWithOkAndAPath) {
  struct Case {
    const char* reply;
    bool ok;
  };
  const Case cases[] = {
      {R"({"ok":true,"path":"/tmp/x.png"})", true},
      {R"({"OK":true,"Path":"/tmp/x.png"})", true},
      {R"({"ok":true,"path":""})", false},
      {R"({"ok":true})", false},
      {R"({"ok":false,"path":"/tmp/x.png"})", false},
      {"{}", false},
  };
  for (const Case& c : cases) EXPECT_EQ(MustDecode<UploadResult>(c.reply).Succeeded(), c.ok) << c.reply;
}

TEST(RequestRecords, AnIntegerGivenAsAFractionFailsTheRequest) {
  for (const char* text : {R"({"index":1.0})", R"({"index":1e3})", R"({"index":"1"})"})
    EXPECT_FALSE(base::json::Decode<WorkspacesMoveRequest>(text).ok()) << text;
  for (const char* text :
       {R"({"answers":[{"optionIndexes":[0,1.5]}]})", R"({"questions":[{"recommendedIndex":0.5}]})"})
    EXPECT_FALSE(base::json::Decode<QuestionAnswerRequest>(text).ok()) << text;
  EXPECT_FALSE(base::json::Decode<WorkspacesCreateRequest>(R"({"ratio":"0.5"})").ok());
  EXPECT_EQ(MustDecode<WorkspacesCreateRequest>(R"({"ratio":5e-1})").Ratio, 0.5);
}

}  // namespace
}  // namespace hook::gatewayapi
