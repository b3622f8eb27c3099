/*
 * Feeds quoted paths to real bash, zsh and dash processes and checks what they print. Each path
 * becomes the argument of a printf command sent through a pipe by run, and the output must give
 * the path back. The shell works in an empty temporary directory, so a path that got executed as a
 * command would leave a file there.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ruvo/plugins/terminal/quote.h"
#include "testing/temp_dir.h"

namespace ruvo::plugins::terminal {
namespace {

// Types script into a shell reading commands from standard input in dir;
// what it prints.
std::string run(const std::vector<std::string>& argv, const std::string& script, const std::string& dir) {
  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) return "pipe failed";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::close(in[1]);
    ::close(out[0]);
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    // execv needs a null pointer at the end; the other pointers borrow from argv, which outlives
    // the call.
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  (void)!::write(in[1], script.data(), script.size());
  ::close(in[1]);
  // The input pipe is closed by now, so the shell meets end of file and exits, and that in turn
  // ends the read loop.
  std::string got;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0) got.append(buf, size_t(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return got;
}

TEST(QuotePeer, DroppedPathsReadBackInRealShells) {
  const std::vector<std::string> paths = {
      "/tmp/a b.txt",
      "/tmp/a'; touch x #\n",
      "/tmp/$(touch x)`touch x`",
      "/tmp/*?[ab]{c,d}~!#&;|<>\"\\\t",
      "/tmp/new\nline",
      "/tmp/bad\xff\x01",
      "/tmp/next\xc2\x85line \xef\xbf\xbd",
      "/tmp/é ü 一",
  };
  struct shell {
    std::vector<std::string> argv;
    bool exact;  // reads $'...' back (dash prints it literally, running nothing)
  };
  const shell shells[] = {
      {{"/usr/bin/bash", "--norc", "--noprofile"}, true},
      {{"/usr/bin/zsh", "-f"}, true},
      {{"/usr/bin/dash"}, false},
  };
  for (const shell& sh : shells) {
    // A shell that is not installed fails the test and ends it, rather than being skipped.
    if (::access(sh.argv[0].c_str(), X_OK) != 0) GTEST_FAIL() << sh.argv[0] << " is not installed";
    for (const std::string& p : paths) {
      SCOPED_TRACE(sh.argv[0] + " " + p);
      // A new directory for each path ties a leftover file to the path that made it.
      testkit::TempDir dir("quote");
      std::string got = run(sh.argv, "printf '<%s>\\n' " + quote(quotePOSIX, p) + "\n", dir.path());
      // Paths in the $'...' form are compared exactly only in shells that decode it.
      if (sh.exact || quote(quotePOSIX, p)[0] != '$') {
        EXPECT_EQ(got, "<" + p + ">\n");
      }
      // Searching from position 0 only makes this a starts-with check.
      EXPECT_EQ(got.rfind('<', 0), 0u) << got;
      EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "the path ran a command";
    }
  }
}

}  // namespace
}  // namespace ruvo::plugins::terminal
