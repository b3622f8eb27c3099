// The driver against testing/fakemux: a separate server process with
// terminals on real ptys, so what the driver sends is checked by what the
// child programs receive.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "hook/mux/hc/hc.h"
#include "hook/mux/hc/transport.h"
#include "testing/eventually.h"
#include "testing/fakemux/fakemux.h"

namespace hook::mux::hc {
namespace {

using testkit::FakeMux;

std::string Argv(const std::vector<std::string>& words) {
  std::string out;
  for (auto& w : words) out += w + "\x1f";
  return out;
}

// Waits until pred holds, asking again as the terminal's program runs.
using testkit::Eventually;

Location Loc(const std::string& id) { return Location{"hc", "", "", id, ""}; }

bool ScreenHas(Driver& d, const std::string& id, const std::string& text) {
  auto s = d.Capture(base::Context(), Loc(id), 0);
  return s.ok() && s->find(text) != std::string::npos;
}

int Count(const std::vector<std::string>& reqs, std::string_view needle) {
  int n = 0;
  for (auto& r : reqs)
    if (r.find(needle) != std::string::npos) n++;
  return n;
}

// A program that turns on the given modes, goes raw and copies every byte
// it receives into a file.
std::string Dumper(const std::string& modes, const std::string& file) {
  return Argv({"sh", "-c", "printf '" + modes + "'; stty raw -echo; printf READY; exec cat > " + file});
}

TEST(Fake, KeysAndPastesFollowTheModes) {
  FakeMux fm;
  Driver d;
  base::Context ctx;
  struct Case {
    std::string modes;
    std::string want;
  };
  const std::string keys = "ab\x1b[A\x1b[B\x1b[C\x1b[D\x1b[H\x1b[F\r\t\x1b[Z \x7f\x1b\x1b[5~\x1b[6~\x03~";
  const std::string appKeys = "ab\x1bOA\x1bOB\x1bOC\x1bOD\x1bOH\x1bOF\r\t\x1b[Z \x7f\x1b\x1b[5~\x1b[6~\x03~";
  const Case cases[] = {
      {"", keys + "hi"},
      {"\\033[?1h", appKeys + "hi"},
      {"\\033[?2004h", keys + "\x1b[200~hi\x1b[201~"},
      {"\\033[?1;2004h", appKeys + "\x1b[200~hi\x1b[201~"},
      {"\\033[?1h\\033[?2004h\\033[?1l", keys + "\x1b[200~hi\x1b[201~"},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string id = fmt::format("t{}", n++);
    std::string file = fm.dir().Path(id + ".bin").string();
    ASSERT_EQ(fm.Command("spawn " + id + " / " + Dumper(c.modes, file)), "ok");
    ASSERT_TRUE(Eventually([&] { return ScreenHas(d, id, "READY"); }));
    ASSERT_FALSE(d.SendKeys(ctx, Loc(id),
                            {"ab", "Up", "Down", "Right", "Left", "Home", "End", "Enter", "Tab", "BTab", "Space",
                             "BSpace", "Escape", "PageUp", "PageDn", "C-c", "~", ""}));
    ASSERT_FALSE(d.Paste(ctx, Loc(id), "hi"));
    std::string got;
    Eventually([&] {
      auto r = fm.dir().ReadFile(id + ".bin");
      got = r.ok() ? *r : "";
      return got.size() >= c.want.size();
    });
    EXPECT_EQ(got, c.want) << c.modes;
  }
}

TEST(Fake, OutputBeforeTheAttachReplySetsTheModes) {
  FakeMux fm;
  Driver d;
  std::string file = fm.dir().Path("e.bin").string();
  ASSERT_EQ(fm.Command("spawn e / " + Dumper("\\033[?1h", file)), "ok");
  ASSERT_TRUE(Eventually([&] { return ScreenHas(d, "e", "READY"); }));
  ASSERT_EQ(fm.Command("early 1"), "ok");
  ASSERT_FALSE(d.SendKeys(base::Context(), Loc("e"), {"Up"}));
  std::string got;
  Eventually([&] {
    got = fm.dir().ReadFile("e.bin").value_or("");
    return got.size() >= 3;
  });
  EXPECT_EQ(got, "\x1bOA");
}

TEST(Fake, EmptyInputStillAttachesAndDetaches) {
  FakeMux fm;
  Driver d;
  base::Context ctx;
  ASSERT_EQ(fm.Command("spawn t / sleep 30"), "ok");
  size_t before = fm.Requests().size();
  ASSERT_FALSE(d.SendKeys(ctx, Loc("t"), {}));
  ASSERT_FALSE(d.SendKeys(ctx, Loc("t"), {"", ""}));
  EXPECT_EQ(fm.Requests().size(), before);
  ASSERT_FALSE(d.SendText(ctx, Loc("t"), ""));
  auto reqs = fm.Requests();
  ASSERT_EQ(reqs.size(), before + 3);
  EXPECT_NE(reqs[before].find("\"method\":\"terminal.get\""), std::string::npos);
  EXPECT_EQ(reqs[before + 1], R"({"jsonrpc":"2.0","id":1,"method":"hello","params":{"framed":true,"generation":1}})");
  EXPECT_EQ(reqs[before + 2],
            R"({"jsonrpc":"2.0","id":2,"method":"terminal.attach","params":{"terminal":"t","cols":80,"rows":24}})");
}

TEST(Fake, ErrorRows) {
  FakeMux fm;
  Driver d;
  base::Context ctx;
  ASSERT_EQ(fm.Command("spawn done / true"), "ok");
  ASSERT_TRUE(Eventually([&] { return !d.Exists(ctx, Loc("done")); }));
  ASSERT_EQ(fm.Command("spawn live / sleep 30"), "ok");
  EXPECT_TRUE(d.Exists(ctx, Loc("live")));

  base::Error gone = d.SendText(ctx, Loc("t9"), "x");
  EXPECT_TRUE(base::Is(gone, ErrPaneNotFound));
  EXPECT_EQ(base::As<RPCError>(gone), nullptr);
  EXPECT_EQ(gone.Message(), "mux: pane not found: hc not_found: no terminal t9");

  base::Error finished = d.SendText(ctx, Loc("done"), "x");
  EXPECT_TRUE(base::Is(finished, ErrPaneNotFound));
  EXPECT_EQ(finished.Message(), "mux: pane not found: hc terminal done is finished");
  EXPECT_EQ(Count(fm.Requests(), "terminal.attach"), 0);

  auto read = d.Capture(ctx, Loc("done"), 2);
  EXPECT_TRUE(base::Is(read.error(), ErrPaneNotFound));

  ASSERT_EQ(fm.Command("close 1"), "ok");
  EXPECT_EQ(d.Capture(ctx, Loc("live"), 0).error().Message(), "read hc response: EOF");

  ASSERT_EQ(fm.Command("silence 1"), "ok");
  auto [short_ctx, cancel] = base::WithTimeout(ctx, std::chrono::milliseconds(200));
  EXPECT_EQ(d.Capture(short_ctx, Loc("live"), 0).error().Message(), "read hc response: read unix: i/o timeout");
  cancel();

  ASSERT_EQ(fm.Command("close 1"), "ok");
  auto enc = [](Modes) { return std::string("x"); };
  EXPECT_EQ(typeInto(ctx, fm.SocketOf("default"), "live", 80, 24, enc).Message(), "read hc hello: EOF");
  base::Error attach = typeInto(ctx, fm.SocketOf("default"), "t9", 80, 24, enc);
  EXPECT_TRUE(base::Is(attach, ErrPaneNotFound));
  ASSERT_EQ(fm.Command("silence 1"), "ok");
  auto [c2, cancel2] = base::WithTimeout(ctx, std::chrono::milliseconds(200));
  EXPECT_EQ(typeInto(c2, fm.SocketOf("default"), "live", 80, 24, enc).Message(), "read hc hello: read unix: i/o timeout");
  cancel2();
}

TEST(Fake, RefusesWhatIsNotTheProtocol) {
  FakeMux fm;
  ASSERT_EQ(fm.Command("spawn t / sleep 30"), "ok");
  struct Case {
    std::string send, reply;
  };
  const Case cases[] = {
      {"{nope\n", "malformed request"},
      {R"({"jsonrpc":"2.0","id":1,"method":"terminal.nope","params":{}})" "\n", "unknown_method"},
      {R"({"jsonrpc":"1.0","id":1,"method":"server.status"})" "\n", "invalid_request"},
      {R"({"jsonrpc":"2.0","id":1,"method":"terminal.get","params":{"terminal":5}})" "\n", "invalid_params"},
      {R"({"jsonrpc":"2.0","id":1,"method":"terminal.get","params":[]})" "\n", "invalid_params"},
      {R"({"jsonrpc":"2.0","id":1,"method":"terminal.attach","params":{"terminal":"t","cols":80,"rows":24}})" "\n",
       "attach needs framed mode"},
      {R"({"jsonrpc":"2.0","id":1,"method":"hello","params":{"framed":false}})" "\n", "invalid_params"},
  };
  for (const Case& c : cases) {
    std::string send = c.send;
    auto conn = dial(base::Context(), fm.SocketOf("default"));
    ASSERT_TRUE(conn.ok());
    ASSERT_FALSE((*conn)->Write(send));
    BufReader r([&](char* b, size_t n) { return (*conn)->Read(b, n); });
    std::string line;
    (void)r.ReadLine(line);
    EXPECT_NE(line.find(c.reply), std::string::npos) << c.send << " -> " << line;
  }
}

}  // namespace
}  // namespace hook::mux::hc

namespace hook::mux::hc {
namespace {

TEST(Fake, FramedRefusals) {
  FakeMux fm;
  auto conn = dial(base::Context(), fm.SocketOf("default"));
  ASSERT_TRUE(conn.ok());
  Conn& c = **conn;
  ASSERT_FALSE(c.Write(*request(1, "hello", base::json::Value::MakeObject()) + "\n"));
  BufReader r([&](char* b, size_t n) { return c.Read(b, n); });
  std::string line;
  ASSERT_FALSE(r.ReadLine(line));
  EXPECT_NE(line.find("invalid_params"), std::string::npos);  // framed: true is required
  base::json::Value hello = base::json::Value::MakeObject();
  hello.Set("framed", base::json::Value::Bool(true));
  ASSERT_FALSE(c.Write(*request(1, "hello", hello) + "\n"));
  ASSERT_FALSE(r.ReadLine(line));
  Writer w = [&](std::string_view b) { return c.Write(b); };
  ASSERT_FALSE(writeFrame(w, 5, 0, "typed"));
  auto f = readFrame(r);
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f->channel, 5u);
  EXPECT_EQ(f->type, 2);
  EXPECT_EQ(f->payload, "channel not attached");
  // A header announcing more than 16 MiB ends the connection.
  std::string h = std::string("\0\0\0\0\0", 5) + std::string("\x01\x00\x00\x01", 4);
  ASSERT_FALSE(c.Write(h));
  EXPECT_TRUE(base::Is(readFrame(r).error(), ErrEOF));
}

TEST(Fake, AgentStatusAndPanes) {
  FakeMux fm;
  Driver d;
  base::Context ctx;
  std::string cwd = fm.dir().MakeDir("work").string();
  ASSERT_EQ(fm.Command("spawn shell " + cwd + " sh"), "ok");
  ASSERT_EQ(fm.Command("spawn agent " + cwd + " sleep 30"), "ok");
  ASSERT_EQ(fm.Command("status shell working - claude thinking"), "ok");
  ASSERT_EQ(fm.Command("status agent working - claude thinking hard"), "ok");
  // The shell waits at its prompt: nothing is reported for it.
  ASSERT_TRUE(Eventually([&] {
    auto r = d.get(ctx, Loc("shell"));
    return r.ok() && r->Foreground && r->Foreground->Name == "sh";
  }));
  EXPECT_FALSE(d.AgentStatus(ctx, Loc("shell")).second);
  ASSERT_TRUE(Eventually([&] {
    auto r = d.get(ctx, Loc("agent"));
    return r.ok() && r->Foreground && r->Foreground->Name == "sleep";
  }));
  auto [st, found] = d.AgentStatus(ctx, Loc("agent"));
  ASSERT_TRUE(found);
  EXPECT_EQ(st.State, "working");
  EXPECT_EQ(st.Kind, "");
  EXPECT_EQ(st.App, "claude");
  EXPECT_EQ(st.Message, "thinking hard");
  // Equal ranks: the first record in key order wins; Status keeps its app.
  ASSERT_EQ(fm.Command("record agent b blocked question second"), "ok");
  ASSERT_EQ(fm.Command("record agent a blocked permission first"), "ok");
  ASSERT_EQ(fm.Command("record agent c idle - none"), "ok");
  std::tie(st, found) = d.AgentStatus(ctx, Loc("agent"));
  ASSERT_TRUE(found);
  EXPECT_EQ(st.State, "blocked");
  EXPECT_EQ(st.Kind, "permission");
  EXPECT_EQ(st.App, "claude");
  EXPECT_EQ(st.Message, "first");

  auto panes = d.terminals(ctx, Loc(""));
  ASSERT_TRUE(panes.ok()) << panes.error().Message();
  ASSERT_EQ(panes->size(), 2u);
  const Pane& p = (*panes)[1];
  EXPECT_EQ(p.Location::Pane, "agent");
  EXPECT_EQ(p.Command, "sleep 30");
  EXPECT_GT(p.PID, 0);
  EXPECT_EQ(p.Cwd, cwd);
  EXPECT_EQ(p.Title, "sleep");
}

TEST(Fake, HealthAndServers) {
  FakeMux fm({.sessions = {"default", "a", "b", "c"}});
  Driver d;
  base::Context ctx;
  mux::Health h = d.Health(ctx);
  EXPECT_TRUE(h.Running);
  EXPECT_EQ(h.Version, "0.9.1-fake");
  EXPECT_EQ(h.Detail, "");
  auto all = d.Servers(ctx);
  std::vector<std::string> names;
  for (auto& l : all) names.push_back(l.Session);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
  // One session stays silent: it is left out once its second is up.
  ASSERT_EQ(fm.Command("silence 1"), "ok");
  EXPECT_EQ(d.Servers(ctx).size(), 2u);
}

TEST(Fake, AnotherUsersServerIsUnavailable) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to run the server as nobody";
  FakeMux fm({.sessions = {"default"}, .uid = 65534});
  Driver d;
  auto r = d.Capture(base::Context(), Loc("t"), 0);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(base::Is(r.error(), ErrMultiplexerUnavailable)) << r.error().Message();
  EXPECT_NE(r.error().Message().find("served by uid 65534"), std::string::npos);
  mux::Health h = d.Health(base::Context());
  EXPECT_FALSE(h.Running);
}

}  // namespace
}  // namespace hook::mux::hc
