// The host form over the live store, the roaming setup with a scripted
// link manager, and the texts of setup errors.
#include "internal/screens/connect/form.h"

#include <gtest/gtest.h>

#include "base/runner.h"
#include "base/thread_pool.h"
#include "internal/kit/kit_test_fixture.h"
#include "internal/logic/tivra.h"
#include "internal/screens/connect/connect_test.h"
#include "internal/theme/fonts.h"
#include "testing/eventually.h"

namespace nadro::screens::connect {
namespace {

// Each row checks the target and both flags together, so a refused entry must also blame the right
// field. The blank host is the exception: no target, yet neither field is marked.
TEST(FormTarget, PortsAndUnsafeHosts) {
  struct Case {
    std::string host, port, target;
    bool hostInvalid = false, portInvalid = false;
  } cases[] = {
      {"box", "", "box"},
      {"box", "24543", "box"},
      {" box ", "2222", "box#2222"},
      {"dev@box:2222", "", "dev@box:2222"},
      {"dev@box:2222", "2300", "dev@box:2222#2300"},
      {"my-alias", "", "my-alias"},
      {"box", "0", "", false, true},
      {"box", "65536", "", false, true},
      {"box", "ab", "", false, true},
      {"   ", "2222", ""},
      // Anything ssh could take as an option, or a shell as code, is refused.
      {"-oProxyCommand=touch x", "", "", true},
      {"--", "", "", true},
      {"-v@box", "", "", true},
      {"user@-h", "", "", true},
      {"a b", "", "", true},
      {"h;id", "", "", true},
      {"$(id)", "", "", true},
      {"box:22x", "", "", true},
      {"box\x01", "", "", true},
      {"box\t", "2222", "box#2222"},  // trimmed like the port
      // A daemon port typed after "#" in the host field stands alone; with
      // the port field too the host is what is wrong.
      {"box#2222", "", "box#2222"},
      {"box#2222", "3000", "", true},
      {"box#2222", "24543", "box#2222"},
      {"box#2222", "0", "", false, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE("host " + k.host + " port " + k.port);
    Form f;
    // Setting the members directly bypasses the digit filter in Fields, which is how "ab" reaches
    // the port check.
    f.Host = k.host;
    f.Port = k.port;
    EXPECT_EQ(f.Target(), k.target);
    EXPECT_EQ(f.HostInvalid(), k.hostInvalid);
    EXPECT_EQ(f.PortInvalid(), k.portInvalid);
  }
}

// Calls the check directly, as for a key that comes from the store and not from the form. "-u@box"
// and "u@-box" each meet one of the two dash checks, and "u@box:22#24600" carries an SSH port and
// a daemon port at once. The newline falls under the 0x20 bound, while 0x7f has its own
// comparison.
TEST(FormTarget, SavedKeysHandedToSSH) {
  struct Case {
    std::string key;
    bool safe;
  } cases[] = {{"box", true},       {"u@box:22#24600", true}, {"", false},      {"-oProxyCommand=x", false},
               {"-u@box", false},   {"u@-box", false},        {"box#0", false}, {"box x", false},
               {"box\nx", false},   {"b\x7fx", false}};
  for (const Case& k : cases) EXPECT_EQ(SafeHostTarget(k.key), k.safe) << k.key;
}

TEST(FormLook, FieldHeight) {
  FormLook screen{"connect-form", 10, 11, 14, nullptr}, settings{"conn-form", 8, 7, 10, nullptr};
  EXPECT_FLOAT_EQ(screen.FieldHeight(), 41.25f);
  // 17.25 for the line of text, 14 for the padding and 2 for the border.
  EXPECT_FLOAT_EQ(settings.FieldHeight(), 33.25f);
}

// Gives each test its own store, reached through the Hosts interface that Form works with.
class FormStore : public ::testing::Test {
 protected:
  StoreHosts s;
  Hosts& hosts() { return *s.hosts; }
};

// Covers a key with its own port, one with preferences, and one that spells out the default port.
// "box#24543" was never added, which shows that Edit works from the key and takes defaults from
// the store.
TEST_F(FormStore, EditFillsFromTheSavedHost) {
  hosts().AddHost("box#2222");
  hosts().AddHost("plain");
  hosts().SetHostTransport("plain", "auto");
  hosts().SetTivraUseServerIP("plain", true);
  hosts().SetHostIcon("plain", "cloud");
  struct Case {
    std::string key, host, port, icon, transport;
    bool serverIP;
  } cases[] = {
      {"box#2222", "box", "2222", "server", "", false},
      {"plain", "plain", "", "cloud", "auto", true},
      {"box#24543", "box", "", "server", "", false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.key);
    Form f;
    // Left over on purpose: for the hosts without a roaming transport, Edit has to clear both
    // values.
    f.Transport = "tivra";
    f.UseServerIP = true;
    f.Edit(hosts(), k.key);
    EXPECT_EQ(f.Host, k.host);
    EXPECT_EQ(f.Port, k.port);
    EXPECT_EQ(f.Icon, k.icon);
    EXPECT_EQ(f.Transport, k.transport);
    EXPECT_EQ(f.UseServerIP, k.serverIP);
    EXPECT_EQ(f.Editing, k.key);
  }
}

// Host and port both change, so the key goes from "old" to "new#2300" and what is stored under it
// has to follow.
TEST_F(FormStore, SavingAnEditedHostRenamesItInPlace) {
  // The newest host comes first in the list, so adding "first" second puts "old" in second place.
  // The rename must keep it there.
  hosts().AddHost("old");
  hosts().AddHost("first");
  hosts().SetHostNickname("old", "Builder");
  hosts().SetHostIcon("old", "cloud");
  hosts().SetHostTransport("old", "tivra");
  Form f;
  f.Edit(hosts(), "old");
  f.Host = "new";
  f.Port = "2300";
  // The transport comes from the form, where Edit put it. Save doesn't store it, so the stored
  // value checked below was carried over by RenameHost.
  auto [target, transport] = f.Save(hosts());
  EXPECT_EQ(target, "new#2300");
  EXPECT_EQ(transport, "tivra");
  EXPECT_EQ(hosts().RecentHosts(), (std::vector<std::string>{"first", "new#2300"}));
  // HostNicknames returns a map by value, so indexing it can't add an entry to the store.
  EXPECT_EQ(hosts().HostNicknames()["new#2300"], "Builder");
  EXPECT_EQ(hosts().HostIcon("new#2300"), "cloud");
  EXPECT_EQ(hosts().HostTransport("new#2300"), "tivra");
  EXPECT_FALSE(hosts().HostNicknames().count("old"));
  // Save leaves the fields but not the edit.
  EXPECT_FALSE(f.Editing);
  EXPECT_EQ(f.Host, "new");
}

// The flag is switched on in the form in each round, so the transport alone decides what is
// stored.
TEST_F(FormStore, SaveWritesTheServerIPFlagOnlyForRoamingHosts) {
  struct Case {
    std::string transport;
    bool flag;
  } cases[] = {{"", false}, {"tivra", true}, {"auto", true}};
  for (const Case& k : cases) {
    Form f;
    f.Host = "box";
    f.Transport = k.transport;
    f.UseServerIP = true;
    // Each round saves the same "box". Save writes the flag whether true or false, so no round
    // depends on the one before.
    f.Save(hosts());
    EXPECT_EQ(hosts().TivraUseServerIP("box"), k.flag) << k.transport;
  }
}

// One row each for a bad port, a blank host and a host that ssh would take as an option.
TEST_F(FormStore, NoTargetSavesNothing) {
  for (auto [host, port] : std::vector<std::pair<std::string, std::string>>{
           {"box", "65536"}, {"  ", ""}, {"-oProxyCommand=touch x", ""}}) {
    Form f;
    f.Host = host;
    f.Port = port;
    f.Icon = "cloud";
    EXPECT_EQ(f.Save(hosts()), (std::pair<std::string, std::string>{"", ""}));
  }
  // Checked once after the loop, as a host added by any row would still be in the list.
  EXPECT_TRUE(hosts().RecentHosts().empty());
}

TEST(FormFields, PortKeepsItsDigitsAndEnterSubmits) {
  kit::Win w(600, 300);
  // The form and the counters live outside the draw callback, which runs again for each frame.
  Form f;
  int submitted = 0, escaped = 0;
  FormLook look{"connect-form", 10, 11, 14, nullptr};
  // The transport picker is left out, so the host and port inputs are the form's text boxes.
  w.show([&](kit::Context& c) {
    f.Fields(c, look, false, [&] { submitted++; }, [&] { escaped++; });
  });
  // The port input is found by its accessible label, which textField sets to the placeholder.
  w.clickNode(ui::RoleTextBox, "24543");
  w.type(" 2 2a");
  EXPECT_EQ(f.Port, "22");
  // The field already holds "22", so the typed digits make "22123456" and the first five remain.
  w.type("123456");
  EXPECT_EQ(f.Port, "22123");
  w.key(ui::keys::Enter);
  EXPECT_EQ(submitted, 1);
  // Escape cancels only an edit.
  w.key(ui::keys::Escape);
  EXPECT_EQ(escaped, 0);
  // Set from outside, as the escape action looks at Editing when the key is pressed and not when
  // the form is built.
  f.Editing = "box";
  w.settle();
  w.key(ui::keys::Escape);
  EXPECT_EQ(escaped, 1);
}

// An unknown name such as "quic" reads as SSH, and so does the empty text the form uses for it.
TEST(Transports, ChoicesAndLabels) {
  std::vector<std::string> ids, labels;
  for (const kit::Choice& c : TransportChoices()) ids.push_back(c.ID), labels.push_back(c.Label);
  EXPECT_EQ(ids, (std::vector<std::string>{"auto", "ssh", "tivra"}));
  EXPECT_EQ(labels, (std::vector<std::string>{"Auto", "SSH", "Tivra"}));
  EXPECT_EQ(TransportLabel(""), "SSH");
  EXPECT_EQ(TransportLabel("quic"), "SSH");
  Form f;
  struct Case {
    std::string transport;
    bool roaming;
    std::string label;
  } cases[] = {{"auto", true, "Connect"},           {"tivra", true, "Connect over Tivra"},
               {"", true, "Connect over SSH"},      {"tivra", false, "Connect over SSH"},
               {"auto", false, "Connect over SSH"}};
  // With roaming available the transport picks the label; without it, "tivra" and "auto" read as
  // SSH as well.
  for (const Case& k : cases) {
    f.Transport = k.transport;
    EXPECT_EQ(f.ConnectLabel(k.roaming), k.label) << k.transport << k.roaming;
  }
}

// ---- Reach ----

class ReachTest : public ::testing::Test {
 protected:
  // Work runs on the background pool, while its final step goes into the UI queue. Nothing posted
  // there runs until the test calls RunUntil or Drain, so the tests decide when a setup's outcome
  // shows.
  ReachTest() : runner(base::BackgroundPool(), [this](std::function<void()> f) {
      ui.Update()(std::move(f));
      return true;
    }) {
    s.hosts->AddHost("box");
    s.hosts->AddHost("other");
  }
  // Without the manager the runner is still given, so the missing Tivra pointer alone leads to the
  // SSH fallback.
  ReachDeps deps(bool withTivra = true) {
    ReachDeps d;
    d.Hosts = s.hosts.get();
    d.Tivra = withTivra ? &tivra : nullptr;
    d.Update = ui.Update();
    d.Runner = &runner;
    return d;
  }
  StoreHosts s;
  UIQueue ui;
  ScriptedTivra tivra;
  Setups setups;
  // Declared last so that it is destroyed first, while the queue, the link manager and the setups
  // its jobs use still exist.
  base::Runner runner;
};

// The queue is never run here, so then must have been called before Reach returned. The stored
// "auto" gives way to "ssh" although "tivra" was asked for.
TEST_F(ReachTest, WithoutTheLibraryStoresSSHAndContinuesAtOnce) {
  s.hosts->SetHostTransport("box", "auto");
  int ran = 0;
  setups.Reach(deps(false), "box", "tivra", [&] { ran++; });
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(s.hosts->HostTransport("box"), "ssh");
  EXPECT_FALSE(setups.Progress("box").second);
}

TEST_F(ReachTest, ASecondReachWhileOneRunsDoesNotContinue) {
  Gate hold;
  // Holds the enrolment open until the test releases it, so the second Reach is sure to find the
  // first still running.
  tivra.enroll = [&](const base::Context& ctx, const std::string&) {
    hold.Wait(ctx);
    return base::Error();
  };
  int first = 0, second = 0;
  setups.Reach(deps(), "box", "tivra", [&] { first++; });
  // Readable without running the queue, because Reach sets this text itself before starting the
  // work.
  EXPECT_EQ(setups.Progress("box"), (std::pair<std::string, bool>{"Setting up Tivra on the host...", true}));
  setups.Reach(deps(), "box", "tivra", [&] { second++; });
  // The progress function's step names the host's SSH target.
  ASSERT_TRUE(ui.RunUntil([&] { return setups.Progress("box").first == "Installing Tivra on box..."; }));
  hold.Release();
  // The final step erases the progress and then continues, so once first is 1 the entry must be
  // gone.
  ASSERT_TRUE(ui.RunUntil([&] { return first == 1; }));
  EXPECT_EQ(second, 0);
  EXPECT_FALSE(setups.Progress("box").second);
  // The lists are filled from the runner's thread, hence the lock.
  std::lock_guard lock(tivra.mu);
  EXPECT_EQ(tivra.enrolled, std::vector<std::string>{"box"});
  // One sync in all shows that the second call started no work. "other" was added last and so
  // comes first.
  EXPECT_EQ(tivra.syncs, (std::vector<std::vector<std::string>>{{"other", "box"}}));
}

TEST_F(ReachTest, AFailedEnrolmentStopsOnlyARoamingOnlyHost) {
  // A plain error, not a typed one, so its text is found through the "unauthorized" prefix of the
  // message.
  tivra.enroll = [](const base::Context&, const std::string&) { return base::Error::New("unauthorized: key"); };
  struct Case {
    std::string transport;
    int continued;
  } cases[] = {{"auto", 1}, {"tivra", 0}};
  // Both rounds use the same host. The second starts with the first one's error stored, which
  // Reach removes before enrolling again.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.transport);
    int ran = 0;
    bool done = false;
    setups.Reach(deps(), "box", k.transport, [&] { ran++; });
    EXPECT_EQ(s.hosts->HostTransport("box"), k.transport);
    // The step after the final one tells the test the setup ended.
    ASSERT_TRUE(ui.RunUntil([&] {
      if (!setups.Progress("box").second) done = true;
      return done;
    }));
    // Runs whatever is still queued, so a late continuation would be counted before the check that
    // expects none.
    ui.Drain();
    EXPECT_EQ(ran, k.continued);
    EXPECT_EQ(TivraErrorText(setups.Err("box")),
              "The host no longer accepts this device for Tivra. Connect again to re-enroll.");
  }
}

TEST_F(ReachTest, NoSetupNeededStillResyncs) {
  tivra.needs = false;
  int ran = 0;
  setups.Reach(deps(), "box", "auto", [&] { ran++; });
  EXPECT_FALSE(setups.Progress("box").second);
  // then still waits for the runner here, as it is called after the sync and not from within
  // Reach.
  ASSERT_TRUE(ui.RunUntil([&] { return ran == 1; }));
  std::lock_guard lock(tivra.mu);
  EXPECT_TRUE(tivra.enrolled.empty());
  EXPECT_EQ(tivra.syncs.size(), 1u);
}

// The enrolment waits on its context alone, so something outside it has to end it; here that is
// the runner's closing, long before the limit.
TEST_F(ReachTest, EnrolmentIsBoundedAndEndsAtShutDown) {
  base::Context seen;
  std::mutex mu;
  tivra.enroll = [&](const base::Context& ctx, const std::string&) {
    {
      // The lock covers just the copy. Held through the wait below, it would block the test's own
      // look at seen.
      std::lock_guard lock(mu);
      seen = ctx;
    }
    ctx.Wait();
    return ctx.Err();
  };
  int ran = 0;
  // Taken before Reach, so the deadline must lie between this time plus the limit and the time of
  // the check plus the limit.
  auto before = base::RealClock().Now();
  setups.Reach(deps(), "box", "tivra", [&] { ran++; });
  ASSERT_TRUE(testkit::Eventually([&] {
    std::lock_guard lock(mu);
    return seen.Deadline().has_value();
  }));
  {
    std::lock_guard lock(tivra.mu);
    ASSERT_EQ(tivra.deadlines.size(), 1u);
    EXPECT_GE(*tivra.deadlines[0], before + kEnrollLimit);
    EXPECT_LE(*tivra.deadlines[0], base::RealClock().Now() + kEnrollLimit);
  }
  // Closing cancels the running enrolment, and Wait returns once the job has ended, so the context
  // can be examined without the mutex.
  runner.Close();
  runner.Wait();
  ui.Drain();
  EXPECT_TRUE(seen.Done());
  // A roaming-only host doesn't continue when its enrolment is cancelled.
  EXPECT_EQ(ran, 0);
}

// An enrolment that never answers ends at its limit like any failed one:
// the progress goes and the failure text stays, never "Setting up Tivra"
// for good.
TEST_F(ReachTest, AnEnrolmentPastItsLimitEndsWithTheFailedText) {
  tivra.enroll = [](const base::Context& ctx, const std::string&) {
    ctx.Wait();
    return ctx.Err();
  };
  struct Case {
    std::string transport;
    int continued;
  } cases[] = {{"tivra", 0}, {"auto", 1}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.transport);
    // Time moves by Advance alone, so the ten minutes pass without a real wait. Each round ends
    // its setup before this clock goes out of scope.
    base::FakeClock clock;
    ReachDeps d = deps();
    d.Clock = &clock;
    size_t started;
    {
      std::lock_guard lock(tivra.mu);
      // The list keeps growing across the rounds, so the wait below compares with the count from
      // before this one.
      started = tivra.enrolled.size();
    }
    int ran = 0;
    setups.Reach(d, "box", k.transport, [&] { ran++; });
    // The clock may move only after Enroll has been entered. The deadline is set just before that
    // call, and advancing earlier would push it back by the same amount.
    ASSERT_TRUE(testkit::Eventually([&] {
      std::lock_guard lock(tivra.mu);
      return tivra.enrolled.size() == started + 1;
    }));
    // At 9 minutes 59 seconds the setup must still be running; the next second reaches the limit
    // exactly.
    clock.Advance(kEnrollLimit - std::chrono::seconds(1));
    ui.Drain();
    EXPECT_TRUE(setups.Progress("box").second);
    clock.Advance(std::chrono::seconds(1));
    ASSERT_TRUE(ui.RunUntil([&] { return !setups.Progress("box").second; }));
    ui.Drain();
    // The deadline error is a plain one with no known prefix, so it takes the general "failed"
    // text.
    EXPECT_EQ(TivraErrorText(setups.Err("box")), "Tivra failed: context deadline exceeded");
    EXPECT_EQ(ran, k.continued);
  }
}

// ---- texts ----

TEST(TivraErrorText, EveryCode) {
  // Builds a typed error from its code; the message and the host's build matter to just a few
  // codes.
  auto setup = [](std::string code, std::string msg = "", std::optional<logic::TivraBuild> b = std::nullopt) {
    return logic::MakeTivraSetupError({std::move(code), std::move(msg), std::move(b)});
  };
  // The ghostty text is longer than seven characters, so the expected "abcdef0" also shows the
  // cut.
  logic::TivraBuild host{"tivra", 3, "abcdef0123", 7};
  // "incompatible" appears with and without a host build, and "not_installed" with and without an
  // installer. "brand_new" has no catalog text and falls back to "failed", and the wrapped row
  // shows that the code is found beneath added context. The last two rows are plain errors, told
  // apart by how their messages begin.
  struct Case {
    base::Error err;
    std::string installer, want;
  } cases[] = {
      {setup("unavailable"), "", "This build of Nadro doesn't include Tivra."},
      {setup("incompatible", "", host), "",
       "Tivra on this host (tivra (wire 3, snapshot 7, ghostty abcdef0)) doesn't match this app (? (wire 0, "
       "snapshot 0, ghostty )). Update one so they match."},
      {setup("incompatible"), "",
       "Tivra on this host (?) doesn't match this app (? (wire 0, snapshot 0, ghostty )). Update one so they "
       "match."},
      {setup("hook_outdated"), "", "nadro-hook on this host is too old for Tivra. Update nadro-hook, then connect again."},
      {setup("gateway_unreachable"), "", "Couldn't reach nadro-hook on this host. Tivra needs it to set up."},
      {setup("unauthorized"), "", "The host no longer accepts this device for Tivra. Connect again to re-enroll."},
      {setup("unsupported_platform"), "", "There's no Tivra build for this host's platform."},
      {setup("download_failed", "timed out"), "", "Couldn't download Tivra on the host: timed out"},
      {setup("checksum_mismatch"), "",
       "The Tivra download on the host didn't match this app's checksums, so it wasn't installed."},
      {setup("failed", "no ssh config"), "", "Tivra failed: no ssh config"},
      {setup("server_ip_unavailable"), "",
       "The server-side IP was not available in SSH_CONNECTION. Turn off “Use Server IP” or check the SSH gateway "
       "configuration."},
      {setup("not_installed"), "", "Tivra isn't installed on this host. Install it there, then connect again."},
      {setup("not_installed"), "https://example.invalid/tivra.sh",
       "Tivra isn't installed on this host. Install it with curl -fsSL https://example.invalid/tivra.sh | sh, "
       "then connect again."},
      {setup("brand_new", "what"), "", "Tivra failed: what"},
      {base::Wrap(setup("unavailable"), "enroll"), "", "This build of Nadro doesn't include Tivra."},
      {base::Error::New("unauthorized (401)"), "", "The host no longer accepts this device for Tivra. Connect again to re-enroll."},
      {base::Error::New("context deadline exceeded"), "", "Tivra failed: context deadline exceeded"},
  };
  // The error's own message is printed on failure to tell which row broke.
  for (const Case& k : cases) EXPECT_EQ(TivraErrorText(k.err, k.installer), k.want) << k.err.Message();
}

}  // namespace
}  // namespace nadro::screens::connect
