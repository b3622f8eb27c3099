/*
 * Checks the shell start helpers with tables of inputs and expected results, plus a few cases that
 * need the real system. The tracker and path tests are pure computation. The command and zsh tests
 * replace SHELL or TMPDIR for a scope and use the machine's passwd entry, search path and file
 * system, so expected values that depend on the machine are worked out in the test.
 */
#include "ruvo/plugins/terminal/shell.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "base/os/file.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace ruvo::plugins::terminal {
namespace {

// Each row gives the tracker a starting state and one complete byte string. Rows that expect a
// sequence to be ignored matter as much as the others: there `after` equals `before`, which shows
// that the state was left alone. In the length rows the prefix "133;A;" is 6 bytes, so 57 fillers
// make a body of 63 and 58 make 64.
TEST(PromptTracker, Marks) {
  struct {
    const char* name;
    bool before;
    std::string bytes;
    bool after;
  } cases[] = {
      {"A by BEL", false, "\33]133;A\7", true},
      {"B by ESC backslash", false, "\33]133;B\33\\", true},
      {"A with options", false, "\33]133;A;cl=line;redraw=1\7", true},
      {"I, N and P", false, "\33]133;I\7", true},
      {"N", false, "\33]133;N\7", true},
      {"P", false, "\33]133;P;k=s\7", true},
      {"C clears", true, "\33]133;C\7", false},
      {"D with status clears", true, "\33]133;D;0\7", false},
      {"two letters", false, "\33]133;AB\7", false},
      {"two letters keep a prompt", true, "\33]133;CD\7", true},
      {"1337 is another code", false, "\33]1337;A\7", false},
      {"bare 133;", false, "\33]133;\7", false},
      {"CAN cancels the OSC", false, "\33]133;A\x18\7", false},
      {"SUB cancels the OSC", false, "\33]133;A\x1a\7", false},
      {"full reset", true, "\33c", false},
      {"inside a DCS", false, "\33P\33]133;A\7\33\\", false},
      {"after a DCS", false, "\33Pq#0\33\\\33]133;A\7", true},
      {"inside an APC", false, "\33_x\33]133;A\7", false},
      {"ESC ESC ] still starts an OSC", false, "\33\33]133;A\7", true},
      {"body of 63 bytes", false, "\33]133;A;" + std::string(57, 'x') + "\7", true},
      {"body of 64 bytes is too long", false, "\33]133;A;" + std::string(58, 'x') + "\7", false},
      {"body of 70 bytes", false, "\33]133;A;" + std::string(64, 'x') + "\7", false},
      {"8-bit OSC is not recognised", false, "\x9d" "133;A\x9c", false},
  };
  for (auto& c : cases) {
    // A new tracker for each row, so an unterminated sequence, as in the APC row, cannot swallow
    // the bytes of the next one.
    promptTracker t;
    t.atPrompt = c.before;
    t.feed(c.bytes);
    EXPECT_EQ(t.atPrompt, c.after) << c.name;
  }
}

TEST(PromptTracker, SplitAcrossFeeds) {
  promptTracker t;
  // One byte per call puts a call boundary at every point of the sequence, including between the
  // ESC and the backslash that end it.
  for (char b : std::string_view("\33]133;A\33\\")) t.feed(std::string_view(&b, 1));
  EXPECT_TRUE(t.atPrompt);
  // A long OSC that began in an earlier feed is still measured as one.
  t.feed("\33]133;C;" + std::string(40, 'x'));
  // The two halves make a body of 86 bytes, over the limit, so the C mark is ignored and the
  // prompt state from the first part stays true. Measured by the second feed alone it would look
  // short enough.
  t.feed(std::string(40, 'x') + "\7");
  EXPECT_TRUE(t.atPrompt);
}

// The row with %00 needs an explicit length of 4, since a plain literal would end at the NUL. The
// row without a scheme shows that escapes are decoded only in file: URLs.
TEST(FileURLPath, Table) {
  struct {
    const char* in;
    std::string out;
  } cases[] = {
      {"file://host/home/me/a%20b", "/home/me/a b"},
      {"file:///tmp/x", "/tmp/x"},
      {"file://hostonly", "hostonly"},
      {"/plain/a%20b", "/plain/a%20b"},
      {"file://h/a%zzb%4", "/a%zzb%4"},
      {"file://h/%41%62%2f", "/Ab/"},
      {"file://h/x%00y", std::string("/x\0y", 4)},
      {"", ""},
  };
  for (auto& c : cases) EXPECT_EQ(fileURLPath(c.in), c.out) << c.in;
}

bool has(const std::vector<std::string>& env, const std::string& e) {
  return std::find(env.begin(), env.end(), e) != env.end();
}

TEST(Environment, Table) {
  // The expected LANG depends on which locales are installed, so the test asks newlocale the same
  // question as the code under test.
  bool enUS = [] {
    locale_t l = ::newlocale(LC_CTYPE_MASK, "en_US.UTF-8", locale_t(0));
    if (l) ::freelocale(l);
    return l != locale_t(0);
  }();
  const std::string lang = enUS ? "LANG=en_US.UTF-8" : "LANG=C.UTF-8";
  struct {
    const char* name;
    std::vector<std::string> base, env, want, absent;
  } cases[] = {
      {"defaults", {"PATH=/bin", "TERM=vt100"}, {}, {"PATH=/bin", "TERM=xterm-256color", "COLORTERM=truecolor", lang}, {}},
      {"Env wins", {"PATH=/bin"}, {"TERM=dumb", "X=1"}, {"TERM=dumb", "X=1", "COLORTERM=truecolor"}, {"TERM=xterm-256color"}},
      {"only LC_CTYPE", {"LC_CTYPE=de_DE.UTF-8"}, {}, {"LC_CTYPE=de_DE.UTF-8"}, {lang}},
      {"LANG kept", {"LANG=fr_FR.UTF-8"}, {}, {"LANG=fr_FR.UTF-8"}, {lang}},
      {"empty LC_ALL counts as unset", {"LC_ALL="}, {}, {lang}, {}},
      {"prefix of another key", {"TERMINAL=x"}, {}, {"TERMINAL=x", "TERM=xterm-256color"}, {}},
  };
  for (auto& c : cases) {
    auto got = environment(c.base, c.env);
    for (auto& w : c.want) EXPECT_TRUE(has(got, w)) << c.name << ": " << w;
    for (auto& a : c.absent) EXPECT_FALSE(has(got, a)) << c.name << ": " << a;
    // Each key once.
    std::vector<std::string> keys;
    // The keys are sorted so that equal ones become neighbours, which is what adjacent_find looks
    // for. This catches a default that was appended beside an existing entry instead of replacing
    // it.
    for (auto& e : got) keys.push_back(e.substr(0, e.find('=')));
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end()) << c.name;
  }
}

TEST(Command, ShellChoice) {
  struct passwd* pw = ::getpwuid(::getuid());
  // Mirrors the fallback order for an absent or empty SHELL: the passwd entry first, then /bin/sh.
  std::string passwdShell = pw && pw->pw_shell && *pw->pw_shell ? pw->pw_shell : "/bin/sh";
  struct {
    const char* shell;
    std::string path, arg0;
  } cases[] = {
      {"/usr/bin/zsh", "/usr/bin/zsh", "-zsh"},
      {"/bin/dash", "/bin/dash", "-dash"},
      {"", passwdShell, "-" + passwdShell.substr(passwdShell.rfind('/') + 1)},
      {nullptr, passwdShell, "-" + passwdShell.substr(passwdShell.rfind('/') + 1)},
  };
  for (auto& c : cases) {
    // A null value stands for an unset variable here, as the failure message below says; the empty
    // string is a separate row, and both must lead to the same shell.
    testkit::ScopedEnv env("SHELL", c.shell);
    auto got = command({});
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(got->first, c.path) << (c.shell ? c.shell : "unset");
    EXPECT_EQ(got->second, std::vector<std::string>{c.arg0});
  }
  auto sh = command({"sh", "-c", "true"});
  ASSERT_TRUE(sh.ok());
  // Only the last path element is compared, because the folder that holds sh differs between
  // systems.
  EXPECT_EQ(sh->first.substr(sh->first.rfind('/')), "/sh");
  EXPECT_EQ(sh->second, (std::vector<std::string>{"sh", "-c", "true"}));
  EXPECT_FALSE(command({"no-such-program-here-x"}).ok());
}

TEST(ZshEnvironment, RewritesZdotdirAndMakesAPrivateFolder) {
  testkit::TempDir tmp;
  // Sends the temporary folders into the test's own one, so the prefix check below has a known
  // parent.
  testkit::ScopedEnv tmpdir("TMPDIR", tmp.path().c_str());
  struct {
    const char* name;
    std::vector<std::string> in, want;
  } cases[] = {
      {"no ZDOTDIR", {"A=1"}, {"A=1"}},
      {"user ZDOTDIR kept aside", {"ZDOTDIR=/u1", "A=1", "ZDOTDIR=/u2"}, {"A=1", "RUVO_TERMINAL_ZDOTDIR=/u2"}},
      {"stale saved value dropped", {"RUVO_TERMINAL_ZDOTDIR=/old", "A=1"}, {"A=1"}},
  };
  for (auto& c : cases) {
    auto got = zshEnvironment(c.in);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    auto& [env, dir] = *got;
    EXPECT_EQ(dir.rfind(tmp.path().string() + "/ruvo-zsh-", 0), 0u) << dir;
    auto want = c.want;
    // The folder's name is random, so its entry is added to the expected list here; it comes last,
    // and the comparison covers order as well.
    want.push_back("ZDOTDIR=" + dir);
    EXPECT_EQ(env, want) << c.name;
    struct stat st;
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    // The mask keeps the permission bits and drops the file type, which st_mode also holds.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat((dir + "/.zshenv").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    auto script = base::os::ReadFile(dir + "/.zshenv");
    ASSERT_TRUE(script.ok());
    EXPECT_EQ(*script, zshStartup());
    base::os::RemoveAll(dir);
  }
}

TEST(ZshEnvironment, FailsWithoutAFolder) {
  // With a parent folder that does not exist the temporary folder cannot be made, and the error
  // must come back instead of a list.
  testkit::ScopedEnv tmpdir("TMPDIR", "/nonexistent-folder-for-test");
  EXPECT_FALSE(zshEnvironment({}).ok());
}

}  // namespace
}  // namespace ruvo::plugins::terminal
