#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/os/exec.h"
#include "base/os/file.h"
#include "hook/hostproxy/flow.h"
#include "hook/hostproxy/herdr_control.h"
#include "hook/hostproxy/pty.h"
#include "hook/hostproxy/raw_http_test.h"
#include "hook/hostproxy/recording_writer_test.h"
#include "hook/hostproxy/server.h"
#include "testing/sshd/sshd.h"
#include "testing/temp_dir.h"

#include <vterm.h>

namespace hook::hostproxy {
namespace {

using testhttp::MakeRequest;
using testhttp::RecordingWriter;

// Sets an environment variable for the scope.
struct ScopedEnv {
  std::string key;
  std::optional<std::string> old;
  ScopedEnv(std::string k, const std::string& v) : key(std::move(k)) {
    if (const char* o = getenv(key.c_str())) old = o;
    setenv(key.c_str(), v.c_str(), 1);
  }
  ~ScopedEnv() { old ? setenv(key.c_str(), old->c_str(), 1) : unsetenv(key.c_str()); }
};

// How long a test waits for what a loaded machine may be slow to show.
constexpr std::chrono::seconds kWaitLimit{30};

// Polls cond until it holds or the limit has passed; whether it held.
bool Eventually(const std::function<bool()>& cond) {
  auto until = std::chrono::steady_clock::now() + kWaitLimit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::string Script(testkit::TempDir& d, const std::string& name, const std::string& body) {
  std::string p = d.WriteFile(name, "#!/bin/sh\n" + body + "\n").string();
  chmod(p.c_str(), 0755);
  return p;
}

TEST(PTYStreamPool, Limits) {
  ptyStreamPool pool;
  for (int i = 0; i < 4; i++) EXPECT_TRUE(pool.acquire("a"));
  EXPECT_FALSE(pool.acquire("a")) << "a fifth stream for one host";
  EXPECT_TRUE(pool.acquire("b")) << "another host still opens streams";
  for (int h = 0; pool.total() < 36; h++)
    while (pool.count("h" + std::to_string(h)) < 4 && pool.total() < 36) EXPECT_TRUE(pool.acquire("h" + std::to_string(h)));
  EXPECT_FALSE(pool.acquire("fresh")) << "the 37th stream, whatever its host";
  EXPECT_FALSE(pool.acquire(""));
  pool.release("a");
  EXPECT_EQ(pool.count("a"), 3);
  EXPECT_TRUE(pool.acquire("fresh"));
  pool.release("never");
  EXPECT_EQ(pool.total(), 36);
}

TEST(PTYTmuxServerArgs, Names) {
  using V = std::vector<std::string>;
  struct {
    std::string host, name;
    std::optional<V> want;
  } cases[] = {
      {"box", "default", V{}}, {"", "default", V{}},         {"box", "/tmp/sock", V{"-S", "/tmp/sock"}},
      {"box", "work", V{"-L", "work"}}, {"box", "..", std::nullopt}, {"box", "", std::nullopt},
      {"box", "a b", std::nullopt},    {"", "work", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(PTYTmuxServerArgs(c.host, c.name), c.want) << c.host << " " << c.name;
}

TEST(HandlePTY, RefusesBeforeAnyStream) {
  testkit::TempDir d("pty");
  Server s(d.Path("c").string());
  std::string hc = Script(d, "bin/hc", "exit 0");
  ScopedEnv hcPath("NADRO_HC_PATH", hc);
  std::string list = attachableMuxList();
  struct {
    std::string method, target;
    int status;
    std::string body;
  } cases[] = {
      {"PUT", "/v1/pty?mux=tmux", 405, ""},
      {"POST", "/v1/pty/command?mux=herdr&hideSidebar=", 405, ""},
      {"GET", "/v1/pty/command?mux=tmux&host=box", 400, R"({"error":"a command runs on this machine: no host"})"},
      {"GET", "/v1/pty/command?mux=tmux&pane=%251", 400, R"({"error":"a pane stream has no command"})"},
      {"GET", "/v1/pty/command?mux=vez&snapshot=a", 400, R"({"error":"snapshots need /v1/pty"})"},
      {"POST", "/v1/pty?mux=tmux&hideSidebar=true", 400, R"({"error":"expected herdr and hideSidebar"})"},
      {"POST", "/v1/pty?mux=herdr", 400, R"({"error":"expected herdr and hideSidebar"})"},
      {"GET", "/v1/pty?mux=tmux&muxSession=a%20b", 400, R"({"error":"invalid muxSession"})"},
      {"GET", "/v1/pty?mux=hc&muxSession=%24x", 400, R"({"error":"invalid muxSession"})"},
      {"GET", "/v1/pty?mux=tmux:..", 422, R"({"error":"unknown tmux server .."})"},
      {"GET", "/v1/pty?mux=tmux:", 422, R"({"error":"unknown tmux server "})"},
      {"GET", "/v1/pty?mux=tmux:work", 422, R"({"error":"unknown tmux server work"})"},
      {"GET", "/v1/pty?mux=zellij", 400, R"({"error":"mux must be one of )" + list + "\"}"},
      {"GET", "/v1/pty?mux=hc:work&muxSession=other", 400, R"({"error":"mux must be one of )" + list + "\"}"},
      {"GET", "/v1/pty?mux=hc&muxSession=-x", 400, R"({"error":"invalid muxSession"})"},
      {"GET", "/v1/pty?mux=hc&snapshot=t", 400, R"({"error":"hc has no snapshots"})"},
      {"GET", "/v1/pty?mux=tmux&host=-oProxyCommand=x", 400, R"({"error":"invalid ssh host -oProxyCommand=x"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    RecordingWriter w;
    Request r = MakeRequest(c.method, c.target);
    hostproxy::Handler h = s.Handler(r.path);
    ASSERT_TRUE(h);
    h(w, r);
    EXPECT_EQ(w.status, c.status);
    EXPECT_EQ(w.body, c.body.empty() ? "" : c.body + "\n");
  }
  EXPECT_EQ(s.ptyStreams().total(), 0);

  // The attach command of a driver that chooses its session through the
  // environment: env, the entry, the executable, its arguments.
  for (std::string target : {"/v1/pty/command?mux=hc&muxSession=work", "/v1/pty/command?mux=hc:work"}) {
    RecordingWriter w;
    Request r = MakeRequest("GET", target);
    s.Handler(r.path)(w, r);
    EXPECT_EQ(w.status, 200) << target;
    EXPECT_EQ(w.body, R"({"argv":[")" + envBinary() + R"(","HC_SESSION=work",")" + hc + R"(","attach"]})" + "\n")
        << target;
  }
}

// A WebSocket client of a stream served on a socket pair.
struct StreamClient {
  std::unique_ptr<testhttp::Client> c;
  std::thread t;
  testhttp::Response upgrade;

  StreamClient(Server& s, const std::string& target) {
    auto [cl, th] = testhttp::Connect([&s](int fd) {
      ServeConn(fd, [&s](ResponseWriter& w, Request& r) { s.Handler(r.path)(w, r); });
    });
    c = std::move(cl);
    t = std::move(th);
    c->Send("GET " + target +
            " HTTP/1.1\r\nHost: bridge\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    if (auto r = c->Read(true)) upgrade = *r;
  }
  ~StreamClient() {
    c.reset();
    if (t.joinable()) t.join();
  }
  void Send(const std::string& json) { c->SendFrame(json, 1); }
  // Binary output until text shows up in it (everything read is kept).
  bool WaitOutput(const std::string& text) {
    auto until = std::chrono::steady_clock::now() + kWaitLimit;
    while (out.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > until) return false;
      auto f = c->ReadFrame();
      if (!f) return false;
      if (f->first == 8) {
        closeFrame = f->second;
        return false;
      }
      if (f->first == 2) out += f->second;
    }
    return true;
  }
  std::string out, closeFrame;
};

std::string RunOut(const std::vector<std::string>& argv) {
  base::os::Cmd cmd(argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()));
  return cmd.Output().output;
}

bool WaitGone(pid_t pid) {
  return Eventually([pid] { return ::kill(pid, 0) != 0; });
}

// tmux on a private socket, attached through the plain stream of this
// machine: output, typed input, a resize that tmux sees, and a teardown
// that ends the client and frees the slot.
void TmuxOnAPrivateSocket(const std::string& host) {
  testkit::TempDir d("ptytmux");
  std::string sock = d.Path("sock").string();
  auto saved = localTmuxServerArgs;
  localTmuxServerArgs = [](std::string_view name) -> std::optional<std::vector<std::string>> {
    if (name.find('/') == std::string_view::npos) return std::nullopt;
    return tmuxServerArgs(name);
  };
  std::string tmux = base::os::LookPath("tmux").value_or("");
  ASSERT_FALSE(tmux.empty()) << "tmux is a test peer";
  ASSERT_FALSE(base::os::Cmd(tmux, {"-S", sock, "-f", "/dev/null", "new-session", "-d", "-s", "w", "-x", "80", "-y",
                                 "20", "sh"})
                .Run());
  Server s(d.Path("c").string());
  {
    StreamClient sc(s, "/v1/pty?mux=tmux:" + sock + "&muxSession=w" + (host.empty() ? "" : "&host=" + host));
    ASSERT_EQ(sc.upgrade.status, 101);
    EXPECT_EQ(s.ptyStreams().total(), 1);
    EXPECT_EQ(s.ptyStreams().count(host), 1);
    sc.Send(R"({"type":"input","data":"echo hel''lo-there\r"})");
    EXPECT_TRUE(sc.WaitOutput("hello-there"));
    std::string clients;
    EXPECT_TRUE(Eventually([&] {
      clients = RunOut({tmux, "-S", sock, "list-clients", "-F", "#{client_pid} #{client_width}x#{client_height}"});
      return clients.find("120x32") != std::string::npos;
    })) << clients;
    sc.Send(R"({"type":"resize","cols":501,"rows":40})");
    sc.Send(R"({"type":"resize","cols":100,"rows":0})");
    sc.Send(R"({"type":"resize","cols":500,"rows":200})");
    EXPECT_TRUE(Eventually([&] {
      clients = RunOut({tmux, "-S", sock, "list-clients", "-F", "#{client_width}x#{client_height}"});
      return clients.find("500x200") != std::string::npos;
    })) << clients;
    clients = RunOut({tmux, "-S", sock, "list-clients", "-F", "#{client_pid}"});
    pid_t client = std::atoi(clients.c_str());
    ASSERT_GT(client, 0);
    sc.c->SendFrame(std::string("\x03\xe8", 2), 8);  // close 1000
    EXPECT_TRUE(WaitGone(client)) << "the attach client outlived its stream";
  }
  EXPECT_TRUE(Eventually([&] { return s.ptyStreams().total() == 0; })) << s.ptyStreams().total();
  base::os::Cmd(tmux, {"-S", sock, "kill-server"}).Run();
  localTmuxServerArgs = saved;
}

TEST(PlainStream, TmuxOnAPrivateSocket) { TmuxOnAPrivateSocket(""); }

// The same over ssh through the host's control master: the remote tmux
// client runs in the far side's terminal (ssh -t).
TEST(PlainStream, TmuxOverSSH) {
  if (!testkit::sshd::Available()) GTEST_SKIP() << "sshd is not installed";
  testkit::sshd::Server sshd;
  TmuxOnAPrivateSocket(sshd.Target(1));
}

// Output flow through a driver whose attach client prints without end once
// a line of input comes. The flow control's fail-safe runs on a clock that
// stands still, so only acknowledgements resume a paused stream.
struct FloodStream : ::testing::Test {
  testkit::TempDir d{"ptyflood"};
  std::optional<ScopedEnv> tuios;
  base::FakeClock clock;
  Server s{d.Path("c").string()};
  void SetUp() override {
    s.clock = &clock;
    tuios.emplace("NADRO_TUIOS_PATH", Script(d, "bin/tuios", "read go; exec yes 0123456789abcdef"));
  }
  // The payload bytes of the next frame within the limit, or nullopt when
  // none came (or the stream ended).
  static std::optional<size_t> NextPayload(StreamClient& sc, std::chrono::steady_clock::time_point until) {
    while (true) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      if (sc.c->buffer().size() < 2 && !sc.c->Fill(left)) continue;
      auto f = sc.c->ReadFrame();
      if (!f) return std::nullopt;
      if (f->first == 2) return f->second.size();
    }
  }
  // Reads whole frames until more than `over` payload bytes came (or the
  // wait limit passed); the bytes read.
  static size_t ReadPast(StreamClient& sc, size_t over) {
    size_t n = 0;
    auto until = std::chrono::steady_clock::now() + kWaitLimit;
    while (n <= over)
      if (auto got = NextPayload(sc, until)) n += *got;
      else break;
    return n;
  }
  // The payload bytes that come within a quiet spell: none, where output
  // must stay paused (a loaded machine can only make it look quieter).
  static size_t ReadFor(StreamClient& sc, std::chrono::milliseconds dur) {
    size_t n = 0;
    auto until = std::chrono::steady_clock::now() + dur;
    while (auto got = NextPayload(sc, until)) n += *got;
    return n;
  }
};

TEST_F(FloodStream, NeverAcknowledgingClientIsServed) {
  StreamClient sc(s, "/v1/pty?mux=tuios");
  ASSERT_EQ(sc.upgrade.status, 101);
  sc.Send(R"({"type":"input","data":"\r"})");
  EXPECT_GT(ReadPast(sc, size_t{3} << 20), size_t{3} << 20);
}

TEST_F(FloodStream, PausesPastOneMiBAndResumesAt256KiB) {
  StreamClient sc(s, "/v1/pty?mux=tuios");
  ASSERT_EQ(sc.upgrade.status, 101);
  // The acknowledgement goes before the input that starts the output.
  sc.Send(R"({"type":"ack","bytes":0})");
  sc.Send(R"({"type":"input","data":"\r"})");
  size_t got = ReadPast(sc, size_t(kPtyPauseBytes));
  // Paused: at most the window, one batch and the last chunk.
  EXPECT_GT(got, size_t(kPtyPauseBytes));
  EXPECT_LE(got, size_t(kPtyPauseBytes + kPtyBatchBytes + (16 << 10)));
  EXPECT_EQ(ReadFor(sc, std::chrono::milliseconds(500)), 0u) << "still paused";
  // Leaving 256 KiB + 1 outstanding keeps it paused; 256 KiB resumes.
  sc.Send(R"({"type":"ack","bytes":)" + std::to_string(got - kPtyResumeBytes - 1) + "}");
  EXPECT_EQ(ReadFor(sc, std::chrono::milliseconds(500)), 0u);
  sc.Send(R"({"type":"ack","bytes":)" + std::to_string(got - kPtyResumeBytes) + "}");
  EXPECT_GT(ReadPast(sc, 0), 0u);
}

TEST_F(FloodStream, FifthStreamForAHostAnswers429) {
  std::vector<std::unique_ptr<StreamClient>> open;
  for (int i = 0; i < 4; i++) {
    open.push_back(std::make_unique<StreamClient>(s, "/v1/pty?mux=tuios"));
    EXPECT_EQ(open.back()->upgrade.status, 101);
  }
  {
    StreamClient fifth(s, "/v1/pty?mux=tuios");
    EXPECT_EQ(fifth.upgrade.status, 429);
  }
  open.pop_back();
  EXPECT_TRUE(Eventually([&] { return s.ptyStreams().total() == 3; })) << s.ptyStreams().total();
  StreamClient again(s, "/v1/pty?mux=tuios");
  EXPECT_EQ(again.upgrade.status, 101) << "an ended stream frees its slot";
}

TEST(PlainStream, ChildExitingFirstSendsItsOutputAndEnds) {
  testkit::TempDir d("ptyexit");
  ScopedEnv tuios("NADRO_TUIOS_PATH", Script(d, "bin/tuios", "printf 'last words'; exit 0"));
  Server s(d.Path("c").string());
  StreamClient sc(s, "/v1/pty?mux=tuios");
  ASSERT_EQ(sc.upgrade.status, 101);
  EXPECT_TRUE(sc.WaitOutput("last words"));
  EXPECT_FALSE(sc.WaitOutput("never"));
  EXPECT_EQ(sc.closeFrame.substr(0, 2), std::string("\x03\xe8", 2));
  EXPECT_TRUE(Eventually([&] { return s.ptyStreams().total() == 0; })) << s.ptyStreams().total();
}

// A size set while the child has not yet set its SIGWINCH handler reaches it
// once it leaves canonical mode, as attach clients do when they listen; a
// size set after that reaches it as a plain SIGWINCH does. The child prints
// a dot now and then, so a wait for what never comes ends at its limit.
TEST(PlainStream, ASizeSetBeforeTheChildListensReachesIt) {
  testkit::TempDir d("ptysize");
  ScopedEnv tuios("NADRO_TUIOS_PATH",
                  Script(d, "bin/tuios",
                         "stty size\n"
                         "read go\n"
                         "trap 'echo; stty size' WINCH\n"
                         "stty -icanon -echo\n"
                         "echo listening\n"
                         "while :; do sleep 0.2; printf .; done"));
  Server s(d.Path("c").string());
  StreamClient sc(s, "/v1/pty?mux=tuios");
  ASSERT_EQ(sc.upgrade.status, 101);
  ASSERT_TRUE(sc.WaitOutput("32 120")) << sc.out;
  // Taken before the input that lets the child go on: it is still reading.
  sc.Send(R"({"type":"resize","cols":100,"rows":30})");
  sc.Send(R"({"type":"input","data":"\r"})");
  EXPECT_TRUE(sc.WaitOutput("30 100")) << sc.out;
  sc.Send(R"({"type":"resize","cols":90,"rows":20})");
  EXPECT_TRUE(sc.WaitOutput("20 90")) << sc.out;
}

// Over ssh every remote word is quoted: a session holding ">" names a
// session and redirects nothing.
TEST(PlainStream, RemoteSessionWordsAreQuoted) {
  if (!testkit::sshd::Available()) GTEST_SKIP() << "sshd is not installed";
  testkit::sshd::Server sshd;
  testkit::TempDir d("ptyssh");
  Server s(d.Path("c").string());
  s.muxBinaryTimeout = std::chrono::milliseconds(3000);
  std::string sock = d.Path("sock").string();
  std::string file = d.Path("f").string();
  StreamClient sc(s, "/v1/pty?mux=tmux:" + sock + "&muxSession=x>" + file + "&host=" + sshd.Target(1));
  ASSERT_EQ(sc.upgrade.status, 101);
  // tmux finds no session on the private socket, then the stream ends.
  EXPECT_TRUE(sc.WaitOutput("no sessions")) << sc.out << "\n" << sshd.Log();
  sc.WaitOutput("never");
  EXPECT_FALSE(std::filesystem::exists(file));
}

// The screen rows of a terminal that was fed the bytes, trailing blanks
// and trailing empty rows dropped, and the cursor as "x y".
std::pair<std::vector<std::string>, std::string> Render(const std::string& bytes, int cols, int rows) {
  VTerm* vt = vterm_new(rows, cols);
  vterm_set_utf8(vt, 1);
  VTermScreen* sc = vterm_obtain_screen(vt);
  vterm_screen_enable_altscreen(sc, 1);
  vterm_screen_reset(sc, 1);
  vterm_input_write(vt, bytes.data(), bytes.size());
  std::vector<std::string> lines;
  for (int r = 0; r < rows; r++) {
    std::string line;
    for (int c = 0; c < cols; c++) {
      VTermScreenCell cell;
      vterm_screen_get_cell(sc, VTermPos{r, c}, &cell);
      char32_t ch = cell.chars[0] ? cell.chars[0] : U' ';
      if (ch < 0x80) line += static_cast<char>(ch);
      else line += '?';
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    lines.push_back(line);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt), &pos);
  vterm_free(vt);
  return {lines, std::to_string(pos.col) + " " + std::to_string(pos.row)};
}

struct TmuxControl : ::testing::Test {
  testkit::TempDir d{"tmuxctl"};
  std::string sock = d.Path("sock").string();
  std::string tmux = base::os::LookPath("tmux").value_or("");
  Server s{d.Path("c").string()};
  decltype(localTmuxServerArgs) saved = localTmuxServerArgs;
  void SetUp() override {
    ASSERT_FALSE(tmux.empty()) << "tmux is a test peer";
    localTmuxServerArgs = [](std::string_view name) -> std::optional<std::vector<std::string>> {
      if (name.find('/') == std::string_view::npos) return std::nullopt;
      return tmuxServerArgs(name);
    };
  }
  void TearDown() override {
    base::os::Cmd(tmux, {"-S", sock, "kill-server"}).Run();
    localTmuxServerArgs = saved;
  }
  std::string T(std::vector<std::string> args) {
    args.insert(args.begin(), {"-S", sock, "-f", "/dev/null"});
    args.insert(args.begin(), tmux);
    return RunOut(args);
  }
  // A session running the shell command, once its output shows the marker.
  std::string Session(const std::string& name, const std::string& sh, const std::string& marker) {
    T({"new-session", "-d", "-s", name, "-x", "80", "-y", "24", sh});
    std::string pane = T({"display", "-p", "-t", name + ":", "#{pane_id}"});
    while (!pane.empty() && pane.back() == '\n') pane.pop_back();
    EXPECT_TRUE(Eventually([&] { return T({"capture-pane", "-p", "-t", pane}).find(marker) != std::string::npos; }))
        << name << " never showed " << marker;
    return pane;
  }
  // Frames until the predicate holds: text messages and binary bytes.
  struct Seen {
    std::vector<std::string> texts;
    std::string bin;
    std::vector<std::string> order;  // "t" or "b" per message
  };
  bool Collect(StreamClient& sc, Seen& seen, const std::function<bool(const Seen&)>& done) {
    auto until = std::chrono::steady_clock::now() + kWaitLimit;
    while (!done(seen)) {
      if (std::chrono::steady_clock::now() > until) return false;
      auto f = sc.c->ReadFrame();
      if (!f) return false;
      if (f->first == 1) {
        seen.texts.push_back(f->second);
        seen.order.push_back("t");
      } else if (f->first == 2) {
        seen.bin += f->second;
        seen.order.push_back("b");
      } else if (f->first == 8) {
        sc.closeFrame = f->second;
        return done(seen);
      }
    }
    return true;
  }
};

TEST_F(TmuxControl, SnapshotMatchesTheScreen) {
  struct {
    std::string name, sh, marker;
  } cases[] = {
      {"history", "seq 1 60; printf '\\033[31mred\\033[0m and plain\\nprompt> '; sleep 1000", "prompt>"},
      {"alternate", "seq 1 40; printf '\\033[?1049h\\033[H\\033[2Jalt screen line\\n  second'; sleep 1000", "second"},
      {"region", "seq 1 30; printf '\\033[3;10r\\033[5;1Hinside region'; sleep 1000", "inside"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string pane = Session(c.name, c.sh, c.marker);
    ASSERT_EQ(pane[0], '%');
    StreamClient sc(s, "/v1/pty?mux=tmux:" + sock + "&muxSession=" + c.name + "&pane=%25" + pane.substr(1));
    ASSERT_EQ(sc.upgrade.status, 101);
    Seen seen;
    std::string want = T({"capture-pane", "-p", "-t", pane});
    ASSERT_TRUE(Collect(sc, seen, [&](const Seen& x) { return x.bin.find("\33[?25") != std::string::npos || (x.bin.find("H", x.bin.rfind("\33[")) != std::string::npos && x.order.size() >= 2); }));
    ASSERT_FALSE(seen.texts.empty());
    EXPECT_EQ(seen.texts[0], R"({"type":"size","cols":80,"rows":24})");
    EXPECT_EQ(seen.order[0], "t") << "the size message comes first";
    ASSERT_EQ(seen.bin.rfind("\33c", 0), 0u);
    std::vector<std::string> wantLines;
    for (size_t b = 0; b < want.size();) {
      size_t e = want.find('\n', b);
      wantLines.push_back(want.substr(b, e - b));
      b = e == std::string::npos ? want.size() : e + 1;
    }
    while (!wantLines.empty() && wantLines.back().empty()) wantLines.pop_back();
    auto [lines, cursor] = Render(seen.bin, 80, 24);
    EXPECT_EQ(lines, wantLines);
    std::string wantCursor = T({"display", "-p", "-t", pane, "#{cursor_x} #{cursor_y}"});
    EXPECT_EQ(cursor + "\n", wantCursor);
  }
}

TEST_F(TmuxControl, LiveOutputInputAndPaneClosed) {
  // The shell's prompt is "# " for root: the marker is its own.
  std::string pane = Session("live", "echo ready; exec sh", "ready");
  T({"split-window", "-d", "-t", pane});
  StreamClient sc(s, "/v1/pty?mux=tmux:" + sock + "&muxSession=live&pane=%25" + pane.substr(1) + "&cols=100&rows=30");
  ASSERT_EQ(sc.upgrade.status, 101);
  Seen seen;
  // The resize asked for before the snapshot applies once it is drawn: the
  // window takes the size and the pane's new size follows.
  EXPECT_TRUE(Collect(sc, seen, [](const Seen& x) { return x.texts.size() >= 2; }));
  EXPECT_EQ(T({"display", "-p", "-t", pane, "#{window_width}x#{window_height}"}), "100x30\n");
  EXPECT_EQ(seen.texts.back(), R"({"type":"size","cols":100,"rows":)" +
                                   T({"display", "-p", "-t", pane, "#{pane_height}"}).substr(0, 2) + "}");
  sc.Send(R"({"type":"input","data":"echo li''ve-out\r"})");
  EXPECT_TRUE(Collect(sc, seen, [](const Seen& x) { return x.bin.find("live-out") != std::string::npos; }));
  T({"kill-pane", "-t", pane});
  EXPECT_TRUE(Collect(sc, seen, [](const Seen& x) {
    return x.bin.find("\r\n\33[2mtmux: pane closed\33[0m\r\n") != std::string::npos;
  }));
}

TEST_F(TmuxControl, NoPaneAndSwitching) {
  std::string a = Session("a", "sh -c 'echo in-a; sleep 1000'", "in-a");
  std::string b = Session("b", "sh -c 'echo in-b; sleep 1000'", "in-b");
  StreamClient sc(s, "/v1/pty?mux=tmux:" + sock + "&muxSession=a&pane=%25999");
  ASSERT_EQ(sc.upgrade.status, 101);
  Seen seen;
  EXPECT_TRUE(Collect(sc, seen, [](const Seen& x) { return x.bin.find("tmux: no pane %999") != std::string::npos; }));
  // A pane of another session: switch-client goes first, then its snapshot.
  sc.Send(R"({"type":"select","pane":")" + b + R"("})");
  EXPECT_TRUE(Collect(sc, seen, [](const Seen& x) { return x.bin.find("in-b") != std::string::npos; }));
  // tmux may list the client's new session a moment after the snapshot.
  std::string clients;
  EXPECT_TRUE(Eventually([&] { return (clients = T({"list-clients", "-F", "#{session_name}"})) == "b\n"; }))
      << clients;
  sc.Send(R"({"type":"select","pane":")" + a + R"("})");
  EXPECT_TRUE(Collect(sc, seen, [](const Seen& x) { return x.bin.find("in-a") != std::string::npos; }));
}

// The lines written to a process's standard input pipe that it has not
// read yet, left in the pipe (tee copies without consuming).
std::vector<std::string> UnreadInputLines(pid_t pid) {
  std::vector<std::string> lines;
  int in = ::open(("/proc/" + std::to_string(pid) + "/fd/0").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  int p[2];
  if (in < 0 || ::pipe2(p, O_NONBLOCK | O_CLOEXEC) != 0) {
    if (in >= 0) ::close(in);
    return lines;
  }
  std::string text;
  if (::tee(in, p[1], 1 << 16, SPLICE_F_NONBLOCK) > 0) {
    char buf[4096];
    for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  }
  for (size_t b = 0, e; (e = text.find('\n', b)) != std::string::npos; b = e + 1) lines.push_back(text.substr(b, e - b));
  ::close(p[0]);
  ::close(p[1]);
  ::close(in);
  return lines;
}

TEST_F(TmuxControl, ANewerSelectionMakesTheOlderStale) {
  std::string a = Session("a", "sh -c 'echo in-a; sleep 1000'", "in-a");
  std::string b = Session("b", "sh -c 'echo in-b; sleep 1000'", "in-b");
  StreamClient sc(s, "/v1/pty?mux=tmux:" + sock + "&muxSession=a&pane=%25999");
  ASSERT_EQ(sc.upgrade.status, 101);
  Seen seen;
  ASSERT_TRUE(Collect(sc, seen, [](const Seen& x) { return x.bin.find("no pane") != std::string::npos; }));
  // The older selection is still unanswered when the newer one comes: the
  // tmux server, which reads the control client's input itself, is stopped
  // until both lookups wait there.
  std::string server = T({"display", "-p", "#{pid}"});
  std::string clients = T({"list-clients", "-F", "#{client_pid}"});
  pid_t serverPid = std::atoi(server.c_str()), client = std::atoi(clients.c_str());
  ASSERT_GT(serverPid, 0) << server;
  ASSERT_GT(client, 0) << clients;
  ASSERT_EQ(::kill(serverPid, SIGSTOP), 0);
  {
    std::shared_ptr<void> resume(nullptr, [serverPid](void*) { ::kill(serverPid, SIGCONT); });
    sc.Send(R"({"type":"select","pane":")" + b + R"("})");
    sc.Send(R"({"type":"select","pane":")" + a + R"("})");
    std::vector<std::string> unread;
    ASSERT_TRUE(Eventually([&] { return (unread = UnreadInputLines(client)).size() >= 2; })) << unread.size();
    ASSERT_EQ(unread.size(), 2u) << "both selections' lookups are written to tmux";
  }
  EXPECT_TRUE(Collect(sc, seen, [](const Seen& x) { return x.bin.find("in-a") != std::string::npos; }));
  T({"send-keys", "-t", a, "x", "Enter"});
  EXPECT_TRUE(Collect(sc, seen, [](const Seen& x) { return x.bin.find("x", x.bin.find("in-a")) != std::string::npos; }));
  EXPECT_EQ(seen.bin.find("in-b"), std::string::npos) << "the older selection drew nothing";
  EXPECT_EQ(seen.texts.size(), 1u) << "one size message, for the newer selection";
}

TEST_F(TmuxControl, ExitClosesWithTheReason) {
  std::string pane = Session("x", "echo ready; exec sh", "ready");
  StreamClient sc(s, "/v1/pty?mux=tmux:" + sock + "&muxSession=x&pane=%25" + pane.substr(1));
  ASSERT_EQ(sc.upgrade.status, 101);
  Seen seen;
  ASSERT_TRUE(Collect(sc, seen, [](const Seen& x) { return !x.texts.empty(); }));
  T({"detach-client", "-s", "x"});
  Collect(sc, seen, [](const Seen&) { return false; });
  ASSERT_GE(sc.closeFrame.size(), 2u);
  EXPECT_EQ(sc.closeFrame.substr(0, 2), std::string("\x03\xe8", 2));
  // tmux 3.3a gives a detached control client "%exit" without a reason.
  EXPECT_EQ(sc.closeFrame.size(), 2u);
  EXPECT_TRUE(Eventually([&] { return s.ptyStreams().total() == 0; })) << s.ptyStreams().total();
}

TEST(HerdrControl, CommandsAndRecords) {
  using V = std::vector<std::string>;
  EXPECT_EQ(herdrControlArgs("", "p1", 120, 32), (V{"terminal", "session", "control", "p1", "--takeover", "--cols", "120", "--rows", "32"}));
  EXPECT_EQ(herdrControlArgs("work", "p1", 80, 24)[0], "--session");
  struct {
    std::string type, data;
    int64_t cols, rows;
    std::string dir;
    int64_t lines;
    std::optional<std::string> want;
  } cases[] = {
      {"input", "\r\n", 0, 0, "", 0, R"({"bytes":"DQo=","type":"terminal.input"})" "\n"},
      {"input", "", 0, 0, "", 0, std::nullopt},
      {"resize", "", 500, 200, "", 0, R"({"cols":500,"rows":200,"type":"terminal.resize"})" "\n"},
      {"resize", "", 80, 0, "", 0, std::nullopt},
      {"scroll", "", 0, 0, "up", 1000, R"({"direction":"up","lines":1000,"type":"terminal.scroll"})" "\n"},
      {"scroll", "", 0, 0, "up", 1001, std::nullopt},
      {"scroll", "", 0, 0, "down", 0, std::nullopt},
      {"scroll", "", 0, 0, "left", 3, std::nullopt},
      {"select", "", 0, 0, "", 0, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(herdrControlCommand(c.type, c.data, c.cols, c.rows, c.dir, c.lines), c.want) << c.type;
  EXPECT_EQ(parseHerdrControlLine(R"({"type":"terminal.frame","bytes":"aGk="})")->frame, "hi");
  EXPECT_FALSE(parseHerdrControlLine(R"({"type":"terminal.frame","bytes":"a!k="})").ok());
  EXPECT_FALSE(parseHerdrControlLine("nope").ok());
  EXPECT_TRUE(parseHerdrControlLine("   ").ok());
  auto closed = parseHerdrControlLine(R"({"type":"terminal.closed","reason":"bye","x":1})");
  EXPECT_TRUE(closed->closed);
  EXPECT_EQ(closed->reason, "bye");
}

// herdr of our own: it prints a greeting, a blank line and two bad
// records, echoes every command line back as a frame, and closes with a
// 300-byte reason on a scroll of 7 lines.
TEST(HerdrControl, StreamsAFakeHerdr) {
  testkit::TempDir d("herdrctl");
  std::string argsFile = d.Path("args").string();
  std::string herdr = Script(d, "bin/herdr",
                             "echo \"$*\" > '" + argsFile + "'\n"
                             "echo; echo 'not json'\n"
                             "echo '{\"type\":\"terminal.frame\",\"bytes\":\"aGVsbG8=\"}'\n"
                             "echo '{\"type\":\"terminal.frame\",\"bytes\":\"!!\"}'\n"
                             "R=$(printf 'r%.0s' $(seq 1 300))\n"
                             "while read -r line; do\n"
                             "  case \"$line\" in *'\"lines\":7'*) printf '{\"type\":\"terminal.closed\",\"reason\":\" %s \"}\\n' \"$R\"; exit 0;; esac\n"
                             "  b=$(printf '%s' \"$line\" | base64 -w0); echo \"{\\\"type\\\":\\\"terminal.frame\\\",\\\"bytes\\\":\\\"$b\\\"}\"\n"
                             "done\n");
  auto saved = resolveHerdr;
  resolveHerdr = [&] { return herdr; };
  std::vector<std::string> warnings;
  std::mutex mu;
  SetLogger([&](std::string_view level, std::string_view msg, const auto&) {
    std::lock_guard lk(mu);
    if (level == "warn") warnings.emplace_back(msg);
  });
  Server s(d.Path("c").string());
  {
    StreamClient sc(s, "/v1/pty?mux=herdr&pane=p1&cols=0&rows=201");
    ASSERT_EQ(sc.upgrade.status, 101);
    EXPECT_TRUE(sc.WaitOutput("hello"));
    EXPECT_EQ(base::os::ReadFile(argsFile).value_or(""), "terminal session control p1 --takeover --cols 120 --rows 32\n");
    sc.Send(R"({"type":"select","pane":"p2"})");
    sc.Send(R"({"type":"scroll","direction":"up","lines":1001})");
    sc.Send(R"({"type":"input","data":"\r\n"})");
    EXPECT_TRUE(sc.WaitOutput("DQo="));
    EXPECT_EQ(sc.out.find("1001"), std::string::npos);
    EXPECT_EQ(sc.out.find("p2"), std::string::npos);
    sc.Send(R"({"type":"scroll","direction":"down","lines":7})");
    EXPECT_FALSE(sc.WaitOutput("never"));
    EXPECT_EQ(sc.closeFrame, std::string("\x03\xe8", 2) + std::string(120, 'r'));
  }
  {
    std::lock_guard lk(mu);
    EXPECT_EQ(warnings, (std::vector<std::string>{"gateway pty: bad herdr control record",
                                                  "gateway pty: bad herdr control record"}));
  }
  SetLogger(nullptr);
  resolveHerdr = saved;
  EXPECT_TRUE(Eventually([&] { return s.ptyStreams().total() == 0; })) << s.ptyStreams().total();
}

}  // namespace
}  // namespace hook::hostproxy
