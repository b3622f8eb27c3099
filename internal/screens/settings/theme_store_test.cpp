/*
 * Exercises the theme store over in-memory storage, with a system appearance that the tests can
 * flip. Fixture seeds the storage, builds the store over it and counts notifications; the tests
 * then compare the getters, the raw keys and that count after a change. Several tests build a
 * second Fixture from a snapshot of the first one's storage, to show that what was written reads
 * back as the same state. The last two turn to locking: a listener that calls back into the store,
 * and threads that change it together while another reads.
 */
#include "internal/screens/settings/theme_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "internal/screens/settings/settings_test.h"

namespace nadro::screens::settings {
namespace {

using testing::Snapshot;
using testing::WithinDeadline;
using Pair = std::pair<std::string, std::string>;
using KVs = std::map<std::string, std::string>;

// Doubled braces are fmt escapes for single ones. payload("Sea", "light") gives an object with v
// 1, that name and mode, and two colours. The arguments are inserted without JSON escaping, so a
// name must not contain a quote or backslash. A distinct bg lets a test tell a replacement from
// the theme it replaced.
std::string payload(std::string_view name, std::string_view mode, std::string_view bg = "#101010") {
  return fmt::format(R"({{"v":1,"name":"{}","mode":"{}","colors":{{"background":"{}","foreground":"#eeeeee"}}}})",
                     name, mode, bg);
}

// Keeps the list order, so a comparison also checks where a replaced theme ended up.
std::vector<std::string> ids(const std::vector<theme::Definition>& list) {
  std::vector<std::string> out;
  for (const auto& d : list) out.push_back(d.ID);
  return out;
}

// A store over its own memory storage, a system appearance the test sets,
// and a count of notifications.
struct Fixture {
  // The storage must be filled before the store is made, since the store reads its keys once, in
  // its constructor. Subscribing comes last, so told counts just what the test itself causes. Both
  // lambdas capture this, which ties them to the fixture's address; the atomic members already
  // rule out copying it.
  explicit Fixture(KVs stored = {}, bool dark = true) : isDark(dark) {
    for (const auto& [k, v] : stored) kv.Set(k, v);
    store = NewThemeStore(kv, [this] { return isDark.load(); });
    unsubscribe = store->Subscribe([this] { ++told; });
  }
  // Declared before store, so it is destroyed after it: the store holds a reference to this
  // storage.
  logic::MemoryStorage kv;
  std::atomic<bool> isDark;
  std::unique_ptr<ThemeStore> store;
  std::function<void()> unsubscribe;
  std::atomic<int> told{0};
};

// Where a stored word must decide, the row sets the opposite system appearance. The older light
// row runs on a dark system, so nadro-light can come only from the stored word; the fallback would
// have given nadro.
TEST(ThemeStore, ReadsStoredKeysWithoutRewriting) {
  const std::string sea = payload("Sea Breeze", "light");
  // The custom rows differ in the brackets around one object: both brackets make a valid list, the
  // opening one alone is not JSON, and none leaves a bare object, which is valid JSON but no list.
  const std::string custom = "[" + sea + "]";
  const struct {
    const char* name;
    KVs stored;
    bool dark;
    std::string pref;
    bool follows;
    Pair pair;
  } cases[] = {
      {"nothing, dark system", {}, true, "nadro", false, {"nadro-light", "nadro"}},
      {"nothing, light system", {}, false, "nadro-light", false, {"nadro-light", "nadro"}},
      {"explicit built-in", {{"nadro.theme", "dracula"}}, false, "dracula", false, {"nadro-light", "nadro"}},
      {"older light", {{"nadro.theme", "light"}}, true, "nadro-light", false, {"nadro-light", "nadro"}},
      {"older dark", {{"nadro.theme", "dark"}}, false, "nadro", false, {"nadro-light", "nadro"}},
      {"unknown id, light", {{"nadro.theme", "no-such"}}, false, "nadro-light", false, {"nadro-light", "nadro"}},
      {"empty, dark", {{"nadro.theme", ""}}, true, "nadro", false, {"nadro-light", "nadro"}},
      {"ids compare exactly", {{"nadro.theme", "Dracula"}}, true, "nadro", false, {"nadro-light", "nadro"}},
      {"system, light member",
       {{"nadro.theme", "system"}, {"nadro.theme.light", "solarized-light"}},
       false, "solarized-light", true, {"solarized-light", "nadro"}},
      {"system, dark member",
       {{"nadro.theme", "system"}, {"nadro.theme.dark", "nord"}},
       true, "nord", true, {"nadro-light", "nord"}},
      {"members of the wrong mode",
       {{"nadro.theme.light", "dracula"}, {"nadro.theme.dark", "solarized-light"}},
       true, "nadro", false, {"nadro-light", "nadro"}},
      {"custom ids known while reading",
       {{"nadro.theme.custom", custom}, {"nadro.theme", "custom:sea-breeze"},
        {"nadro.theme.light", "custom:sea-breeze"}},
       true, "custom:sea-breeze", false, {"custom:sea-breeze", "nadro"}},
      {"custom list not JSON",
       {{"nadro.theme.custom", "[" + sea}, {"nadro.theme", "custom:sea-breeze"}},
       false, "nadro-light", false, {"nadro-light", "nadro"}},
      {"custom list not an array",
       {{"nadro.theme.custom", sea}, {"nadro.theme", "custom:sea-breeze"}},
       true, "nadro", false, {"nadro-light", "nadro"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.stored, c.dark);
    EXPECT_EQ(f.store->Pref(), c.pref);
    EXPECT_EQ(f.store->FollowsSystem(), c.follows);
    EXPECT_EQ(f.store->Pair(), c.pair);
    // Holds because each expected pref names a known theme; for an unknown id Theme() would report
    // nadro instead.
    EXPECT_EQ(f.store->Theme().ID, c.pref);
    EXPECT_EQ(Snapshot(f.kv), c.stored);  // nothing written back
  }
}

TEST(ThemeStore, StoredCustomListIsCheckedAgain) {
  // A stored id is ignored and derived from the name again, a theme that
  // does not validate is dropped, and a later duplicate replaces the earlier
  // one in its place.
  const std::string list = R"([{"id":"custom:evil","name":"Sea","mode":"light","colors":{"background":"#fff","foreground":"#000"}},)"
                           R"({"name":"Bad","mode":"sepia","colors":{"background":"#fff","foreground":"#000"}},)"
                           R"({"name":"Night","mode":"dark","colors":{"background":"#000","foreground":"#fff"}},)"
                           R"({"name":"sea","mode":"light","colors":{"background":"#eee","foreground":"#111"}}])";
  Fixture f(KVs{{"nadro.theme.custom", list}});
  auto custom = f.store->Custom();
  // Of the four entries, Sea and sea both derive custom:sea, and Bad falls out for its mode. The
  // later sea takes the first position, ahead of custom:night, which the background #eee below
  // confirms.
  EXPECT_EQ(ids(*custom), (std::vector<std::string>{"custom:sea", "custom:night"}));
  EXPECT_EQ(custom->front().Colors->Background, "#eee");
}

// While following, the theme in force is read from the dark test at every
// call, without any call into the store.
TEST(ThemeStore, FollowingTracksTheSystemAtEachCall) {
  Fixture f(KVs{{"nadro.theme", "system"}, {"nadro.theme.light", "solarized-light"}, {"nadro.theme.dark", "dracula"}},
            false);
  EXPECT_EQ(f.store->Pref(), "solarized-light");
  f.isDark = true;
  EXPECT_EQ(f.store->Pref(), "dracula");
  // Compares addresses, not contents: for a built-in id the store hands out the very object that
  // theme::Lookup returns, not a copy.
  EXPECT_EQ(&f.store->Theme(), &theme::Lookup("dracula"));
  EXPECT_EQ(f.told, 0);
}

TEST(ThemeStore, FollowSystemOnAndOff) {
  {
    SCOPED_TRACE("off keeps the theme on screen");
    // Reading "system" leaves nadro in the unused explicit field. Expecting dracula therefore
    // shows that the theme in force is carried over, not that field.
    Fixture f(KVs{{"nadro.theme", "system"}, {"nadro.theme.dark", "dracula"}}, true);
    f.store->SetFollowSystem(false);
    EXPECT_FALSE(f.store->FollowsSystem());
    EXPECT_EQ(f.store->Pref(), "dracula");
    EXPECT_EQ(f.kv.Get("nadro.theme").first, "dracula");
    f.isDark = false;
    EXPECT_EQ(f.store->Pref(), "dracula");
    EXPECT_EQ(f.told, 1);
  }
  {
    SCOPED_TRACE("on makes the explicit theme the member of its mode");
    // The explicit theme is light while the system is dark, so the pair gains a light member but
    // the theme in force becomes nadro. Flipping the appearance below brings the light member back
    // on screen.
    Fixture f(KVs{{"nadro.theme", "solarized-light"}}, true);
    f.store->SetFollowSystem(true);
    EXPECT_TRUE(f.store->FollowsSystem());
    EXPECT_EQ(f.store->Pair(), Pair("solarized-light", "nadro"));
    EXPECT_EQ(Snapshot(f.kv), (KVs{{"nadro.theme", "system"}, {"nadro.theme.light", "solarized-light"}}));
    EXPECT_EQ(f.store->Pref(), "nadro");  // the system is dark
    f.isDark = false;
    EXPECT_EQ(f.store->Pref(), "solarized-light");
    EXPECT_EQ(f.told, 1);
  }
  {
    SCOPED_TRACE("on with an unknown explicit id leaves the pair");
    // Starts from a known dark theme and replaces it with an id that names none. With no
    // definition found there is no mode to file it under, so neither pair key is written and
    // "system" is the one entry left.
    Fixture f(KVs{{"nadro.theme", "nord"}}, true);
    f.store->SetPref("no-such");
    f.store->SetFollowSystem(true);
    EXPECT_EQ(f.store->Pair(), Pair("nadro-light", "nadro"));
    EXPECT_EQ(Snapshot(f.kv), (KVs{{"nadro.theme", "system"}}));
  }
  {
    SCOPED_TRACE("the same state again changes nothing and tells nobody");
    Fixture f(KVs{{"nadro.theme", "system"}});
    f.store->SetFollowSystem(true);
    Fixture g(KVs{{"nadro.theme", "nord"}});
    g.store->SetFollowSystem(false);
    // Adding both counters checks both directions at once, since neither count can be negative.
    EXPECT_EQ(f.told + g.told, 0);
    EXPECT_EQ(Snapshot(f.kv), (KVs{{"nadro.theme", "system"}}));
    EXPECT_EQ(Snapshot(g.kv), (KVs{{"nadro.theme", "nord"}}));
  }
}

TEST(ThemeStore, ChooseAndSetPref) {
  {
    SCOPED_TRACE("following: a known theme becomes the member of its mode");
    // The two choices have different modes, so they fill different members and do not overwrite
    // each other. The main key keeps "system" throughout.
    Fixture f(KVs{{"nadro.theme", "system"}});
    f.store->Choose("dracula");
    f.store->Choose("solarized-light");
    EXPECT_EQ(f.store->Pair(), Pair("solarized-light", "dracula"));
    EXPECT_EQ(Snapshot(f.kv), (KVs{{"nadro.theme", "system"},
                                   {"nadro.theme.dark", "dracula"},
                                   {"nadro.theme.light", "solarized-light"}}));
    EXPECT_TRUE(f.store->FollowsSystem());
    EXPECT_EQ(f.told, 2);
  }
  {
    SCOPED_TRACE("following: an unknown id stores nothing but tells the listeners");
    Fixture f(KVs{{"nadro.theme", "system"}});
    f.store->Choose("no-such");
    EXPECT_EQ(Snapshot(f.kv), (KVs{{"nadro.theme", "system"}}));
    EXPECT_EQ(f.store->Pair(), Pair("nadro-light", "nadro"));
    EXPECT_EQ(f.told, 1);
  }
  {
    SCOPED_TRACE("explicit: the id is stored as it is and the theme falls back");
    // The system is light here, yet the theme comes out as nadro, the dark default: the lookup of
    // an unknown id falls back without asking for the appearance.
    Fixture f({}, false);
    f.store->Choose("no-such");
    EXPECT_EQ(f.store->Pref(), "no-such");
    EXPECT_EQ(f.store->Theme().ID, "nadro");
    EXPECT_EQ(Snapshot(f.kv), (KVs{{"nadro.theme", "no-such"}}));
    EXPECT_EQ(f.told, 1);
  }
  {
    SCOPED_TRACE("SetPref stops following");
    Fixture f(KVs{{"nadro.theme", "system"}});
    f.store->SetPref("gruvbox");
    EXPECT_FALSE(f.store->FollowsSystem());
    EXPECT_EQ(f.store->Pref(), "gruvbox");
    EXPECT_EQ(Snapshot(f.kv), (KVs{{"nadro.theme", "gruvbox"}}));
    EXPECT_EQ(f.told, 1);
  }
}

// Each import takes the explicit path, Import to Choose to SetPref, and so notifies once; three
// imports make told 3.
TEST(ThemeStore, ImportAddsOrReplacesInPlaceAndChooses) {
  Fixture f;
  auto first = f.store->Import(payload("Sea Breeze", "dark", "#102030"));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->ID, "custom:sea-breeze");
  // Uses the prefixed text form instead of plain JSON. It also puts a second theme behind the
  // first, without which a replacement in place could not be told from one appended at the end.
  ASSERT_TRUE(f.store->Import("nadro-theme:" + std::string("eyJ2IjoxLCJuYW1lIjoiT3RoZXIiLCJtb2RlIjoiZGFyayIsImNvbG9ycyI6eyJiYWNrZ3JvdW5kIjoiIzAwMCIsImZvcmVncm91bmQiOiIjZmZmIn19")));
  // Differs from the first name in case, spacing and punctuation but derives the same id, so it
  // must replace the first entry. The background goes from #102030 to #405060 to make that
  // visible.
  auto second = f.store->Import(payload("sea  breeze!", "dark", "#405060"));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->ID, "custom:sea-breeze");

  auto custom = f.store->Custom();
  EXPECT_EQ(ids(*custom), (std::vector<std::string>{"custom:sea-breeze", "custom:other"}));
  EXPECT_EQ(custom->front().Colors->Background, "#405060");
  EXPECT_EQ(f.store->Pref(), "custom:sea-breeze");
  EXPECT_EQ(f.store->Theme().Xterm.Background, "#405060");
  EXPECT_EQ(f.told, 3);

  // What was written is what a new store reads.
  Fixture again(Snapshot(f.kv));
  EXPECT_EQ(*again.store->Custom(), *custom);
  EXPECT_EQ(again.store->Pref(), "custom:sea-breeze");

  // Members of the stored objects: id, name, mode, colours without empty
  // ones.
  auto stored = base::json::Parse(f.kv.Get("nadro.theme.custom").first);
  ASSERT_TRUE(stored.ok());
  // Entry 0 is the replaced theme, as the id order above shows. Its members are compared as an
  // ordered list, so the test fixes the order they are written in as well as their names.
  const auto& obj = stored->array().at(0).object();
  std::vector<std::string> keys;
  for (const auto& [k, v] : obj) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "mode", "colors"}));
  // The payload sets just background and foreground, so cursor is empty and must be left out of
  // the stored object.
  EXPECT_EQ(stored->array().at(0).Find("colors")->Find("cursor"), nullptr);
}

TEST(ThemeStore, ImportWhileFollowingSetsThePairMember) {
  // The system is light, so the light member is the one in force, and importing a light theme
  // shows up in Pref() at once.
  Fixture f(KVs{{"nadro.theme", "system"}}, false);
  ASSERT_TRUE(f.store->Import(payload("Paper", "light")));
  EXPECT_EQ(f.store->Pair(), Pair("custom:paper", "nadro"));
  EXPECT_EQ(f.store->Pref(), "custom:paper");
  EXPECT_EQ(f.kv.Get("nadro.theme").first, "system");
  EXPECT_EQ(f.kv.Get("nadro.theme.light").first, "custom:paper");

  // The same name again, now dark: it leaves the light member, whose key
  // must not name a dark theme, and becomes the dark one.
  ASSERT_TRUE(f.store->Import(payload("Paper", "dark")));
  EXPECT_EQ(f.store->Pair(), Pair("nadro-light", "custom:paper"));
  EXPECT_EQ(f.kv.Get("nadro.theme.light").first, "nadro-light");
  EXPECT_EQ(f.kv.Get("nadro.theme.dark").first, "custom:paper");
  // Reading drops a member of the wrong mode, so equal pairs prove that the keys were corrected
  // together with the fields. Had the light key still named the dark theme, the main assertions on
  // the fields could pass while the stored state was wrong.
  EXPECT_EQ(Fixture(Snapshot(f.kv), false).store->Pair(), f.store->Pair());
}

TEST(ThemeStore, ImportOfNoThemeChangesNothing) {
  Fixture f(KVs{{"nadro.theme", "nord"}});
  // The texts fail at different stages: not JSON, an object without members, an unknown mode, an
  // empty name, and the prefix followed by a body that does not decode.
  for (const std::string& text : {std::string("not a theme"), std::string("{}"), payload("X", "sepia"),
                                  payload("", "dark"), std::string("nadro-theme:%%%")})
    EXPECT_FALSE(f.store->Import(text)) << text;
  EXPECT_EQ(Snapshot(f.kv), (KVs{{"nadro.theme", "nord"}}));
  EXPECT_TRUE(f.store->Custom()->empty());
  EXPECT_EQ(f.told, 0);
}

TEST(ThemeStore, Delete) {
  // The stored objects carry no ids; reading derives custom:paper and custom:ink from the names.
  const std::string list = "[" + payload("Paper", "light") + "," + payload("Ink", "dark") + "]";
  {
    SCOPED_TRACE("the explicit theme in force falls back to the default of its mode");
    // The system is dark but the deleted theme is light. Expecting nadro-light shows that the
    // replacement follows the mode of the theme and not the appearance of the system.
    Fixture f(KVs{{"nadro.theme.custom", list}, {"nadro.theme", "custom:paper"}}, true);
    EXPECT_EQ(f.store->Pref(), "custom:paper");
    f.store->Delete("custom:paper");
    EXPECT_EQ(f.store->Pref(), "nadro-light");
    EXPECT_EQ(ids(*f.store->Custom()), std::vector<std::string>{"custom:ink"});
    EXPECT_EQ(f.kv.Get("nadro.theme").first, "nadro-light");
    // Both the list and the explicit id change, but listeners hear of it once, through SetPref.
    EXPECT_EQ(f.told, 1);
    Fixture again(Snapshot(f.kv));
    EXPECT_EQ(ids(*again.store->Custom()), std::vector<std::string>{"custom:ink"});
  }
  {
    SCOPED_TRACE("following: the deleted light member resets to its default");
    Fixture f(KVs{{"nadro.theme.custom", list},
               {"nadro.theme", "system"},
               {"nadro.theme.light", "custom:paper"},
               {"nadro.theme.dark", "custom:ink"}},
              false);
    // On a light system the member about to be deleted is also the theme in force, so the deletion
    // must change what Pref() returns while the main key stays "system".
    EXPECT_EQ(f.store->Pref(), "custom:paper");
    f.store->Delete("custom:paper");
    EXPECT_EQ(f.store->Pair(), Pair("nadro-light", "custom:ink"));
    EXPECT_EQ(f.kv.Get("nadro.theme.light").first, "nadro-light");
    EXPECT_EQ(f.kv.Get("nadro.theme").first, "system");
    EXPECT_EQ(f.store->Pref(), "nadro-light");
    EXPECT_EQ(f.told, 1);
  }
  {
    SCOPED_TRACE("a custom theme not in force goes alone");
    Fixture f(KVs{{"nadro.theme.custom", list}, {"nadro.theme", "dracula"}});
    f.store->Delete("custom:ink");
    EXPECT_EQ(f.store->Pref(), "dracula");
    EXPECT_EQ(ids(*f.store->Custom()), std::vector<std::string>{"custom:paper"});
    EXPECT_EQ(f.kv.Get("nadro.theme").first, "dracula");
    // Nothing on screen changes, yet listeners are told, because the list of custom themes did.
    EXPECT_EQ(f.told, 1);
  }
  {
    SCOPED_TRACE("built-in and unknown ids tell nobody");
    KVs stored{{"nadro.theme.custom", list}, {"nadro.theme", "nadro"}};
    Fixture f(stored);
    // custom:Paper differs from the stored custom:paper in case alone and must not match; the
    // empty id must not match either.
    for (const char* id : {"nadro", "dracula", "custom:nothing", "custom:Paper", ""}) f.store->Delete(id);
    EXPECT_EQ(Snapshot(f.kv), stored);
    EXPECT_EQ(f.store->Custom()->size(), 2u);
    EXPECT_EQ(f.told, 0);
  }
}

// Listeners run after the lock is released: one that reads the store from
// inside the notification does not deadlock, and sees the change made.
TEST(ThemeStore, ListenersMayReadTheStore) {
  Fixture f(KVs{{"nadro.theme", "nord"}});
  std::vector<std::string> seen;
  // Calls each getter that takes the lock, and records the state as one line: id in force,
  // following or not, light member, number of custom themes, and id of the resolved theme.
  auto off = f.store->Subscribe([&] {
    seen.push_back(f.store->Pref() + (f.store->FollowsSystem() ? " following" : "") + " " +
                   f.store->Pair().first + " " + std::to_string(f.store->Custom()->size()) + " " +
                   f.store->Theme().ID);
  });
  // A notification sent with the lock held would block in the listener for good, so the calls run
  // under a deadline.
  WithinDeadline("theme store notification", [&] {
    f.store->SetPref("dracula");
    f.store->Choose("gruvbox");
    f.store->SetFollowSystem(true);
    f.store->Choose("solarized-light");
    // Changes the appearance without telling the store, so it adds no line of its own: the seven
    // store calls give the seven lines below. Its effect first shows in the line for the import.
    f.isDark = false;
    f.store->Import(payload("Paper", "light"));
    f.store->Delete("custom:paper");
    f.store->SetFollowSystem(false);
  });
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "dracula nadro-light 0 dracula",
                      "gruvbox nadro-light 0 gruvbox",
                      "gruvbox following nadro-light 0 gruvbox",
                      "gruvbox following solarized-light 0 gruvbox",
                      "custom:paper following custom:paper 1 custom:paper",
                      "nadro-light following nadro-light 0 nadro-light",
                      "nadro-light nadro-light 0 nadro-light",
                  }));
  off();
  EXPECT_EQ(f.store->Len(), 1);  // the fixture's own counter
}

// Changes from many threads while others read: every step keeps the stored
// keys equal to the fields, so the storage always describes the store.
TEST(ThemeStore, ConcurrentChangesKeepStorageAndFieldsTogether) {
  // The three keys start out written with the values that the store would use anyway. The defaults
  // are not written on reading, so without this a pair key that was never changed would be absent
  // and the comparison at the end would fail.
  Fixture f(KVs{{"nadro.theme", "nadro"}, {"nadro.theme.light", "nadro-light"}, {"nadro.theme.dark", "nadro"}});
  const char* const builtins[] = {"dracula", "nord", "solarized-light", "gruvbox", "nadro-light"};
  constexpr int kThreads = 4, kSteps = 200;
  std::atomic<bool> stop{false};
  // The reader also flips the appearance while writers may be asking for it under the store's
  // lock; the flip itself takes no lock, which is why isDark is atomic. No other thread writes it,
  // so the separate read and write lose no update.
  std::thread reader([&] {
    while (!stop) {
      (void)f.store->Theme();
      (void)f.store->Pref();
      (void)f.store->Custom()->size();
      f.isDark = !f.isDark;
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([&, t] {
      for (int i = 0; i < kSteps; ++i) {
        // Adding t shifts the threads against each other, so at the same step they run different
        // operations: at i = 0, threads 0 to 3 start with SetPref, Choose, SetFollowSystem and
        // Import.
        switch ((i + t) % 6) {
          case 0: f.store->SetPref(builtins[i % 5]); break;
          case 1: f.store->Choose(builtins[(i + 2) % 5]); break;
          // For thread 0 this comes up at i = 2, 8, 14 and so on, which turns following on, off
          // and on again. Threads 1 and 3 get here with odd i and so always ask for off.
          case 2: f.store->SetFollowSystem(i % 4 == 2); break;
          // Thread 0 gets here with i = 3, 9, 15 and imports Theme 0 as light; thread 3 gets here
          // with i = 0, 6, 12 and imports it as dark. The same id thus changes mode under
          // contention, which exercises the reset of the old pair member.
          case 3: f.store->Import(payload("Theme " + std::to_string(i % 3), i % 2 ? "light" : "dark")); break;
          case 4: f.store->Delete("custom:theme-" + std::to_string(i % 3)); break;
          // The id may not exist at that moment. While following it is then ignored; otherwise it
          // is stored as the explicit id even though it names no theme.
          case 5: f.store->Choose("custom:theme-" + std::to_string(i % 3)); break;
        }
      }
    });
  // The writers finish before the reader is told to stop, so reads overlap the changes to the end.
  // After both joins the checks below run on a state that no longer moves.
  for (auto& w : writers) w.join();
  stop = true;
  reader.join();

  EXPECT_EQ(f.kv.Get("nadro.theme").first, f.store->FollowsSystem() ? "system" : f.store->Pref());
  EXPECT_EQ(Pair(f.kv.Get("nadro.theme.light").first, f.kv.Get("nadro.theme.dark").first), f.store->Pair());
  // Pref() is left out of the comparison with the reread store: an explicit id whose theme is gone
  // stays in the running store, while a new one replaces it with a default. The list, the pair and
  // the following flag have no such difference.
  Fixture again(Snapshot(f.kv));
  EXPECT_EQ(*again.store->Custom(), *f.store->Custom());
  EXPECT_EQ(again.store->Pair(), f.store->Pair());
  EXPECT_EQ(again.store->FollowsSystem(), f.store->FollowsSystem());
  EXPECT_GT(f.told, 0);
}

}  // namespace
}  // namespace nadro::screens::settings
