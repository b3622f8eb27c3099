#include "hook/hostproxy/tmux_control.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "base/os/exec.h"
#include "testing/temp_dir.h"

namespace hook::hostproxy {
namespace {

TEST(TmuxControlParser, Events) {
  tmuxControlParser p;
  auto e = p.feed("%output %3 a\\033b\\01");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Kind, "output");
  EXPECT_EQ(e->Pane, "%3");
  EXPECT_EQ(e->Data, "a\33b\\01");
  // A block of another client consumes nothing; its "%end" of another key
  // is content.
  EXPECT_FALSE(p.feed("%begin 100 7 0"));
  EXPECT_FALSE(p.feed("line"));
  EXPECT_FALSE(p.feed("%end 100 7 0"));
  EXPECT_FALSE(p.feed("%begin 101 8 1"));
  EXPECT_FALSE(p.feed("one"));
  EXPECT_FALSE(p.feed("%end 101 9 1"));
  e = p.feed("%error 101 8 1");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Kind, "reply");
  EXPECT_TRUE(e->Failed);
  EXPECT_EQ(e->Lines, (std::vector<std::string>{"one", "%end 101 9 1"}));
  EXPECT_FALSE(p.feed("%begin 1 2"));
  e = p.feed("%exit  server exited ");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Reason, "server exited");
  e = p.feed("%layout-change @1 b25d,80x24,0,0,1 b25d,80x24,0,0,1 *");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Window, "@1");
  EXPECT_EQ(e->Layout, "b25d,80x24,0,0,1");
  e = p.feed("%session-changed $2 work");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Session, "$2");
  e = p.feed("%unlinked-window-close @4");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Kind, "window-close");
  EXPECT_EQ(e->Window, "@4");
  EXPECT_FALSE(p.feed("%sessions-changed"));
}

TEST(TmuxLayoutPaneSize, Finds) {
  struct {
    std::string layout;
    int pane;
    std::optional<tmuxSize> want;
  } cases[] = {
      {"b25d,80x24,0,0{40x24,0,0,1,39x24,41,0,2}", 2, tmuxSize{39, 24}},
      {"b25d,80x24,0,0{40x24,0,0,1,39x24,41,0,2}", 5, std::nullopt},
      {"b25d,80x24,0,0[80x12,0,0,1,80x11,0,13{40x11,0,13,3,39x11,41,13,4}]", 4, tmuxSize{39, 11}},
      {"b25d,80x24,0,0,7", 7, tmuxSize{80, 24}},
      {"80x24,0,0,7", 7, std::nullopt},
      {"b25d,80x24,0,0{40x24,0,0,1", 2, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(tmuxLayoutPaneSize(c.layout, c.pane), c.want) << c.layout << " " << c.pane;
}

std::string StateLine(std::string alt, std::string upper, std::string lower, std::string shape = "block") {
  return "%1|@1|$0|80|24|" + alt + "|3|4|5|6|1|" + shape + "|0|" + upper + "|" + lower + "|0|0|0|1|0|0|0|0|0|0|1";
}

TEST(TmuxPaneSnapshot, Sequences) {
  EXPECT_FALSE(parseTmuxPaneState("%1|@1"));
  EXPECT_FALSE(parseTmuxPaneState("1|@1|$0|80|24|0|3|4|5|6|1|block|0|0|23|0|0|0|1|0|0|0|0|0|0|1"));
  EXPECT_FALSE(parseTmuxPaneState("%1|@1|$0|0|24|0|3|4|5|6|1|block|0|0|23|0|0|0|1|0|0|0|0|0|0|1"));
  // tmux prints unset positions as 4294967295: they read as 0.
  auto unset = parseTmuxPaneState("%1|@1|$0|80|24|1|4294967295|4294967295|5|6|1|block|0|0|23|0|0|0|1|0|0|0|0|0|0|1");
  ASSERT_TRUE(unset);
  EXPECT_EQ(unset->AltSavedX, 0);
  EXPECT_EQ(unset->AltSavedY, 0);
  struct {
    std::string line, want;
  } cases[] = {
      {StateLine("0", "0", "23"), "\33cone\33[0m\r\ntwo\33[0m\33[?2004h\33[2 q\33[7;6H"},
      {StateLine("0", "2", "10", "bar"), "\33cone\33[0m\r\ntwo\33[0m\33[3;11r\33[?2004h\33[6 q\33[7;6H"},
      {StateLine("1", "0", "0", "x"), "\33cone\33[0m\r\ntwo\33[0m\33[5;4H\33[?1049h\33[1;1Halt\33[0m\33[?2004h\33[7;6H"},
  };
  for (const auto& c : cases) {
    auto st = parseTmuxPaneState(c.line);
    ASSERT_TRUE(st) << c.line;
    EXPECT_EQ(tmuxPaneSnapshot({"one", "two"}, {"alt"}, *st), c.want) << c.line;
  }
}

TEST(TmuxSendKeys, PiecesOf512) {
  std::string in(1000, 'a');
  in[0] = '\x1b';
  auto cmds = tmuxSendKeysCommands("%3", in);
  ASSERT_EQ(cmds.size(), 2u);
  EXPECT_EQ(cmds[0].rfind("send-keys -H -t '%3' 1b 61 61", 0), 0u);
  EXPECT_EQ(cmds[0].size(), std::string("send-keys -H -t '%3'").size() + 512 * 3);
  EXPECT_EQ(cmds[1].size(), std::string("send-keys -H -t '%3'").size() + 488 * 3);
  EXPECT_TRUE(validTmuxPaneTarget("work:1.%3"));
  for (const std::string& bad : std::vector<std::string>{"", "a'b", "a\nb", std::string(257, 'a'), "a\x7f"})
    EXPECT_FALSE(validTmuxPaneTarget(bad)) << bad;
}

// Against tmux itself: a failing command followed by others leaves each
// later reply on its own handler.
TEST(TmuxCommandQueue, FailingCommandKeepsLaterRepliesInPlace) {
  std::string tmux = base::os::LookPath("tmux").value_or("");
  ASSERT_FALSE(tmux.empty()) << "tmux is a test peer";
  testkit::TempDir d("tmuxq");
  std::string sock = d.Path("sock").string();
  ASSERT_FALSE(base::os::Cmd(tmux, {"-S", sock, "-f", "/dev/null", "new-session", "-d", "-s", "a", "sh"}).Run());
  base::os::Cmd cmd(tmux, {"-S", sock, "-u", "-C", "attach", "-t", "a"});
  cmd.std_in = base::os::Stdio::Pipe();
  cmd.std_out = base::os::Stdio::Pipe();
  ASSERT_FALSE(cmd.Start());
  tmuxCommandQueue q([&](std::string_view t) { return cmd.WriteStdin(t); });
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<bool, std::vector<std::string>>> got(5);
  int answered = 0;
  std::thread reader([&, fd = cmd.StdoutPipe()] {
    tmuxControlParser p;
    std::string buf;
    char c[4096];
    ssize_t n;
    while ((n = ::read(fd, c, sizeof c)) > 0) {
      buf.append(c, n);
      size_t nl;
      while ((nl = buf.find('\n')) != std::string::npos) {
        auto e = p.feed(std::string_view(buf).substr(0, nl));
        buf.erase(0, nl + 1);
        if (e && e->Kind == "reply")
          if (auto h = q.popHandler(); h && *h) (*h)(*e);
      }
    }
  });
  auto record = [&](int i) {
    return [&, i](const tmuxControlEvent& e) {
      std::lock_guard lk(mu);
      got[i] = {e.Failed, e.Lines};
      answered++;
      cv.notify_all();
    };
  };
  ASSERT_FALSE(q.command({"switch-client -t '$99'", "display -p 'A'", "capture-pane -p -t '%77'", "display -p 'B'",
                          "display -p -t '%55' '#{pane_id}'"},
                         {record(0), record(1), record(2), record(3), record(4)}));
  {
    std::unique_lock lk(mu);
    EXPECT_TRUE(cv.wait_for(lk, std::chrono::seconds(10), [&] { return answered == 5; })) << answered;
  }
  EXPECT_TRUE(got[0].first);
  EXPECT_EQ(got[1], std::make_pair(false, std::vector<std::string>{"A"}));
  EXPECT_TRUE(got[2].first);
  EXPECT_EQ(got[3], std::make_pair(false, std::vector<std::string>{"B"}));
  // A missing target of display is an empty line, not an error.
  EXPECT_EQ(got[4], std::make_pair(false, std::vector<std::string>{""}));
  cmd.CloseStdin();
  reader.join();
  cmd.Wait();
  base::os::Cmd(tmux, {"-S", sock, "kill-server"}).Run();
}

TEST(TmuxClientSession, SwitchesComparedWithTheLastAsked) {
  struct Step {
    char op;  // 'a' announced, 's' switching, '?' needsSwitch
    std::string session;
    bool want = false;
  };
  struct {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"attached", {{'a', "$0"}, {'?', "$0", false}, {'?', "$1", true}}},
      {"switch not yet announced", {{'a', "$0"}, {'s', "$1"}, {'?', "$0", true}, {'?', "$1", false}}},
      {"two switches, the first announced",
       {{'a', "$0"}, {'s', "$1"}, {'s', "$0"}, {'a', "$1"}, {'?', "$0", false}, {'?', "$1", true}}},
      {"all announced", {{'a', "$0"}, {'s', "$1"}, {'s', "$0"}, {'a', "$1"}, {'a', "$0"}, {'?', "$0", false}}},
      // A switch to a session that vanished is never announced.
      {"failed switch dropped", {{'a', "$0"}, {'s', "$5"}, {'s', "$1"}, {'a', "$1"}, {'?', "$1", false}}},
  };
  for (const auto& c : cases) {
    tmuxClientSession t;
    for (size_t i = 0; i < c.steps.size(); i++) {
      const Step& st = c.steps[i];
      if (st.op == 'a') t.announced(st.session);
      if (st.op == 's') t.switching(st.session);
      if (st.op == '?') { EXPECT_EQ(t.needsSwitch(st.session), st.want) << c.name << " step " << i; }
    }
  }
}

// Against tmux itself: the switch is announced after the reply of the
// command written with it, so a pane of the first session resolved there
// still needs a switch back.
TEST(TmuxClientSession, AnnouncementLagsTheNextReply) {
  std::string tmux = base::os::LookPath("tmux").value_or("");
  ASSERT_FALSE(tmux.empty()) << "tmux is a test peer";
  testkit::TempDir d("tmuxs");
  std::string sock = d.Path("sock").string();
  for (const char* name : {"a", "b"})
    ASSERT_FALSE(base::os::Cmd(tmux, {"-S", sock, "-f", "/dev/null", "new-session", "-d", "-s", name, "sh"}).Run());
  std::string bSession = base::os::Cmd(tmux, {"-S", sock, "display", "-p", "-t", "b:", "#{session_id}"}).Output().output;
  while (!bSession.empty() && bSession.back() == '\n') bSession.pop_back();
  base::os::Cmd cmd(tmux, {"-S", sock, "-u", "-C", "attach", "-t", "a"});
  cmd.std_in = base::os::Stdio::Pipe();
  cmd.std_out = base::os::Stdio::Pipe();
  ASSERT_FALSE(cmd.Start());
  tmuxCommandQueue q([&](std::string_view t) { return cmd.WriteStdin(t); });
  tmuxClientSession sessions;
  std::mutex mu;
  std::condition_variable cv;
  std::optional<bool> backToA;
  std::string aSession;
  bool attached = false;
  std::thread reader([&, fd = cmd.StdoutPipe()] {
    tmuxControlParser p;
    std::string buf;
    char c[4096];
    ssize_t n;
    while ((n = ::read(fd, c, sizeof c)) > 0) {
      buf.append(c, n);
      size_t nl;
      while ((nl = buf.find('\n')) != std::string::npos) {
        auto e = p.feed(std::string_view(buf).substr(0, nl));
        buf.erase(0, nl + 1);
        if (!e) continue;
        std::lock_guard lk(mu);
        if (e->Kind == "session") {
          sessions.announced(e->Session);
          if (!attached) aSession = e->Session;
          attached = true;
          cv.notify_all();
        }
        if (e->Kind == "reply")
          if (auto h = q.popHandler(); h && *h) (*h)(*e);
      }
    }
  });
  {
    std::unique_lock lk(mu);
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(10), [&] { return attached; }));
    sessions.switching(bSession);
  }
  ASSERT_FALSE(q.command({"switch-client -t b", "display -p -t a: '#{session_id}'"},
                         {{}, [&](const tmuxControlEvent& e) {
                            // Runs on the reader with mu held.
                            ASSERT_EQ(e.Lines, std::vector<std::string>{aSession});
                            backToA = sessions.needsSwitch(aSession);
                            cv.notify_all();
                          }}));
  {
    std::unique_lock lk(mu);
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(10), [&] { return backToA.has_value(); }));
    EXPECT_TRUE(*backToA) << "the client is headed for b";
  }
  cmd.CloseStdin();
  reader.join();
  cmd.Wait();
  base::os::Cmd(tmux, {"-S", sock, "kill-server"}).Run();
}

}  // namespace
}  // namespace hook::hostproxy
