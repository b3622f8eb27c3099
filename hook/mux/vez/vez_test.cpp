#include "hook/mux/vez/vez.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <map>

#include "testing/fakemux/program.h"
#include "testing/temp_dir.h"

namespace hook::mux::vez {
namespace {

namespace json = base::json;
using V = std::vector<std::string>;

const std::string kS1 = "session:11111111-1111-1111-1111-111111111111";
const std::string kS2 = "session:22222222-2222-2222-2222-222222222222";
const std::string kB1 = "block:aaaaaaaa-0000-0000-0000-000000000001";
const std::string kB2 = "block:aaaaaaaa-0000-0000-0000-000000000002";
const std::string kB3 = "block:aaaaaaaa-0000-0000-0000-000000000003";
const std::string kB4 = "block:aaaaaaaa-0000-0000-0000-000000000004";

EnvLookup Env(std::map<std::string, std::string> m) {
  return [m](std::string_view k) -> std::optional<std::string> {
    auto it = m.find(std::string(k));
    if (it == m.end()) return std::nullopt;
    return it->second;
  };
}

// Restores the environment variables it was given when it goes.
struct SavedEnv {
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  explicit SavedEnv(std::initializer_list<const char*> keys) {
    for (const char* k : keys) {
      const char* v = std::getenv(k);
      saved.emplace_back(k, v ? std::optional<std::string>(v) : std::nullopt);
    }
  }
  ~SavedEnv() {
    for (auto& [k, v] : saved) v ? setenv(k.c_str(), v->c_str(), 1) : unsetenv(k.c_str());
  }
};

TEST(Detect, Table) {
  struct Case {
    std::map<std::string, std::string> env;
    bool ok;
    Location want;
  } cases[] = {
      {{{"VEZ_BLOCK", " " + kB1 + " "}, {"VEZ_SESSION", kS1}, {"VEZ_SERVER", " unix:///s "}},
       true,
       {"vez", kS1, "", kB1, "unix:///s"}},
      {{{"VEZ_BLOCK", kB1}, {"VEZ_SESSION", "session:nope"}}, true, {"vez", "", "", kB1, ""}},
      {{{"VEZ_BLOCK", "block:AAAAAAAA-0000-0000-0000-000000000001"}}, false, {}},
      {{{"VEZ_BLOCK", ""}}, false, {}},
  };
  Driver d;
  for (const Case& c : cases) {
    auto [loc, ok] = d.Detect(Env(c.env));
    EXPECT_EQ(ok, c.ok);
    if (ok) {
      EXPECT_EQ(loc, c.want);
    }
  }
}

TEST(Discovery, SocketPathTable) {
  struct Case {
    std::string in, want;
  } cases[] = {{"unix:///run/vez.sock", "/run/vez.sock"}, {"  /tmp/a b.sock  ", "/tmp/a b.sock"},
               {"default", ""},  {"server.sock", ""},   {"unix://", ""}, {"", ""},
               {"unix:///tmp/x%20y.sock", "/tmp/x y.sock"}};
  for (const Case& c : cases) EXPECT_EQ(SocketPath(c.in), c.want) << c.in;
}

TEST(Discovery, ConfiguredServerIsReadAtMostEveryTwoSeconds) {
  base::FakeClock clock;
  int reads = 0;
  std::string value = "/a.sock";
  auto get = cachedServer(clock, [&]() -> base::Result<std::string> {
    reads++;
    return value;
  });
  EXPECT_EQ(get(), "/a.sock");
  value = "/b.sock";
  clock.Advance(std::chrono::seconds(2));
  EXPECT_EQ(get(), "/a.sock");
  EXPECT_EQ(reads, 1);
  clock.Advance(std::chrono::milliseconds(1));
  EXPECT_EQ(get(), "/b.sock");
  EXPECT_EQ(reads, 2);
}

// A bound socket nobody serves: it exists, so discovery takes it.
struct BoundSocket {
  int fd;
  explicit BoundSocket(const std::string& path) {
    fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path.c_str());
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  }
  ~BoundSocket() { close(fd); }
};

TEST(Discovery, DefaultSocketAndBinary) {
  SavedEnv saved{"VEZ_SERVER", "XDG_CONFIG_HOME", "NADRO_HOOK_CONFIG_DIR", "HOME"};
  auto keep = configuredServer;
  std::string configured;
  configuredServer = [&] { return configured; };
  testkit::TempDir dir("vez");
  setenv("XDG_CONFIG_HOME", dir.MakeDir("config").c_str(), 1);
  unsetenv("VEZ_SERVER");
  Driver v;
  EXPECT_EQ(DefaultSocket(), "");
  EXPECT_EQ(v.Binary(), "") << "no server socket: not installed, whatever tools exist";
  std::string sock = dir.Path("s.sock").string();
  dir.WriteFile("plain", "");
  setenv("VEZ_SERVER", dir.Path("plain").c_str(), 1);  // not a socket
  EXPECT_EQ(v.Binary(), "");

  BoundSocket bound(sock);
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self);
  ASSERT_GT(n, 0);
  std::string exe(self, static_cast<size_t>(n));
  setenv("VEZ_SERVER", sock.c_str(), 1);
  EXPECT_EQ(v.Binary(), exe);
  EXPECT_EQ(DefaultSocket(), sock);
  setenv("VEZ_SERVER", dir.Path("missing.sock").c_str(), 1);
  EXPECT_EQ(DefaultSocket(), "") << "a missing VEZ_SERVER is passed over";
  configured = sock;
  EXPECT_EQ(v.Binary(), exe);
  EXPECT_EQ(DefaultSocket(), sock);
  configured = "";
  EXPECT_EQ(v.Binary(), "");
  dir.MakeDir("config/vez");
  ASSERT_EQ(rename(sock.c_str(), dir.Path("config/vez/server.sock").c_str()), 0);
  EXPECT_EQ(v.Binary(), exe);
  EXPECT_EQ(DefaultSocket(), dir.Path("config/vez/server.sock").string());
  EXPECT_EQ(Socket({"vez", "", "", "", "unix:///elsewhere.sock"}), "/elsewhere.sock");
  EXPECT_EQ(Socket({"vez", "", "", "", "default"}), dir.Path("config/vez/server.sock").string());
  configuredServer = keep;
}

TEST(Discovery, CLIPath) {
  SavedEnv saved{"NADRO_VEZ_PATH", "VEZ_BIN_DIR", "PATH", "HOME"};
  testkit::TempDir dir("vez");
  setenv("NADRO_VEZ_PATH", "/no/such/vez", 1);
  EXPECT_EQ(CLIPath(), "/no/such/vez");
  unsetenv("NADRO_VEZ_PATH");
  setenv("HOME", dir.path().c_str(), 1);
  setenv("PATH", dir.MakeDir("path").c_str(), 1);
  dir.MakeDir("bin/vez");  // a folder where the tool should be
  setenv("VEZ_BIN_DIR", dir.Path("bin").c_str(), 1);
  std::string onPath = dir.WriteFile("path/vez", "#!/bin/sh\n").string();
  chmod(onPath.c_str(), 0755);
  EXPECT_EQ(CLIPath(), onPath);
}

TEST(Attach, MatchClientTable) {
  testkit::TempDir dir("vez");
  std::string sock = dir.WriteFile("real.sock", "").string();
  struct Case {
    V args;
    std::map<std::string, std::string> env;
    bool ok;
    Location want;
  } cases[] = {
      {{"/opt/bin/nadro-hook", "vez", "attach", "--session=" + kS1}, {}, true, {"vez", kS1, "", "", ""}},
      {{"nadro-hook-dev", "vez", "attach", "--block", "block:bad"}, {}, false, {}},
      {{"nadro-hook", "vez", "attach", "--block="}, {}, true, {"vez", "", "", "", ""}},
      {{"nadro-hook", "vez", "attach", "--server", "/x.sock"}, {{"VEZ_SERVER", sock}}, true, {"vez", "", "", "", "/x.sock"}},
      {{"nadro-hook", "vez", "attach"}, {{"VEZ_SERVER", " " + sock + " "}}, true, {"vez", "", "", "", sock}},
      {{"nadro-hook", "vez", "attach"}, {{"VEZ_SERVER", dir.path().string() + "/gone.sock"}}, true, {"vez", "", "", "", ""}},
      {{"nadro-hook", "vez"}, {}, false, {}},
      {{"nadro-hoo", "vez", "attach"}, {}, false, {}},
      {{"nadro-hook", "vez", "attach", "--snapshot", "abc", "--block", kB1, "--session", kS1, "x", "--session"},
       {},
       true,
       {"vez", kS1, "", kB1, ""}},
  };
  for (const Case& c : cases) {
    auto [loc, ok] = Driver::MatchClient(c.args, Env(c.env));
    EXPECT_EQ(ok, c.ok) << c.args.back();
    if (ok) {
      EXPECT_EQ(loc, c.want) << c.args.back();
    }
  }
  Driver d;
  EXPECT_EQ(d.PaneAttachArgs({"vez", "", "", kB1, "/s"}), (V{"vez", "attach", "--block", kB1}));
  EXPECT_EQ(d.AttachArgs(""), (V{"vez", "attach"}));
}

TEST(StripEscapes, Table) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain", "plain"},
      {"\x1b[1;31mred\x1b[0m", "red"},
      {"a\x1b]0;title\x07" "b", "ab"},
      {"a\x1b]2;t\x1b\\b", "ab"},
      {"a\x1bP\x1bxq\x1b\\b", "ab"},
      {"a\x1b(Bb", "ab"},
      {"a\x1b=b", "ab"},
      {"a\x1b", "a"},
      {"a\x1b]unterminated", "a"},
  };
  for (const Case& c : cases) EXPECT_EQ(stripEscapes(c.in), c.want) << c.in;
}

TEST(Views, FileURLAndCommand) {
  EXPECT_EQ(fileURLPath("file://host.local/Users/me/My%20Project"), "/Users/me/My Project");
  EXPECT_EQ(fileURLPath("file:///a+b"), "/a+b");
  EXPECT_EQ(fileURLPath("/plain/path"), "/plain/path");
  EXPECT_EQ(fileURLPath("file://hostonly"), "hostonly");
  EXPECT_EQ(fileURLPath("file:///bad%zz"), "/bad%zz");
  EXPECT_EQ((Process{1, "node", "", "", "", "/usr/lib/x/script.js", ""}).Command(), "script.js");
  EXPECT_EQ((Process{1, "zsh", "", "/bin/zsh", "-zsh", "", ""}).Command(), "zsh");
  EXPECT_EQ((Process{1, "x", "", "/usr/bin/vim", "", "", ""}).Command(), "vim");
  EXPECT_EQ((Process{1, "top", "", "", "", "", ""}).Command(), "top");
}

TEST(Views, BlockRects) {
  auto v = parseView(R"({"windows":[{"layers":[
    {"bounds":[0,0,100,50],"layout":{"rect":[0,0,0,50],"block_id":"a","split":{
       "before":{"rect":[1,2,3,4],"block_id":"b"},"after":{"rect":[5,6,7,8],"block_id":"b"}}},
     "blocks":[{"block_id":"a"},{"block_id":"b"},{"block_id":"c"}]},
    {"bounds":[0,0,100],"blocks":[{"block_id":"d"}]}]}]})");
  ASSERT_TRUE(v.ok()) << v.error().Message();
  auto r = v->Windows[0].Layers[0].blockRects();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r["a"].Width, 100) << "a width of 0 leaves the block to the layer's bounds";
  EXPECT_EQ(r["b"].X, 5) << "the node visited last wins";
  EXPECT_EQ(r["c"].Height, 50);
  EXPECT_TRUE(v->Windows[0].Layers[1].blockRects().empty());
}

// Each call goes through a recording transport that answers from a table.
struct Scripted {
  std::vector<std::pair<std::string, std::string>> calls;  // method, params
  std::function<base::Result<std::string>(const std::string&, const json::Value&)> answer;
  Driver d{[this](const base::Context&, const std::string&, const std::string&, const std::string& method,
                  const std::optional<json::Value>& params) -> base::Result<std::string> {
    json::Value p = params ? *params : json::Value();
    calls.emplace_back(method, *json::Marshal(p));
    return answer(method, p);
  }};
  std::string BlockMethod(size_t i) const {
    auto v = *json::Parse(calls[i].second);
    return v.Find("method")->string();
  }
};

const Location kAt{"vez", "", "", kB1, "/s.sock"};
const Location kIn{"vez", kS1, "", kB1, "/s.sock"};

TEST(Capture, TailReadingStartsAtTheBudget) {
  Scripted s;
  std::string content(65536, 'c');
  std::vector<int64_t> offsets;
  s.answer = [&](const std::string& method, const json::Value& p) -> base::Result<std::string> {
    if (method == "target.resolve")
      return R"({"results":[{"status":"resolved","target":{"kind":"block","session_id":")" + kS1 +
             R"(","block_id":")" + kB1 + R"("}}]})";
    std::string m = p.Find("method")->string();
    if (m == "format") return R"({"content":")" + content + R"(","id":9,"total":5000000})";
    int64_t off = static_cast<int64_t>(p.Find("args")->Find("offset")->number());
    offsets.push_back(off);
    int64_t n = std::min<int64_t>(983040, 5000000 - off);
    std::string data(static_cast<size_t>(n), 'x');
    if (off == 2902848) data[3] = '\n';
    json::Value r = json::Value::MakeObject();
    r.Set("data", json::Value::String(data));
    r.Set("eof", json::Value::Bool(off + n >= 5000000));
    return *json::Marshal(r);
  };
  auto text = s.d.Capture({}, kAt, 2);
  ASSERT_TRUE(text.ok()) << text.error().Message();
  EXPECT_EQ(offsets, (std::vector<int64_t>{2902848, 3885888, 4868928}));
  EXPECT_EQ(text->size(), 2097152u - 4) << "the inline part is dropped and the first line is a fragment";
  EXPECT_EQ(text->find('c'), std::string::npos);
  EXPECT_EQ(*json::Parse(s.calls[1].second), *json::Parse(R"({"session_id":")" + kS1 + R"(","block_id":")" + kB1 +
                                                           R"(","method":"format","args":{"format":"text","max_bytes":65536,"trim":true}})"));

  Scripted idZero;
  idZero.answer = [](const std::string&, const json::Value&) -> base::Result<std::string> {
    return std::string(R"({"content":"all of it","id":0,"total":99999999})");
  };
  EXPECT_EQ(idZero.d.Capture({}, kIn, 2).value_or("?"), "all of it");
  EXPECT_EQ(idZero.calls.size(), 1u);
}

TEST(Capture, VisibleScreen) {
  struct Case {
    std::string size;
    std::string vt;
    std::string want;
    int64_t budget;
  } cases[] = {
      {R"({"columns":10,"rows":0})", "a  \r\n\x1b[31mb\x1b[0m\x1b]0;t\x07\r\n\x1b(0c \r\n\r\n", "a\nb\nc", (10 * 8 + 16) * 50 + 4096},
      {R"({"columns":4,"rows":2})", "one\r\ntwo\r\nthree", "two\nthree", (4 * 8 + 16) * 2 + 4096},
      {R"({"columns":9223372036854775807,"rows":9223372036854775807})", "x", "x", 64 << 20},
  };
  for (const Case& c : cases) {
    Scripted s;
    int64_t budget = -1;
    s.answer = [&](const std::string&, const json::Value& p) -> base::Result<std::string> {
      std::string m = p.Find("method")->string();
      if (m == "size") return c.size;
      budget = static_cast<int64_t>(p.Find("args")->Find("max_bytes")->number());
      json::Value r = json::Value::MakeObject();
      r.Set("content", json::Value::String(c.vt));
      r.Set("id", json::Value::Int(0));
      return *json::Marshal(r);
    };
    auto screen = s.d.Capture({}, kIn, 0);
    ASSERT_TRUE(screen.ok()) << screen.error().Message();
    EXPECT_EQ(*screen, c.want);
    EXPECT_EQ(budget, 65536) << "the format request always asks for the inline maximum";
  }
}

TEST(SendText, Chunks) {
  struct Case {
    std::string text;
    std::vector<size_t> chunks;
  } cases[] = {
      {std::string(262145, 'a'), {262144, 1}},
      {std::string(262143, 'a') + "\xe2\x82\xac", {262143, 3}},
      {std::string(262145, '\x80'), {262144, 1}},
      {"", {0}},
  };
  for (const Case& c : cases) {
    Scripted s;
    std::vector<size_t> got;
    s.answer = [&](const std::string&, const json::Value& p) -> base::Result<std::string> {
      got.push_back(p.Find("args")->Find("data")->string().size());
      return std::string("{}");
    };
    ASSERT_FALSE(s.d.SendText({}, kIn, c.text));
    EXPECT_EQ(got, c.chunks);
  }
}

TEST(Ids, MalformedIdsSendNothing) {
  Scripted s;
  s.answer = [](const std::string&, const json::Value&) -> base::Result<std::string> { return std::string("{}"); };
  Location badSession{"vez", "session:x", "", kB1, "/s"};
  EXPECT_EQ(s.d.CallIn({}, badSession, "x", std::nullopt).error().Message(), R"(vez: invalid session id "session:x")");
  EXPECT_TRUE(s.d.SendText({}, badSession, "x"));
  EXPECT_EQ(s.d.Capture({}, {"vez", "", "", "block:1", "/s"}, 2).error().Message(), R"(vez: invalid block id "block:1")");
  EXPECT_TRUE(s.calls.empty());
  Driver none;
  SavedEnv saved{"VEZ_SERVER", "XDG_CONFIG_HOME", "HOME"};
  unsetenv("VEZ_SERVER");
  setenv("XDG_CONFIG_HOME", "/nonexistent", 1);
  auto keep = configuredServer;
  configuredServer = [] { return std::string(); };
  base::Error e = none.SendText({}, {"vez", kS1, "", kB1, ""}, "x");
  EXPECT_EQ(e.Message(), "mux: multiplexer unavailable: no Vez server socket");
  EXPECT_TRUE(base::Is(e, ErrMultiplexerUnavailable));
  configuredServer = keep;
}

TEST(Health, ApiRevision) {
  SavedEnv saved{"VEZ_SERVER"};
  testkit::TempDir dir("vez");
  BoundSocket bound(dir.path().string() + "/s.sock");
  setenv("VEZ_SERVER", (dir.path().string() + "/s.sock").c_str(), 1);
  for (auto [rev, detail] : std::vector<std::pair<int, std::string>>{
           {6, "Vez server speaks API revision 6; nadro-hook reads 7"}, {7, ""}, {8, ""}}) {
    Scripted s;
    s.answer = [&](const std::string&, const json::Value&) -> base::Result<std::string> {
      return R"({"vez_version":"1.2","api_revision":)" + std::to_string(rev) + "}";
    };
    mux::Health h = s.d.Health({});
    EXPECT_TRUE(h.Running);
    EXPECT_EQ(h.Version, "1.2");
    EXPECT_EQ(h.Detail, detail);
  }
}

TEST(SamePane, Table) {
  EXPECT_TRUE(Driver::SamePane({"vez", "", "", kB1, ""}, {"vez", "", "", kB1, "/s"}));
  EXPECT_FALSE(Driver::SamePane({"vez", "", "", kB1, "/a"}, {"vez", "", "", kB1, "/b"}));
  EXPECT_TRUE(Driver::SamePane({"vez", "", "", kB1, "unix:///a"}, {"vez", "", "", kB1, "/a"}));
  EXPECT_FALSE(Driver::SamePane({"vez", "", "", "", ""}, {"vez", "", "", "", ""}));
}

// Two sessions: s1 with two windows (window 1 active), s2 with one.
std::string TwoSessions(const std::string& clients) {
  std::string s = R"({"sessions":[
 {"id":")" + kS1 + R"(","label":"work","active":"window:1","windows":[
   {"id":"window:1","label":"w1","focused":")" + kB2 + R"(","layers":[{"id":"l1","bounds":[0,0,80,24],
     "layout":{"rect":[0,0,40,24],"block_id":")" + kB1 + R"("},"blocks":[
     {"id":")" + kB1 + R"(","creator":"app.vez.terminal","title":"editor","pwd":"file://mac/Users/me/My%20Code",
      "process":{"pid":41,"name":"nvim","argv0":"nvim","cwd":""},"owner":"c9"},
     {"id":")" + kB2 + R"(","creator":"app.vez.terminal","title":"","pwd":"/tmp",
      "process":{"pid":42,"name":"zsh","argv0":"-zsh","cwd":"/home/me"}},
     {"id":"block:ffffffff-0000-0000-0000-000000000009","creator":"app.vez.browser"}]}]},
   {"id":"window:2","label":"w2","focused":")" + kB3 + R"(","layers":[{"id":"l2","blocks":[
     {"id":")" + kB3 + R"(","creator":"app.vez.terminal","title":"logs"}]}]}]},
 {"id":")" + kS2 + R"(","label":"other","active":"window:3","windows":[
   {"id":"window:3","label":"w3","focused":")" + kB4 + R"(","layers":[{"id":"l3","blocks":[
     {"id":")" + kB4 + R"(","creator":"app.vez.terminal","title":"t4","columns":80,"rows":2,"vt":"x\r\ny\r\nz"}]}]}]}],
 "clients":)" + clients + "}";
  std::replace(s.begin(), s.end(), '\n', ' ');
  return s;
}

class VezServer : public ::testing::Test {
 protected:
  void SetUp() override {
    socket = dir.path().string() + "/server.sock";
    fake = std::make_unique<testkit::FakeProgram>(V{NADRO_FAKEVEZ, "--socket", socket, "--log", dir.path().string() + "/log"});
  }
  Location At(std::string session = "", std::string block = "") const {
    return {"vez", std::move(session), "", std::move(block), socket};
  }
  testkit::TempDir dir{"vez"};
  std::string socket;
  std::unique_ptr<testkit::FakeProgram> fake;
  Driver d;
};

TEST_F(VezServer, ListPanes) {
  ASSERT_EQ(fake->Command("state " + TwoSessions("[]")), "ok");
  auto panes = d.ListPanes({}, At());
  ASSERT_TRUE(panes.ok()) << panes.error().Message();
  V ids;
  for (const Pane& p : *panes) ids.push_back(p.Location::Pane);
  EXPECT_EQ(ids, (V{kB1, kB2, kB3, kB4})) << "non-terminal blocks are no panes";
  const Pane& a = (*panes)[0];
  EXPECT_EQ(a.Session, kS1);
  EXPECT_EQ(a.Window, "window:1");
  EXPECT_EQ(a.SessionLabel, "work");
  EXPECT_EQ(a.Title, "editor");
  EXPECT_EQ(a.Cwd, "/Users/me/My Code");
  EXPECT_EQ(a.Command, "nvim");
  EXPECT_EQ(a.PID, 41);
  ASSERT_TRUE(a.RectV);
  EXPECT_EQ(a.RectV->Width, 40);
  EXPECT_FALSE(a.Focused);
  const Pane& b = (*panes)[1];
  EXPECT_TRUE(b.Focused);
  EXPECT_EQ(b.Cwd, "/home/me") << "the process's folder wins over pwd";
  EXPECT_EQ(b.Command, "zsh");
  ASSERT_TRUE(b.RectV);
  EXPECT_EQ(b.RectV->Width, 80);
  EXPECT_FALSE((*panes)[2].Focused) << "the focused block of a window that is not active";
  EXPECT_FALSE((*panes)[2].RectV);
  EXPECT_TRUE((*panes)[3].Focused);

  auto one = d.ListPanes({}, At(kS2));
  ASSERT_TRUE(one.ok());
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ(d.SessionLabel({}, At(kS2)).value_or("?"), "other");
  auto gone = d.ListPanes({}, At("session:33333333-3333-3333-3333-333333333333"));
  ASSERT_TRUE(gone.ok()) << "a vanished session is passed over";
  EXPECT_TRUE(gone->empty());
}

TEST_F(VezServer, KeysTextCaptureAndExists) {
  ASSERT_EQ(fake->Command("state " + TwoSessions("[]")), "ok");
  Location b4 = At("", kB4);
  EXPECT_TRUE(d.Exists({}, b4));
  EXPECT_FALSE(d.Exists({}, At("", "block:aaaaaaaa-0000-0000-0000-00000000000f")));
  base::Error gone = d.SendText({}, At("", "block:aaaaaaaa-0000-0000-0000-00000000000f"), "x");
  EXPECT_TRUE(base::Is(gone, ErrPaneNotFound));
  EXPECT_EQ(gone.Message(), "mux: pane not found: vez block block:aaaaaaaa-0000-0000-0000-00000000000f");
  ASSERT_FALSE(d.SendKeys({}, b4, {"Enter", "C-c", "ls"}));
  auto typed = *json::Parse(fake->Command("typed " + kB4));
  ASSERT_EQ(typed.array().size(), 5u);
  auto ev = [&](size_t i) { return *json::Marshal(typed.array()[i]); };
  EXPECT_EQ(ev(0), R"({"type":"key","payload":{"key":"enter","mods":"","consumed_mods":"","text":"","unshifted_codepoint":0,"composing":false,"action":"press"}})");
  EXPECT_EQ(ev(1), R"({"type":"key","payload":{"key":"enter","mods":"","consumed_mods":"","text":"","unshifted_codepoint":0,"composing":false,"action":"release"}})");
  EXPECT_EQ(ev(2), R"({"type":"key","payload":{"key":"key_c","mods":"ctrl","consumed_mods":"","text":"","unshifted_codepoint":99,"composing":false,"action":"press"}})");
  EXPECT_EQ(ev(4), R"({"write":"ls"})");
  EXPECT_EQ(d.Capture({}, b4, 0).value_or("?"), "y\nz");
  ASSERT_EQ(fake->Command("grow " + kB4 + " 1"), "ok");
  EXPECT_EQ(d.Capture({}, b4, 0).error().Message(), "vez: terminal " + kB4 + " kept resizing during capture");
}

TEST_F(VezServer, ShownPane) {
  auto shown = [](const std::string& block, bool inUse) {
    return R"({"session_id":")" + kS1 + R"(","window_id":"window:1","block_id":")" + block +
           R"(","in_use":)" + (inUse ? "true" : "false") + "}";
  };
  struct Case {
    std::string clients;
    bool ok;
    std::string block;
  } cases[] = {
      {R"([{"id":"c1","name":"nadro-terminal","pid":10,"shown":)" + shown(kB1, true) +
           R"(},{"id":"c2","name":"nadro-terminal","pid":11,"shown":)" + shown(kB2, false) + "}]",
       true, kB1},
      {R"([{"id":"c1","name":"nadro-terminal","pid":10,"shown":)" + shown(kB1, false) +
           R"(},{"id":"c2","name":"nadro-terminal","pid":11,"shown":)" + shown(kB2, false) + "}]",
       true, kB2},
      {R"([{"id":"c9","name":"nadro-terminal","pid":12,"sessions":[")" + kS1 + R"("]}])", true, kB1},
      {R"([{"id":"c1","name":"other","shown":)" + shown(kB1, true) + "}]", false, ""},
      {R"([{"id":"c1","name":"nadro-terminal","state":"gone","shown":)" + shown(kB1, true) + "}]", false, ""},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(fake->Command("state " + TwoSessions(c.clients)), "ok");
    auto [loc, ok] = d.ShownPane({}, At());
    EXPECT_EQ(ok, c.ok) << c.clients;
    if (ok) {
      EXPECT_EQ(loc.Pane, c.block) << c.clients;
      EXPECT_EQ(loc.Session, kS1);
      EXPECT_EQ(loc.Socket, socket);
    }
  }
  ASSERT_EQ(fake->Command("state " + TwoSessions(cases[0].clients)), "ok");
  EXPECT_EQ(d.ClientPane({}, At(), 11).first.Pane, kB2);
  EXPECT_FALSE(d.ClientPane({}, At(), 99).second);
}

}  // namespace
}  // namespace hook::mux::vez
