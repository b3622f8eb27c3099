// Power and network against python3-dbusmock's logind, UPower and
// NetworkManager on a system bus of the test's own, and a screen saver on
// the display session's bus: their signals and properties become the
// application's power events and network changes; activities hold logind
// inhibitors.
#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "compat/system/power.h"
#include "ruvo/internal/darwin/app.h"
#include "testing/darwin/backend.h"
#include "testing/display/display.h"
#include "testing/temp_dir.h"
#include "testing/display/until.h"

namespace ruvo::darwin {
namespace {

namespace rp = ruvo::platform;

// Keeps the network and power callbacks in arrival order, so a test can wait for a count to be
// reached and then compare the whole sequence. The backend gets a pointer to it in SetUp.
class Events final : public testkit::platform::QuietAppHandler {
 public:
  std::vector<std::string> power;
  std::vector<rp::NetworkStatus> network;
  void NetworkChanged(rp::NetworkStatus s) override { network.push_back(s); }
  void PowerEvent(const std::string& e) override { power.push_back(e); }
};

using testkit::display::Until;

// GIO shares one connection per bus type and reads the bus address when it makes that connection,
// so DBUS_SYSTEM_BUS_ADDRESS has to be set before the first call here for the system bus.
GDBusConnection* bus(GBusType t) { return g_bus_get_sync(t, nullptr, nullptr); }

// Blocks for at most 3000 ms. Errors are dropped, so every failure, including a reply that does
// not match the given type, comes back as null; otherwise the caller owns the returned tuple and
// must unref it. Without a reply type, any reply is accepted.
GVariant* call(GBusType t, const char* name, const char* path, const char* iface, const char* method, GVariant* args,
               const char* reply = nullptr) {
  return g_dbus_connection_call_sync(bus(t), name, path, iface, method, args,
                                     reply ? G_VARIANT_TYPE(reply) : nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr,
                                     nullptr);
}

// The assertion returns from this helper only: the failure is recorded as fatal, but the calling
// code carries on with its next statement.
void mockCall(GBusType t, const char* name, const char* path, const char* method, GVariant* args) {
  GVariant* r = call(t, name, path, "org.freedesktop.DBus.Mock", method, args);
  ASSERT_TRUE(r) << name << " " << method;
  g_variant_unref(r);
}

// Asks the bus daemon itself, so it works before the named service exists. A failed call counts as
// not owned, which lets startMock poll it.
bool owned(GBusType t, const char* name) {
  GVariant* r = call(t, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                     g_variant_new("(s)", name), "(b)");
  // "(b)" writes a whole gboolean, which is an int; a C++ bool would be too small to receive it.
  gboolean b = FALSE;
  if (r) {
    g_variant_get(r, "(b)", &b);
    g_variant_unref(r);
  }
  return b;
}

// The methods a mock was called with, by name.
std::vector<std::string> mockCalls(GBusType t, const char* name, const char* path) {
  std::vector<std::string> out;
  // The reply is an array of calls, each with a time, a method name and the arguments. A failed
  // call gives an empty list.
  GVariant* r = call(t, name, path, "org.freedesktop.DBus.Mock", "GetCalls", nullptr, "(a(tsav))");
  if (!r) return out;
  GVariantIter* it = nullptr;
  g_variant_get(r, "(a(tsav))", &it);
  // The loop below borrows the method name from the reply and frees the argument iterator on each
  // round. It runs to its end, so nothing from it is left to free.
  guint64 when;
  const char* method;
  GVariantIter* args;
  while (g_variant_iter_loop(it, "(t&sav)", &when, &method, &args)) out.push_back(method);
  g_variant_iter_free(it);
  g_variant_unref(r);
  return out;
}

// Turns each lock that logind lists into "what why mode", such as "sleep:idle copying files
// block". The holder's name, user id and process id are left out of the comparison. A failed call
// gives an empty list.
std::vector<std::string> inhibitors() {
  std::vector<std::string> out;
  GVariant* r = call(G_BUS_TYPE_SYSTEM, "org.freedesktop.login1", "/org/freedesktop/login1",
                     "org.freedesktop.login1.Manager", "ListInhibitors", nullptr, "(a(ssssuu))");
  if (!r) return out;
  GVariantIter* it = nullptr;
  g_variant_get(r, "(a(ssssuu))", &it);
  // These point into the reply, so they are copied into strings before it is released.
  const char *what, *who, *why, *mode;
  guint32 uid, pid;
  while (g_variant_iter_loop(it, "(&s&s&s&suu)", &what, &who, &why, &mode, &uid, &pid))
    out.push_back(std::string(what) + " " + why + " " + mode);
  g_variant_iter_free(it);
  g_variant_unref(r);
  return out;
}

// Gives each test its own system bus with mocked services and a backend initialised against them.
// The order in SetUp matters: bus, addresses, mocks, their contents, and the backend last.
class Power : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testkit::display::Shared().Ok()) GTEST_SKIP() << "no Xvfb";
    // A system bus of our own, before GIO first looks for it.
    dir.WriteFile("system.conf",
                  "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                  "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                  "<busconfig><type>system</type><listen>unix:tmpdir=/tmp</listen>"
                  "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                  "<allow eavesdrop=\"true\"/><allow own=\"*\"/><allow user=\"*\"/></policy></busconfig>\n");
    // With --fork the daemon goes into the background once it has printed its address and process
    // id, one per line, so pclose returns while the bus lives on. The printed id is the only
    // handle for stopping it.
    std::string cmd = "dbus-daemon --config-file=" + dir.Path("system.conf").string() +
                      " --fork --print-address=1 --print-pid=1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_TRUE(p);
    char addr[512] = {0}, pid[64] = {0};
    bool ok = fgets(addr, sizeof addr, p) && fgets(pid, sizeof pid, p);
    pclose(p);
    ASSERT_TRUE(ok);
    std::string a = addr;
    // fgets keeps the line's newline, which would otherwise become part of the address.
    if (!a.empty() && a.back() == '\n') a.pop_back();
    setenv("DBUS_SYSTEM_BUS_ADDRESS", a.c_str(), 1);
    systemBusPid = std::atoi(pid);
    // The same id as the session added to the logind mock below, whose object the lock test
    // drives.
    setenv("XDG_SESSION_ID", "c1", 1);

    startMock({"--system", "--template", "logind"}, G_BUS_TYPE_SYSTEM, "org.freedesktop.login1");
    startMock({"--system", "--template", "upower"}, G_BUS_TYPE_SYSTEM, "org.freedesktop.UPower");
    startMock({"--system", "--template", "networkmanager"}, G_BUS_TYPE_SYSTEM, "org.freedesktop.NetworkManager");
    // The screen saver has no template: it is a bare mock given a name, path and interface, and
    // its two methods are added next. Without --system it goes to the session bus.
    startMock({"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver"},
              G_BUS_TYPE_SESSION, "org.freedesktop.ScreenSaver");
    // Inhibit takes two strings and answers the same number, 7, on each call; UnInhibit takes such
    // a number and returns nothing.
    mockCall(G_BUS_TYPE_SESSION, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "AddMethod",
             g_variant_new("(sssss)", "", "Inhibit", "ss", "u", "ret = 7"));
    mockCall(G_BUS_TYPE_SESSION, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "AddMethod",
             g_variant_new("(sssss)", "", "UnInhibit", "u", "", ""));
    // The templates load after the names are taken.
    bool added = false;
    // AddSession fails until the logind template has loaded, so it is retried. The flag stops a
    // further poll from adding c1 a second time once it has worked.
    ASSERT_TRUE(Until([&] {
      if (added) return true;
      GVariant* r = call(G_BUS_TYPE_SYSTEM, "org.freedesktop.login1", "/org/freedesktop/login1",
                         "org.freedesktop.DBus.Mock", "AddSession",
                         g_variant_new("(ssusb)", "c1", "seat0", guint32(getuid()), "user", TRUE), "(s)");
      if (r) g_variant_unref(r);
      return added = r != nullptr;
    }));
    for (const char* name : {"org.freedesktop.UPower", "org.freedesktop.NetworkManager"})
      ASSERT_TRUE(Until([&] {
        // "org.freedesktop." is 16 characters long, so index 16 is the first letter of the
        // service's own name: U or N.
        GVariant* r = call(G_BUS_TYPE_SYSTEM, name, name[16] == 'U' ? "/org/freedesktop/UPower"
                                                                    : "/org/freedesktop/NetworkManager",
                           "org.freedesktop.DBus.Properties", "GetAll", g_variant_new("(s)", name), "(a{sv})");
        // Child 0 of the reply is the property dictionary; it counts as ready once it has at least
        // one entry.
        bool ok = r && g_variant_n_children(g_variant_get_child_value(r, 0)) > 0;
        if (r) g_variant_unref(r);
        return ok;
      })) << name;
    // Runs after all the mocks answer, so the backend meets services that are already populated.
    ASSERT_FALSE(b.Init(&h, {}));
  }

  // Also runs when SetUp skipped or failed halfway, so it deals only with what was started. The
  // mocks are direct children and are waited for; the bus daemon forked itself away and can only
  // be signalled.
  void TearDown() override {
    for (GPid p : mocks) {
      kill(p, SIGTERM);
      waitpid(p, nullptr, 0);
    }
    // Zero means no daemon was started; kill with process id 0 would signal the test's whole
    // process group.
    if (systemBusPid) kill(systemBusPid, SIGTERM);
  }

  void startMock(std::vector<std::string> args, GBusType t, const char* name) {
    args.insert(args.begin(), {"/usr/bin/python3", "-m", "dbusmock"});
    std::vector<char*> argv;
    // argv points into the strings of args, so args must stay unchanged until the spawn.
    for (auto& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);
    GPid pid = 0;
    ASSERT_TRUE(g_spawn_async(nullptr, argv.data(), nullptr,
                              GSpawnFlags(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL |
                                          G_SPAWN_STDERR_TO_DEV_NULL),
                              nullptr, nullptr, &pid, nullptr));
    // Recorded before the wait, so TearDown stops the process even if its name never appears on
    // the bus.
    mocks.push_back(pid);
    ASSERT_TRUE(Until([&] { return owned(t, name); })) << name;
  }

  // Works on the system bus only. The value is wrapped in the argument tuple, which takes over its
  // floating reference, so callers pass a fresh GVariant and do not free it.
  void setProperty(const char* name, const char* path, const char* iface, const char* prop, GVariant* v) {
    GVariant* r = call(G_BUS_TYPE_SYSTEM, name, path, "org.freedesktop.DBus.Properties", "Set",
                       g_variant_new("(ssv)", iface, prop, v));
    ASSERT_TRUE(r) << prop;
    g_variant_unref(r);
  }

  testkit::TempDir dir{"power"};
  pid_t systemBusPid = 0;
  std::vector<GPid> mocks;
  testkit::darwin::Backend b;
  Events h;
};

// Each step waits for its event before the next is triggered, so the final comparison checks the
// order as well as the mapping: PrepareForSleep true is "suspend" and false is "resume", and the
// locked hint gives the two screen events.
TEST_F(Power, LogindSleepAndLockBecomePowerEvents) {
  b.Power().Watch();
  auto emitSleep = [&](bool sleeping) {
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("av"));
    g_variant_builder_add(&args, "v", g_variant_new_boolean(sleeping));
    // "b" is the signature of the emitted signal, and the builder supplies its one argument.
    // Building the tuple consumes the builder, so it needs no clearing.
    mockCall(G_BUS_TYPE_SYSTEM, "org.freedesktop.login1", "/org/freedesktop/login1", "EmitSignal",
             g_variant_new("(sssav)", "org.freedesktop.login1.Manager", "PrepareForSleep", "b", &args));
  };
  auto lock = [&](bool locked) {
    GVariant* r = call(G_BUS_TYPE_SYSTEM, "org.freedesktop.login1", "/org/freedesktop/login1/session/c1",
                       "org.freedesktop.login1.Session", "SetLockedHint", g_variant_new("(b)", locked));
    ASSERT_TRUE(r);
    g_variant_unref(r);
  };
  emitSleep(true);
  ASSERT_TRUE(Until([&] { return h.power.size() == 1; }));
  emitSleep(false);
  ASSERT_TRUE(Until([&] { return h.power.size() == 2; }));
  lock(true);
  ASSERT_TRUE(Until([&] { return h.power.size() == 3; }));
  lock(false);
  ASSERT_TRUE(Until([&] { return h.power.size() == 4; }));
  EXPECT_EQ(h.power, (std::vector<std::string>{"suspend", "resume", "lock-screen", "unlock-screen"}));
}

TEST_F(Power, ActivitiesHoldInhibitorsUntilReleasedOnce) {
  struct Case {
    bool display;
    int screenInhibits;
  };
  // Both cases take the same logind lock; only the display case also calls the screen saver, once.
  for (Case c : {Case{false, 0}, Case{true, 1}}) {
    auto release = b.Power().KeepAwake(c.display, "copying files");
    // Read without waiting: the lock must already be held when KeepAwake returns.
    EXPECT_EQ(inhibitors(), (std::vector<std::string>{"sleep:idle copying files block"})) << c.display;
    auto held = compat::system::Activities();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].inhibitsScreen, c.display);
    std::vector<std::string> ss = mockCalls(G_BUS_TYPE_SESSION, "org.freedesktop.ScreenSaver",
                                            "/org/freedesktop/ScreenSaver");
    EXPECT_EQ(std::count(ss.begin(), ss.end(), "Inhibit"), c.screenInhibits) << c.display;
    release();
    release();  // the second release does nothing
    // Polled, because logind may notice the release a little after the call returns.
    EXPECT_TRUE(Until([] { return inhibitors().empty(); })) << c.display;
    EXPECT_TRUE(compat::system::Activities().empty());
    ss = mockCalls(G_BUS_TYPE_SESSION, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver");
    // With the display kept awake, two release calls must still give one UnInhibit.
    EXPECT_EQ(std::count(ss.begin(), ss.end(), "UnInhibit"), c.screenInhibits) << c.display;
    // Clears the recorded calls so that the next case counts from zero.
    mockCall(G_BUS_TYPE_SESSION, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "ClearCalls",
             nullptr);
  }
  // Keeping the process running holds nothing here, but is recorded.
  auto release = b.Power().KeepRunning("indexing");
  EXPECT_TRUE(inhibitors().empty());
  auto held = compat::system::Activities();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].options, kActivityKeepRunning);
  EXPECT_EQ(held[0].reason, "indexing");
  release();
  EXPECT_TRUE(compat::system::Activities().empty());
}

TEST_F(Power, BatteryFromUPowerAndIdleFromTheDisplay) {
  EXPECT_FALSE(b.Power().OnBattery());
  setProperty("org.freedesktop.UPower", "/org/freedesktop/UPower", "org.freedesktop.UPower", "OnBattery",
              g_variant_new_boolean(TRUE));
  EXPECT_TRUE(b.Power().OnBattery());
  // Input resets the idle time.
  ASSERT_EQ(testkit::display::Shared().Run("xdotool mousemove 10 10 mousemove 20 20"), 0);
  rp::Duration idle = b.Power().IdleTime();
  // The upper bound leaves five seconds for a slow run between the pointer movement and the
  // reading.
  EXPECT_GE(idle.count(), 0);
  EXPECT_LT(idle, std::chrono::seconds(5));
}

TEST_F(Power, NetworkStatusAndLaterChanges) {
  // The first answer waits up to a second for the monitor's first report:
  // it is that report, unless the report took longer (a slow run) and the
  // whole second went by.
  auto asked = std::chrono::steady_clock::now();
  rp::NetworkStatus s = b.Network().Status();
  if (!s.Online) {
    EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::seconds(1));
  }
  // The monitor reports before the changes below: a change made before its
  // first report would be in that report, which is never passed on.
  ASSERT_TRUE(Until([&] { return b.Network().Status().Online; }));
  EXPECT_FALSE(b.Network().Status().Metered);
  b.Network().Watch();
  // NetworkManager loses its connection, then comes back metered.
  setProperty("org.freedesktop.NetworkManager", "/org/freedesktop/NetworkManager", "org.freedesktop.NetworkManager",
              "Connectivity", g_variant_new_uint32(1));
  // Looks at the latest status rather than a count, since one change may arrive as several
  // reports.
  ASSERT_TRUE(Until([&] { return !h.network.empty() && !h.network.back().Online; }));
  EXPECT_FALSE(b.Network().Status().Online);
  // The property is added with 0 first, so the Set to 1 that follows has something to change and
  // is a real change.
  mockCall(G_BUS_TYPE_SYSTEM, "org.freedesktop.NetworkManager", "/org/freedesktop/NetworkManager", "AddProperty",
           g_variant_new("(ssv)", "org.freedesktop.NetworkManager", "Metered", g_variant_new_uint32(0)));
  setProperty("org.freedesktop.NetworkManager", "/org/freedesktop/NetworkManager", "org.freedesktop.NetworkManager",
              "Metered", g_variant_new_uint32(1));
  setProperty("org.freedesktop.NetworkManager", "/org/freedesktop/NetworkManager", "org.freedesktop.NetworkManager",
              "Connectivity", g_variant_new_uint32(4));
  // Waits for both flags in one status, as the two property changes may be reported separately.
  ASSERT_TRUE(Until([&] { return !h.network.empty() && h.network.back().Online && h.network.back().Metered; }));
  EXPECT_EQ(b.Network().Status(), (rp::NetworkStatus{true, true}));
}

}  // namespace
}  // namespace ruvo::darwin
