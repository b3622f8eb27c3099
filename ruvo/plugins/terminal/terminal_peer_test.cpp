// Sessions running real shells (dash, bash, zsh) on real pseudo-terminals.
#include <dirent.h>
#include <gtest/gtest.h>
#include <locale.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "ruvo/plugins/terminal/prompt.h"
#include "ruvo/plugins/terminal/quote.h"
#include "ruvo/plugins/terminal/session_test_fixture.h"
#include "ruvo/plugins/terminal/terminal.h"
#include "testing/eventually.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace ruvo::plugins::terminal {
namespace {

using namespace std::chrono_literals;
using testkit::Eventually;

using testutil::loadReal;

// Gathers the codes a session passes to OnExit. The mutex and condition variable let the hook run
// on a session thread while the test waits. Every call is kept rather than just the last, so a
// test can also prove that the exit was reported exactly once.
struct exits {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<int> codes;
  // The returned function holds a bare pointer to this object, so the object has to outlive the
  // session it is given to; the tests declare it before opening the session.
  std::function<void(int)> hook() {
    return [this](int c) {
      std::lock_guard l(mu);
      codes.push_back(c);
      cv.notify_all();
    };
  }
  // The predicate covers a code that arrived before the wait began, and the 30 seconds turn a lost
  // exit into false instead of a hang. It returns on the first code; a second one shows up only
  // through got().
  bool wait() {
    std::unique_lock l(mu);
    return cv.wait_for(l, 30s, [&] { return !codes.empty(); });
  }
  std::vector<int> got() {
    std::lock_guard l(mu);
    return codes;
  }
};

// Uses EXPECT, not ASSERT, because a fatal assertion can't be used in a function that returns a
// value. A session that could not be made comes back as null with the failure already recorded.
std::shared_ptr<Terminal> open(Options o) {
  base::Error e = loadReal();
  EXPECT_FALSE(e) << e.Message();
  auto t = Terminal::New(std::move(o));
  EXPECT_TRUE(t.ok()) << t.error().Message();
  return t.ok() ? *t : nullptr;
}

constexpr auto end = testutil::closeAndWait;

// Polls because output arrives asynchronously. The search covers the whole text, including what
// the shell echoes of a typed command, so callers that want a line of output put "\n" on both
// sides of it.
bool shows(const std::shared_ptr<Terminal>& t, const std::string& s) {
  return Eventually([&] { return t->Text().find(s) != std::string::npos; });
}

// Folders in dir whose names begin with prefix.
std::vector<std::string> folders(const std::string& dir, std::string_view prefix) {
  std::vector<std::string> out;
  // A folder that can't be opened gives an empty list, the same as one without matches.
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d))
      if (std::string_view(e->d_name).starts_with(prefix)) out.push_back(dir + "/" + e->d_name);
    ::closedir(d);
  }
  return out;
}

// Whether the process has ended: gone, or a zombie that its new parent has
// not reaped yet.
bool gone(int pid) {
  if (::kill(pid, 0) != 0) return true;
  FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  // The process can vanish between the signal check and this open, which also counts as ended.
  if (!f) return true;
  char buf[512] = {0};
  size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  std::string_view st(buf, n);
  // The command name stands in parentheses and may itself hold blanks or ")", so the last ")" is
  // the reliable anchor. The state letter comes two bytes later: in "12 (dash) Z" the parenthesis
  // is at 8 and the state at 10.
  size_t close = st.rfind(')');
  return close != std::string_view::npos && close + 2 < st.size() && st[close + 2] == 'Z';
}

enum startBy { byTimer, byResize, bySameSize, byClose };

// Opening a session only arms a timer; the shell starts when that fires or at the first resize,
// whichever comes first. The fake clock moves only through Advance, so the 500 ms boundary is
// tested exactly.
TEST(LocalShell, StartsAtTheFirstResizeOrAfter500ms) {
  struct {
    const char* name;
    startBy how;
    std::chrono::milliseconds advance;
    // What stty prints, rows before columns: Resize(100, 30) gives "30 100". An untouched session
    // reports its initial 80 by 24 as "24 80".
    std::string want;
    int code;
  } cases[] = {
      {"timer due", byTimer, 500ms, "24 80", 3},
      {"first resize", byResize, 0ms, "30 100", 3},
      {"resize to the current size", bySameSize, 0ms, "24 80", 3},
      {"closed before the start", byClose, 499ms, "", -1},
  };
  for (auto& c : cases) {
    base::FakeClock clock;
    exits ex;
    Options o;
    o.Clock = &clock;
    o.Command = {"dash", "-c", "stty size; exit 3"};
    o.OnExit = ex.hook();
    auto t = open(o);
    EXPECT_EQ(clock.PendingTimers(), 1u) << c.name;
    switch (c.how) {
      case byTimer:
        // Stops at 499 ms, where the timer must still be pending; the next millisecond makes it
        // fire.
        clock.Advance(c.advance - 1ms);
        EXPECT_EQ(clock.PendingTimers(), 1u) << c.name;
        clock.Advance(1ms);
        break;
      case byResize: t->Resize(100, 30); break;
      // The size doesn't change here, yet the call must still count as the first resize and start
      // the shell.
      case bySameSize: t->Resize(80, 24); break;
      case byClose:
        clock.Advance(c.advance);
        EXPECT_FALSE(t->Close());
        clock.Advance(1s);  // the timer was stopped with the session
        break;
    }
    // Whichever way the start was settled, the timer is used up or cancelled, so it can't start a
    // second shell later.
    EXPECT_EQ(clock.PendingTimers(), 0u) << c.name;
    ASSERT_TRUE(ex.wait()) << c.name;
    EXPECT_EQ(ex.got(), std::vector<int>{c.code}) << c.name;
    EXPECT_EQ(t->ExitCode(), c.code);
    if (!c.want.empty()) {
      EXPECT_EQ(t->Text(), c.want + "\n[Process exited with code 3]") << c.name;
    } else {
      EXPECT_EQ(t->Text(), "") << c.name;
    }
    end(t);
    // Ending a session that has already finished must not report its exit again.
    EXPECT_EQ(ex.got().size(), 1u) << c.name;
  }
}

TEST(LocalShell, ExitLinesAndEnvironment) {
  // Probes whether the system has the en_US.UTF-8 locale, since the LANG the session is expected
  // to choose depends on it: C.UTF-8 takes its place when it is absent.
  bool enUS = [] {
    locale_t l = ::newlocale(LC_CTYPE_MASK, "en_US.UTF-8", locale_t(0));
    if (l) ::freelocale(l);
    return l != locale_t(0);
  }();
  testkit::TempDir dir;
  testkit::ScopedEnv lang("LANG", nullptr), all("LC_ALL", ""), ctype("LC_CTYPE", nullptr);
  struct {
    const char* name;
    std::string script;
    std::vector<std::string> env;
    // The exit message begins on a fresh line only when needed: after "printf x" the cursor is
    // mid-line and a newline comes first, while "exit 0" leaves no blank line above the message.
    std::string want;
    // A shell killed by a signal reports 128 plus its number, so SIGTERM (15) gives 143.
    int code;
  } cases[] = {
      {"clean exit", "exit 0", {}, "[Process exited]", 0},
      {"exit code", "exit 2", {}, "[Process exited with code 2]", 2},
      {"line after text", "printf x; exit 0", {}, "x\n[Process exited]", 0},
      {"killed by a signal", "kill -TERM $$", {}, "[Process exited with code 143]", 143},
      {"environment", "echo \"$TERM|$COLORTERM|$LANG|$FOO|$(pwd)\"", {"TERM=dumb", "FOO=bar"},
       std::string("dumb|truecolor|") + (enUS ? "en_US.UTF-8" : "C.UTF-8") + "|bar|" + dir.path().string() +
           "\n[Process exited]",
       0},
  };
  for (auto& c : cases) {
    exits ex;
    Options o;
    o.Command = {"dash", "-c", c.script};
    o.Env = c.env;
    o.Dir = dir.path().string();
    o.OnExit = ex.hook();
    auto t = open(o);
    t->Resize(80, 24);
    ASSERT_TRUE(ex.wait()) << c.name;
    // Compared once without polling, so the exit message has to be in the emulator before OnExit
    // is called.
    EXPECT_EQ(t->Text(), c.want) << c.name;
    EXPECT_EQ(ex.got(), std::vector<int>{c.code}) << c.name;
    end(t);
  }
}

// Opening succeeds even though the folder doesn't exist, because the process is launched only at
// the resize. The failure therefore arrives as text in the terminal and exit code -1, without the
// usual exit message.
TEST(LocalShell, FailedStartShowsTheErrorInRed) {
  exits ex;
  Options o;
  o.Command = {"dash"};
  o.Dir = "/nonexistent-folder-for-test";
  o.OnExit = ex.hook();
  auto t = open(o);
  t->Resize(80, 24);
  ASSERT_TRUE(ex.wait());
  EXPECT_EQ(ex.got(), std::vector<int>{-1});
  EXPECT_NE(t->Text().find("no such file or directory"), std::string::npos) << t->Text();
  EXPECT_EQ(t->Text().find("[Process exited"), std::string::npos);
  end(t);
}

// The ignored hang-up is inherited by the background sleep, so a hang-up alone would end neither
// process. Close has to go on to SIGKILL for the whole group, which gives 128 + 9 = 137.
TEST(LocalShell, ShellIgnoringHangupDiesWithItsGroup) {
  exits ex;
  Options o;
  o.Command = {"dash", "-c", "trap '' HUP; sleep 100 & echo pids $$ $!; while :; do sleep 1; done"};
  o.OnExit = ex.hook();
  auto t = open(o);
  t->Resize(80, 24);
  ASSERT_TRUE(shows(t, "pids "));
  std::smatch m;
  std::string text = t->Text();
  ASSERT_TRUE(std::regex_search(text, m, std::regex("pids (\\d+) (\\d+)")));
  int shell = std::stoi(m[1]), job = std::stoi(m[2]);
  EXPECT_FALSE(t->Close());
  ASSERT_TRUE(ex.wait());
  EXPECT_EQ(ex.got(), std::vector<int>{128 + SIGKILL});
  // The shell and its background job went together.
  EXPECT_TRUE(Eventually([&] { return gone(shell) && gone(job); }));
  end(t);
}

// The job keeps the pseudo-terminal open after the shell is gone, so end of stream can't be the
// sign that the session is over; the shell's own exit must finish it.
TEST(LocalShell, BackgroundJobHoldingTheTerminalDoesNotKeepTheSession) {
  exits ex;
  Options o;
  o.Command = {"dash", "-c", "trap '' HUP; sleep 120 & echo job $!"};
  o.OnExit = ex.hook();
  auto t = open(o);
  t->Resize(80, 24);
  ASSERT_TRUE(ex.wait());  // well before the job's two minutes
  std::smatch m;
  std::string text = t->Text();
  ASSERT_TRUE(std::regex_search(text, m, std::regex("job (\\d+)")));
  int job = std::stoi(m[1]);
  EXPECT_FALSE(gone(job));  // still holding the terminal
  EXPECT_EQ(ex.got(), std::vector<int>{0});
  ::kill(job, SIGKILL);
  EXPECT_FALSE(t->Close());  // the source closed once, cleanly
  end(t);
}

// A program that exits without switching off mouse tracking (1000) and focus reporting (1004)
// would leave bash receiving those reports as input. Both modes must hold while the program runs
// and be reset once bash is in the foreground again.
TEST(LocalShell, ModesLeftOnAreResetWhenTheShellTakesTheTerminalBack) {
  Options o;
  o.Command = {"bash", "--norc", "--noprofile", "-i"};
  o.Env = {"PS1=ready> "};
  auto t = open(o);
  t->Resize(80, 24);
  ASSERT_TRUE(shows(t, "ready>")) << t->Text();
  // Reads the emulator under the session lock, as output changes it from another thread, and
  // tolerates the null it becomes after Close.
  auto tracking = [&] {
    auto l = t->lock();
    return t->emulator() && t->emulator()->MouseTracking();
  };
  // The trailing read keeps dash in the foreground until Return is sent, leaving time to see the
  // modes switched on.
  t->Send("dash -c \"printf '\\033[?1000h\\033[?1004hon'; read x\"\r");
  // While the program runs its modes stand.
  ASSERT_TRUE(Eventually(tracking));
  {
    auto l = t->lock();
    EXPECT_TRUE(t->emulator()->Mode(1004));
  }
  t->Send("\r");
  ASSERT_TRUE(Eventually([&] { return !tracking(); }));
  auto l = t->lock();
  // Not polled: focus reporting has to be off by the time mouse tracking is seen off.
  EXPECT_FALSE(t->emulator()->Mode(1004));
  // The lock isn't recursive, so it is released before ending the session, which would otherwise
  // block on this thread's own hold.
  l.unlock();
  end(t);
}

// A file that doesn't exist yet reads as empty, so a polling caller simply tries again. Binary
// mode keeps the bytes exact for paths that aren't valid UTF-8.
std::string fileText(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Dropped paths typed into real interactive shells (bash and zsh paste them
// bracketed) come back exactly as the path, and nothing in them runs.
TEST(LocalShell, DroppedPathsReachTheShellQuoted) {
  const std::vector<std::string> paths = {
      "/tmp/a b.txt",
      "/tmp/a'; touch x #\n",
      "/tmp/$(touch x)`touch x`",
      "/tmp/*?[ab]{c,d}~!#&;|<>\"\\\t",
      "/tmp/new\nline",
      "/tmp/bad\xff\x01",
      "/tmp/é ü 一",
  };
  struct {
    std::vector<std::string> command;
    bool exact;  // reads $'...' back (dash prints it literally)
  } shells[] = {
      {{"/usr/bin/bash", "--norc", "--noprofile"}, true},
      {{"/usr/bin/zsh", "-f"}, true},
      {{"/usr/bin/dash"}, false},
  };
  for (auto& sh : shells) {
    SCOPED_TRACE(sh.command[0]);
    ASSERT_EQ(::access(sh.command[0].c_str(), X_OK), 0) << "not installed";
    testkit::TempDir dir;
    Options o;
    o.Command = sh.command;
    o.Dir = dir.path().string();
    o.Env = {"PS1=READY> ", "HOME=" + dir.path().string()};
    auto t = open(o);
    t->Resize(200, 24);
    // bash and zsh take pastes bracketed once their line editor runs.
    const bool bracketed = sh.exact;
    // Mode 2004 is bracketed paste. Dropping a path before the line editor enables it would send
    // the bytes unbracketed, so the prompt alone isn't enough to go on.
    ASSERT_TRUE(Eventually([&] {
      if (t->Text().find("READY>") == std::string::npos) return false;
      auto l = t->lock();
      return !bracketed || t->emulator()->Mode(2004);
    })) << t->Text();
    const auto out = dir.path() / "out";
    for (const std::string& p : paths) {
      SCOPED_TRACE(p);
      // The brackets expose word splitting: printf repeats its format for each argument, so an
      // unquoted "/tmp/a b.txt" would give two bracketed lines instead of one.
      t->Send("printf '<%s>\\n' ");
      t->dropFiles({p});
      t->Send(" > out\r");
      // Paths whose quoted form begins with "$" use the $'...' syntax, which dash doesn't decode.
      // There only the end and the opening bracket of the output are checked, not the path itself.
      const bool literal = quote(quotePOSIX, p)[0] == '$' && !sh.exact;
      ASSERT_TRUE(Eventually([&] {
        std::string got = fileText(out);
        return literal ? got.ends_with(">\n") : got == "<" + p + ">\n";
      })) << fileText(out) << "\n" << t->Text();
      EXPECT_EQ(fileText(out).rfind('<', 0), 0u);
      std::vector<std::string> left;
      for (auto& e : std::filesystem::directory_iterator(dir.path())) left.push_back(e.path().filename().string());
      // The session runs in this folder, so an executed "touch x" would leave a second entry here.
      EXPECT_EQ(left, std::vector<std::string>{"out"}) << "the path ran a command";
      // Without this, the next path's polling could read the previous path's output.
      std::filesystem::remove(out);
    }
    end(t);
  }
}

TEST(LocalShell, ShellIntegrationOnlyForZsh) {
  testkit::TempDir tmp;
  testkit::ScopedEnv tmpdir("TMPDIR", tmp.path().c_str());
  Options o;
  o.Command = {"bash", "--norc", "--noprofile", "-i"};
  o.ShellIntegration = true;
  auto t = open(o);
  // The request is dropped while the session is being made, so the options show what is in effect
  // rather than what was asked for.
  EXPECT_FALSE(t->options().ShellIntegration);
  t->Resize(80, 24);
  // Prints OSC 133;A, the prompt-start mark. With integration off, even a mark the program prints
  // itself must not make the session count as being at a prompt.
  t->Send("printf '\\033]133;A\\007'\r");
  ASSERT_TRUE(shows(t, "printf"));
  EXPECT_FALSE(t->atPrompt());
  EXPECT_TRUE(folders(tmp.path().string(), "ruvo-zsh-").empty());
  end(t);
}

// Integration puts a private startup folder in zsh's way, and this checks that the user doesn't
// notice: their own startup files still run, ZDOTDIR ends up as they had it, and the helper
// variable is gone.
TEST(Zsh, MarksAndTheUsersStartupFiles) {
  testkit::TempDir tmp, home;
  testkit::ScopedEnv tmpdir("TMPDIR", tmp.path().c_str());
  testkit::ScopedEnv shell("SHELL", "/usr/bin/zsh");
  home.WriteFile(".zshrc", "MARK=home\nPS1='%% '\n");
  home.WriteFile("zd/.zshrc", "MARK=zd\nPS1='%% '\n");
  home.WriteFile("zd/.zshenv", "ENVMARK=zd\n");
  const std::string zd = home.path().string() + "/zd";
  struct {
    const char* name;
    std::vector<std::string> env;
    // ZDOTDIR, the helper variable, MARK and ENVMARK, joined by "|". The second case ends in "|"
    // because the home folder has no .zshenv to set ENVMARK.
    std::string want;
  } cases[] = {
      {"the user's ZDOTDIR comes back", {"ZDOTDIR=" + zd}, zd + "|unset|zd|zd"},
      {"no ZDOTDIR stays unset", {}, "none|unset|home|"},
  };
  for (auto& c : cases) {
    exits ex;
    Options o;
    o.ShellIntegration = true;
    o.Env = c.env;
    o.Env.push_back("HOME=" + home.path().string());
    o.OnExit = ex.hook();
    auto t = open(o);
    ASSERT_TRUE(t->options().ShellIntegration);
    auto made = folders(tmp.path().string(), "ruvo-zsh-");
    ASSERT_EQ(made.size(), 1u) << c.name;
    struct stat st;
    ASSERT_EQ(::stat(made[0].c_str(), &st), 0);
    // The shell executes what is in this folder, so only its owner may enter it or read and write
    // the file inside.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((made[0] + "/.zshenv").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    t->Resize(100, 30);
    ASSERT_TRUE(Eventually([&] { return t->atPrompt(); })) << c.name << ": " << t->Text();
    // The "-" form substitutes its word only for an unset variable, so one left set but empty
    // would be told apart from one that was removed.
    t->Send("echo \"${ZDOTDIR-none}|${RUVO_TERMINAL_ZDOTDIR-unset}|$MARK|$ENVMARK\"\r");
    ASSERT_TRUE(shows(t, "\n" + c.want + "\n")) << c.name << ": " << t->Text();
    ASSERT_TRUE(Eventually([&] { return t->atPrompt(); }));
    // A running command ends the prompt; its end brings the next one.
    t->Send("cat\r");
    ASSERT_TRUE(Eventually([&] { return !t->atPrompt(); })) << c.name;
    t->Send("\x04");
    ASSERT_TRUE(Eventually([&] { return t->atPrompt(); })) << c.name;
    t->Send("exit 4\r");
    ASSERT_TRUE(ex.wait());
    EXPECT_EQ(ex.got(), std::vector<int>{4});
    // Checked right after the exit hook, so the folder has to be removed before OnExit is called.
    EXPECT_TRUE(folders(tmp.path().string(), "ruvo-zsh-").empty()) << c.name;
    end(t);
  }
}

// With promptpercent off, zsh would print percent escapes in PS1 literally, so the marks can't be
// added there. The prompt must stay exactly as the user wrote it, at the cost of atPrompt staying
// false.
TEST(Zsh, PromptsWithoutPercentEscapesAreLeftAlone) {
  testkit::TempDir tmp, home;
  testkit::ScopedEnv tmpdir("TMPDIR", tmp.path().c_str());
  home.WriteFile(".zshrc", "unsetopt promptpercent\nPS1='plain> '\n");
  Options o;
  o.Command = {"zsh", "-i"};
  o.ShellIntegration = true;
  o.Env = {"HOME=" + home.path().string()};
  auto t = open(o);
  t->Resize(80, 24);
  ASSERT_TRUE(shows(t, "plain>")) << t->Text();
  t->Send("echo \"[$PS1]\"\r");
  ASSERT_TRUE(shows(t, "\n[plain> ]\n")) << t->Text();
  EXPECT_FALSE(t->atPrompt());
  end(t);
}

TEST(Zsh, AltClickMovesTheCursorInTheTypedCommand) {
  testkit::TempDir tmp, home;
  testkit::ScopedEnv tmpdir("TMPDIR", tmp.path().c_str());
  testkit::ScopedEnv shell("SHELL", "/usr/bin/zsh");
  home.WriteFile(".zshrc", "PS1='%% '\n");
  Options o;
  o.ShellIntegration = true;
  o.Env = {"HOME=" + home.path().string()};
  auto t = open(o);
  t->Resize(80, 24);
  ASSERT_TRUE(Eventually([&] { return t->atPrompt(); })) << t->Text();
  // History to scroll back into.
  t->Send("seq 40\r");
  ASSERT_TRUE(shows(t, "\n40\n")) << t->Text();
  ASSERT_TRUE(Eventually([&] { return t->atPrompt(); }));
  t->Send("echo hello world");
  // "% " and the 16 characters typed: the cursor ends at column 18.
  ASSERT_TRUE(Eventually([&] {
    auto l = t->lock();
    return t->emulator()->Cursor().first == 18;
  })) << t->Text();
  // A click at a column of the cursor's row, or of the row above it.
  auto click = [&](int col, int rowOffset) {
    auto l = t->lock();
    return promptClick(*t->emulator(), col, t->emulator()->Cursor().second + rowOffset);
  };
  EXPECT_FALSE(click(13, -1)) << "a row outside the prompt block";
  {
    auto l = t->lock();
    t->emulator()->ScrollBy(-1);
  }
  EXPECT_FALSE(click(13, 0)) << "scrolled back";
  {
    auto l = t->lock();
    t->emulator()->ScrollToBottom();
  }
  // On the "w" of world: five characters to the left.
  auto keys = click(13, 0);
  ASSERT_TRUE(keys);
  bool appKeys;
  {
    auto l = t->lock();
    appKeys = t->emulator()->Mode(1);
  }
  std::string left;
  // Left is ESC O D while application cursor keys (mode 1) are on and ESC [ D otherwise, so the
  // expectation follows the mode zsh has set.
  for (int i = 0; i < 5; i++) left += appKeys ? "\33OD" : "\33[D";
  EXPECT_EQ(*keys, left);
  t->Send(*keys);
  t->Send("X\r");
  EXPECT_TRUE(shows(t, "\nhello Xworld\n")) << t->Text();
  end(t);
}

// The startup folder is made when the session is opened, before any shell runs, so each way of
// ending must remove it, including those where zsh never started.
TEST(Zsh, StartupFolderGoesOnEveryEnd) {
  testkit::TempDir tmp, home;
  testkit::ScopedEnv tmpdir("TMPDIR", tmp.path().c_str());
  home.WriteFile(".zshrc", "PS1='%% '\n");
  struct {
    const char* name;
    std::string dir;
    bool closeFirst;
    std::optional<int> code;  // zsh's own status on a hang-up is its business
  } cases[] = {
      {"failed start", "/nonexistent-folder-for-test", false, -1},
      {"closed before the start", "", true, -1},
      {"closed while running", "", false, std::nullopt},
  };
  for (auto& c : cases) {
    exits ex;
    Options o;
    o.Command = {"zsh", "-i"};
    o.ShellIntegration = true;
    o.Dir = c.dir;
    o.Env = {"HOME=" + home.path().string()};
    o.OnExit = ex.hook();
    auto t = open(o);
    ASSERT_EQ(folders(tmp.path().string(), "ruvo-zsh-").size(), 1u) << c.name;
    if (c.closeFirst) {
      t->Close();
    } else {
      t->Resize(80, 24);
      if (c.dir.empty()) {
        // Waiting for the prompt makes sure zsh has got through its startup files, so this case
        // closes a shell that is really running.
        ASSERT_TRUE(Eventually([&] { return t->atPrompt(); })) << c.name;
        t->Close();
      }
    }
    ASSERT_TRUE(ex.wait()) << c.name;
    EXPECT_EQ(ex.got().size(), 1u) << c.name;
    if (c.code) {
      EXPECT_EQ(ex.got(), std::vector<int>{*c.code}) << c.name;
    }
    EXPECT_TRUE(folders(tmp.path().string(), "ruvo-zsh-").empty()) << c.name;
    end(t);
  }
}

}  // namespace
}  // namespace ruvo::plugins::terminal
