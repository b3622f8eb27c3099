// Every request's time limit, read off the context each transport call gets.
#include <gtest/gtest.h>

#include <mutex>

#include "internal/gateway/admin.h"
#include "internal/gateway/composer.h"
#include "internal/gateway/diff.h"
#include "internal/gateway/files.h"
#include "internal/gateway/workspace.h"
#include "testing/daemon/daemon.h"

namespace nadro::gateway {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using DReply = testkit::daemon::Reply;

// Passes requests to the real transport and notes the time each one had left.
class LimitRecorder final : public HttpClient {
 public:
  base::Result<HttpResponse> Do(const base::Context& ctx, const HttpRequest& req, uint64_t max_body) override {
    {
      std::lock_guard lk(mu_);
      auto dl = ctx.Deadline();
      left_.push_back(dl ? std::optional<nanoseconds>(*dl - base::RealClock().Now()) : std::nullopt);
    }
    return DefaultHTTPClient()->Do(ctx, req, max_body);
  }
  std::vector<std::optional<nanoseconds>> Take() {
    std::lock_guard lk(mu_);
    return std::exchange(left_, {});
  }

 private:
  std::mutex mu_;
  std::vector<std::optional<nanoseconds>> left_;
};

void api_tree(const Client& c, const base::Context& ctx) {
  hook::gatewayapi::WorkspaceTree t;
  (void)Workspaces(c, ctx, "", t);
}

TEST(Limits, EveryRequestCarriesItsTimeLimit) {
  testkit::daemon::Daemon d;
  auto rec = std::make_shared<LimitRecorder>();
  Client c;
  c.Addr = d.addr();
  c.HTTP = rec;
  Client remote = c.For("dev");
  auto bg = base::Context::Background();
  d.Script("/diff/1/api/source/files", DReply::Json(200, R"({"files":[]})"));
  DiffApp app = NewDiffApp("http://" + d.addr() + "/diff/1/", true, std::make_shared<const Client>(c));
  RawFile raw{"http://" + d.addr() + "/raw", 1000, "", rec};

  struct Row {
    const char* name;
    std::function<void()> call;
    nanoseconds limit;
  } rows[] = {
      {"CheckHostVersion local", [&] { c.CheckHostVersion(bg); }, seconds(6)},
      {"CheckHostVersion remote", [&] { remote.CheckHostVersion(bg); }, seconds(15)},
      {"getJSON without deadline", [&] { (void)c.Version(bg); }, seconds(15)},
      {"Latency probe", [&] { (void)c.Latency(bg); }, seconds(5)},
      {"SendPrompt", [&] { (void)c.SendPrompt(bg, "s", "claude", "hi", std::nullopt, "", std::nullopt); }, seconds(10)},
      {"SendPrompt with image",
       [&] { (void)c.SendPrompt(bg, "s", "claude", "hi", std::nullopt, "", PromptInput{{}, {{"AAAA", "image/png"}}, false}); },
       seconds(40)},
      {"SendPromptToPane", [&] { (void)c.SendPromptToPane(bg, "claude", "%1", "", "", "hi", std::nullopt); }, seconds(10)},
      {"PasteImage", [&] { (void)c.PasteImage(bg, "AAAA", "image/png", "claude", "s", "", "", ""); }, seconds(20)},
      {"Upload", [&] { (void)c.Upload(bg, "f", std::string(250, 'x'), "0.9.0"); }, seconds(60) + milliseconds(3)},
      {"AnswerQuestions", [&] { (void)c.AnswerQuestions(bg, "claude", "s", {}, {}); }, seconds(12)},
      {"AnswerAsyncQuestions", [&] { (void)c.AnswerAsyncQuestions(bg, "claude", "s", {}, {}); }, seconds(12)},
      {"AnswerApproval", [&] { (void)c.AnswerApproval(bg, "claude", "s", "a", "allow"); }, seconds(12)},
      {"SendKeys", [&] { (void)c.SendKeys(bg, "claude", "s", {"Enter"}); }, seconds(8)},
      {"Rewind", [&] { (void)c.Rewind(bg, "claude", "s", "p", 0, 0, ""); }, seconds(95)},
      {"AnswerPlan", [&] { (void)c.AnswerPlan(bg, "claude", "s", {}); }, seconds(12)},
      {"Muxes", [&] { (void)Muxes(c, bg); }, seconds(6)},
      {"Panes", [&] { (void)Panes(c, bg, "g", "c", ""); }, seconds(6)},
      {"FocusWorkspace", [&] { (void)FocusWorkspace(c, bg, "w", "", "", "", "", false, ""); }, seconds(6)},
      {"CloseWorkspaceNode", [&] { (void)CloseWorkspaceNode(c, bg, "w", "", "", "", "", ""); }, seconds(10)},
      {"CreateWorkspaceNode", [&] { (void)CreateWorkspaceNode(c, bg, "", {}); }, seconds(10)},
      {"LaunchWorkspaceAgent", [&] { (void)LaunchWorkspaceAgent(c, bg, "t", "", "", "", "a", ""); }, seconds(10)},
      {"RenameWorkspaceNode", [&] { (void)RenameWorkspaceNode(c, bg, "w", "", "", "", "", "l", ""); }, seconds(10)},
      {"MoveWorkspaceNode", [&] { (void)MoveWorkspaceNode(c, bg, "w", "", "", "", 1, ""); }, seconds(10)},
      {"PrepareWorktree", [&] { hook::gatewayapi::WorktreePrepareResult r; (void)PrepareWorktree(c, bg, "w", "", r); }, seconds(10)},
      {"RenameHostFile", [&] { (void)RenameHostFile(c, bg, "/a", "/b"); }, seconds(30)},
      {"MkdirHostDir", [&] { (void)MkdirHostDir(c, bg, "/a"); }, seconds(30)},
      {"DeleteHostFiles", [&] { (void)DeleteHostFiles(c, bg, {}); }, seconds(30)},
      {"Workspaces local", [&] { api_tree(c, bg); }, seconds(6)},
      {"Workspaces remote", [&] { api_tree(remote, bg); }, seconds(15)},
      {"RunWorkspaceGit", [&] { (void)RunWorkspaceGit(c, bg, "/r", "pull"); }, seconds(75)},
      {"CreateWorktree", [&] { (void)CreateWorktree(c, bg, "w", "b", "", ""); }, seconds(30)},
      {"FilesRoot", [&] { (void)FilesRoot(c, bg, "/r"); }, seconds(8)},
      {"UploadHostFile", [&] { (void)UploadHostFile(c, bg, "/d", "n", "", [](char*, size_t) { return base::Result<size_t>(size_t{0}); }, 101); },
       seconds(60) + milliseconds(2)},
      {"StartDiff", [&] { (void)StartDiff(c, bg, "/r"); }, seconds(8)},
      {"State", [&] { hook::gatewayapi::RepositoryState s; (void)app.State(bg, "", {}, s); }, seconds(15)},
      {"History", [&] { (void)app.History(bg, 0); }, seconds(10)},
      {"Branches", [&] { BranchesResult b; (void)app.Branches(bg, b); }, seconds(8)},
      {"SourceTree", [&] { (void)app.SourceTree(bg, ""); }, seconds(8)},
      {"SourceBlob", [&] { hook::gatewayapi::SourceBlob b; (void)app.SourceBlob(bg, "a", false, b); }, seconds(8)},
      {"SourceFiles", [&] { (void)app.SourceFiles(bg); }, seconds(30)},
      {"ReadAt", [&] { char b[4]; (void)raw.ReadAt(b, 4, 0); }, seconds(30)},
      {"SessionSuggestions", [&] { (void)SessionSuggestions(c, bg, "claude", "s", "file", "", 0); }, seconds(6)},
      {"SessionOptionsFor", [&] { (void)SessionOptionsFor(c, bg, "claude", "s"); }, seconds(6)},
      {"KillServer", [&] { (void)KillServer(c, bg, 1, 2); }, seconds(10)},
      {"ForwardPorts", [&] { (void)ForwardPorts(c, bg, "h", {1}); }, seconds(30)},
      {"Forwards", [&] { (void)Forwards(c, bg); }, seconds(5)},
      {"StopForward", [&] { (void)StopForward(c, bg, {}); }, seconds(15)},
      {"Integrations", [&] { (void)Integrations(c, bg); }, seconds(10)},
      {"InstallIntegrations", [&] { (void)InstallIntegrations(c, bg, std::nullopt); }, seconds(30)},
      {"UninstallIntegrations", [&] { (void)UninstallIntegrations(c, bg, std::nullopt); }, seconds(30)},
      {"HookSettings", [&] { (void)HookSettings(c, bg); }, seconds(10)},
      {"SaveHookSetting", [&] { (void)SaveHookSetting(c, bg, "a", "b"); }, seconds(10)},
      {"CheckHookUpdate", [&] { (void)CheckHookUpdate(c, bg); }, seconds(25)},
      {"ApplyHookUpdate", [&] { (void)ApplyHookUpdate(c, bg); }, seconds(10)},
      {"RestartHook", [&] { (void)RestartHook(c, bg); }, seconds(10)},
      {"HookUpdateManifest", [&] { (void)HookUpdateManifest(c, bg); }, seconds(10)},
      {"SimulatorCatalog", [&] { (void)SimulatorCatalog(c, bg); }, seconds(10)},
      {"SimulatorAction", [&] { (void)SimulatorAction(c, bg, "u", "boot"); }, seconds(60)},
      {"TivraStatus", [&] { (void)TivraStatus(c, bg); }, seconds(15)},
      {"TivraEnroll", [&] { (void)TivraEnroll(c, bg, "me", "k", {}, {}, "h"); }, seconds(60)},
      {"TivraEnroll with sums", [&] { (void)TivraEnroll(c, bg, "me", "k", {}, {{"a", "b"}}, "h"); }, seconds(150)},
      {"PTYCommand", [&] { (void)PTYCommand(c, bg, {.Mux = "tmux"}); }, seconds(15)},
  };
  for (const Row& r : rows) {
    rec->Take();
    r.call();
    std::vector<std::optional<nanoseconds>> left = rec->Take();
    ASSERT_FALSE(left.empty()) << r.name;
    ASSERT_TRUE(left[0].has_value()) << r.name;
    EXPECT_LE(*left[0], r.limit) << r.name;
    EXPECT_GT(*left[0], r.limit - seconds(2)) << r.name;
  }

  // A caller's shorter deadline governs a getJSON read.
  auto [short_ctx, cancel] = base::WithTimeout(bg, seconds(3));
  (void)c.Version(short_ctx);
  cancel();
  auto left = rec->Take();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_LE(*left[0], seconds(3));
}

}  // namespace
}  // namespace nadro::gateway
