// Read-aloud in the running app: with replies read when a turn finishes, an
// agent of the active host finishing its turn is read from its transcript
// through the system voice into the test's sound server, the speech pill
// names the agent, and a click on the pill stops the reading short; the
// pill in the dark and the light theme.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testing/e2e/e2e.h"
#include "testing/e2e/internal.h"
#include "testing/soundserver/soundserver.h"

namespace testkit::e2e {
namespace {

namespace ts = testkit::sound;

std::string tree(const std::string& status) {
  return R"({"workspaces":{"kind":"tmux","groups":[{"id":"work","label":"work","focused":true,"children":[)"
         R"({"id":"@1","label":"claude","focused":true,"agent":"claude","agentStatus":")" +
         status +
         R"(","sessionId":"s1","title":"Fix the login bug","cwd":"/src/app","paneCount":1,)"
         R"("panes":[{"id":"%1","label":"claude","focused":true,"agent":"claude","agentStatus":")" +
         status + R"(","sessionId":"s1"}]}]}]}})";
}

// What the speech pill shows: the first line of its description.
std::string pillText(App& app) {
  std::string d = internal::Description(app.Pid(), "push button", "Stop").value_or("no pill");
  return d.substr(0, d.find('\n'));
}

// A reply long enough to be still speaking when the pill is clicked.
constexpr char kReply[] =
    "The session cookie expired early because the server compared times in two different zones. "
    "I changed the check to use the same zone on both sides, added a test that signs in just before "
    "midnight, and ran the whole suite again. Every test passes now, and the login page keeps the "
    "user signed in for the full two weeks that the settings promise.";

class SpeechRunning : public ::testing::TestWithParam<const char*> {};

TEST_P(SpeechRunning, AFinishedTurnIsReadAloudAndThePillStopsIt) {
  if (!DisplayUp()) GTEST_SKIP() << "no Xvfb";
  const std::string theme = GetParam();
  const std::string mode = theme == "nadro" ? "dark" : "light";
  ts::Server& sound = ts::Shared();
  Home home;
  home.Seed("data/settings.json",
            R"({"nadro.speech": "{\"autoSpeak\":true,\"systemVoice\":\"gmw/en-US\"}"})");
  App app(home, {.Env = {{"NADRO_DATA_DIR", home.Path("data").string()},
                         {"PULSE_SERVER", sound.address()},
                         {"NADRO_THEME", theme}},
                 .Daemon = DaemonChoice::Scripted,
                 .Prepare = [](PortDaemon& d) {
                   d.Events().Greeting({kGateway, tree("working")});
                   d.Transcripts().SetRows(
                       "s1", {R"({"kind":"user-text","id":"u1","createdAt":1700000000000,"text":"Why does login fail?"})",
                              std::string(R"({"kind":"agent-text","id":"a1","createdAt":1700000001000,"text":")") +
                                  kReply + R"("})"});
                 }});
  ASSERT_EQ(app.StartError(), "");
  ASSERT_NE(app.WaitWindow(), 0u) << app.Stderr();
  ASSERT_TRUE(app.WaitFor("table row", "Fix the login bug")) << app.Tree();

  ts::Recording rec(sound);
  rec.WaitForSeconds(0.05);
  // The agent finishes its turn: nothing chimes, its reply is read.
  ASSERT_GE(app.Daemon()->Events().Push(tree("done")), 1);
  // The pill is one button, "Stop", telling what it reads in the first
  // line of its description (its tooltip follows).
  ASSERT_TRUE(app.WaitFor("push button", "Stop")) << app.Tree() << app.Stderr();
  std::string seen;
  EXPECT_TRUE(Eventually([&] {
    seen = pillText(app);
    return seen == "Speaking \u00b7 Fix the login bug";
  })) << seen << app.Tree() << app.Stderr();
  ASSERT_TRUE(Eventually([&] { return rec.Snapshot().LoudSeconds() > 1; })) << "the reply is not heard";
  app.Screenshot("speech-pill-playing-" + mode);

  // The pill stops the reading and goes away.
  ASSERT_TRUE(app.Click("push button", "Stop"));
  EXPECT_TRUE(Eventually([&] { return !app.Bounds("push button", "Stop"); })) << app.Tree();
  ASSERT_TRUE(rec.WaitForQuiet(1.0));
  ts::Samples heard = rec.Stop();
  // The whole reply takes well over ten seconds at the normal rate.
  EXPECT_LT(heard.WithoutGaps().LoudSeconds(), 8) << "the reading went on after the click";
  app.Screenshot("speech-pill-stopped-" + mode);
}

// Read-aloud through a speech service (the test daemon): the pill shows
// loading while the service holds its answer, then the service's own
// words when it refuses, and goes away by itself.
class SpeechServiceRunning : public ::testing::TestWithParam<const char*> {};

TEST_P(SpeechServiceRunning, ThePillLoadsThenShowsTheServicesRefusal) {
  if (!DisplayUp()) GTEST_SKIP() << "no Xvfb";
  const std::string theme = GetParam();
  const std::string mode = theme == "nadro" ? "dark" : "light";
  Home home;
  home.Seed("data/settings.json",
            R"({"nadro.speech": "{\"autoSpeak\":true,\"engine\":\"openai\",)"
            R"(\"openaiBaseUrl\":\"http://127.0.0.1:24543/v1\"}"})");
  testkit::daemon::Reply refusal = testkit::daemon::Reply::Error(401, "Incorrect API key provided");
  refusal.hold = true;
  App app(home, {.Env = {{"NADRO_DATA_DIR", home.Path("data").string()}, {"NADRO_THEME", theme}},
                 .Daemon = DaemonChoice::Scripted,
                 .Prepare = [&](PortDaemon& d) {
                   d.Events().Greeting({kGateway, tree("working")});
                   d.Transcripts().SetRows(
                       "s1", {R"({"kind":"user-text","id":"u1","createdAt":1700000000000,"text":"Why does login fail?"})",
                              std::string(R"({"kind":"agent-text","id":"a1","createdAt":1700000001000,"text":")") +
                                  kReply + R"("})"});
                   d.Scripts().Script("/v1/audio/speech", refusal);
                 }});
  ASSERT_EQ(app.StartError(), "");
  ASSERT_NE(app.WaitWindow(), 0u) << app.Stderr();
  ASSERT_TRUE(app.WaitFor("table row", "Fix the login bug")) << app.Tree();
  ASSERT_GE(app.Daemon()->Events().Push(tree("done")), 1);

  // Loading: the service has the first chunk and holds its answer.
  auto& scripts = app.Daemon()->Scripts();
  ASSERT_TRUE(Eventually([&] { return !scripts.Requests("/v1/audio/speech").empty(); })) << app.Stderr();
  ASSERT_TRUE(app.WaitFor("push button", "Stop")) << app.Tree();
  EXPECT_EQ(pillText(app), "Speaking \u00b7 Fix the login bug");
  app.Screenshot("speech-pill-loading-" + mode);

  // Refused: the pill shows the service's message, then leaves.
  scripts.Release();
  std::string seen;
  EXPECT_TRUE(Eventually([&] {
    seen = pillText(app);
    return seen == "Incorrect API key provided";
  })) << seen;
  app.Screenshot("speech-pill-error-" + mode);
  EXPECT_TRUE(Eventually([&] { return !app.Bounds("push button", "Stop"); })) << app.Tree();
  EXPECT_EQ(scripts.Requests("/v1/audio/speech").size(), 1u) << "a refused reading goes on";
}

INSTANTIATE_TEST_SUITE_P(Themes, SpeechRunning, ::testing::Values("nadro", "nadro-light"),
                         [](const auto& i) { return std::string(i.param) == "nadro" ? "Dark" : "Light"; });
INSTANTIATE_TEST_SUITE_P(Themes, SpeechServiceRunning, ::testing::Values("nadro", "nadro-light"),
                         [](const auto& i) { return std::string(i.param) == "nadro" ? "Dark" : "Light"; });

}  // namespace
}  // namespace testkit::e2e
