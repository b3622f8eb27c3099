/*
 * Runs the Manager against real /bin/sh programs and checks the label and shell functions with
 * tables of cases. A ProcTerminal reads its program's output on its own thread and ends its Done
 * context when the program has exited; the manager's reaction is then posted to a UiQueue, which
 * the test thread empties by hand. That split lets a test look at a session after its program has
 * ended but before Exited is written. The shell and home folder tests set the environment through
 * ScopedEnv for each case.
 */
#include "internal/session/session.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "base/os/exec.h"
#include "testing/scoped_env.h"
#include "testing/shell.h"
#include "testing/temp_dir.h"

namespace nadro::session {
namespace {

using namespace std::chrono_literals;
using testkit::ScopedEnv;

// A terminal whose program is `sh -c script` in the given folder. The title
// and current folder come from the OSC 0/2 and OSC 7 sequences the program
// prints, as a terminal reads them; Done ends when the program has exited.
class ProcTerminal final : public Terminal {
 public:
  static base::Result<std::shared_ptr<ProcTerminal>> Start(const std::string& dir, const std::string& script) {
    auto t = std::shared_ptr<ProcTerminal>(new ProcTerminal(script));
    t->cmd_.dir = dir;
    t->cmd_.std_out = base::os::Stdio::Pipe();
    if (base::Error err = t->cmd_.Start()) return err;
    // The thread gets a raw pointer because a shared one would keep the terminal alive until its
    // program ended by itself. The pointer stays valid since the destructor joins the thread
    // before the members go.
    t->reader_ = std::thread([raw = t.get()] { raw->Read(); });
    return t;
  }
  ~ProcTerminal() override {
    Close();
    if (reader_.joinable()) reader_.join();
  }

  std::string Title() const override {
    std::lock_guard lk(mu_);
    return title_;
  }
  std::string Dir() const override {
    std::lock_guard lk(mu_);
    return dir_;
  }
  // Counts calls, not kills: a repeated Close adds one, and so does the destructor. Tests
  // therefore read the count while `terms` still holds the terminal.
  void Close() override {
    closes_++;
    (void)cmd_.Kill();
  }
  base::Context Done() const override { return done_; }
  int closes() const { return closes_; }

 private:
  // The context exists before the program starts, so Done can be called as soon as Start returns.
  // Only cancel_, at the end of Read, ends it.
  explicit ProcTerminal(const std::string& script) : cmd_("/bin/sh", {"-c", script}) {
    auto [ctx, cancel] = base::WithCancel(base::Context());
    done_ = ctx;
    cancel_ = cancel;
  }
  void Read() {
    std::string out;
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(cmd_.StdoutPipe(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      // Zero is the end of the output, when no process holds the write end any more; errors other
      // than EINTR end the loop too.
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    // Parsing comes before cancel_, so whoever has waited for Done finds the final title and
    // folder without polling.
    Parse(out);
    (void)cmd_.Wait();
    cancel_();
  }
  // Each sequence runs from ESC ] to BEL, and a later title or folder replaces an earlier one. A
  // sequence with no BEL ends the scan and keeps what was found so far.
  void Parse(std::string_view out) {
    std::lock_guard lk(mu_);
    for (std::size_t at; (at = out.find("\x1b]")) != std::string_view::npos;) {
      out.remove_prefix(at + 2);
      std::size_t end = out.find('\a');
      if (end == std::string_view::npos) return;
      std::string_view seq = out.substr(0, end);
      if (seq.starts_with("0;") || seq.starts_with("2;")) title_ = seq.substr(2);
      if (seq.starts_with("7;file://")) {
        std::string_view url = seq.substr(9);
        dir_ = url.substr(std::min(url.find('/'), url.size()));
      }
    }
  }

  base::os::Cmd cmd_;
  base::Context done_;
  base::CancelFunc cancel_;
  std::thread reader_;
  mutable std::mutex mu_;
  std::string title_, dir_;
  std::atomic<int> closes_{0};
};

// The UI thread's queue: notify posts, the test thread runs what was posted.
class UiQueue {
 public:
  Notify notify() {
    return [this](std::function<void()> f) {
      std::lock_guard lk(mu_);
      q_.push_back(std::move(f));
      cv_.notify_all();
    };
  }
  // Runs posted functions on this thread until `done` holds; false when a
  // generous deadline passes first.
  bool RunUntil(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + 30s;
    std::unique_lock lk(mu_);
    // `done` is evaluated with mu_ held, so it must not call pending() or post to the queue.
    while (!done()) {
      if (!cv_.wait_until(lk, deadline, [&] { return !q_.empty(); })) return false;
      auto f = std::move(q_.front());
      q_.pop_front();
      // The function runs unlocked, so it and other threads can post meanwhile.
      lk.unlock();
      f();
      lk.lock();
    }
    return true;
  }
  std::size_t pending() {
    std::lock_guard lk(mu_);
    return q_.size();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> q_;
};

class ManagerTest : public ::testing::Test {
 protected:
  // A starter that runs `script` and remembers every terminal and error.
  Starter starter(std::string script) {
    // The manager sees only a Terminal, so the concrete pointer is kept in `terms`. This also
    // keeps a terminal alive after the manager has dropped it, which lets a test read closes() and
    // Done.
    return [this, script](const std::string& dir) -> base::Result<std::shared_ptr<Terminal>> {
      auto t = ProcTerminal::Start(dir, script);
      if (!t.ok()) {
        start_errors.push_back(t.error());
        return t.error();
      }
      terms.push_back(*t);
      return std::shared_ptr<Terminal>(*t);
    };
  }
  std::vector<int> ids(const Manager& m) {
    std::vector<int> out;
    for (const auto& s : m.List()) out.push_back(s->ID);
    return out;
  }

  testkit::TempDir tmp{"session"};
  // Declared before `terms` and so destroyed after it: destroying a terminal joins its reader
  // thread, which may still post the end of its program here.
  UiQueue ui;
  std::vector<std::shared_ptr<ProcTerminal>> terms;
  std::vector<base::Error> start_errors;
};

TEST_F(ManagerTest, IdsAfterFailedStartsAndCloses) {
  std::string dir = tmp.Path("later").string();
  // With exec, sleep takes the shell's place, so the process that Close kills is the one holding
  // the pipe, and Read sees the end of output at once.
  Manager m(dir, starter("exec sleep 600"), ui.notify());

  // The folder does not exist yet: the start fails, its error comes back
  // as it is, and the id is handed out again.
  auto failed = m.New();
  ASSERT_FALSE(failed.ok());
  ASSERT_EQ(start_errors.size(), 1u);
  EXPECT_TRUE(failed.error() == start_errors[0]) << failed.error().Message();
  EXPECT_TRUE(m.List().empty());

  tmp.MakeDir("later");
  base::Time before = base::Time::Now();
  auto first = m.New();
  base::Time after = base::Time::Now();
  ASSERT_TRUE(first.ok()) << first.error().Message();
  // The failed start had taken id 1 and given it back.
  EXPECT_EQ((*first)->ID, 1);
  EXPECT_EQ((*first)->Title(), "Terminal 1");
  EXPECT_FALSE((*first)->Started.Before(before));
  EXPECT_FALSE((*first)->Started.After(after));
  EXPECT_EQ(m.Get(1), *first);

  ASSERT_TRUE(m.New().ok());
  m.Close(1);
  EXPECT_EQ(terms[0]->closes(), 1);
  EXPECT_TRUE(terms[0]->Done().WaitFor(30s)) << "closing ends the program";
  EXPECT_EQ(m.Get(1), nullptr);
  auto third = m.New();
  ASSERT_TRUE(third.ok());
  // Session 1 is closed and 2 is still open, yet the next id is 3: closing frees no number.
  EXPECT_EQ((*third)->ID, 3);
  EXPECT_EQ((*third)->Title(), "Terminal 3");
  ASSERT_TRUE(m.New().ok());
  // A live id, one never handed out and one closed earlier; only the first changes the list,
  // leaving 2 and 4.
  m.Close(3);
  m.Close(99);
  m.Close(1);
  EXPECT_EQ(ids(m), (std::vector<int>{2, 4}));
  EXPECT_EQ(terms[0]->closes(), 1) << "a closed id is unknown afterwards";

  m.CloseAll();
  EXPECT_TRUE(m.List().empty());
  for (const auto& t : terms) EXPECT_TRUE(t->Done().WaitFor(30s));
  auto next = m.New();
  ASSERT_TRUE(next.ok());
  // CloseAll empties the list but does not restart the numbering.
  EXPECT_EQ((*next)->ID, 5);
  m.CloseAll();
}

TEST_F(ManagerTest, EndedProgramMarksExitedOnTheUiThread) {
  std::string dir = tmp.path().string();
  // The first program sets a title of blanks, which trims to nothing and gives the default, and
  // ends with a failure code, which still counts as ended. The second has a title with blanks
  // around it and changes folder before reporting. The third prints nothing, so both fallbacks
  // apply.
  struct Case {
    std::string script;
    std::string title;
    std::string dir;  // empty: the fallback
  } cases[] = {
      {R"(printf '\033]0;   \007'; printf '\033]7;file://host%s\007' "$PWD"; exit 3)", "Terminal 1", dir},
      {R"(printf '\033]2;  make: build \t\007'; cd /; printf '\033]7;file://host%s\007' "$PWD")", "make: build", "/"},
      {"exit 0", "Terminal 3", ""},
  };
  int number = 0;
  // One manager for all cases, so the default titles carry their numbers.
  std::string script;
  // The lambda refers to `script` and reads it at each New, so the loop can change the program
  // under one manager.
  Manager m(dir, [&](const std::string& d) { return starter(script)(d); }, ui.notify());
  for (const Case& c : cases) {
    script = c.script;
    auto s = m.New();
    ASSERT_TRUE(s.ok()) << s.error().Message();
    ASSERT_EQ((*s)->ID, ++number);
    ASSERT_TRUE((*s)->Term->Done().WaitFor(30s));
    // The end is known, but Exited changes only when the UI thread runs
    // what the manager posted.
    EXPECT_FALSE((*s)->Exited);
    // Done can be seen before the manager's callback has posted, so this waits for the post as
    // well as running it.
    ASSERT_TRUE(ui.RunUntil([&] { return (*s)->Exited; })) << c.script;
    EXPECT_EQ((*s)->Title(), c.title) << c.script;
    EXPECT_EQ((*s)->Dir("/fallback"), c.dir.empty() ? "/fallback" : c.dir) << c.script;
  }
  // Ended sessions stay listed until closed.
  EXPECT_EQ(ids(m), (std::vector<int>{1, 2, 3}));
  // Each ended terminal posts one function, and RunUntil has run all three.
  EXPECT_EQ(ui.pending(), 0u);
}

TEST_F(ManagerTest, WithoutStarterSessionsHaveNoTerminal) {
  // A null starter makes an empty function, so New skips the start and the Done hook, and nothing
  // is ever posted.
  Manager m(tmp.path().string(), nullptr, ui.notify());
  auto s = m.New();
  ASSERT_TRUE(s.ok());
  EXPECT_EQ((*s)->ID, 1);
  EXPECT_EQ((*s)->Term, nullptr);
  EXPECT_EQ((*s)->Title(), "Terminal 1");
  EXPECT_EQ((*s)->Dir("/fb"), "/fb");
  EXPECT_FALSE((*s)->Exited);
  m.Close(1);
  EXPECT_TRUE(m.List().empty());
  EXPECT_EQ((*m.New())->ID, 2);
}

TEST(AgeTest, Boundaries) {
  using namespace std::chrono;
  // A fixed time keeps the cases exact: one nanosecond short of 24h must still round down to
  // "23h".
  base::Time now = base::Time::Unix(1700000000, 0);
  struct Case {
    base::Duration ago;
    std::string want;
  } cases[] = {
      {0s, "<1m"},
      {59900ms, "<1m"},
      {60s, "1m"},
      {59min + 59s, "59m"},
      {60min, "1h"},
      {24h - 1ns, "23h"},
      {24h, "1d"},
      {47h + 59min, "1d"},
      {48h, "2d"},
      {-5min, "<1m"},  // in the future
      {-48h, "<1m"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Age(now, now.Add(-c.ago)), c.want) << base::FormatDuration(c.ago);
}

TEST(TildeTest, HomeRelative) {
  struct Case {
    const char* home;  // nullptr: unset
    std::string path, want;
  } cases[] = {
      {"/home/ada", "/home/ada", "~"},
      {"/home/ada", "/home/ada/src/x", "~/src/x"},
      {"/home/ada", "/home/ada/", "~/"},
      {"/home/ada", "/home/adam/src", "/home/adam/src"},  // a sibling that shares the prefix
      {"/home/ada", "/home", "/home"},
      {"/home/ada", "/srv/home/ada", "/srv/home/ada"},
      {"", "/home/ada", "/home/ada"},
      {nullptr, "/home/ada", "/home/ada"},
  };
  // "/home/ada/" is one character longer than the home, so the rest after the slash is empty and
  // "~/" results.
  for (const Case& c : cases) {
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(Tilde(c.path), c.want) << (c.home ? c.home : "(unset)") << " " << c.path;
  }
}

TEST(ShellTest, ShellName) {
  struct Case {
    const char* shell;
    std::string want;
  } cases[] = {
      {nullptr, "sh"}, {"", "sh"}, {"/", "sh"}, {"/bin/zsh", "zsh"}, {"/usr/local/bin/fish/", "fish"}, {"bash", "bash"},
  };
  for (const Case& c : cases) {
    ScopedEnv shell("SHELL", c.shell);
    EXPECT_EQ(shellName(), c.want) << (c.shell ? c.shell : "(unset)");
    // The constructor reads $SHELL itself, so the manager is made while this case's value is set.
    EXPECT_EQ(Manager("/", nullptr, nullptr).Shell, c.want);
  }
}

TEST(ShellTest, LoginShellFallbacks) {
  testkit::TempDir tmp{"shells"};
  auto make = [&](const char* name, mode_t mode) {
    std::string p = tmp.WriteFile(name, "#!/bin/sh\n").string();
    EXPECT_EQ(::chmod(p.c_str(), mode), 0);
    return p;
  };
  // Each of the three modes sets a different execute bit, and any one is enough: 0610 & 0111 is
  // 0010, while 0644 & 0111 is 0.
  std::string owner_x = make("owner-x", 0700), group_x = make("group-x", 0610), other_x = make("other-x", 0601);
  std::string plain = make("plain", 0644);
  std::string folder = tmp.MakeDir("folder").string();
  std::string missing = tmp.Path("missing").string();
  std::string link = tmp.Path("link").string();
  // The link is judged by its target but returned under its own path.
  ASSERT_EQ(::symlink(owner_x.c_str(), link.c_str()), 0);
  struct Case {
    std::string account;
    const char* env;  // SHELL; nullptr: unset
    std::string want;
  } cases[] = {
      {owner_x, other_x.c_str(), owner_x},
      {group_x, nullptr, group_x},
      {other_x, nullptr, other_x},
      {link, nullptr, link},
      {missing, owner_x.c_str(), owner_x},
      {plain, group_x.c_str(), group_x},
      {folder, owner_x.c_str(), owner_x},
      {"", owner_x.c_str(), owner_x},
      {missing, plain.c_str(), "/bin/sh"},
      {plain, folder.c_str(), "/bin/sh"},
      {"", "", "/bin/sh"},
      {"", nullptr, "/bin/sh"},
  };
  for (const Case& c : cases) {
    ScopedEnv shell("SHELL", c.env);
    // PickShell takes the account's shell as an argument, so these cases do not depend on the user
    // running the test.
    EXPECT_EQ(detail::PickShell(c.account), c.want) << c.account << " / " << (c.env ? c.env : "(unset)");
  }
}

TEST(ShellTest, AccountShellFromThePasswordDatabase) {
  // getent reads the same database (files, or whatever nsswitch names).
  std::string line = testkit::ShellOutput("getent passwd \"$(id -u)\"");
  ASSERT_FALSE(line.empty());
  // The shell is the last field of the entry, after the final colon.
  std::string shell = line.substr(line.rfind(':') + 1);
  while (!shell.empty() && (shell.back() == '\n' || shell.back() == ' ')) shell.pop_back();
  EXPECT_EQ(detail::AccountShell(), shell);
  // With SHELL unset, an account shell that is not usable leaves only /bin/sh.
  ScopedEnv unset("SHELL", nullptr);
  EXPECT_EQ(LoginShell(), detail::Usable(shell) ? shell : "/bin/sh");
}

}  // namespace
}  // namespace nadro::session
