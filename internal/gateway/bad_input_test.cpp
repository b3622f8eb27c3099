// Replies a daemon should not send: not JSON, cut off, or with a content type
// that does not match (the 64 MiB cut is in client_test). Each gives the
// request's own error.
#include <gtest/gtest.h>

#include "internal/gateway/admin.h"
#include "internal/gateway/composer.h"
#include "internal/gateway/diff.h"
#include "internal/gateway/files.h"
#include "internal/gateway/workspace.h"
#include "testing/daemon/daemon.h"

namespace nadro::gateway {
namespace {

using DReply = testkit::daemon::Reply;

class BadInput : public ::testing::Test {
 protected:
  void SetUp() override { c.Addr = d.addr(); }
  // Every endpoint gets this reply.
  void ScriptAll(const DReply& r) {
    for (const char* p : {"/v1/version", "/v1/muxes", "/v1/workspaces", "/v1/integrations", "/v1/integrations/install",
                          "/v1/update/manifest", "/v1/pty/command", "/v1/upload", "/v1/rewind",
                          "/v1/workspaces/worktree/prepare", "/v1/files/list", "/v1/diff/start", "/v1/session/options",
                          "/v1/tivra/status", "/v1/tivra/enroll", "/v1/keys", "/vesk/api/simulators",
                          "/diff/1/api/state", "/v1/settings"})
      d.Script(p, r);
  }
  // Runs every request and checks it failed the way its reply table says.
  void ExpectEachFails(const std::string& what) {
    SCOPED_TRACE(what);
    auto bg = base::Context::Background();
    EXPECT_FALSE(Muxes(c, bg).ok());
    hook::gatewayapi::WorkspaceTree t;
    EXPECT_FALSE(Workspaces(c, bg, "", t).ok());
    EXPECT_FALSE(Integrations(c, bg).ok());
    EXPECT_EQ(InstallIntegrations(c, bg, std::nullopt).error(), ErrMalformedResponse);
    EXPECT_EQ(HookUpdateManifest(c, bg).error(), ErrMalformedResponse);
    PTYCommandResult pty = PTYCommand(c, bg, {.Mux = "tmux"});
    EXPECT_TRUE(pty.Supported);
    EXPECT_EQ(pty.Err, ErrMalformedResponse);
    base::Result<std::string> up = c.Upload(bg, "f", "data", "0.9.0");
    ASSERT_FALSE(up.ok());
    EXPECT_EQ(base::As<ActionError>(up.error())->Key, "errors.uploadFailed");
    base::Result<bool> rw = c.Rewind(bg, "claude", "s", "p", 0, 0, "");
    ASSERT_TRUE(rw.ok());
    EXPECT_FALSE(*rw);
    hook::gatewayapi::WorktreePrepareResult wp;
    EXPECT_EQ(PrepareWorktree(c, bg, "w", "", wp).Message(), "failed (200)");
    EXPECT_FALSE(FilesRoot(c, bg, "/r").has_value());
    base::Result<DiffApp> app = StartDiff(c, bg, "/r");
    ASSERT_FALSE(app.ok());
    EXPECT_EQ(base::As<ActionError>(app.error())->Key, "errors.diffStartNoUrl");
    EXPECT_FALSE(SessionOptionsFor(c, bg, "claude", "s").ok());
    base::Result<logic::TivraHostStatus> ts = TivraStatus(c, bg);
    ASSERT_TRUE(ts.ok());
    EXPECT_EQ(*ts, logic::TivraHostStatus{.Port = logic::kTivraDefaultPort});
    EXPECT_EQ(TivraEnroll(c, bg, "n", "k", {}, {}, "h").error().Message(), "tivra enroll answered without a server key");
    EXPECT_FALSE(SimulatorCatalog(c, bg).ok());
    EXPECT_FALSE(HookSettings(c, bg).ok());
    HostVersionCheck v = c.CheckHostVersion(bg);
    EXPECT_EQ(v.State, HostVersionState::kUnreachable);
    DiffApp viewer = NewDiffApp("http://" + d.addr() + "/diff/1/", true, std::make_shared<const Client>(c));
    hook::gatewayapi::RepositoryState st;
    EXPECT_EQ(viewer.State(bg, "", {}, st).Message(), "diff state failed (malformed)");
  }
  testkit::daemon::Daemon d;
  Client c;
};

TEST_F(BadInput, HtmlInsteadOfJson) {
  ScriptAll(DReply::Text(200, "<html><body>captive portal</body></html>", "text/html"));
  ExpectEachFails("html");
}

TEST_F(BadInput, CutOffJson) {
  ScriptAll(DReply::Json(200, R"({"muxes":[{"id":"tmux"},)"));
  ExpectEachFails("cut off");
}

TEST_F(BadInput, EndlessHeadersOrDroppedReplies) {
  // Headers beyond 1 MiB, or a connection closed without a reply, are
  // transport failures: unwrapped for reads, "unreachable" for actions.
  DReply huge = DReply::Json(200, R"({"muxes":[]})");
  huge.headers.emplace_back("X-Pad", std::string(2 << 20, 'h'));
  auto bg = base::Context::Background();
  for (const DReply& r : {huge, DReply::Drop()}) {
    d.Script("/v1/muxes", r);
    d.Script("/v1/keys", r);
    base::Result<std::vector<hook::gatewayapi::MuxOption>> m = Muxes(c, bg);
    ASSERT_FALSE(m.ok());
    EXPECT_EQ(base::As<StatusError>(m.error()), nullptr);
    base::Error e = c.SendKeys(bg, "claude", "s", {"Enter"});
    ASSERT_NE(base::As<ActionError>(e), nullptr);
    EXPECT_EQ(base::As<ActionError>(e)->Key, "errors.gatewayUnreachable");
  }
}

TEST_F(BadInput, ContentTypeIsNotWhatDecides) {
  // The body decides: JSON labelled as text is read, and an HTML error page
  // gives the keyed fallback with its status.
  d.Script("/v1/muxes", DReply::Text(200, R"({"muxes":[{"id":"tmux","label":"tmux"}]})", "text/plain"));
  base::Result<std::vector<hook::gatewayapi::MuxOption>> m = Muxes(c, base::Context::Background());
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->size(), 1u);
  d.Script("/v1/keys", DReply::Text(500, "<html>oops</html>", "text/html"));
  base::Error e = c.SendKeys(base::Context::Background(), "claude", "s", {"Enter"});
  EXPECT_EQ(e.Message(), "keys failed (500)");
}

}  // namespace
}  // namespace nadro::gateway
