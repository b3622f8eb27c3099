/*
 * Exercises the tuios driver in two ways. The table tests pass plain strings or a recording caller
 * and compare what comes out, with no socket involved. The fixture tests start a fake daemon
 * process on a real socket in a private runtime folder, script it with one-line commands, then
 * compare the driver's answers with what the fake typed or logged. SetUp points XDG_RUNTIME_DIR at
 * that folder first, since calls whose location has no socket find the daemon through it. Two
 * further tests lay out their own socket to check the caller's deadline and the peer's user.
 */
#include "hook/mux/tuios/tuios.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <map>

#include "testing/fakemux/program.h"
#include "testing/temp_dir.h"

namespace hook::mux::tuios {
namespace {

using V = std::vector<std::string>;
namespace json = base::json;

// The map is captured by value, so the lookup may outlive the argument. A missing key gives
// nullopt, which differs from a key that is set to "".
EnvLookup Env(std::map<std::string, std::string> m) {
  return [m](std::string_view k) -> std::optional<std::string> {
    auto it = m.find(std::string(k));
    if (it == m.end()) return std::nullopt;
    return it->second;
  };
}

TEST(Detect, Table) {
  // The rows fix which values are trimmed and which stand as they are: pane " w1 " becomes "w1",
  // while session " s " keeps its spaces. An empty TUIOS_PANE_ID falls back to TUIOS_WINDOW_ID, a
  // window of blanks counts as none, and TUIOS_ENV must be "1", so "true" is refused.
  struct Case {
    std::map<std::string, std::string> env;
    bool ok;
    Location want;
  } cases[] = {
      {{{"TUIOS_ENV", "1"}, {"TUIOS_PANE_ID", " w1 "}, {"TUIOS_SESSION", " s "}, {"TUIOS_SOCKET", "/x.sock"}},
       true,
       {"tuios", " s ", "", "w1", "/x.sock"}},
      {{{"TUIOS_ENV", "1"}, {"TUIOS_PANE_ID", ""}, {"TUIOS_WINDOW_ID", "w2"}}, true, {"tuios", "", "", "w2", ""}},
      {{{"TUIOS_ENV", "1"}, {"TUIOS_PANE_ID", ""}, {"TUIOS_WINDOW_ID", "   "}}, false, {}},
      {{{"TUIOS_ENV", "true"}, {"TUIOS_PANE_ID", "w1"}}, false, {}},
  };
  Driver d;
  for (const Case& c : cases) {
    auto [loc, ok] = d.Detect(Env(c.env));
    EXPECT_EQ(ok, c.ok);
    // Only a match has a location worth comparing; a refused row says nothing about what loc
    // holds.
    if (c.ok) {
      EXPECT_EQ(loc, c.want);
    }
  }
}

// The params are kept as marshalled text, so a comparison also pins the order of the object's
// members.
struct Sent {
  std::string verb;
  std::string params;
};

TEST(SendKeys, BatchesKeysAndFlushesBeforeText) {
  // A word such as "ls" that is no key name goes out as text, but the single character "x" counts
  // as a key and "," travels as "Comma". Neighbouring keys share one request, joined by spaces.
  // Text between keys forces the waiting batch out first: BTab, x, "echo hi", Tab makes three
  // requests in typing order. An empty list makes none.
  struct Case {
    V keys;
    std::vector<Sent> want;
  } cases[] = {
      {{"ls", "Enter"},
       {{"send-text", R"({"text":"ls","window":"w1"})"}, {"send-keys", R"({"keys":"Enter","window":"w1"})"}}},
      {{"C-c", ",", "Enter"}, {{"send-keys", R"({"keys":"C-c Comma Enter","window":"w1"})"}}},
      {{"BTab", "x", "echo hi", "Tab"},
       {{"send-keys", R"({"keys":"BTab x","window":"w1"})"},
        {"send-text", R"({"text":"echo hi","window":"w1"})"},
        {"send-keys", R"({"keys":"Tab","window":"w1"})"}}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    std::vector<Sent> got;
    Driver d([&](const base::Context&, const std::string& socket, const std::string& verb,
                 const json::Value& params) -> base::Result<std::string> {
      EXPECT_EQ(socket, "/s.sock");
      got.push_back({verb, *json::Marshal(params)});
      // The caller returns raw JSON; a bare null is enough for SendKeys to count the request as
      // done.
      return std::string("null");
    });
    // An Error converts to true when it holds a failure, so ASSERT_FALSE here means success.
    ASSERT_FALSE(d.SendKeys({}, {"tuios", "", "", "w1", "/s.sock"}, c.keys));
    // Has to stop the test on a mismatch, because the loop below indexes c.want by the positions
    // of got.
    ASSERT_EQ(got.size(), c.want.size()) << c.keys.size();
    for (size_t i = 0; i < got.size(); i++) {
      EXPECT_EQ(got[i].verb, c.want[i].verb);
      EXPECT_EQ(got[i].params, c.want[i].params);
    }
  }
}

TEST(SendKeys, StopsAtTheFirstFailure) {
  int calls = 0;
  Driver d([&](const base::Context&, const std::string&, const std::string&,
               const json::Value&) -> base::Result<std::string> {
    calls++;
    return apiError({"window_not_found", "gone"});
  });
  // These keys would need three requests: Enter, then the text, then Tab. The first one fails, so
  // the count must stay at 1; typing the rest after a lost key would put wrong input in the
  // window.
  base::Error e = d.SendKeys({}, {"tuios", "", "", "w1", "/s"}, {"Enter", "text", "Tab"});
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(e.Message(), "tuios window_not_found: gone");
}

TEST(APIError, NotFoundCodesReadAsMissingPane) {
  struct Case {
    std::string code;
    bool missing;
  } cases[] = {{"no_windows", true},      {"pty_not_found", true}, {"window_not_found", true},
               {"session_not_found", true}, {"invalid_key", false}, {"not_found", false}};
  for (const Case& c : cases) {
    base::Error e = apiError({c.code, "m"});
    EXPECT_EQ(e.Message(), "tuios " + c.code + ": m");
    // The wrap shows that the cause is found through an outer error as well. A plain "not_found"
    // does not read as a missing pane here.
    EXPECT_EQ(base::Is(base::Wrap(e, "outer"), ErrPaneNotFound), c.missing) << c.code;
    // Guards the dereference that follows.
    ASSERT_NE(base::As<APIError>(e), nullptr);
    EXPECT_EQ(base::As<APIError>(e)->Code, c.code);
  }
}

TEST(SocketCandidates, Table) {
  // All rows use uid 7. Trailing slashes of the runtime folder are dropped ("/r//" gives
  // "/r/tuios/tuios.sock"), and a runtime folder that equals /run/user/7 is not listed twice. The
  // /run/user path appears for linux only, and windows has no candidates.
  struct Case {
    std::string runtime, goos;
    V want;
  } cases[] = {
      {"/run/user/7", "linux", {"/run/user/7/tuios/tuios.sock", "/tmp/tuios-7/tuios.sock"}},
      {"/r//", "linux", {"/r/tuios/tuios.sock", "/run/user/7/tuios/tuios.sock", "/tmp/tuios-7/tuios.sock"}},
      {"", "linux", {"/run/user/7/tuios/tuios.sock", "/tmp/tuios-7/tuios.sock"}},
      {"/x", "darwin", {"/x/tuios/tuios.sock", "/tmp/tuios-7/tuios.sock"}},
      {"", "darwin", {"/tmp/tuios-7/tuios.sock"}},
      {"/x", "windows", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(socketCandidates(c.runtime, c.goos, 7), c.want) << c.runtime << c.goos;
}

TEST(MatchClient, Table) {
  // A detached "new" shows no client, and --host in either spelling means a remote session, so
  // those rows fail. --theme takes a value, which is why "dracula" is not read as the session. The
  // value of -c wins over a later plain word, and of two plain words the first counts. The program
  // is matched by its base name, with .exe allowed but "tuiosx" refused.
  struct Case {
    V args;
    bool ok;
    std::string session;
  } cases[] = {
      {{"tuios", "new", "-d"}, false, ""},
      {{"tuios", "new", "--detach", "s"}, false, ""},
      {{"tuios", "attach", "--theme", "dracula", "work"}, true, "work"},
      {{"/usr/local/bin/tuios", "a"}, true, ""},
      {{"tuios.exe", "attach", "-c", "x", "y"}, true, "x"},
      {{"tuios", "attach", "--host=remote", "s"}, false, ""},
      {{"tuios", "attach", "--host", "remote"}, false, ""},
      {{"tuios", "new", "s1", "s2"}, true, "s1"},
      {{"tuios", "ls"}, false, ""},
      {{"tuios"}, false, ""},
      {{"tuiosx", "attach"}, false, ""},
  };
  Driver d;
  for (const Case& c : cases) {
    // The runtime folder does not exist, so no socket can be found under it and the rows depend on
    // the arguments.
    auto [loc, ok] = d.MatchClient(c.args, Env({{"XDG_RUNTIME_DIR", "/nonexistent"}}));
    EXPECT_EQ(ok, c.ok) << c.args[0] << " " << (c.args.size() > 1 ? c.args[1] : "");
    if (ok) {
      EXPECT_EQ(loc.Kind, "tuios");
      EXPECT_EQ(loc.Session, c.session);
    }
  }
}

// The fake daemon on a socket in a private runtime folder.
class TuiosFake : public ::testing::Test {
 protected:
  void SetUp() override {
    ::chmod(dir.path().c_str(), 0700);
    // This is the path socketCandidates derives from the runtime folder "run". Both folders are
    // then set to 0700 whatever the umask, since a folder others may write to would not be
    // accepted.
    socket = dir.MakeDir("run/tuios").string() + "/tuios.sock";
    ::chmod(dir.Path("run").c_str(), 0700);
    ::chmod(dir.Path("run/tuios").c_str(), 0700);
    log = dir.Path("log").string();
    fake = std::make_unique<testkit::FakeProgram>(V{NADRO_FAKETUIOS, "--socket", socket, "--log", log});
    ::setenv("XDG_RUNTIME_DIR", dir.Path("run").c_str(), 1);
    // The fields are session, window id, index, focus, title, display name, working folder and
    // command, with "-" for one that is left out.
    for (const char* w : {"window s1 w1 0 1 vim - /src nvim", "window s1 w2 1 0 top Monitor - htop",
                          "window s2 w3 0 0 - - /tmp zsh"})
      ASSERT_EQ(fake->Command(w), "ok");
  }
  // One entry per request the fake has received, oldest first.
  std::vector<std::string> Requests() const { return testkit::ReadFakeLog(log); }

  // Declared first and so destroyed last, after the fake program whose socket and log lie inside
  // it.
  testkit::TempDir dir{"tuios"};
  std::string socket, log;
  std::unique_ptr<testkit::FakeProgram> fake;
  Driver d;
};

TEST_F(TuiosFake, DefaultSocketIsTheRuntimeOne) {
  EXPECT_EQ(DefaultSocketPath(), socket);
  auto [loc, ok] = d.MatchClient({"tuios", "attach", "s1"}, Env({{"XDG_RUNTIME_DIR", dir.Path("run").string()}}));
  ASSERT_TRUE(ok);
  EXPECT_EQ(loc.Socket, socket);
}

TEST_F(TuiosFake, ListCaptureExistsHealth) {
  // The empty socket makes the driver look up the default one. Session s1 selects two of the three
  // windows.
  auto panes = d.ListPanes({}, {"tuios", "s1", "", "", ""});
  ASSERT_TRUE(panes.ok()) << panes.error().Message();
  ASSERT_EQ(panes->size(), 2u);
  const Pane& a = (*panes)[0];
  // Pane carries more than a Location; naming the base operator compares just the location part.
  // Window holds the index "0" and Pane the id "w1".
  EXPECT_EQ(a.Location::operator==(Location{"tuios", "s1", "0", "w1", ""}), true);
  EXPECT_EQ(a.Title, "vim");
  EXPECT_EQ(a.Cwd, "/src");
  EXPECT_EQ(a.Command, "nvim");
  EXPECT_TRUE(a.Focused);
  EXPECT_EQ((*panes)[1].Title, "Monitor") << "the display name wins over the title";
  EXPECT_EQ((*panes)[1].Window, "1");

  auto all = d.ListPanes({}, {"tuios", "", "", "", ""});
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[2].Session, "s2");
  // An unknown session is an error, not an empty list.
  auto none = d.ListPanes({}, {"tuios", "nope", "", "", ""});
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(base::Is(none.error(), ErrPaneNotFound));

  ASSERT_EQ(fake->Command("content w1 visible screen text"), "ok");
  ASSERT_EQ(fake->Command("content w1 recent history text"), "ok");
  Location w1{"tuios", "s1", "", "w1", ""};
  // Mode 2 reads the recent buffer, modes 0 and 1 the visible one. The "?" turns a failed capture
  // into a plain mismatch.
  EXPECT_EQ(d.Capture({}, w1, 2).value_or("?"), "history text");
  EXPECT_EQ(d.Capture({}, w1, 0).value_or("?"), "screen text");
  EXPECT_EQ(d.Capture({}, w1, 1).value_or("?"), "screen text");

  EXPECT_TRUE(d.Exists({}, w1));
  // The window id alone is not enough: w1 lives in s1, so asking for it in s2 fails, as does a
  // location without an id.
  EXPECT_FALSE(d.Exists({}, {"tuios", "s2", "", "w1", ""}));
  EXPECT_FALSE(d.Exists({}, {"tuios", "s1", "", "", ""}));

  ASSERT_FALSE(d.SendKeys({}, w1, {"C-c", ",", "Enter", "ls -l", "q"}));
  ASSERT_FALSE(d.Paste({}, w1, "a b"));
  EXPECT_EQ(fake->Command("typed w1"), R"("\u003cC-c\u003e\u003cComma\u003e\u003cEnter\u003els -l\u003cq\u003e[paste:a b]")");

  mux::Health h = d.Health({});
  EXPECT_TRUE(h.Running);
  EXPECT_EQ(h.Version, "0.6.0-fake");
  EXPECT_EQ(h.Socket, "");
  auto reqs = Requests();
  ASSERT_FALSE(reqs.empty());
  // Health was the last call, so its hello is the last line logged. The id is 1 although many
  // requests came before it.
  EXPECT_EQ(reqs.back(), R"({"id":1,"verb":"hello","params":{"client":"nadro-hook","protocol":1}})");
}

TEST_F(TuiosFake, ReplyShapes) {
  // A null result is still a result, while a null error counts as no error. When both are filled
  // the error wins, and a reply with neither is an empty response.
  struct Case {
    std::string script;
    std::string want;  // the raw result, or "error: <text>"
    bool unavailable = false;
  } cases[] = {
      {R"(raw {"result":null})", "null"},
      {R"(raw {"result":{"a":1},"error":null})", R"({"a":1})"},
      {R"(raw {"result":1,"error":{"code":"window_not_found","message":"no"}})",
       "error: tuios window_not_found: no"},
      {R"(raw {})", "error: tuios get-window: empty response"},
      {R"(raw {"error":null})", "error: tuios get-window: empty response"},
      {"raw not json", "error: tuios get-window: invalid character 'o' in literal null (expecting 'u')"},
      {"silent 1",
       "error: mux: multiplexer unavailable: tuios daemon closed the connection (older than the JSON protocol?)", true},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(fake->Command(c.script), "ok");
    auto r = Call({}, socket, "get-window", json::Value::MakeObject());
    std::string got = r.ok() ? *r : "error: " + r.error().Message();
    EXPECT_EQ(got, c.want) << c.script;
    if (!r.ok()) {
      // Only the closed connection reads as an unavailable multiplexer; a bad or empty reply does
      // not.
      EXPECT_EQ(base::Is(r.error(), ErrMultiplexerUnavailable), c.unavailable) << c.script;
    }
  }
  auto gone = Call({}, dir.Path("run/none.sock").string(), "hello", json::Value::MakeObject());
  ASSERT_FALSE(gone.ok());
  EXPECT_TRUE(base::Is(gone.error(), ErrMultiplexerUnavailable));
  auto empty = Call({}, "", "hello", json::Value::MakeObject());
  EXPECT_EQ(empty.error().Message(), "mux: multiplexer unavailable: tuios socket unknown");
}

TEST_F(TuiosFake, ReplyLineIsCapped) {
  // 64 MiB lines: a deadline of their own, so a slow machine tests the cap
  // rather than the default three seconds.
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), std::chrono::seconds(120));
  // The filler alone is as long as the cap, so the quotes and the reply around it push the line
  // over.
  ASSERT_EQ(fake->Command("big " + std::to_string(kMaxReplyLine)), "ok");
  auto r = Call(ctx, socket, "hello", json::Value::MakeObject());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message().rfind("tuios hello: ", 0), 0u) << r.error().Message();
  ASSERT_EQ(fake->Command("big " + std::to_string(kMaxReplyLine - 64)), "ok");
  auto fits = Call(ctx, socket, "hello", json::Value::MakeObject());
  cancel();
  ASSERT_TRUE(fits.ok()) << fits.error().Message();
  // A filler of kMaxReplyLine - 64 bytes plus its two quotes gives kMaxReplyLine - 62; the
  // remaining 62 bytes leave room for the rest of the line.
  EXPECT_EQ(fits->size(), kMaxReplyLine - 62);
}

TEST(Call, ACallersDeadlineEndsAnUnansweredRequest) {
  testkit::TempDir dir("tuios");
  std::string path = dir.path().string() + "/mute.sock";
  int l = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(l, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(l, 4), 0);  // never accepted: the request waits in the backlog
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), std::chrono::milliseconds(100));
  auto start = std::chrono::steady_clock::now();
  auto r = Call(ctx, path, "hello", json::Value::MakeObject());
  auto took = std::chrono::steady_clock::now() - start;
  cancel();
  ::close(l);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(base::Is(r.error(), ErrMultiplexerUnavailable));
  // Two seconds lies below the default of three, so passing shows that the caller's 100 ms ended
  // the wait.
  EXPECT_LT(took, std::chrono::seconds(2));
}

// Another user who made the runtime folder and serves a socket there must get
// neither our keys nor our captures.
TEST(Call, RefusesASocketOfAnotherUser) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to run the fake daemon as nobody";
  testkit::TempDir dir("tuios");
  ::chmod(dir.path().c_str(), 0755);
  std::string run = dir.MakeDir("run").string();
  std::string folder = dir.MakeDir("run/tuios").string();
  ::chmod(run.c_str(), 0755);
  // Giving the folder away needs root, as does starting the fake under uid 65534 below.
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  ::chmod(folder.c_str(), 0700);
  std::string socket = folder + "/tuios.sock";
  testkit::FakeProgram fake({NADRO_FAKETUIOS, "--socket", socket}, 65534);
  ASSERT_EQ(fake.Command("window s w1 0 1 - - - -"), "ok");
  ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
  Driver d;
  auto [loc, ok] = d.MatchClient({"tuios", "attach"}, Env({{"XDG_RUNTIME_DIR", run}}));
  ASSERT_TRUE(ok);
  EXPECT_EQ(loc.Socket, "") << "a socket in another user's folder is not ours";
  // With no socket of ours the driver still tries the first candidate, so this reaches the check
  // of the peer's uid.
  base::Error e = d.SendText({}, {"tuios", "s", "", "w1", ""}, "secret");
  ASSERT_TRUE(e);
  EXPECT_TRUE(base::Is(e, ErrMultiplexerUnavailable));
  EXPECT_NE(e.Message().find("served by uid 65534"), std::string::npos) << e.Message();
  // Nothing was typed: the refusal came before the request was sent.
  EXPECT_EQ(fake.Command("typed w1"), R"("")");
  ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace hook::mux::tuios
