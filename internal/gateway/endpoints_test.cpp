// Every request of the client against the test daemon's default endpoints,
// directly and through the bridge prefix, and what each makes of a gateway
// that cannot be reached.
#include <gtest/gtest.h>

#include "internal/gateway/admin.h"
#include "internal/gateway/composer.h"
#include "internal/gateway/diff.h"
#include "internal/gateway/files.h"
#include "internal/gateway/workspace.h"
#include "testing/daemon/daemon.h"

namespace nadro::gateway {
namespace {

namespace api = hook::gatewayapi;

// One request, by name; returns its error (absent on success).
struct Call {
  const char* name;
  std::function<base::Error(const Client&, const base::Context&)> run;
};

template <class T>
base::Error Err(const base::Result<T>& r) {
  return r.ok() ? base::Error() : r.error();
}

std::vector<Call> HostCalls() {
  return {
      {"Version", [](auto& c, auto& x) { return Err(c.Version(x)); }},
      {"Muxes", [](auto& c, auto& x) { return Err(Muxes(c, x)); }},
      {"Workspaces", [](auto& c, auto& x) { api::WorkspaceTree t; return Workspaces(c, x, "tmux", t); }},
      {"Panes", [](auto& c, auto& x) { return Err(Panes(c, x, "g", "c", "")); }},
      {"FocusWorkspace", [](auto& c, auto& x) { return FocusWorkspace(c, x, "w", "", "", "", "", false, ""); }},
      {"CloseWorkspaceNode", [](auto& c, auto& x) { return CloseWorkspaceNode(c, x, "w", "", "", "", "", ""); }},
      {"CreateWorkspaceNode", [](auto& c, auto& x) { return CreateWorkspaceNode(c, x, "", {}); }},
      {"LaunchWorkspaceAgent", [](auto& c, auto& x) { return LaunchWorkspaceAgent(c, x, "t", "", "", "", "claude", ""); }},
      {"RenameWorkspaceNode", [](auto& c, auto& x) { return RenameWorkspaceNode(c, x, "w", "", "", "", "", "n", ""); }},
      {"MoveWorkspaceNode", [](auto& c, auto& x) { return MoveWorkspaceNode(c, x, "w", "", "", "", 1, ""); }},
      {"RunWorkspaceGit", [](auto& c, auto& x) { return RunWorkspaceGit(c, x, "/r", "fetch"); }},
      {"PrepareWorktree", [](auto& c, auto& x) { api::WorktreePrepareResult r; return PrepareWorktree(c, x, "w", "", r); }},
      {"CreateWorktree", [](auto& c, auto& x) { return CreateWorktree(c, x, "w", "b", "", ""); }},
      {"RenameHostFile", [](auto& c, auto& x) { return RenameHostFile(c, x, "/a", "/b"); }},
      {"MkdirHostDir", [](auto& c, auto& x) { return MkdirHostDir(c, x, "/a"); }},
      {"DeleteHostFiles", [](auto& c, auto& x) { return DeleteHostFiles(c, x, {"/a"}); }},
      {"UploadHostFile",
       [](auto& c, auto& x) {
         auto empty = [](char*, size_t) { return base::Result<size_t>(size_t{0}); };
         return UploadHostFile(c, x, "/d", "n", "", empty, 0);
       }},
      {"FilesRoot",
       [](auto& c, auto& x) {
         return FilesRoot(c, x, "/r") ? base::Error() : base::Error::New("no root");
       }},
      {"StartDiff", [](auto& c, auto& x) { return Err(StartDiff(c, x, "/r")); }},
      {"SessionSuggestions", [](auto& c, auto& x) { return Err(SessionSuggestions(c, x, "claude", "s", "file", "", 0)); }},
      {"SessionOptionsFor", [](auto& c, auto& x) { return Err(SessionOptionsFor(c, x, "claude", "s")); }},
      {"KillServer", [](auto& c, auto& x) { return KillServer(c, x, 1, 3000); }},
      {"Integrations", [](auto& c, auto& x) { return Err(Integrations(c, x)); }},
      {"InstallIntegrations", [](auto& c, auto& x) { return Err(InstallIntegrations(c, x, std::nullopt)); }},
      {"UninstallIntegrations", [](auto& c, auto& x) { return Err(UninstallIntegrations(c, x, std::nullopt)); }},
      {"HookSettings", [](auto& c, auto& x) { return Err(HookSettings(c, x)); }},
      {"SaveHookSetting", [](auto& c, auto& x) { return Err(SaveHookSetting(c, x, "a", "b")); }},
      {"CheckHookUpdate", [](auto& c, auto& x) { return Err(CheckHookUpdate(c, x)); }},
      {"ApplyHookUpdate", [](auto& c, auto& x) { return Err(ApplyHookUpdate(c, x)); }},
      {"RestartHook", [](auto& c, auto& x) { return RestartHook(c, x); }},
      {"SimulatorCatalog", [](auto& c, auto& x) { return Err(SimulatorCatalog(c, x)); }},
      {"SimulatorAction", [](auto& c, auto& x) { return SimulatorAction(c, x, "A", "boot"); }},
      {"PTYCommand", [](auto& c, auto& x) { return PTYCommand(c, x, {.Mux = "tmux"}).Err; }},
  };
}

TEST(Endpoints, EveryRequestReachesTheDaemonDirectlyAndThroughTheBridge) {
  testkit::daemon::Daemon d;
  Client base;
  base.Addr = d.addr();
  auto bg = base::Context::Background();
  for (const std::string host : {"", "dev box", "..", "a/b"}) {
    Client c = base.For(host);
    for (const Call& call : HostCalls()) {
      d.ClearRequests();
      base::Error e = call.run(c, bg);
      EXPECT_TRUE(e.ok()) << call.name << " host " << host << ": " << e.Message();
      std::vector<testkit::daemon::Request> reqs = d.Requests();
      ASSERT_FALSE(reqs.empty()) << call.name;
      EXPECT_EQ(reqs[0].bridged, !host.empty()) << call.name;
      EXPECT_EQ(reqs[0].host, host) << call.name;
      EXPECT_EQ(reqs[0].raw_host, host.empty() ? "" : EscapeHostSegment(host)) << call.name;
    }
  }
  // The local gateway's own endpoints are never addressed to a host.
  Client far = base.For("far");
  for (const Call& call : std::vector<Call>{
           {"Forwards", [](auto& c, auto& x) { return Err(Forwards(c, x)); }},
           {"ForwardPorts", [](auto& c, auto& x) { return ForwardPorts(c, x, "far", {3000}); }},
           {"StopForward", [](auto& c, auto& x) { return StopForward(c, x, {}); }},
           {"HookUpdateManifest", [](auto& c, auto& x) { return Err(HookUpdateManifest(c, x)); }},
       }) {
    d.ClearRequests();
    EXPECT_TRUE(call.run(far, bg).ok()) << call.name;
    ASSERT_EQ(d.Requests().size(), 1u) << call.name;
    EXPECT_FALSE(d.Requests()[0].bridged) << call.name;
  }
}

TEST(Endpoints, WhatEachRequestMakesOfAnUnreachableGateway) {
  Client dead;
  dead.Addr = "127.0.0.1:1";  // nothing listens on port 1
  auto bg = base::Context::Background();
  enum Kind { kUnreachable, kUnwrapped, kEmptyAction, kNoResult };
  std::map<std::string, Kind> want = {
      {"RunWorkspaceGit", kUnreachable}, {"PrepareWorktree", kUnreachable}, {"CreateWorktree", kUnreachable},
      {"RenameHostFile", kUnreachable}, {"MkdirHostDir", kUnreachable}, {"DeleteHostFiles", kUnreachable},
      {"UploadHostFile", kUnreachable}, {"FilesRoot", kNoResult},
      {"StartDiff", kUnreachable}, {"KillServer", kUnreachable}, {"SimulatorCatalog", kUnreachable},
      {"SimulatorAction", kUnreachable}, {"ApplyHookUpdate", kEmptyAction},
  };
  for (const Call& call : HostCalls()) {
    base::Error e = call.run(dead, bg);
    ASSERT_FALSE(e.ok()) << call.name;
    const ActionError* ae = base::As<ActionError>(e);
    Kind k = want.count(call.name) ? want[call.name] : kUnwrapped;
    switch (k) {
      case kUnreachable:
        ASSERT_NE(ae, nullptr) << call.name;
        EXPECT_EQ(ae->Key, "errors.gatewayUnreachable") << call.name;
        EXPECT_EQ(ae->Status, 0) << call.name;
        break;
      case kEmptyAction:
        ASSERT_NE(ae, nullptr) << call.name;
        EXPECT_EQ(ae->Key, "") << call.name;
        EXPECT_EQ(e.Message(), "could not reach the gateway") << call.name;
        break;
      case kNoResult:
        EXPECT_EQ(e.Message(), "no root") << call.name;
        break;
      case kUnwrapped:
        EXPECT_EQ(ae, nullptr) << call.name << ": " << e.Message();
        EXPECT_EQ(base::As<StatusError>(e), nullptr) << call.name;
        EXPECT_NE(e.Message().find("127.0.0.1:1"), std::string::npos) << call.name << ": " << e.Message();
        break;
    }
  }
  // The forward requests to the local gateway are chat-style actions.
  for (base::Error e : {ForwardPorts(dead, bg, "far", {1}), StopForward(dead, bg, {})}) {
    ASSERT_NE(base::As<ActionError>(e), nullptr);
    EXPECT_EQ(base::As<ActionError>(e)->Key, "errors.gatewayUnreachable");
  }
}

TEST(Endpoints, MessageOrFallbackOfRefusedAdministration) {
  testkit::daemon::Daemon d;
  Client c;
  c.Addr = d.addr();
  auto bg = base::Context::Background();
  struct Row {
    const char* path;
    std::function<base::Error()> run;
    const char* fallback;
  } rows[] = {
      {"/v1/servers/kill", [&] { return KillServer(c, bg, 1, 2); }, "kill failed (500)"},
      {"/v1/hosts/forward", [&] { return ForwardPorts(c, bg, "far", {1}); }, "forward failed (500)"},
      {"/v1/hosts/unforward", [&] { return StopForward(c, bg, {}); }, "stop failed (500)"},
      {"/vesk/api/simulators", [&] { return Err(SimulatorCatalog(c, bg)); }, "simulators failed (500)"},
      {"/vesk/api/simulators/A/boot", [&] { return SimulatorAction(c, bg, "A", "boot"); }, "boot failed (500)"},
  };
  for (const Row& r : rows) {
    d.Script(r.path, testkit::daemon::Reply::Text(500, "<html>", "text/html"));
    base::Error e = r.run();
    ASSERT_NE(base::As<ActionError>(e), nullptr) << r.path;
    EXPECT_EQ(base::As<ActionError>(e)->Status, 500);
    EXPECT_EQ(e.Message(), r.fallback);
    d.Script(r.path, testkit::daemon::Reply::Error(500, "port in use"));
    EXPECT_EQ(r.run().Message(), "port in use") << r.path;
  }
}

}  // namespace
}  // namespace nadro::gateway
