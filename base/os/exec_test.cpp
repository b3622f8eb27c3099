/*
 * Runs real child processes, mostly sh, cat and sleep, and checks Cmd and LookPath by what a
 * caller can see: exit status, error text, collected output, pipe ends and whether a process still
 * exists. Tests either use Run, Output or CombinedOutput, or go through Start, the pipes and Wait
 * by hand. Messages are compared literally, so a change of wording in the library shows up here.
 * Some tests change state of the whole process (environment, working folder, a signal's
 * disposition) and put it back themselves, so tests must not share a process in parallel.
 */
#include "base/os/exec.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "base/context.h"
#include "base/os/file.h"

namespace base::os {
namespace {

// Reads fd to its end.
std::string ReadAll(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // Zero is the end, which a pipe reports only once its last write end is closed. Other errors
    // end the loop too, and what was read so far is returned.
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// The ExitError payload of err, or a failure.
const ExitError& ExitOf(const base::Error& err) {
  const ExitError* e = base::As<ExitError>(err);
  if (!e) {
    ADD_FAILURE() << "no ExitError in: " << err.Message();
    // Static because the caller gets a reference that must outlive this call. ADD_FAILURE has
    // marked the test as failed but does not end it.
    static const ExitError none{};
    return none;
  }
  return *e;
}

// A temporary folder that is removed with its contents when the object goes. If creation failed
// the path is empty, and RemoveAll does nothing for an empty path.
class ScopedDir {
 public:
  ScopedDir() : path_(MkdirTemp("", "exectest-*").value_or("")) {}
  ~ScopedDir() { (void)RemoveAll(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(Exec, ExitStatusAndSignals) {
  // In the scripts $$ is the shell's own pid, so kill ends the very process that Cmd started and
  // the status carries a signal, with code -1.
  struct {
    const char* script;
    const char* err;  // "" for success
    int code;
    int signal;
  } cases[] = {
      {"exit 0", "", 0, 0},
      {"exit 3", "exit status 3", 3, 0},
      {"exit 255", "exit status 255", 255, 0},
      {"kill -TERM $$", "signal: terminated", -1, SIGTERM},
      {"kill -KILL $$", "signal: killed", -1, SIGKILL},
      {"kill -INT $$", "signal: interrupt", -1, SIGINT},
      {"kill -USR1 $$", "signal: user defined signal 1", -1, SIGUSR1},
  };
  for (const auto& c : cases) {
    Cmd cmd("sh", {"-c", c.script});
    base::Error err = cmd.Run();
    ASSERT_TRUE(cmd.State().has_value()) << c.script;
    EXPECT_EQ(cmd.State()->code, c.code) << c.script;
    EXPECT_EQ(cmd.State()->signal, c.signal) << c.script;
    if (!*c.err) {
      EXPECT_TRUE(err.ok()) << c.script << ": " << err.Message();
      continue;
    }
    ASSERT_FALSE(err.ok()) << c.script;
    EXPECT_EQ(err.Message(), c.err);
    EXPECT_EQ(ExitOf(err).status.code, c.code);
    EXPECT_EQ(ExitOf(err).status.signal, c.signal);
  }
  // Built by hand, since whether a real abort dumps core depends on the system's limits. On Linux
  // 6 is SIGABRT, while 40 is a real-time signal, for which the text falls back to the number.
  EXPECT_EQ((ExitStatus{-1, 6, true}).String(), "signal: aborted (core dumped)");
  EXPECT_EQ((ExitStatus{-1, 40, false}).String(), "signal: signal 40");
}

TEST(Exec, OutputKeepsStderrForTheError) {
  Cmd cmd("sh", {"-c", "printf hello; printf oops >&2; exit 2"});
  CmdOutput out = cmd.Output();
  EXPECT_EQ(out.output, "hello");
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.err.Message(), "exit status 2");
  EXPECT_EQ(ExitOf(out.err).stderr_text, "oops");

  Cmd ok("sh", {"-c", "echo a b"});
  out = ok.Output();
  EXPECT_TRUE(out.ok());
  EXPECT_EQ(out.output, "a b\n");
}

TEST(Exec, OutputStderrKeepsHeadAndTail) {
  // 3000 lines of 41 bytes: more than 64 KiB of error output.
  Cmd cmd("sh", {"-c",
                 "i=0; while [ $i -lt 3000 ]; do echo 0123456789012345678901234567890123456789; "
                 "i=$((i+1)); done >&2; echo tail >&2; exit 1"});
  CmdOutput out = cmd.Output();
  ASSERT_FALSE(out.ok());
  const std::string& s = ExitOf(out.err).stderr_text;
  // Each echo writes 40 digits and a newline, and "tail" adds 5 bytes: 3000 * 41 + 5 = 123005.
  // Keeping two parts of 32768 leaves 57469 bytes for the marker to report.
  const int64_t total = 3000 * 41 + 5;
  const std::string marker = "\n... omitting " + std::to_string(total - 2 * 32768) + " bytes ...\n";
  ASSERT_EQ(s.size(), 2 * 32768 + marker.size());
  EXPECT_EQ(s.substr(0, 41), "0123456789012345678901234567890123456789\n");
  EXPECT_EQ(s.substr(32768, marker.size()), marker);
  EXPECT_EQ(s.substr(s.size() - 5), "tail\n");
}

TEST(Exec, CombinedOutputInterleavesInOrder) {
  // The order can be checked only because both streams end up in one place; two separate pipes
  // would lose which line came first.
  Cmd cmd("sh", {"-c", "echo out; echo err >&2; echo out2"});
  CmdOutput out = cmd.CombinedOutput();
  EXPECT_TRUE(out.ok()) << out.err.Message();
  EXPECT_EQ(out.output, "out\nerr\nout2\n");

  // Both collecting calls need std_out for themselves, so a stream the caller has set is an error
  // and not silently replaced.
  Cmd busy("cat");
  busy.std_out = Stdio::Inherit();
  EXPECT_EQ(busy.CombinedOutput().err.Message(), "exec: Stdout already set");
  Cmd busy2("cat");
  busy2.std_out = Stdio::Inherit();
  EXPECT_EQ(busy2.Output().err.Message(), "exec: Stdout already set");
}

TEST(Exec, PipesThroughCat) {
  Cmd cmd("cat");
  cmd.std_in = Stdio::Pipe();
  cmd.std_out = Stdio::Pipe();
  ASSERT_TRUE(cmd.Start().ok());
  ASSERT_GE(cmd.StdinPipe(), 0);
  ASSERT_GE(cmd.StdoutPipe(), 0);
  EXPECT_LT(cmd.StderrPipe(), 0);
  EXPECT_GT(cmd.Pid(), 0);
  ASSERT_TRUE(cmd.WriteStdin("line one\n").ok());
  // The explicit length keeps the NUL, where a bare literal would stop at it: 3 + 1 + 3 = 7 bytes.
  // With the 9 bytes of the first line, 16 must come back.
  ASSERT_TRUE(cmd.WriteStdin(std::string("bin\0ary", 7)).ok());
  // cat ends only when its input does; without this close ReadAll would wait forever.
  cmd.CloseStdin();
  EXPECT_EQ(ReadAll(cmd.StdoutPipe()), std::string("line one\nbin\0ary", 16));
  EXPECT_TRUE(cmd.Wait().ok());
  EXPECT_LT(cmd.StdoutPipe(), 0);  // closed by Wait
}

TEST(Exec, StdinDataLargerThanPipes) {
  // 4 MiB in and out at once: the feeder and the reader must not block
  // each other.
  std::string data;
  // Counting numbers make lost, repeated or swapped blocks visible, which a constant filler would
  // hide.
  for (int i = 0; data.size() < (4u << 20); i++) data += std::to_string(i) + "\n";
  Cmd cmd("cat");
  cmd.stdin_data = data;
  CmdOutput out = cmd.Output();
  EXPECT_TRUE(out.ok()) << out.err.Message();
  EXPECT_EQ(out.output.size(), data.size());
  // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 4 MiB.
  EXPECT_TRUE(out.output == data);
}

TEST(Exec, UnreadStdinIsNotAnError) {
  // The child exits without reading; the writer gets EPIPE, not SIGPIPE.
  Cmd cmd("sh", {"-c", "exit 0"});
  cmd.stdin_data = std::string(8 << 20, 'x');
  EXPECT_TRUE(cmd.Run().ok());

  Cmd piped("sh", {"-c", "exit 0"});
  piped.std_in = Stdio::Pipe();
  ASSERT_TRUE(piped.Start().ok());
  // One write proves nothing, as the pipe may buffer it or the child may still be running. The
  // bound of 1000 rounds ends the loop if no error ever comes.
  base::Error werr;
  // Keep writing until the child is gone and the pipe breaks.
  for (int i = 0; i < 1000 && werr.ok(); i++) werr = piped.WriteStdin(std::string(1 << 16, 'y'));
  // The exit status alone decides Wait's result; the broken pipe is reported by WriteStdin.
  EXPECT_TRUE(piped.Wait().ok());
  ASSERT_FALSE(werr.ok());
  EXPECT_EQ(werr.Message(), "write |0: broken pipe");
}

TEST(Exec, ContextKillsTheChild) {
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  Cmd cmd(ctx, "sleep", {"10"});
  ASSERT_TRUE(cmd.Start().ok());
  cancel();
  base::Error err = cmd.Wait();
  EXPECT_EQ(err.Message(), "signal: killed");
  EXPECT_EQ(ExitOf(err).status.signal, SIGKILL);

  // A context that ended before Start: nothing runs.
  Cmd late(ctx, "sh", {"-c", "exit 0"});
  base::Error start = late.Start();
  EXPECT_TRUE(base::Is(start, base::Canceled)) << start.Message();
  EXPECT_EQ(late.Pid(), -1);
}

// The end of ctx kills the child; with new_group it kills what the child
// started as well (here a sleep in the background whose output goes
// nowhere, so nothing of ours waits for it).
TEST(Exec, ContextKillsTheChildsGroup) {
  struct Case {
    bool new_group;
    bool grandchild_ends;
  } cases[] = {{false, false}, {true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.new_group ? "new group" : "no group");
    auto [ctx, cancel] = base::WithCancel(base::Context::Background());
    // With exec the shell becomes the second sleep and keeps its pid, so the direct child is a
    // sleep and the background one is the grandchild. Without it the shell would stay in between,
    // and killing it alone would leave both sleeps running.
    Cmd cmd(ctx, "sh", {"-c", "sleep 600 >/dev/null 2>&1 & echo $!; exec sleep 600"});
    cmd.new_group = c.new_group;
    cmd.std_out = Stdio::Pipe();
    ASSERT_TRUE(cmd.Start().ok());
    std::string line;
    // Read byte by byte up to the newline: the child lives on and holds the pipe open, so reading
    // to the end would block.
    for (char ch; line.find('\n') == std::string::npos && ::read(cmd.StdoutPipe(), &ch, 1) == 1;) line += ch;
    const pid_t grandchild = std::atoi(line.c_str());
    ASSERT_GT(grandchild, 0) << line;
    // A pidfd stands for this one process, so a reused pid cannot mislead the check, and poll can
    // wait on it although the process is not our child, which waitpid could not do.
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, grandchild, 0));
    ASSERT_GE(pidfd, 0);
    cancel();
    EXPECT_EQ(cmd.Wait().Message(), "signal: killed");
    // The descriptor turns readable once the process has ended; the limit
    // only keeps a broken run from hanging.
    pollfd p{pidfd, POLLIN, 0};
    // With a group, poll waits up to 30 seconds for one ready descriptor. Without one, a timeout
    // of 0 samples the state at once and must find the sleep still running; the kill afterwards
    // clears it away.
    EXPECT_EQ(::poll(&p, 1, c.grandchild_ends ? 30000 : 0), c.grandchild_ends ? 1 : 0);
    ::close(pidfd);
    ::kill(grandchild, SIGKILL);
  }
}

TEST(Exec, ContextDeadlineKillsOutputRun) {
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), std::chrono::milliseconds(50));
  // exec makes the sleep the child itself. A forked sleep could survive the kill with the output
  // pipe open and hold up Output for its ten seconds.
  Cmd cmd(ctx, "sh", {"-c", "echo started; exec sleep 10"});
  CmdOutput out = cmd.Output();
  cancel();
  // Whether the echo ran before the deadline depends on the machine's load.
  EXPECT_TRUE(out.output.empty() || out.output == "started\n") << out.output;
  EXPECT_EQ(out.err.Message(), "signal: killed");
}

TEST(Exec, ContextAfterExitChangesNothing) {
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  Cmd cmd(ctx, "sh", {"-c", "exit 0"});
  EXPECT_TRUE(cmd.Run().ok());
  cancel();  // the child is reaped: its pid must not be signalled
  EXPECT_EQ(cmd.State()->code, 0);
}

TEST(Exec, ContextCancelRacingWithExit) {
  // Cancelling while the child exits: the kill reaches the child or nothing
  // (never another process), and Wait reports one of Go's outcomes.
  for (int i = 0; i < 100; i++) {
    auto [ctx, cancel] = base::WithCancel(base::Context::Background());
    Cmd cmd(ctx, "sh", {"-c", "exit 0"});
    ASSERT_TRUE(cmd.Start().ok());
    // The init-capture gives the thread its own copy; before C++20 a structured binding cannot be
    // captured by its bare name.
    std::thread canceller([c = cancel] { c(); });
    base::Error err = cmd.Wait();
    canceller.join();
    // The child may exit before the cancel (nil), be killed by it, or still exit 0 after ctx has
    // ended (Canceled).
    EXPECT_TRUE(err.ok() || err.Message() == "signal: killed" || base::Is(err, base::Canceled))
        << err.Message();
  }
}

TEST(Exec, Environment) {
  // Replaced: only what is given.
  Cmd replaced("sh", {"-c", "echo \"$FOO|$HOME|$NADRO_EXEC_MARK\""});
  // This environment has no PATH, yet sh is found, because the lookup was made by the constructor
  // in the parent's.
  replaced.env = std::vector<std::string>{"FOO=bar"};
  ASSERT_EQ(setenv("NADRO_EXEC_MARK", "inherited", 1), 0);
  EXPECT_EQ(replaced.Output().output, "bar||\n");

  // Inherited.
  Cmd inherited("sh", {"-c", "echo \"$NADRO_EXEC_MARK\""});
  EXPECT_EQ(inherited.Output().output, "inherited\n");

  // Added on top of the inherited ones; the last value of a key wins.
  Cmd added("sh", {"-c", "echo \"$NADRO_EXEC_MARK|$FOO\""});
  added.AddEnv("FOO=1");
  added.AddEnv("FOO=2");
  added.AddEnv("NADRO_EXEC_MARK=over");
  EXPECT_EQ(added.Output().output, "over|2\n");
  unsetenv("NADRO_EXEC_MARK");

  Cmd nul("sh", {"-c", "exit 0"});
  nul.env = std::vector<std::string>{std::string("A=b\0c", 5)};
  EXPECT_EQ(nul.Run().Message(), "exec: environment variable contains NUL");
}

TEST(Exec, WorkingFolder) {
  ScopedDir d;
  // pwd -P resolves symbolic links, so the expected path must be resolved as well. $PWD, in
  // contrast, has to be the name exactly as given in dir.
  char* real = realpath(d.path().c_str(), nullptr);
  ASSERT_NE(real, nullptr);
  std::string want = real;
  free(real);

  Cmd cmd("sh", {"-c", "pwd -P; echo \"$PWD\""});
  cmd.dir = d.path();
  CmdOutput out = cmd.Output();
  EXPECT_TRUE(out.ok()) << out.err.Message();
  EXPECT_EQ(out.output, want + "\n" + d.path() + "\n");

  Cmd missing("sh", {"-c", "exit 0"});
  missing.dir = d.path() + "/nope";
  EXPECT_EQ(missing.Run().Message(), "chdir " + d.path() + "/nope: no such file or directory");
}

TEST(Exec, MissingProgramsAndMisuse) {
  Cmd none("nadro-no-such-program", {"x"});
  base::Error err = none.Start();
  EXPECT_EQ(err.Message(),
            "exec: \"nadro-no-such-program\": executable file not found in $PATH");
  EXPECT_TRUE(base::Is(err, ErrNotFound));
  const ExecError* ee = base::As<ExecError>(err);
  ASSERT_NE(ee, nullptr);
  EXPECT_EQ(ee->name, "nadro-no-such-program");
  // The lookup failure is kept in the command, so a later call reports the same error.
  EXPECT_EQ(none.Output().err.Message(), err.Message());

  Cmd abs("/nonexistent/prog");
  EXPECT_EQ(abs.Run().Message(), "fork/exec /nonexistent/prog: no such file or directory");

  Cmd empty("");
  EXPECT_EQ(empty.Run().Message(), "exec: no command");

  Cmd nul("sh", {std::string("-c\0x", 4)});
  // Arguments are passed to the program as C strings, which cannot carry a NUL. nul.path is used
  // because the place of sh differs between machines.
  EXPECT_EQ(nul.Run().Message(), "fork/exec " + nul.path + ": invalid argument");

  Cmd twice("sh", {"-c", "exit 0"});
  // One command goes through its whole life here: each misuse has its own error, and none of them
  // disturbs the run.
  EXPECT_EQ(twice.Wait().Message(), "exec: not started");
  ASSERT_TRUE(twice.Start().ok());
  EXPECT_EQ(twice.Start().Message(), "exec: already started");
  EXPECT_TRUE(twice.Wait().ok());
  EXPECT_EQ(twice.Wait().Message(), "exec: Wait was already called");
  EXPECT_EQ(twice.Kill().Message(), "os: process already finished");
}

TEST(Exec, KillAndDestroy) {
  Cmd cmd("sleep", {"10"});
  ASSERT_TRUE(cmd.Start().ok());
  ASSERT_TRUE(cmd.Signal(SIGTERM).ok());
  EXPECT_EQ(cmd.Wait().Message(), "signal: terminated");

  pid_t pid;
  {
    Cmd forgotten("sleep", {"10"});
    ASSERT_TRUE(forgotten.Start().ok());
    pid = forgotten.Pid();
  }
  // Killed and reaped by the destructor: no such process any more.
  EXPECT_EQ(kill(pid, 0), -1);
  // Signal 0 only asks whether the process exists, and a zombie still does. ESRCH thus shows that
  // the child was reaped and not merely killed.
  EXPECT_EQ(errno, ESRCH);
}

TEST(Exec, StreamsToFilesAndNull) {
  ScopedDir d;
  std::string log = d.path() + "/log";
  int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  Cmd cmd("sh", {"-c", "echo to-out; echo to-err >&2; cat"});
  // Swapped on purpose: both go to the same file, through fds above 2.
  cmd.std_out = Stdio::Fd(fd);
  // The duplicates share one file offset, so the second line lands after the first instead of
  // overwriting it.
  cmd.std_err = Stdio::Fd(fd);
  // The default stdin is /dev/null, so cat ends at once.
  EXPECT_TRUE(cmd.Run().ok());
  close(fd);
  EXPECT_EQ(ReadFile(log).value_or(""), "to-out\nto-err\n");
}

TEST(Exec, ChildGetsNoStrayFdsAndDefaultSignals) {
  // A descriptor without close-on-exec is still not passed on.
  int leaky = open("/dev/null", O_RDONLY);
  // Descriptors 0 to 2 exist in the child anyway, so the check means something only from 3
  // upwards.
  ASSERT_GE(leaky, 3);
  Cmd fds("sh", {"-c", "test -e /proc/$$/fd/" + std::to_string(leaky) + " && exit 7; exit 0"});
  EXPECT_TRUE(fds.Run().ok());
  close(leaky);

  // Signals this process ignores are back to their defaults in the child.
  struct sigaction ign {}, old {};
  ign.sa_handler = SIG_IGN;
  // An ignored signal stays ignored across exec. Without a reset the shell's kill would do nothing
  // and the script would reach exit 0.
  sigaction(SIGTERM, &ign, &old);
  Cmd sig("sh", {"-c", "kill -TERM $$; exit 0"});
  base::Error err = sig.Run();
  sigaction(SIGTERM, &old, nullptr);
  EXPECT_EQ(err.Message(), "signal: terminated");
}

TEST(LookPath, FindsAndRefuses) {
  auto sh = LookPath("sh");
  ASSERT_TRUE(sh.ok()) << sh.error().Message();
  EXPECT_EQ(sh->front(), '/');
  EXPECT_EQ(sh->substr(sh->size() - 3), "/sh");

  ScopedDir d;
  const std::string prog = d.path() + "/prog";
  ASSERT_TRUE(WriteFile(prog, "#!/bin/sh\necho ran\n", 0755).ok());
  // The mode given at creation is reduced by the umask; chmod sets the exact bits.
  ASSERT_EQ(chmod(prog.c_str(), 0755), 0);
  const std::string plain = d.path() + "/plain";
  ASSERT_TRUE(WriteFile(plain, "x", 0644).ok());

  auto direct = LookPath(prog);
  ASSERT_TRUE(direct.ok());
  EXPECT_EQ(*direct, prog);
  auto noexec = LookPath(plain);
  ASSERT_FALSE(noexec.ok());
  EXPECT_EQ(noexec.error().Message(), "exec: \"" + plain + "\": permission denied");
  auto gone = LookPath(d.path() + "/gone");
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().Message(), "exec: \"" + d.path() + "/gone\": stat " + d.path() +
                                        "/gone: no such file or directory");

  // Copied at once, since a later setenv may invalidate the pointer from getenv.
  std::string old_path = getenv("PATH") ? getenv("PATH") : "";
  auto wd = Getwd();
  ASSERT_TRUE(wd.ok());
  // Found through $PATH, skipping a file without execute permission.
  setenv("PATH", (d.path() + ":/nonexistent").c_str(), 1);
  auto found = LookPath("prog");
  auto skipped = LookPath("plain");
  // The constructor does the lookup, so the command must be made while $PATH names this folder.
  Cmd run("prog");
  CmdOutput ran = run.Output();
  // Found through a relative entry: refused.
  ASSERT_EQ(chdir(d.path().c_str()), 0);
  // An empty entry in $PATH means the working folder, just as "." does; both must be refused
  // although prog is there and executable.
  setenv("PATH", ":/nonexistent", 1);
  auto dot = LookPath("prog");
  setenv("PATH", "/nonexistent:.", 1);
  auto dot2 = LookPath("prog");
  ASSERT_EQ(chdir(wd->c_str()), 0);
  setenv("PATH", old_path.c_str(), 1);

  // The checks wait until the folder and $PATH are restored, so a failing ASSERT here does not
  // carry the changes into later tests.
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(*found, prog);
  ASSERT_FALSE(skipped.ok());
  // A search passes over a file that cannot be executed and ends as not found, while the direct
  // path above gave permission denied.
  EXPECT_TRUE(base::Is(skipped.error(), ErrNotFound));
  EXPECT_EQ(ran.output, "ran\n");
  ASSERT_FALSE(dot.ok());
  EXPECT_EQ(dot.error().Message(),
            "exec: \"prog\": cannot run executable found relative to current directory");
  EXPECT_TRUE(base::Is(dot.error(), ErrDot));
  ASSERT_FALSE(dot2.ok());
  EXPECT_TRUE(base::Is(dot2.error(), ErrDot));
}

}  // namespace
}  // namespace base::os
