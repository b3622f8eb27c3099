// User notifications against python3-dbusmock's notification server on a
// private session bus. The test program is an installed application: a
// desktop entry in the test's own data folder starts it.
#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "ruvo/internal/darwin/app.h"
#include "testing/darwin/backend.h"
#include "testing/display/display.h"
#include "testing/temp_dir.h"
#include "testing/display/until.h"

namespace ruvo::darwin {
namespace {

namespace rp = ruvo::platform;

class Events final : public testkit::platform::QuietAppHandler {
 public:
  std::vector<std::string> clicked;
  void NotificationClicked(const std::string& id) override { clicked.push_back(id); }
};

using testkit::display::Until;

GDBusConnection* sessionBus() { return g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr); }

// One Notify the server received.
struct Sent {
  // The replaces_id argument: 0 for a new notification, otherwise the server's id of the one to
  // take over.
  uint32_t replaces = 0;
  std::string summary, body;
  // Two separate hints: silent is suppress-sound set to true, sound is the presence of a
  // sound-name.
  bool silent = false, sound = false;
  std::string thread;
};

// The server's record of calls: the method names, and the Notify calls.
struct Calls {
  std::vector<std::string> methods;
  std::vector<Sent> notified;
};

// The mock keeps its record from its start, so a later result contains the earlier calls again, in
// order. A failed call gives an empty record.
Calls calls() {
  Calls out;
  GVariant* r = g_dbus_connection_call_sync(sessionBus(), "org.freedesktop.Notifications",
                                            "/org/freedesktop/Notifications", "org.freedesktop.DBus.Mock", "GetCalls",
                                            nullptr, G_VARIANT_TYPE("(a(tsav))"), G_DBUS_CALL_FLAGS_NONE, 2000,
                                            nullptr, nullptr);
  if (!r) return out;
  GVariantIter* it = nullptr;
  g_variant_get(r, "(a(tsav))", &it);
  guint64 when = 0;
  const char* name = nullptr;
  GVariantIter* args = nullptr;
  // g_variant_iter_loop releases args itself on the next round, so continue is fine here, but
  // leaving the loop early would leak it. name points into r.
  while (g_variant_iter_loop(it, "(t&sav)", &when, &name, &args)) {
    out.methods.push_back(name);
    if (std::string(name) != "Notify") continue;
    // v is released on the next step of the loop, so each argument kept in a needs a reference of
    // its own, dropped after the values are read.
    std::vector<GVariant*> a;
    GVariant* v = nullptr;
    while (g_variant_iter_loop(args, "v", &v)) a.push_back(g_variant_ref(v));
    Sent s;
    // Notify takes app name, replaces id, icon, summary, body, actions, hints and timeout, so the
    // indexes here are 1, 3, 4 and 6.
    s.replaces = g_variant_get_uint32(a[1]);
    s.summary = g_variant_get_string(a[3], nullptr);
    s.body = g_variant_get_string(a[4], nullptr);
    gboolean suppress = FALSE;
    s.silent = g_variant_lookup(a[6], "suppress-sound", "b", &suppress) && suppress;
    s.sound = g_variant_lookup(a[6], "sound-name", "&s", nullptr);
    const char* thread = nullptr;
    if (g_variant_lookup(a[6], "x-ruvo-thread", "&s", &thread)) s.thread = thread;
    out.notified.push_back(s);
    for (GVariant* x : a) g_variant_unref(x);
  }
  g_variant_iter_free(it);
  g_variant_unref(r);
  return out;
}

// Has the mock emit ActionInvoked(id, action) as if the user had acted on notification nid. The
// signature "us" must match the two values in args.
void click(uint32_t nid, const char* action) {
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("av"));
  g_variant_builder_add(&args, "v", g_variant_new_uint32(nid));
  g_variant_builder_add(&args, "v", g_variant_new_string(action));
  GVariant* r = g_dbus_connection_call_sync(
      sessionBus(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.DBus.Mock",
      "EmitSignal", g_variant_new("(sssav)", "org.freedesktop.Notifications", "ActionInvoked", "us", &args), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (r) g_variant_unref(r);
}

bool nameOwned(const char* name) {
  GVariant* r = g_dbus_connection_call_sync(sessionBus(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                            G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  gboolean owned = FALSE;
  if (r) {
    g_variant_get(r, "(b)", &owned);
    g_variant_unref(r);
  }
  return owned;
}

class Notifications : public ::testing::Test {
 protected:
  // installed: a desktop entry starts this program. server: the
  // notification server runs.
  void Start(bool installed, bool server) {
    if (!testkit::display::Shared().Ok()) GTEST_SKIP() << "no Xvfb";
    dir.MakeDir("applications");
    if (installed) {
      // readlink writes no terminating zero, so the path is built from its length n.
      char exe[4096];
      ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
      ASSERT_GT(n, 0);
      dir.WriteFile("applications/dev.ruvo.notifytest.desktop",
                    "[Desktop Entry]\nType=Application\nName=Notify Test\nExec=\"" + std::string(exe, size_t(n)) +
                        "\" %u\n");
    }
    setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
    if (server) {
      const char* argv[] = {"/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon", nullptr};
      // DO_NOT_REAP_CHILD leaves the process for TearDown to wait for. The spawn returns before
      // the server has its bus name, hence the poll that follows.
      ASSERT_TRUE(g_spawn_async(nullptr, const_cast<char**>(argv), nullptr,
                                GSpawnFlags(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL |
                                            G_SPAWN_STDERR_TO_DEV_NULL),
                                nullptr, nullptr, &mock, nullptr));
      ASSERT_TRUE(Until([] { return nameOwned("org.freedesktop.Notifications"); }));
    }
    ASSERT_FALSE(b.Init(&h, {}));
  }
  void TearDown() override {
    // 0 means no server was started; kill(0, ...) would signal the test's own process group.
    if (mock) {
      kill(mock, SIGTERM);
      waitpid(mock, nullptr, 0);
    }
  }

  // Shows n; the outcome lands in *out (nullopt until then).
  void Show(rp::Notification n, std::vector<std::optional<base::Error>>& outs) {
    outs.emplace_back();
    // The callback goes by index, as a later emplace_back may move the elements. outs itself must
    // outlive the callback.
    size_t i = outs.size() - 1;
    b.ShowNotification(n, [&outs, i](base::Error e) { outs[i] = e; });
  }

  testkit::TempDir dir{"notify"};
  GPid mock = 0;
  testkit::darwin::Backend b;
  Events h;
};

rp::Notification note(std::string id, std::string title, std::string body = "") {
  rp::Notification n;
  n.ID = std::move(id);
  n.Title = std::move(title);
  n.Body = std::move(body);
  return n;
}

// An entry without a value has not been reported yet; one holding an empty error is a success. An
// empty list counts as done.
bool allDone(const std::vector<std::optional<base::Error>>& outs) {
  for (const auto& o : outs)
    if (!o) return false;
  return true;
}

TEST_F(Notifications, HeldBackUntilTheAnswerThenSentInOrderAndClicksReported) {
  Start(true, true);
  ASSERT_TRUE(b.NotificationsSupported());
  std::vector<std::optional<base::Error>> outs;
  Show(note("a", "first"), outs);
  Show(note("b", "second"), outs);
  Show(note("c", "third"), outs);
  EXPECT_FALSE(outs[0]);  // the question is open
  ASSERT_TRUE(Until([&] { return allDone(outs); }));
  for (const auto& o : outs) EXPECT_FALSE(*o) << o->Message();
  Calls c = calls();
  // GetCapabilities stands for the authorization question on the server's side: one call for three
  // held notifications.
  EXPECT_EQ(std::count(c.methods.begin(), c.methods.end(), "GetCapabilities"), 1);
  ASSERT_EQ(c.notified.size(), 3u);
  EXPECT_EQ(c.notified[0].summary, "first");
  EXPECT_EQ(c.notified[1].summary, "second");
  EXPECT_EQ(c.notified[2].summary, "third");

  // After the answer: sent at once, no second question; the same
  // identifier replaces the shown notification.
  Show(note("d", "fourth"), outs);
  Show(note("a", "first again"), outs);
  ASSERT_TRUE(Until([&] { return allDone(outs); }));
  c = calls();
  EXPECT_EQ(std::count(c.methods.begin(), c.methods.end(), "GetCapabilities"), 1);
  ASSERT_EQ(c.notified.size(), 5u);
  EXPECT_EQ(c.notified[3].replaces, 0u);
  EXPECT_EQ(c.notified[4].replaces, 1u);  // the server's id of "a"

  // The server's default action is a click; other actions are not.
  click(2, "default");
  click(3, "snooze");
  click(4, "default");
  // The snooze signal goes out between the two clicks, so if it were reported, the list would hold
  // b and c at size 2 and the comparison below would fail.
  ASSERT_TRUE(Until([&] { return h.clicked.size() == 2; }));
  // The server numbers in order of arrival: a is 1, b 2, c 3, d 4, and the second a reuses 1.
  EXPECT_EQ(h.clicked, (std::vector<std::string>{"b", "d"}));
}

TEST_F(Notifications, TextsEscapedForMarkupAndSoundAsAsked) {
  Start(true, true);
  struct Case {
    rp::Notification n;
    std::string summary, body, thread;
    bool silent;
  };
  rp::Notification markup = note("m", "a <b> & c", "x < y > z & w");
  rp::Notification quiet = note("q", "quiet", "body");
  quiet.Silent = true;
  // The subtitle has no field of its own in Notify: it goes on a line before the body, and with an
  // empty body it stands without a line break.
  quiet.Subtitle = "sub";
  quiet.Group = "build";
  rp::Notification subtitleOnly = note("s", "t");
  subtitleOnly.Subtitle = "only";
  const Case cases[] = {
      {markup, "a &lt;b&gt; &amp; c", "x &lt; y &gt; z &amp; w", "", false},
      {quiet, "quiet", "sub\nbody", "build", true},
      {subtitleOnly, "t", "only", "", false},
  };
  std::vector<std::optional<base::Error>> outs;
  for (const auto& c : cases) Show(c.n, outs);
  ASSERT_TRUE(Until([&] { return allDone(outs); }));
  Calls got = calls();
  ASSERT_EQ(got.notified.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); i++) {
    const Sent& s = got.notified[i];
    EXPECT_EQ(s.summary, cases[i].summary) << i;
    EXPECT_EQ(s.body, cases[i].body) << i;
    EXPECT_EQ(s.thread, cases[i].thread) << i;
    EXPECT_EQ(s.silent, cases[i].silent) << i;
    EXPECT_EQ(s.sound, !cases[i].silent) << i;
  }
}

TEST_F(Notifications, RemovedWhileHeldBackCompletesAndIsNeverSent) {
  Start(true, true);
  std::vector<std::optional<base::Error>> outs;
  Show(note("x", "gone"), outs);
  Show(note("y", "kept"), outs);
  Show(note("z", "also gone"), outs);
  // x is the one that asked the question; removing it must not take the question away, as y still
  // waits for the answer.
  b.RemoveNotification("x");
  // The callback runs inside RemoveNotification, so the outcome is there without waiting, and it
  // is a success.
  ASSERT_TRUE(outs[0]);
  EXPECT_FALSE(*outs[0]);
  b.RemoveNotification("z");
  ASSERT_TRUE(Until([&] { return allDone(outs); }));
  Calls c = calls();
  ASSERT_EQ(c.notified.size(), 1u);
  EXPECT_EQ(c.notified[0].summary, "kept");

  // Removal closes what the server shows.
  b.RemoveNotification("y");
  // Just one close is expected: x and z never reached the server, so their removal had nothing to
  // close.
  ASSERT_TRUE(Until([&] {
    Calls now = calls();
    return std::count(now.methods.begin(), now.methods.end(), "CloseNotification") == 1;
  }));
  b.RemoveAllNotifications();
}

// Support depends on the installed application, not on a server, so the notifications are accepted
// and then fail one by one with the denied error.
TEST_F(Notifications, WithoutAServerEachNotificationIsRefused) {
  Start(true, false);
  std::vector<std::optional<base::Error>> outs;
  Show(note("a", "one"), outs);
  Show(note("b", "two"), outs);
  ASSERT_TRUE(Until([&] { return allDone(outs); }));
  for (const auto& o : outs) {
    ASSERT_TRUE(*o);
    EXPECT_EQ(o->Message(), "ruvo: the user does not allow notifications");
    EXPECT_TRUE(base::Is(*o, rp::ErrNotificationsDenied()));
  }
  // Refused after the answer too.
  Show(note("c", "three"), outs);
  // The refusal also ends the holding back: c goes straight to the center and is refused by its
  // own request.
  ASSERT_TRUE(Until([&] { return allDone(outs); }));
  EXPECT_TRUE(base::Is(*outs[2], rp::ErrNotificationsDenied()));
}

TEST_F(Notifications, OutsideAnInstalledApplicationUnsupported) {
  // The server runs here, so the missing desktop entry is the sole reason for the refusal.
  Start(false, true);
  EXPECT_FALSE(b.NotificationsSupported());
  EXPECT_FALSE(b.App().Package().second);
  std::vector<std::optional<base::Error>> outs;
  Show(note("a", "one"), outs);
  ASSERT_TRUE(outs[0]);
  EXPECT_TRUE(base::Is(*outs[0], rp::ErrUnsupported()));
  EXPECT_TRUE(calls().notified.empty());
}

}  // namespace
}  // namespace ruvo::darwin
