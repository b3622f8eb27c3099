// Private displays: each server holds the lock of its number while it
// runs, numbers whose lock another holds are passed over, and the socket
// file that sandboxed clients need is there; what the bus starts ends with
// the session, and a program on the shared session's bus finishes its exit.
#include "testing/display/display.h"

#include <gio/gio.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace testkit::display {
namespace {

int number(const Session& s) { return std::stoi(s.Display().substr(1)); }

// Whether number n's lock is free; takes it and lets go at once.
bool lockFree(int n) {
  int fd = LockDisplay(n);
  if (fd >= 0) close(fd);
  return fd >= 0;
}

// Polls done() every 50 ms for up to 5 s; whether it held.
template <typename F>
bool within5s(F done) {
  for (int i = 0; i < 100; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

bool socketFile(int n) {
  struct stat st;
  return stat(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

TEST(Session, ServersHoldTheirNumbersAndPassOverLockedOnes) {
  Session first;
  if (!first.Ok()) GTEST_SKIP() << "no Xvfb";
  const int a = number(first);
  EXPECT_FALSE(lockFree(a)) << "the server of :" << a << " does not hold its lock";
  EXPECT_TRUE(socketFile(a));

  // Hold the next free lock, as a server still shutting down would: the
  // next session must not take that number though its sockets are free.
  int held = -1, fd = -1;
  for (int n = a + 1; n < a + 64 && held < 0; ++n)
    if ((fd = LockDisplay(n)) >= 0) held = n;
  ASSERT_GE(held, 0);
  {
    Session second;
    ASSERT_TRUE(second.Ok());
    const int b = number(second);
    EXPECT_NE(b, a);
    EXPECT_NE(b, held);
    EXPECT_FALSE(lockFree(b));
    EXPECT_TRUE(socketFile(b));
    EXPECT_EQ(second.Run("xdpyinfo"), 0);
  }
  close(fd);
}

// A service the bus starts on demand that, like a registry caught starting
// as its bus ends, does not end with the bus.
TEST(Session, ServicesTheBusStartedEndWithTheSession) {
  const testkit::TempDir home("nadro-services");
  const std::string pidFile = home.Path("pid").string();
  home.WriteFile("dbus-1/services/org.nadro.test.Stray.service",
                 "[D-BUS Service]\nName=org.nadro.test.Stray\nExec=/bin/sh -c 'echo $$ > " + pidFile +
                     "; exec sleep 600'\n");
  const char* oldHome = getenv("XDG_DATA_HOME");
  const std::string saved = oldHome ? oldHome : "";
  setenv("XDG_DATA_HOME", home.path().c_str(), 1);
  pid_t stray = 0;
  {
    Session s;
    if (oldHome) setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else unsetenv("XDG_DATA_HOME");
    if (!s.Ok()) GTEST_SKIP() << "no Xvfb";
    // The call times out (the service never takes its name); the bus has
    // started it by then.
    s.Run("DBUS_SESSION_BUS_ADDRESS='" + s.BusAddress() +
          "' dbus-send --session --print-reply --reply-timeout=2000 --dest=org.freedesktop.DBus "
          "/org/freedesktop/DBus org.freedesktop.DBus.StartServiceByName string:org.nadro.test.Stray uint32:0");
    ASSERT_TRUE(within5s([&] { return bool(std::ifstream(pidFile) >> stray) && stray > 0; }))
        << "the bus did not start the service";
    ASSERT_EQ(kill(stray, 0), 0);
  }
  // Reparented to init once its shell ended; gone once init reaps it.
  const bool gone = within5s([&] { return kill(stray, 0) != 0; });
  if (!gone) kill(stray, SIGKILL);
  EXPECT_TRUE(gone) << "the service the bus started outlived its session";
}

// A service of the bus that still writes into the session's runtime folder
// as it ends (here 0.3 s after SIGTERM) does so before the folder is
// removed: none of the session's folder is left.
TEST(Session, TheRuntimeFolderGoesAfterTheServicesThatWriteThere) {
  const testkit::TempDir home("nadro-services");
  const std::string pidFile = home.Path("pid").string();
  home.WriteFile("dbus-1/services/org.nadro.test.Late.service",
                 "[D-BUS Service]\nName=org.nadro.test.Late\nExec=/bin/sh -c 'trap \"sleep 0.3; mkdir -p "
                 "$XDG_RUNTIME_DIR/late; exit 0\" TERM; echo $$ > " +
                     pidFile + "; while :; do sleep 0.1; done'\n");
  const char* oldHome = getenv("XDG_DATA_HOME");
  const std::string saved = oldHome ? oldHome : "";
  setenv("XDG_DATA_HOME", home.path().c_str(), 1);
  std::string runtime;
  pid_t service = 0;
  {
    Session s;
    if (oldHome) setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else unsetenv("XDG_DATA_HOME");
    if (!s.Ok()) GTEST_SKIP() << "no Xvfb";
    runtime = s.RuntimeDir();
    ASSERT_FALSE(runtime.empty());
    s.Run("DBUS_SESSION_BUS_ADDRESS='" + s.BusAddress() +
          "' dbus-send --session --print-reply --reply-timeout=2000 --dest=org.freedesktop.DBus "
          "/org/freedesktop/DBus org.freedesktop.DBus.StartServiceByName string:org.nadro.test.Late uint32:0");
    ASSERT_TRUE(within5s([&] { return bool(std::ifstream(pidFile) >> service) && service > 0; }))
        << "the bus did not start the service";
  }
  // Whatever the service did on its way out is done once it is gone.
  EXPECT_TRUE(within5s([&] { return kill(service, 0) != 0; })) << "the service outlived its session";
  struct stat st;
  const bool left = stat(runtime.c_str(), &st) == 0;
  if (left) std::filesystem::remove_all(runtime);
  EXPECT_FALSE(left) << "the service wrote into the runtime folder after it was removed";
}

// The shared session stops its bus as the program exits. A program that
// holds GDBus's shared connection to that bus is sent SIGTERM when the
// connection closes; what its exit does after the session's clean-up
// (here a handler that waits long enough for the close to be seen) must
// still run, and the program ends with its own status.
TEST(Session, AProgramOnTheSharedBusFinishesItsExit) {
  constexpr int kNoDisplay = 77, kNoBus = 78, kFinished = 3;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Registered before the shared session's handler, so it runs after it.
    std::atexit([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      _exit(kFinished);
    });
    if (!Shared().Ok()) _exit(kNoDisplay);
    // As a library's worker does (dconf's settings backend): the connection
    // is made on a thread that runs its own main context, where the
    // connection's close is then handled.
    static std::atomic<int> made{0};
    std::thread([] {
      GMainContext* context = g_main_context_new();
      g_main_context_push_thread_default(context);
      made = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr) ? 1 : 2;
      for (;;) g_main_context_iteration(context, TRUE);
    }).detach();
    while (!made) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (made != 1) _exit(kNoBus);
    std::exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  if (WIFEXITED(status) && WEXITSTATUS(status) == kNoDisplay) GTEST_SKIP() << "no Xvfb";
  ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == kNoBus) << "no connection to the session's bus";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kFinished)
      << (WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status))
                              : "exit status " + std::to_string(WEXITSTATUS(status)));
}

}  // namespace
}  // namespace testkit::display
