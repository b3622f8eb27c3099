#include "ruvo/plugins/terminal/internal/pty/pty.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <set>
#include <algorithm>
#include <thread>

#include "testing/eventually.h"

namespace ruvo::plugins::terminal::pty {
namespace {

std::unique_ptr<PTY> start(std::vector<std::string> args, int cols = 80, int rows = 24) {
  Options o;
  o.Path = args[0];
  o.Args = args;
  o.Cols = cols;
  o.Rows = rows;
  auto p = PTY::Start(o);
  EXPECT_TRUE(p.ok()) << p.error().Message();
  return p.ok() ? std::move(*p) : nullptr;
}

// Everything the child writes, up to the end of the stream.
std::string drain(PTY& p) {
  std::string out;
  char buf[4096];
  for (;;) {
    auto n = p.Read(buf, sizeof buf);
    if (!n.ok()) {
      EXPECT_EQ(n.error(), EndOfStream) << n.error().Message();
      return out;
    }
    out.append(buf, *n);
  }
}

TEST(PTY, ExitCodesAndEndOfStream) {
  struct {
    const char* script;
    int code;
    std::string out;
  } cases[] = {
      {"printf 'hello\\n'; exit 3", 3, "hello\r\n"},
      {"kill -TERM $$", 143, ""},
      {"true", 0, ""},
  };
  for (auto& c : cases) {
    auto p = start({"/bin/sh", "-c", c.script});
    ASSERT_TRUE(p);
    EXPECT_EQ(drain(*p), c.out) << c.script;
    auto [code, err] = p->Wait();
    EXPECT_EQ(code, c.code) << c.script;
    EXPECT_FALSE(err) << c.script;
    EXPECT_TRUE(p->Exited().Done());
    EXPECT_EQ(p->Wait().first, c.code);  // any number of times
  }
}

TEST(PTY, SizeAtStartAndResize) {
  auto p = start({"/bin/sh", "-c", "stty size; read x; stty size"}, 0, 50);
  ASSERT_TRUE(p);
  std::string out;
  char buf[256];
  while (!out.ends_with("\r\n")) {
    auto n = p->Read(buf, sizeof buf);
    ASSERT_TRUE(n.ok());
    out.append(buf, *n);
  }
  EXPECT_EQ(out, "24 80\r\n");
  EXPECT_FALSE(p->Resize(100000, 7, 0, 0));
  ASSERT_TRUE(p->Write("\n").ok());
  EXPECT_EQ(drain(*p), "\r\n7 65535\r\n");
}

TEST(PTY, ChildLeadsASessionOnThePty) {
  // A descriptor the parent leaves open across exec must not reach the child.
  int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 0);
  auto p = start({"/bin/sh", "-c", "exec 3</dev/tty && echo tty; echo $(ls /proc/self/fd); read x"});
  ::close(leaked);
  ASSERT_TRUE(p);
  std::string out;
  char buf[256];
  while (std::count(out.begin(), out.end(), '\n') < 2) {
    auto n = p->Read(buf, sizeof buf);
    ASSERT_TRUE(n.ok());
    out.append(buf, *n);
  }
  // ls lists its own descriptors: 0 to 2, the tty the shell opened as 3 and
  // the folder it reads.
  EXPECT_EQ(out, "tty\r\n0 1 2 3 4\r\n");
  EXPECT_EQ(::getsid(p->Pid()), p->Pid());
  EXPECT_EQ(::getpgid(p->Pid()), p->Pid());
  EXPECT_EQ(p->Foreground(), p->Pid());
  ASSERT_TRUE(p->Write("\n").ok());
  drain(*p);
  EXPECT_EQ(p->Wait().first, 0);
}

TEST(PTY, KillReachesTheGroup) {
  auto p = start({"/bin/sh", "-c", "sleep 100 & echo $!; wait"});
  ASSERT_TRUE(p);
  std::string out;
  char buf[256];
  while (out.find('\n') == std::string::npos) {
    auto n = p->Read(buf, sizeof buf);
    ASSERT_TRUE(n.ok());
    out.append(buf, *n);
  }
  int sleeper = std::stoi(out);
  ASSERT_GT(sleeper, 0);
  EXPECT_FALSE(p->Kill());
  EXPECT_EQ(p->Wait().first, 128 + SIGKILL);
  // The background sleep was in the group: it dies too (and is then reaped
  // by whoever inherits it).
  // The sleep would end by itself only after 100 s.
  EXPECT_TRUE(testkit::Eventually([&] {
    FILE* f = ::fopen(("/proc/" + std::to_string(sleeper) + "/stat").c_str(), "r");
    if (!f) return true;
    int ignored;
    char comm[64], state = 0;
    bool ended = ::fscanf(f, "%d %63s %c", &ignored, comm, &state) == 3 && (state == 'Z' || state == 'X');
    ::fclose(f);
    return ended;
  }));
}

TEST(PTY, Close) {
  auto p = start({"/bin/sh", "-c", "read x"});
  ASSERT_TRUE(p);
  // A reader blocked on the pty ends with the end of stream when it closes.
  std::thread reader([&] {
    char buf[16];
    auto n = p->Read(buf, sizeof buf);
    EXPECT_FALSE(n.ok());
    if (!n.ok()) { EXPECT_EQ(n.error(), EndOfStream); }
  });
  EXPECT_FALSE(p->Close());
  reader.join();
  auto w = p->Write("x");
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error().Message(), "pty: closed");
  EXPECT_EQ(p->Close().Message(), "invalid argument");
  EXPECT_FALSE(p->ClearScreen());
  p->Kill();
  p->Wait();
}

TEST(PTY, DestroyingEndsTheChild) {
  auto p = start({"/bin/sleep", "100"});
  ASSERT_TRUE(p);
  int pid = p->Pid();
  p.reset();  // returns once the child has been killed and reaped
  EXPECT_NE(::kill(pid, 0), 0);
  EXPECT_EQ(errno, ESRCH);
}

TEST(PTY, StartFailures) {
  Options o;
  o.Path = "/nonexistent/program";
  auto p = PTY::Start(o);
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error().Message(), "fork/exec /nonexistent/program: no such file or directory");
}

}  // namespace
}  // namespace ruvo::plugins::terminal::pty
