#include "hook/mux/hc/transport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>

#include "hook/mux/mux.h"
#include "testing/temp_dir.h"

namespace hook::mux::hc {
namespace {

using Env = std::map<std::string, std::string>;

Getenv Lookup(const Env& env) {
  return [env](std::string_view k) {
    auto it = env.find(std::string(k));
    return it == env.end() ? std::string() : it->second;
  };
}

TEST(ConfigSocket, Table) {
  testkit::TempDir dir;
  struct Case {
    std::string file, want;
  };
  const Case cases[] = {
      {"socket = \"/tmp/a b.sock\" # mine\n", "/tmp/a b.sock"},
      {"socket=\"/tmp/q\\\"x\"\n", "/tmp/q\"x"},
      {"  socket = '/tmp/single'\n", "/tmp/single"},
      {"socket = /plain/path\n", "/plain/path"},
      {"socket =\n", ""},
      {"socket = \"\"\n", ""},
      {"[server]\nsocket = \"/tmp/table\"\n", ""},
      {"other = 1\nno equals here\nsocket = \"/tmp/late\"\n[x]\n", "/tmp/late"},
      {"sockets = \"/tmp/no\"\n", ""},
      {"socket = \"/tmp/first\"\nsocket = \"/tmp/second\"\n", "/tmp/first"},
      {"socket = \"/bad\\q\"\n", "/bad\\q"},
  };
  for (const Case& c : cases) {
    auto p = dir.WriteFile("config.toml", c.file);
    EXPECT_EQ(configSocket(p.string()), c.want) << c.file;
  }
  EXPECT_EQ(configSocket(dir.Path("missing.toml").string()), "");
}

TEST(Endpoints, SocketsOfSessions) {
  testkit::TempDir dir;
  std::string home = dir.path().string();
  dir.WriteFile("cfg/herdr-core/config.toml", "socket = \"/srv/hc.sock\"\n");
  struct Case {
    std::string platform;
    Env env;
    std::string session, want;
  };
  const Case cases[] = {
      {"linux", {{"HC_SOCKET", "/x.sock"}, {"XDG_RUNTIME_DIR", "/run/u"}}, "work", "/x.sock"},
      {"linux", {{"HOME", home}, {"XDG_CONFIG_HOME", home + "/cfg"}}, "", "/srv/hc.sock"},
      {"linux", {{"XDG_RUNTIME_DIR", "/run/u"}}, "", "/run/u/herdr-core/default.sock"},
      {"linux", {{"XDG_RUNTIME_DIR", "/run/u"}}, "work", "/run/u/herdr-core/work.sock"},
      {"linux", {{"XDG_STATE_HOME", "/st"}, {"XDG_RUNTIME_DIR", ""}}, "w", "/st/herdr-core/w/w.sock"},
      {"windows", {{"USERNAME", "Jo Ann-1"}}, "s", "\\\\.\\pipe\\herdr-core-JoAnn1-s.sock"},
      {"windows", {{"APPDATA", home + "/cfg"}}, "s", "/srv/hc.sock"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(socketFor(endpointsFor(c.platform, Lookup(c.env)), c.session), c.want) << c.want;
  }
  // Without XDG variables the state folder under the home folder is used,
  // unless /run/user/<uid> exists.
  Endpoints e = endpointsFor("linux", Lookup({{"HOME", home}}));
  if (e.RuntimeDir.empty()) {
    EXPECT_EQ(socketFor(e, ""), home + "/.local/state/herdr-core/default/default.sock");
    EXPECT_EQ(socketFor(e, "work"), home + "/.local/state/herdr-core/work/work.sock");
  }
  EXPECT_EQ(socketFor(Endpoints{}, "x"), "");
}

TEST(SessionNames, Folders) {
  testkit::TempDir dir;
  dir.WriteFile("run/herdr-core/w.sock", "");
  dir.WriteFile("run/herdr-core/w.holder.sock", "");
  dir.WriteFile("run/herdr-core/w.holder.0123abcd.sock", "");
  dir.WriteFile("run/herdr-core/b.holder.0123ABCD.sock", "");
  dir.WriteFile("run/herdr-core/.sock", "");
  dir.WriteFile("run/herdr-core/notes.txt", "");
  dir.WriteFile("run/herdr-core/a.sock", "");
  dir.MakeDir("run/herdr-core/x.sock");
  ::setenv("XDG_RUNTIME_DIR", dir.Path("run").c_str(), 1);
  ::unsetenv("HC_SOCKET");
  ::setenv("XDG_CONFIG_HOME", dir.Path("cfg").c_str(), 1);
  EXPECT_EQ(SessionNames(), (std::vector<std::string>{"a", "b.holder.0123ABCD", "w"}));
  ::setenv("HC_SOCKET", "/one.sock", 1);
  EXPECT_EQ(SessionNames(), std::vector<std::string>{});
  EXPECT_EQ(SocketPath("any"), "/one.sock");
  ::unsetenv("HC_SOCKET");
  ::unsetenv("XDG_RUNTIME_DIR");
  ::setenv("XDG_STATE_HOME", dir.Path("state").c_str(), 1);
  dir.WriteFile("state/herdr-core/s1/s1.sock", "");
  dir.WriteFile("state/herdr-core/s2/other.sock", "");
  dir.WriteFile("state/herdr-core/s3.sock", "");
  if (endpointsFor("linux", [](std::string_view k) { const char* v = std::getenv(std::string(k).c_str()); return std::string(v ? v : ""); }).RuntimeDir.empty()) {
    EXPECT_EQ(SessionNames(), std::vector<std::string>{"s1"});
  }
  ::unsetenv("XDG_STATE_HOME");
}

TEST(PipeSessions, Table) {
  EXPECT_EQ(pipeSessions({"herdr-core-jo-a.sock", "other", "herdr-core-jo-.sock", "herdr-core-jo-b.holder.sock",
                          "herdr-core-jo-c.txt", "herdr-core-jo-d.sock"},
                         "herdr-core-jo-"),
            (std::vector<std::string>{"a", "d"}));
}

TEST(ParseModes, Table) {
  struct Case {
    std::string out;
    Modes want;
  };
  const Case cases[] = {
      {"", {false, false}},
      {"\x1b[?1h", {true, false}},
      {"\x1b[?1h text \x1b[?1l", {false, false}},
      {"\x1b[?2004;1h", {true, true}},
      {"\x1b[?1049h", {false, false}},
      {"\x1b[?2004h\x1b[?12", {false, true}},
      {"\x1b[?1", {false, false}},
      {"\x1b[?;1;;h", {true, false}},
      {"\x1b[?1x\x1b[?2004h", {false, true}},
      {"\x1b[?1\x1b[?2004h", {false, true}},
      {"\x1b[1h\x1b[?01h", {false, false}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseModes(c.out), c.want) << ::testing::PrintToString(c.out);
}

BufReader Over(std::string data) {
  auto s = std::make_shared<std::string>(std::move(data));
  auto pos = std::make_shared<size_t>(0);
  return BufReader([s, pos](char* b, size_t n) -> base::Result<size_t> {
    if (*pos >= s->size()) return ErrEOF;
    size_t take = std::min(n, s->size() - *pos);
    std::memcpy(b, s->data() + *pos, take);
    *pos += take;
    return take;
  });
}

std::string Header(uint32_t ch, uint8_t type, uint32_t len) {
  std::string h(9, '\0');
  for (int i = 0; i < 4; i++) {
    h[i] = static_cast<char>(ch >> (8 * i));
    h[5 + i] = static_cast<char>(len >> (8 * i));
  }
  h[4] = static_cast<char>(type);
  return h;
}

TEST(Frames, Limits) {
  std::string big(kMaxFrame, 'x');
  {
    BufReader r = Over(Header(7, 0, kMaxFrame) + big);
    auto f = readFrame(r);
    ASSERT_TRUE(f.ok()) << f.error().Message();
    EXPECT_EQ(f->channel, 7u);
    EXPECT_EQ(f->payload.size(), kMaxFrame);
  }
  {
    BufReader r = Over(Header(7, 0, kMaxFrame + 1) + big + "x");
    EXPECT_EQ(readFrame(r).error().Message(), "hc frame of 16777217 bytes");
  }
  {
    BufReader r = Over(Header(0xFFFFFFFE, 2, 3) + "ab");
    EXPECT_TRUE(base::Is(readFrame(r).error(), ErrUnexpectedEOF));
  }
  {
    BufReader r = Over("\x01\x00");
    EXPECT_TRUE(base::Is(readFrame(r).error(), ErrUnexpectedEOF));
    BufReader e = Over("");
    EXPECT_TRUE(base::Is(readFrame(e).error(), ErrEOF));
  }
  std::string written;
  int writes = 0;
  Writer w = [&](std::string_view b) {
    written += b;
    writes++;
    return base::Error();
  };
  ASSERT_FALSE(writeFrame(w, 0x01020304, 2, "hey"));
  EXPECT_EQ(written, Header(0x01020304, 2, 3) + "hey");
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(writeFrame(w, 1, 0, big + "y").Message(), "hc frame of 16777217 bytes");
  EXPECT_EQ(writes, 1);
}

TEST(ReadLine, CapsTheLine) {
  BufReader r = Over(std::string(100, 'a') + "\nrest");
  std::string line;
  EXPECT_TRUE(r.ReadLine(line, 50));
  BufReader ok = Over(std::string(100, 'a') + "\nrest");
  ASSERT_FALSE(ok.ReadLine(line, 101));
  EXPECT_EQ(line.size(), 101u);
  EXPECT_EQ(ok.ReadLine(line), ErrEOF);
  EXPECT_EQ(line, "rest");
}

TEST(RPCError, Forms) {
  struct Case {
    std::string reply, text;
    bool paneNotFound, isRPC;
  };
  const Case cases[] = {
      {R"({"id":1,"error":{"code":-1,"message":"boom"}})", "hc: boom", false, true},
      {R"({"id":1,"error":{"code":-2,"message":"bad","data":{"kind":"invalid_params"}}})", "hc invalid_params: bad",
       false, true},
      {R"({"id":1,"error":{"code":-3,"message":"no t9","data":{"kind":"not_found"}}})",
       "mux: pane not found: hc not_found: no t9", true, false},
      {R"({"id":1,"error":{"code":-3,"message":"done","data":{"kind":"finished"}}})",
       "mux: pane not found: hc finished: done", true, false},
      {R"({"id":1,"error":null,"result":{}})", "", false, false},
  };
  for (const Case& c : cases) {
    rpcResponse r;
    ASSERT_FALSE(base::json::Unmarshal(c.reply, r));
    base::Error e = r.err();
    EXPECT_EQ(e ? e.Message() : "", c.text);
    EXPECT_EQ(base::Is(e, ErrPaneNotFound), c.paneNotFound) << c.reply;
    EXPECT_EQ(base::As<RPCError>(e) != nullptr, c.isRPC) << c.reply;
  }
}

TEST(Request, Encoding) {
  EXPECT_EQ(*request(1, "terminal.list", std::nullopt), R"({"jsonrpc":"2.0","id":1,"method":"terminal.list","params":{}})");
  base::json::Value p = base::json::Value::MakeObject();
  p.Set("terminal", base::json::Value::String("t\"1"));
  EXPECT_EQ(*request(2, "terminal.get", p), R"({"jsonrpc":"2.0","id":2,"method":"terminal.get","params":{"terminal":"t\"1"}})");
}

TEST(Dial, Unavailable) {
  base::Context ctx;
  auto none = dial(ctx, "");
  EXPECT_EQ(none.error().Message(), "mux: multiplexer unavailable: herdr-core socket unresolved");
  testkit::TempDir dir;
  auto missing = Call(ctx, dir.Path("nope.sock").string(), "server.status", std::nullopt);
  EXPECT_TRUE(base::Is(missing.error(), ErrMultiplexerUnavailable));
  EXPECT_NE(missing.error().Message().find("dial herdr-core: "), std::string::npos);
}

}  // namespace
}  // namespace hook::mux::hc

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <thread>

namespace hook::mux::hc {
namespace {

// A one-connection server that floods other channels with output before
// the attach reply: what typeInto keeps of it stays within its cap.
TEST(TypeInto, KeptOutputIsCapped) {
  testkit::TempDir dir;
  std::string path = dir.Path("s.sock").string();
  int lfd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(lfd, 1), 0);
  std::string input;
  std::thread server([&] {
    int fd = ::accept(lfd, nullptr, nullptr);
    Conn c(fd, std::chrono::steady_clock::now() + std::chrono::seconds(20));
    BufReader r([&](char* b, size_t n) { return c.Read(b, n); });
    std::string line;
    (void)r.ReadLine(line);
    (void)c.Write("{\"id\":1,\"result\":{}}\n");
    (void)readFrame(r);  // the attach request
    Writer w = [&](std::string_view b) { return c.Write(b); };
    std::string big(8u << 20, 'x');
    std::memcpy(big.data(), "\x1b[?2004h", 8);  // would turn bracketed paste on if kept
    for (uint32_t ch : {5u, 6u, 7u}) (void)writeFrame(w, ch, 0, big);
    (void)writeFrame(w, 0, 0, R"({"id":2,"result":{"channel":7}})");
    (void)writeFrame(w, 7, 0, "\x1b[?1h");
    for (;;) {
      auto f = readFrame(r);
      if (!f.ok()) break;
      if (f->type == 0) input += f->payload;
      if (f->type == 2) {
        (void)writeFrame(w, 7, 2, "");
        break;
      }
    }
  });
  Modes seen;
  // 24 MB cross the socket before the reply: a loaded machine may need more
  // than the default 10 s for that, and the cap is what this test checks.
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), std::chrono::seconds(120));
  base::Error e = typeInto(ctx, path, "t", 80, 24, [&](Modes m) {
    seen = m;
    return std::string("k");
  });
  server.join();
  ::close(lfd);
  ASSERT_FALSE(e) << e.Message();
  EXPECT_EQ(seen, (Modes{true, false}));
  EXPECT_EQ(input, "k");
}

}  // namespace
}  // namespace hook::mux::hc
