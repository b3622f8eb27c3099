/*
 * Runs the admin requests against a scripted test daemon and checks both directions: what the
 * caller gets back, as a value or a kind of error, and what the daemon received. Each test starts
 * its own daemon, points a client at its address, scripts a reply for a path and makes the call. A
 * scripted reply keeps answering its path until another replaces it, so one script may serve
 * several calls. Requests are looked up by path without the "/hosts/<name>" prefix, and their
 * target shows whether that prefix was sent. Host routes and forward listeners are not tied to a
 * client, so the test that sets them also removes them.
 */
#include "internal/gateway/admin.h"

#include <gtest/gtest.h>

#include "testing/daemon/daemon.h"

namespace nadro::gateway {
namespace {

using DReply = testkit::daemon::Reply;

TEST(Admin, ForwardsAndRestart) {
  testkit::daemon::Daemon d;
  Client c;
  c.Addr = d.addr();
  auto bg = base::Context::Background();
  int notices = 0;
  // The listener writes to a local by reference, so it has to be removed before this test returns.
  auto unsub = SubscribeForwardsChanged([&] { notices++; });

  // No route: posted to the local gateway even from a host's client.
  ASSERT_TRUE(ForwardPorts(c.For("remote"), bg, "remote", {3000}).ok());
  auto r = d.Requests("/v1/hosts/forward").back();
  EXPECT_EQ(r.target, "/v1/hosts/forward");
  EXPECT_EQ(r.body, R"({"host":"remote","ports":[3000]})");
  EXPECT_EQ(notices, 1);

  // A route without a forward function is an error in its own right, and the count stays at 1
  // because listeners hear only of successes.
  SetHostRoute("roamer", "127.0.0.1:1", nullptr, nullptr);
  base::Error e = ForwardPorts(c, bg, "roamer", {80});
  EXPECT_EQ(e.Message(), "this machine's connection has no port forwarding");
  EXPECT_EQ(notices, 1);
  std::vector<int> forwarded;
  // The route now holds a function that refers to the local vector, which is why the route is
  // cleared once the ports have been checked.
  SetHostRoute("roamer", "127.0.0.1:1", [&](const std::vector<int>& p) { forwarded = p; return base::Error(); }, nullptr);
  ASSERT_TRUE(ForwardPorts(c, bg, "roamer", {80, 81}).ok());
  EXPECT_EQ(forwarded, (std::vector<int>{80, 81}));
  EXPECT_EQ(notices, 2);
  ClearHostRoute("roamer");

  // An empty error body offers no text to show, so the message is built from the action and the
  // status.
  d.Script("/v1/hosts/forward", DReply::Text(500, ""));
  e = ForwardPorts(c, bg, "remote", {1});
  EXPECT_EQ(e.Message(), "forward failed (500)");
  unsub();
  // The forward has to succeed here: a failed one would leave the count at 2 whether or not the
  // listener was gone.
  d.Script("/v1/hosts/forward", DReply::Json(200, "{}"));
  ASSERT_TRUE(ForwardPorts(c, bg, "remote", {1}).ok());
  EXPECT_EQ(notices, 2);

  // A 409 becomes the fixed busy error, and the daemon's own text "busy" is dropped.
  d.Script("/v1/restart", DReply::Error(409, "busy"));
  e = RestartHook(c, bg);
  EXPECT_EQ(e, ErrHookBusy);
  EXPECT_EQ(e.Message(), "nadro-hook is busy with an approval, prompt, or update");

  d.Script("/v1/servers/kill", DReply::Error(403, "not yours"));
  EXPECT_EQ(KillServer(c, bg, 42, 8080).Message(), "not yours");
  // The caller gives only the pid and port; the loopback host and the force flag are added by the
  // request.
  EXPECT_EQ(d.Requests("/v1/servers/kill").back().body, R"({"host":"127.0.0.1","port":8080,"pid":42,"force":true})");
  // A reply without a list counts as no forwards, not as malformed. The client for "x" still asks
  // the local gateway, as the target without a host prefix shows.
  d.Script("/v1/hosts/forwards", DReply::Json(200, "{}"));
  base::Result<std::vector<hook::gatewayapi::HostForward>> f = Forwards(c.For("x"), bg);
  ASSERT_TRUE(f.ok());
  EXPECT_TRUE(f->empty());
  EXPECT_EQ(d.Requests("/v1/hosts/forwards").back().target, "/v1/hosts/forwards");
}

TEST(Admin, IntegrationsSettingsAndUpdates) {
  testkit::daemon::Daemon d;
  Client c;
  c.Addr = d.addr();
  auto bg = base::Context::Background();
  Client dev = c.For("dev");

  d.Script("/v1/integrations", DReply::Json(200, R"({"integrations":[{"target":"claude","status":"installed"}]})"));
  auto list = Integrations(dev, bg);
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].Target, "claude");
  EXPECT_EQ(d.Requests("/v1/integrations").back().target, "/hosts/dev/v1/integrations");
  // Unlike the forwards above, a missing list is an error here, so a caller never takes a bad
  // reply for "no integrations".
  d.Script("/v1/integrations", DReply::Json(200, "{}"));
  EXPECT_EQ(Integrations(c, bg).error(), ErrMalformedResponse);
  // This read keeps only the first 4096 of the 5000 body bytes in its error. Install and uninstall
  // differ, as the end of this block shows.
  d.Script("/v1/integrations", DReply::Text(503, std::string(5000, 'x')));
  base::Error err = Integrations(c, bg).error();
  const StatusError* se = base::As<StatusError>(err);
  ASSERT_NE(se, nullptr);
  EXPECT_EQ(se->Body.size(), 4096u);

  // Install: body with targets, {} without; 404 is a daemon too old.
  d.Script("/v1/integrations/install",
           DReply::Json(200, R"({"integrations":[],"results":[{"target":"claude","action":"installed"}]})"));
  auto inst = InstallIntegrations(c, bg, std::vector<std::string>{"claude"});
  ASSERT_TRUE(inst.ok()) << inst.error().Message();
  EXPECT_EQ(inst->Results.at(0).Action, "installed");
  EXPECT_EQ(d.Requests("/v1/integrations/install").back().body, R"({"targets":["claude"]})");
  ASSERT_TRUE(InstallIntegrations(c, bg, std::nullopt).ok());
  EXPECT_EQ(d.Requests("/v1/integrations/install").back().body, "{}");
  EXPECT_EQ(d.Requests("/v1/integrations/install").back().Header("Content-Type"), "application/json");
  // Results alone are not enough. The install reply above had an empty integrations list and
  // passed, so the member must be present but may be empty.
  d.Script("/v1/integrations/uninstall", DReply::Json(200, R"({"results":[]})"));
  EXPECT_EQ(UninstallIntegrations(c, bg, std::nullopt).error(), ErrMalformedResponse);
  d.Script("/v1/integrations/uninstall", DReply::Error(404, "not found"));
  EXPECT_EQ(UninstallIntegrations(c, bg, std::nullopt).error(), ErrHookTooOld);
  // The 5000 characters sit inside a JSON error object, so an uncut body is longer than 5000
  // bytes.
  d.Script("/v1/integrations/uninstall", DReply::Error(500, std::string(5000, 'y')));
  err = UninstallIntegrations(c, bg, std::nullopt).error();
  se = base::As<StatusError>(err);
  ASSERT_NE(se, nullptr);
  EXPECT_GT(se->Body.size(), 5000u) << "the whole body";

  // Settings and updates pass their member through as raw JSON.
  d.Script("/v1/settings", DReply::Json(200, R"({"settings":{"a": [1, 2]}})"));
  auto st = HookSettings(c, bg);
  ASSERT_TRUE(st.ok());
  // The space after the colon survives, so the text is the daemon's own bytes and not a fresh
  // encoding of a parsed value.
  EXPECT_EQ(st->bytes, R"({"a": [1, 2]})");
  st = SaveHookSetting(c, bg, "a", "b");
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(d.Requests("/v1/settings").back().body, R"({"name":"a","value":"b"})");
  d.Script("/v1/settings", DReply::Text(200, "not json"));
  EXPECT_FALSE(SaveHookSetting(c, bg, "a", "b").ok());
  EXPECT_FALSE(HookSettings(c, bg).ok());
  d.Script("/v1/update/check", DReply::Json(200, R"({"update":{"available":true}})"));
  auto chk = CheckHookUpdate(c, bg);
  ASSERT_TRUE(chk.ok());
  EXPECT_EQ(chk->bytes, R"({"available":true})");
  EXPECT_EQ(d.Requests("/v1/update/check").back().method, "POST");
  EXPECT_EQ(d.Requests("/v1/update/check").back().body, "");
  d.Script("/v1/update/check", DReply::Error(502, "feed down"));
  EXPECT_EQ(base::As<StatusError>(CheckHookUpdate(c, bg).error())->Status, 502);

  // Apply accepts a 200 whose body can't be read and returns empty raw JSON, where settings fail
  // on the same kind of reply. Callers must therefore expect an empty value on success.
  d.Script("/v1/update/apply", DReply::Text(200, "garbage"));
  auto ap = ApplyHookUpdate(c, bg);
  ASSERT_TRUE(ap.ok());
  EXPECT_TRUE(ap->empty());
  // Apply reports failures as ActionError with the daemon's text as message, while the check above
  // gives a StatusError.
  d.Script("/v1/update/apply", DReply::Error(409, "agent busy"));
  err = ApplyHookUpdate(c, bg).error();
  const ActionError* ae = base::As<ActionError>(err);
  ASSERT_NE(ae, nullptr);
  EXPECT_EQ(ae->Status, 409);
  EXPECT_EQ(ae->Message, "agent busy");
  // The error member is a number, not a string, so it is ignored and the fallback with the status
  // is used.
  d.Script("/v1/update/apply", DReply::Json(500, R"({"error":7})"));
  EXPECT_EQ(ApplyHookUpdate(c, bg).error().Message(), "failed (500)");
  // Nothing is expected to listen on loopback port 1, so the call fails before there is any reply
  // or status.
  Client dead;
  dead.Addr = "127.0.0.1:1";
  EXPECT_EQ(ApplyHookUpdate(dead, bg).error().Message(), "could not reach the gateway");
  EXPECT_EQ(base::As<ActionError>(ApplyHookUpdate(dead, bg).error())->Key, "");
}

TEST(Admin, UpdateManifestFromTheLocalGateway) {
  testkit::daemon::Daemon d;
  Client c;
  c.Addr = d.addr();
  auto bg = base::Context::Background();
  // Two of the five releases survive. The numeric version, the numeric date and the bare string
  // each drop their own entry, while 0.4.0 merely lacks a date and is kept with an empty one.
  d.Script("/v1/update/manifest",
           DReply::Json(200, R"({"latest":"0.5.0","releases":[{"version":"0.5.0","date":"2026-01-01","notes":"a"},)"
                             R"({"version":5,"notes":"b"},{"version":"0.4.0","notes":"c"},{"version":"0.3.0","notes":"d","date":1},)"
                             R"("junk"]})"));
  auto m = HookUpdateManifest(c.For("far"), bg);
  ASSERT_TRUE(m.ok()) << m.error().Message();
  EXPECT_EQ(m->Latest, "0.5.0");
  ASSERT_EQ(m->Releases.size(), 2u);
  EXPECT_EQ(m->Releases[0], (ReleaseNote{"0.5.0", "2026-01-01", "a"}));
  EXPECT_EQ(m->Releases[1], (ReleaseNote{"0.4.0", "", "c"}));
  EXPECT_EQ(d.Requests("/v1/update/manifest").back().target, "/v1/update/manifest") << "never a host's prefix";
  // Faults at the top level reject the whole manifest: a numeric latest, no releases, text that is
  // not JSON, and no latest. Only faults inside a release are skipped.
  for (const char* bad : {R"({"latest":5,"releases":[]})", R"({"latest":"1"})", "not json", R"({"releases":[]})"}) {
    d.Script("/v1/update/manifest", DReply::Json(200, bad));
    EXPECT_EQ(HookUpdateManifest(c, bg).error(), ErrMalformedResponse) << bad;
  }
  d.Script("/v1/update/manifest", DReply::Error(500, "x"));
  EXPECT_EQ(base::As<StatusError>(HookUpdateManifest(c, bg).error())->Status, 500);
}

TEST(Admin, Simulators) {
  testkit::daemon::Daemon d;
  Client c;
  c.Addr = d.addr();
  auto bg = base::Context::Background();
  // The empty udid and the empty state remove the second and third entries. "C" has no runtime or
  // worker and still counts, so those members are optional.
  d.Script("/vesk/api/simulators",
           DReply::Json(200, R"({"simulators":[{"udid":"A","name":"Phone","state":"Booted","worker":{"state":"up"}},)"
                             R"({"udid":"","name":"x","state":"y"},{"udid":"B","name":"Pad","state":""},)"
                             R"({"udid":"C","name":"Watch","state":"Shutdown","deviceType":"w"}]})"));
  auto cat = SimulatorCatalog(c.For("mac"), bg);
  ASSERT_TRUE(cat.ok());
  ASSERT_EQ(cat->size(), 2u);
  EXPECT_EQ((*cat)[0].Worker->State, "up");
  EXPECT_EQ((*cat)[1].UDID, "C");
  EXPECT_EQ(d.Requests("/vesk/api/simulators").back().target, "/hosts/mac/vesk/api/simulators");
  d.Script("/vesk/api/simulators", DReply::Text(500, ""));
  EXPECT_EQ(SimulatorCatalog(c, bg).error().Message(), "simulators failed (500)");
  d.Script("/vesk/api/simulators", DReply::Text(200, "<html>"));
  EXPECT_FALSE(SimulatorCatalog(c, bg).ok());

  // A 200 does not settle the outcome. An empty body is success, but "ok":false is a failure that
  // carries status 200, with the daemon's text if there is one and "boot failed (200)" otherwise.
  struct Case {
    DReply reply;
    int status;  // -1: success
    const char* message;
  } cases[] = {
      {DReply::Text(200, ""), -1, ""},
      {DReply::Json(200, R"({"ok":true})"), -1, ""},
      {DReply::Json(200, R"({"ok":false,"error":"no such device"})"), 200, "no such device"},
      {DReply::Json(200, R"({"ok":false})"), 200, "boot failed (200)"},
      {DReply::Error(409, "already booted"), 409, "already booted"},
      {DReply::Text(500, "oops"), 500, "boot failed (500)"},
  };
  for (const Case& k : cases) {
    // The slash in the udid must travel as %2F, or "A/B" would become two path segments and name
    // another endpoint. The handler refers to the table entry, which outlives the loop.
    d.Handle("/vesk/api/simulators/A%2FB/boot", [&](const testkit::daemon::Request&) { return k.reply; });
    base::Error e = SimulatorAction(c, bg, "A/B", "boot");
    if (k.status < 0) {
      EXPECT_TRUE(e.ok()) << e.Message();
      continue;
    }
    const ActionError* ae = base::As<ActionError>(e);
    ASSERT_NE(ae, nullptr) << k.message;
    EXPECT_EQ(ae->Status, k.status);
    EXPECT_EQ(e.Message(), k.message);
  }
  EXPECT_EQ(d.Requests("/vesk/api/simulators/A%2FB/boot").back().method, "POST");
}

TEST(Admin, TivraStatusAndEnroll) {
  testkit::daemon::Daemon d;
  Client c;
  c.Addr = d.addr();
  auto bg = base::Context::Background();
  d.Script("/v1/tivra/status", DReply::Json(200, R"({"installed":true,"running":true,"port":7400})"));
  auto st = TivraStatus(c.For("dev"), bg);
  ASSERT_TRUE(st.ok());
  EXPECT_TRUE(st->Running);
  EXPECT_EQ(st->Port, 7400);
  // The daemon's error text becomes the code that callers branch on.
  d.Script("/v1/tivra/status", DReply::Error(404, "not_installed"));
  base::Error err = TivraStatus(c, bg).error();
  const logic::TivraSetupError* te = base::As<logic::TivraSetupError>(err);
  ASSERT_NE(te, nullptr);
  EXPECT_EQ(te->Code, "not_installed");
  // With no reply to take a code from, the client supplies its own code and a message.
  Client dead;
  dead.Addr = "127.0.0.1:1";
  err = TivraStatus(dead, bg).error();
  te = base::As<logic::TivraSetupError>(err);
  ASSERT_NE(te, nullptr);
  EXPECT_EQ(te->Code, "gateway_unreachable");
  EXPECT_FALSE(te->Message.empty());

  d.Script("/v1/tivra/enroll", DReply::Json(200, R"({"server_key":"SK","port":7401,"quic_port":7402})"));
  base::json::Value build = base::json::Value::MakeObject({{"tivra", base::json::Value::String("3")}});
  // A fixed time makes the enrolment stamp predictable: 1234 ms after the epoch comes back as
  // 1234.
  auto now = std::chrono::system_clock::time_point(std::chrono::milliseconds(1234));
  auto en = TivraEnroll(c, bg, "laptop", "PK", build, {}, "dev.lan", now);
  ASSERT_TRUE(en.ok()) << en.error().Message();
  // The address joins the dial host given by the caller with the reply's port 7401, not with its
  // quic_port 7402.
  EXPECT_EQ(en->Addr, "dev.lan:7401");
  EXPECT_EQ(en->EnrolledAt, 1234);
  // An empty checksum map is left out of the body altogether; the next call shows the member once
  // it has an entry.
  EXPECT_EQ(d.Requests("/v1/tivra/enroll").back().body, R"({"name":"laptop","key":"PK","build":{"tivra":"3"}})");
  (void)TivraEnroll(c, bg, "laptop", "PK", build, {{"linux", "ab"}}, "dev.lan", now);
  EXPECT_EQ(d.Requests("/v1/tivra/enroll").back().body,
            R"({"name":"laptop","key":"PK","build":{"tivra":"3"},"sha256s":{"linux":"ab"}})");
  // The text is split at the colon: "download_failed" becomes the code and "no route" the message.
  d.Script("/v1/tivra/enroll", DReply::Error(502, "download_failed: no route"));
  base::Error e = TivraEnroll(c, bg, "laptop", "PK", build, {}, "dev.lan", now).error();
  EXPECT_EQ(base::As<logic::TivraSetupError>(e)->Code, "download_failed");
  EXPECT_EQ(e.Message(), "no route");
}

TEST(Admin, PTYCommand) {
  testkit::daemon::Daemon d;
  Client c;
  c.Addr = d.addr();
  auto bg = base::Context::Background();
  d.Script("/v1/pty/command", DReply::Json(200, R"({"argv":["tmux","attach","-t","w"]})"));
  // The host in the options reaches neither the path nor the query of this request, though
  // PTYStreamQuery does include it. The pane "%3" is sent as "%253" because the percent sign
  // itself needs escaping.
  PTYStreamOptions o{.Mux = "tmux", .MuxSession = "w", .Pane = "%3", .Cols = 80, .Rows = 24, .Host = "far"};
  PTYCommandResult r = PTYCommand(c, bg, o);
  EXPECT_TRUE(r.Supported);
  EXPECT_TRUE(r.Err.ok());
  EXPECT_EQ(r.Argv, (std::vector<std::string>{"tmux", "attach", "-t", "w"}));
  EXPECT_EQ(d.Requests("/v1/pty/command").back().target,
            "/v1/pty/command?cols=80&mux=tmux&muxSession=w&pane=%253&rows=24");
  EXPECT_EQ(PTYStreamQuery(o).count("host"), 1u);
  EXPECT_EQ(PTYStreamQuery(PTYStreamOptions{.Mux = "herdr", .HideSidebar = true}).at("hideSidebar")[0], "true");

  // A 404 means the daemon lacks this endpoint, which is reported as unsupported without an error.
  d.Script("/v1/pty/command", DReply::Error(404, "not found"));
  r = PTYCommand(c, bg, o);
  EXPECT_FALSE(r.Supported);
  EXPECT_TRUE(r.Err.ok());
  // An empty vector could not be run, so it is malformed; Supported stays true because the
  // endpoint did answer.
  d.Script("/v1/pty/command", DReply::Json(200, R"({"argv":[]})"));
  r = PTYCommand(c, bg, o);
  EXPECT_TRUE(r.Supported);
  EXPECT_EQ(r.Err, ErrMalformedResponse);
  d.Script("/v1/pty/command", DReply::Error(400, "snapshots need /v1/pty"));
  r = PTYCommand(c, bg, o);
  EXPECT_TRUE(r.Supported);
  ASSERT_NE(base::As<StatusError>(r.Err), nullptr);
  EXPECT_EQ(base::As<StatusError>(r.Err)->DaemonError(), "snapshots need /v1/pty");
  // An unreachable daemon is also reported as unsupported, but with Err set. Supported alone can't
  // tell this case from the 404, so callers need to look at both.
  Client dead;
  dead.Addr = "127.0.0.1:1";
  r = PTYCommand(dead, bg, o);
  EXPECT_FALSE(r.Supported);
  EXPECT_FALSE(r.Err.ok());
}

}  // namespace
}  // namespace nadro::gateway
