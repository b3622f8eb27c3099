#include "hook/mux/hc/hc.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>

#include "base/strconv.h"

namespace hook::mux::hc {
namespace {

EnvLookup Lookup(std::map<std::string, std::string> env) {
  return [env](std::string_view k) -> std::optional<std::string> {
    auto it = env.find(std::string(k));
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
}

TEST(EncodeKey, Table) {
  struct Case {
    Key k;
    std::string off, on;  // application cursor keys off, on
  };
  const Case cases[] = {
      {{"Up", 0, ""}, "\x1b[A", "\x1bOA"},      {{"Down", 0, ""}, "\x1b[B", "\x1bOB"},
      {{"Right", 0, ""}, "\x1b[C", "\x1bOC"},   {{"Left", 0, ""}, "\x1b[D", "\x1bOD"},
      {{"Home", 0, ""}, "\x1b[H", "\x1bOH"},    {{"End", 0, ""}, "\x1b[F", "\x1bOF"},
      {{"Enter", 0, ""}, "\r", "\r"},           {{"Tab", 0, ""}, "\t", "\t"},
      {{"BTab", 0, ""}, "\x1b[Z", "\x1b[Z"},    {{"Space", 0, ""}, " ", " "},
      {{"BSpace", 0, ""}, "\x7f", "\x7f"},      {{"Escape", 0, ""}, "\x1b", "\x1b"},
      {{"PageUp", 0, ""}, "\x1b[5~", "\x1b[5~"}, {{"PageDn", 0, ""}, "\x1b[6~", "\x1b[6~"},
      {{"Insert", 0, ""}, "", ""},              {{"", 'c', ""}, "\x03", "\x03"},
      {{"", 'z', ""}, "\x1a", "\x1a"},          {{"", 0, "~"}, "~", "~"},
      {{"Up", 'a', ""}, "\x01", "\x01"},
  };
  for (const Case& c : cases) {
    for (bool paste : {false, true}) {
      EXPECT_EQ(EncodeKey(c.k, false, paste), c.off) << c.k.Name;
      EXPECT_EQ(EncodeKey(c.k, true, paste), c.on) << c.k.Name;
    }
  }
}

TEST(Wrapped, Table) {
  using V = std::vector<std::string>;
  struct Case {
    std::string program;
    V argv, want;
  };
  const Case cases[] = {
      {"sh", {"sh", "-c", "exec \"$@\"", "sh", "vim", "a.txt"}, {"vim", "a.txt"}},
      {"sh", {"sh", "-c", "vim a.txt"}, {"vim a.txt"}},
      {"bash", {"bash", "-l"}, {"bash", "-l"}},
      {"zsh", {"zsh"}, {"zsh"}},
      {"node", {"node", "-c", "x", "y", "z"}, {"node", "-c", "x", "y", "z"}},
      {"bash", {"bash", "--norc", "-lc", "top"}, {"top"}},
      {"bash", {"bash", "script.sh", "-c"}, {"bash", "script.sh", "-c"}},
      {"bash", {"bash", "--command", "top"}, {"bash", "--command", "top"}},
  };
  for (const Case& c : cases) EXPECT_EQ(wrapped(c.program, c.argv), c.want) << ::testing::PrintToString(c.argv);
}

TEST(MatchClient, Table) {
  Driver d;
  auto env = Lookup({{"HC_SESSION", " work "}, {"HC_SOCKET", "/s.sock"}});
  struct Case {
    std::vector<std::string> args;
    bool found;
    std::string session, pane, socket;
  };
  const Case cases[] = {
      {{}, false, "", "", ""},
      {{"/usr/bin/hc", "attach", "--history", "1000", "t7"}, true, "work", "t7", "/s.sock"},
      {{"herdr-core"}, true, "work", "", "/s.sock"},
      {{"HC.EXE", "attach", "t1"}, false, "", "", ""},
      {{"C:/bin/hc.EXE", "attach", "t1", "-x"}, true, "work", "t1", "/s.sock"},
      {{"hc", "list"}, false, "", "", ""},
      {{"hc", "attach", "", "t2", "--history"}, true, "work", "t2", "/s.sock"},
      {{"hc", "attach", "a", ""}, true, "work", "", "/s.sock"},
      {{"nadro-hook", "hc", "attach", "--session", " w2 "}, true, "w2", "", "/s.sock"},
      {{"nadro-hook-dev", "hc", "attach", "--session=default"}, true, "", "", "/s.sock"},
      {{"nadro-hook", "vez", "attach"}, false, "", "", ""},
      {{"tmux", "attach"}, false, "", "", ""},
  };
  for (const Case& c : cases) {
    auto [loc, found] = d.MatchClient(c.args, env);
    EXPECT_EQ(found, c.found) << ::testing::PrintToString(c.args);
    if (!found) continue;
    EXPECT_EQ(loc.Kind, "hc");
    EXPECT_EQ(loc.Session, c.session) << ::testing::PrintToString(c.args);
    EXPECT_EQ(loc.Pane, c.pane) << ::testing::PrintToString(c.args);
    EXPECT_EQ(loc.Socket, c.socket);
  }
  auto def = Lookup({{"HC_SESSION", "default"}});
  EXPECT_EQ(d.MatchClient({"hc"}, def).first.Session, "");
}

TEST(Detect, Table) {
  Driver d;
  EXPECT_FALSE(d.Detect(Lookup({{"HC_TERMINAL_ID", "  "}})).second);
  auto [loc, found] =
      d.Detect(Lookup({{"HC_TERMINAL_ID", " t3 "}, {"HC_TERMINAL_SOCKET", " /x.sock"}, {"HC_SESSION", " default "}}));
  ASSERT_TRUE(found);
  EXPECT_EQ(loc, (Location{"hc", "", "", "t3", " /x.sock"}));
  EXPECT_EQ(d.Detect(Lookup({{"HC_TERMINAL_ID", "t"}, {"HC_SESSION", "w "}})).first.Session, "w");
}

TEST(Attach, ArgsAndEnv) {
  Driver d;
  EXPECT_EQ(d.AttachArgs("work"), std::vector<std::string>{"attach"});
  EXPECT_EQ(d.PaneAttachArgs(Location{"hc", "s", "", "t9", ""}),
            (std::vector<std::string>{"attach", "--history", "1000", "t9"}));
  EXPECT_TRUE(d.AttachEnv("default").empty());
  EXPECT_TRUE(d.AttachEnv(" \t").empty());
  EXPECT_EQ(d.AttachEnv(" w "), std::vector<std::string>{"HC_SESSION=w"});
}

TEST(ParseList, Panes) {
  std::string result = R"({"terminals":[
    {"address":"t1","name":"main","argv":["bash","-l"],"cwd":"/a","title":"","state":"live","parent":"p",
     "foreground":{"pid":42,"name":"sh","argv":["sh","-c","exec \"$@\"","sh","vim","x"],"cwd":"/b"}},
    {"address":"t1/sub","state":"live"},
    {"address":"t2","state":"finished"},
    {"address":"t3","name":"n","title":"T","argv":["top"],"cwd":"/c","state":"live",
     "foreground":{"pid":7,"name":"bash","argv":[],"cwd":""}}]})";
  auto panes = parseList(result, "s", "/sock");
  ASSERT_TRUE(panes.ok());
  ASSERT_EQ(panes->size(), 2u);
  const Pane& a = (*panes)[0];
  EXPECT_EQ(a.Location::Pane, "t1");
  EXPECT_EQ(a.Session, "s");
  EXPECT_EQ(a.Socket, "/sock");
  EXPECT_EQ(a.Title, "main");
  EXPECT_EQ(a.Cwd, "/b");
  EXPECT_EQ(a.PID, 42);
  EXPECT_EQ(a.Command, "vim x");
  EXPECT_EQ(a.Parent, "p");
  const Pane& b = (*panes)[1];
  EXPECT_EQ(b.Title, "T");
  EXPECT_EQ(b.Cwd, "/c");
  EXPECT_EQ(b.Command, "top");
  EXPECT_EQ(b.PID, 7);
  EXPECT_EQ(parseList("[]", "", "").error().Message().rfind("parse hc list: ", 0), 0u);
}

TEST(Session, InvalidNamesNeverReachAPath) {
  Driver d;
  base::Context ctx;
  for (std::string bad : std::vector<std::string>{"../../x", "a/b", "-x", std::string(65, 'a'), "a\"b"}) {
    Location loc{"hc", bad, "", "t1", ""};
    auto r = d.Capture(ctx, loc, 0);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Message(), "hc: invalid session " + base::Quote(bad));
    EXPECT_EQ(d.SendText(ctx, loc, "x").Message(), "hc: invalid session " + base::Quote(bad));
  }
  ::setenv("HC_SESSION", " ../x ", 1);
  EXPECT_EQ(d.Health(ctx).Detail, "hc: invalid session \"../x\"");
  ::unsetenv("HC_SESSION");
}

}  // namespace
}  // namespace hook::mux::hc
