/*
 * Checks key lookup, interpolation, markup splitting, element building and the language state. The
 * lookup tests run on small in-memory catalogs from fixture and pass the language explicitly, so
 * they do not depend on the shared state. The LanguageState tests drive the one process-wide state
 * through Init, with a fake locale source and either an in-memory store or a real settings file.
 * That state outlives each test, so each of them calls Init before its checks and removes its
 * subscribers before the locals they capture go away. The last tests cover decoding: its error
 * messages and a single decode under many threads.
 */
#include "internal/i18n/i18n.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include "base/json/json.h"
#include "internal/i18n/catalog.h"
#include "internal/store/settings.h"
#include "testing/temp_dir.h"

namespace nadro::i18n {
namespace {

// A small set of catalogs that shows each step of the lookup.
std::shared_ptr<const Catalogs> fixture() {
  // Static storage, so the table outlives the returned catalogs. desktopConnections.icon is both a
  // key of its own and the prefix of another, and both must resolve.
  static const DesktopEntry kDesktop[] = {
      {"de", "desktopFind.close", "Schließen"},
      {"en", "desktopFind.close", "Close"},
      {"en", "desktopConnections.icon", "Icon"},
      {"en", "desktopConnections.icon.server", "Server"},
      {"de", "common.stop", "not reached: the catalog has it"},
  };
  // Each language leaves something out on purpose: German has no common.onlyEn and Polish no
  // "_many" or "_other" form, so those lookups must go on to English. The dotted ids under menu
  // need a path search that does not simply split at each dot, and 2.50 must keep its last zero.
  auto c = Catalogs::Decode(
      {{"en", R"({"common": {"stop": "Stop", "onlyEn": "Only English"},
                  "doctor": {"problems_one": "{{count}} problem", "problems_other": "{{count}} problems",
                             "files_zero": "No files", "files_other": "{{count}} files"},
                  "settings": {"connections": {"icons": {"mac-mini": "Mac mini"}}},
                  "menu": {"dotted.id": "Dotted", "group": {"a.b": {"c": "Deep"}}},
                  "flags": {"yes": true, "n": 2.50, "list": ["x"], "none": null},
                  "tags": {"retry": "Lost {{host}}. <retry>Retry</retry>"}})"},
       {"de", R"({"common": {"stop": "Stopp"},
                  "doctor": {"problems_one": "{{count}} Problem", "problems_other": "{{count}} Probleme"}})"},
       {"pl", R"({"doctor": {"problems_one": "{{count}} problem", "problems_few": "{{count}} problemy"}})"}},
      kDesktop);
  EXPECT_TRUE(c.ok()) << c.error().Message();
  return *c;
}

// The count picks a suffix by language. In Polish 3 is "few", so doctor.problems_few gives "3
// problemy". In English 0 takes "_zero" where it exists ("No files") and "_other" where it does
// not ("0 problems"). Integers of different widths, floats and decimal texts equal to 1 all pick
// "_one".
TEST(Translate, LookupAndCountRules) {
  auto cats = fixture();
  struct Case {
    const char* lang;
    const char* key;
    Vars vars;
    const char* want;
  } cases[] = {
      {"de", "common.stop", {}, "Stopp"},
      {"de", "common.onlyEn", {}, "Only English"},
      {"de", "desktopFind.close", {}, "Schließen"},
      {"de", "desktopConnections.icon", {}, "Icon"},
      {"de", "desktopConnections.icon.server", {}, "Server"},
      {"de", "nothing.here", {{"x", 1}}, "nothing.here"},
      {"xx", "common.stop", {}, "Stop"},
      {"EN", "common.stop", {}, "Stop"},
      {"en", "settings.connections.icons.mac-mini", {}, "Mac mini"},
      {"en", "menu.dotted.id", {}, "Dotted"},
      {"en", "menu.group.a.b.c", {}, "Deep"},
      {"en", "flags.yes", {}, "true"},
      {"en", "flags.n", {}, "2.50"},
      {"en", "flags.list", {}, "flags.list"},
      {"en", "flags.none", {}, "flags.none"},
      {"en", "doctor.problems", {{"count", 1}}, "1 problem"},
      {"en", "doctor.problems", {{"count", uint8_t(1)}}, "1 problem"},
      {"en", "doctor.problems", {{"count", Number{"1"}}}, "1 problem"},
      {"en", "doctor.problems", {{"count", 1.0f}}, "1 problem"},
      {"en", "doctor.problems", {{"count", 0}}, "0 problems"},
      {"en", "doctor.problems", {{"count", 1.5}}, "1.5 problems"},
      {"en", "doctor.files", {{"count", 0}}, "No files"},
      {"en", "doctor.files", {{"count", -0.0}}, "No files"},
      {"en", "doctor.files", {{"count", 2}}, "2 files"},
      // A text count selects nothing: the base key is not there.
      {"en", "doctor.problems", {{"count", "3"}}, "doctor.problems"},
      {"en", "doctor.problems", {{"count", nullptr}}, "doctor.problems"},
      // A count that is no number picks "other", never "_zero".
      {"en", "doctor.problems", {{"count", true}}, "true problems"},
      {"en", "doctor.files", {{"count", Vars{}}}, "[object Object] files"},
      {"en", "doctor.files", {{"count", Number{"zero"}}}, "zero files"},
      {"de", "doctor.problems", {{"count", 1}}, "1 Problem"},
      {"de", "doctor.problems", {{"count", 7}}, "7 Probleme"},
      {"pl", "doctor.problems", {{"count", 3}}, "3 problemy"},
      // No "_many" in Polish: English's "_other".
      {"pl", "doctor.problems", {{"count", 5}}, "5 problems"},
  };
  // A row without arguments passes an empty map here, not null.
  for (const Case& c : cases)
    EXPECT_EQ(translateIn(*cats, c.lang, c.key, &c.vars, c.lang), c.want) << c.lang << " " << c.key;
}

TEST(Translate, SectionGivesTheObjectMessageNamingTheCurrentLanguage) {
  auto cats = fixture();
  // Looks in English but gives "ja" as the current language, to show that the message names the
  // latter.
  EXPECT_EQ(translateIn(*cats, "en", "common", nullptr, "ja"),
            "key 'common (ja)' returned an object instead of string.");
  const Vars two{{"count", 2}};  // there is no "doctor_other" either
  EXPECT_EQ(translateIn(*cats, "de", "doctor", &two, "de"),
            "key 'doctor (de)' returned an object instead of string.");
}

// "a" holds nested arguments while "a.flat" is one key with a dot in it, so names must be found
// both ways. 1e-7 and 1e21 are the first powers of ten, going down and up, that JavaScript writes
// with an exponent.
TEST(Interpolate, Placeholders) {
  const Vars vars{{"host", "mini"},
                  {"a", Vars{{"b", 2}}},
                  {"a.flat", "flat"},
                  {"list", Var::List{1, "x"}},
                  {"map", Vars{{"k", 1}}},
                  {"tenth", 0.1},
                  {"tiny", 1e-7},
                  {"big", 1e21},
                  {"whole", 3.0},
                  {"nan", std::nan("")},
                  {"inf", -std::numeric_limits<double>::infinity()},
                  {"yes", false},
                  {"none", Var()},
                  {"digits", Number{"2.50"}},
                  {"loop", "{{host}}"}};
  // In "{{{host}}}" the first two braces open the placeholder, so its name reads as "{host", which
  // is unknown, and the whole text stays. In "{{ho\nst}}" the line break ends the search for the
  // closing braces.
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"on {{ host }}", "on mini"},
      {"on {{- host}}", "on mini"},
      {"{{host}}{{host}}", "minimini"},
      {"{{missing}} and {{host}}", "{{missing}} and mini"},
      {"{{a.b}}", "2"},
      {"{{a.flat}}", "flat"},
      {"{{list}}", "1,x"},
      {"{{map}}", "[object Object]"},
      {"{{tenth}} {{tiny}} {{big}} {{whole}}", "0.1 1e-7 1e+21 3"},
      {"{{nan}} {{inf}} {{yes}} [{{none}}] {{digits}}", "NaN -Infinity false [] 2.50"},
      // Values go in once: a value that looks like a placeholder stays.
      {"{{loop}} {{host}}", "{{host}} mini"},
      {"{{}} {{ho\nst}} {{{host}}}", "{{}} {{ho\nst}} {{{host}}}"},
      {"no braces", "no braces"},
      {"open {{host", "open {{host"},
  };
  for (const Case& c : cases) EXPECT_EQ(interpolate(c.in, &vars), c.want) << c.in;
  // Without arguments a placeholder stays as written, like an unknown name.
  EXPECT_EQ(interpolate("{{host}}", nullptr), "{{host}}");
}

TEST(Segments, SplitsTags) {
  using S = std::vector<Segment>;
  // Only the innermost tag is kept, so x in "<a><b>x</b></a>" is tagged b alone. "</x/>" closes
  // nothing open and stays text, while "</i/>" does close i. An empty pair gives no segment, but
  // "<br/>" gives one with empty text.
  struct Case {
    const char* in;
    S want;
  } cases[] = {
      {"Run <cmd>make</cmd> or <retry>retry</retry>.",
       {{"Run ", ""}, {"make", "cmd"}, {" or ", ""}, {"retry", "retry"}, {".", ""}}},
      {"a</b>c", {{"a</b>c", ""}}},
      {"x<br/>y", {{"x", ""}, {"", "br"}, {"y", ""}}},
      {"<b>open", {{"open", "b"}}},
      {"<a><b>x</b></a>", {{"x", "b"}}},
      {"<a>1<b>2</b>3</a>4", {{"1", "a"}, {"2", "b"}, {"3", "a"}, {"4", ""}}},
      {"<b>a</b><b>c</b>", {{"a", "b"}, {"c", "b"}}},
      {"x</b>y<b>z</b>", {{"x</b>y", ""}, {"z", "b"}}},
      {"<cmd >a</cmd\t>b</x/><i>c</i/>", {{"a", "cmd"}, {"b</x/>", ""}, {"c", "i"}}},
      {"< b>a<>b<b-2_x>c", {{"< b>a<>b", ""}, {"c", "b-2_x"}}},
      {"", {}},
      {"<b></b>", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Segments(c.in), c.want) << c.in;
}

TEST(Segments, ValuesAreFilledAfterSplitting) {
  auto cats = fixture();
  using S = std::vector<Segment>;
  // If the marked value went in before splitting, the text would be "Lost <retry>x</retry>.
  // <retry>Retry</retry>" and give four segments, two of them tagged retry, instead of two.
  const Vars plain{{"host", "mini"}}, marked{{"host", "<retry>x</retry>"}};
  EXPECT_EQ(transSegmentsIn(*cats, "en", "tags.retry", &plain, "en"),
            (S{{"Lost mini. ", ""}, {"Retry", "retry"}}));
  // A host name holding markup stays text and never becomes a retry link.
  EXPECT_EQ(transSegmentsIn(*cats, "en", "tags.retry", &marked, "en"),
            (S{{"Lost <retry>x</retry>. ", ""}, {"Retry", "retry"}}));
}

TEST(Trans, BuildsEachSegmentWithItsComponent) {
  std::vector<std::pair<std::string, std::string>> built;
  auto record = [&](std::string tag) -> Component {
    // The tag is captured by value because the parameter is gone when the component runs; built
    // outlives the rendering, so a reference will do.
    return [&built, tag](ruvo::ui::Context& c, const std::string& text) {
      built.emplace_back(tag, text);
      return ruvo::ui::Text(c, text);
    };
  };
  const std::vector<Segment> segs{{"Run ", ""}, {"make", "cmd"}, {"", "br"}, {"x", "b"}, {".", ""}};
  auto run = [&](std::map<std::string, Component, std::less<>> components) {
    ruvo::ui::Render(
        [&](ruvo::ui::Context& c) {
          built.clear();  // the last build pass counts
          transFrom(c, segs, components);
        },
        200, 50, 1);
    return built;
  };
  using B = std::vector<std::pair<std::string, std::string>>;
  // Segments without a component here, "Run ", "x" and ".", become plain text elements and are not
  // recorded. The br component is called although its text is empty.
  EXPECT_EQ(run({{"cmd", record("cmd")}, {"br", record("br")}}), (B{{"cmd", "make"}, {"br", ""}}));
  // The component under "" gets both untagged segments. The empty br segment has no component this
  // time and builds nothing.
  EXPECT_EQ(run({{"", record("")}, {"b", record("b")}}), (B{{"", "Run "}, {"b", "x"}, {"", "."}}));
}

// A store kept in memory.
class MapPrefs : public Prefs {
 public:
  // Public, so that tests can put in a stored value before Init and look at what was written.
  std::map<std::string, std::string, std::less<>> vals;
  void Delete(std::string_view key) override { vals.erase(std::string(key)); }
  // The second member tells a missing key from one stored with an empty value.
  std::pair<std::string, bool> Get(std::string_view key) const override {
    auto it = vals.find(key);
    return it == vals.end() ? std::pair<std::string, bool>{"", false} : std::pair{it->second, true};
  }
  void Set(std::string_view key, std::string_view value) override { vals[std::string(key)] = value; }
};

LocaleSource tags(std::vector<std::string> t) {
  // Captures its own copy of the list, because Init keeps the source in the shared state after the
  // calling test has ended.
  return [t] { return base::Result<std::vector<std::string>>(t); };
}

// A supported stored code wins over the system: "de" beats fr-FR. "xx" and "DE" are not supported
// codes, so they read as "auto" and the system decides. pt-BR matches no supported language and
// ends as English.
TEST(LanguageState, InitReadsTheStoredPreference) {
  struct Case {
    std::optional<std::string> stored;
    std::vector<std::string> system;
    const char* pref;
    const char* lang;
  } cases[] = {
      {"de", {"fr-FR"}, "de", "de"},
      {"auto", {"fr-FR"}, "auto", "fr"},
      {"xx", {"zh_TW"}, "auto", "zh-Hant"},
      {"DE", {"pt-BR"}, "auto", "en"},
      {std::nullopt, {"uk"}, "auto", "uk"},
  };
  for (const Case& c : cases) {
    MapPrefs prefs;
    if (c.stored) prefs.vals[std::string(kLanguageKey)] = *c.stored;
    // Each round replaces the store pointer and the source left by the round before.
    Init(&prefs, tags(c.system));
    EXPECT_EQ(LanguagePref(), c.pref) << c.pref;
    EXPECT_EQ(Language(), c.lang) << c.pref;
  }
  Init(nullptr, tags({"sv-SE"}));
  EXPECT_EQ(LanguagePref(), "auto");
  EXPECT_EQ(Language(), "sv");
  // The language was "sv" just before, so "en" here shows that a failing source resets it rather
  // than leaving the old value.
  Init(nullptr, [] { return base::Result<std::vector<std::string>>(base::Errorf("no locale")); });
  EXPECT_EQ(Language(), "en");
}

// A source that fails before the framework runs resolves "auto" to English;
// once it answers, Refresh follows it and tells the subscribers, once per
// change; a stored choice does not move.
TEST(LanguageState, RefreshFollowsASourceThatAnswersLater) {
  std::vector<std::string> system;
  // Reads system by reference, so filling the list later acts like a framework that has begun to
  // answer.
  auto source = [&system]() -> base::Result<std::vector<std::string>> {
    if (system.empty()) return base::Errorf("no application locale");
    return system;
  };
  MapPrefs prefs;
  Init(&prefs, source);
  int told = 0;
  // Subscribed after Init, and the count would stay 0 either way, since Init tells no one.
  auto unsubscribe = Subscribe([&] { told++; });
  EXPECT_EQ(Language(), "en");
  Refresh();
  EXPECT_EQ(told, 0) << "nothing changed";
  system = {"ru-RU"};
  Refresh();
  EXPECT_EQ(Language(), "ru");
  EXPECT_EQ(told, 1);
  // The source still answers ru-RU, so the language is the same before and after and the count
  // stays at 1.
  Refresh();
  EXPECT_EQ(told, 1);
  // From here the preference is a fixed code, so Refresh no longer asks the source and de-DE has
  // no effect.
  SetLanguagePref("ja");
  system = {"de-DE"};
  Refresh();
  EXPECT_EQ(Language(), "ja");
  unsubscribe();
  // Detaches the store before prefs goes out of scope.
  Init(nullptr);
}

TEST(LanguageState, SetStoresResolvesAndTellsEverySubscriberOnce) {
  MapPrefs prefs;
  Init(&prefs, tags({"de-AT"}));
  int a = 0, b = 0;
  std::string seen;
  auto removeA = Subscribe([&] {
    ++a;
    // Read inside the callback to show that the language is already resolved when subscribers run.
    seen = Language();
  });
  auto removeB = Subscribe([&] { ++b; });
  SetLanguagePref("fr");
  EXPECT_EQ(prefs.vals[std::string(kLanguageKey)], "fr");
  EXPECT_EQ(Language(), "fr");
  EXPECT_EQ(seen, "fr");
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 1);

  SetLanguagePref("auto");
  // Choosing "auto" removes the key instead of storing the word; the language then comes from
  // de-AT again.
  EXPECT_FALSE(prefs.Get(kLanguageKey).second);
  EXPECT_EQ(LanguagePref(), "auto");
  EXPECT_EQ(Language(), "de");

  // An unknown code is kept and stored as given, and shows English.
  SetLanguagePref("xx");
  EXPECT_EQ(prefs.vals[std::string(kLanguageKey)], "xx");
  EXPECT_EQ(LanguagePref(), "xx");
  EXPECT_EQ(Language(), "en");
  // One call for each of the three changes so far: fr, auto and xx.
  EXPECT_EQ(a, 3);

  removeA();
  // The second call must do nothing, and in particular must not remove the other subscriber.
  removeA();
  SetLanguagePref("ja");
  EXPECT_EQ(a, 3);
  // b also saw ja, its fourth change, which a missed because it was removed before.
  EXPECT_EQ(b, 4);
  removeB();
  removeB();
  SetLanguagePref("ko");
  EXPECT_EQ(b, 4);
}

TEST(LanguageState, SubscribersRunOutsideTheLock) {
  Init(nullptr, tags({}));
  int inner = 0;
  // Declared before the callback that uses them by reference. removeSelf is assigned when
  // Subscribe returns, and the callback first runs later, in SetLanguagePref.
  std::function<void()> removeInner, removeSelf;
  removeSelf = Subscribe([&] {
    // Everything the package offers may be called from a subscriber.
    EXPECT_EQ(Language(), "nl");
    EXPECT_EQ(LanguagePref(), "nl");
    // Added while the round for nl is running, so it is not in the list already copied and first
    // runs for sv. That is why inner ends at 1.
    removeInner = Subscribe([&] { ++inner; });
    // Unsubscribes from within its own call, which works because notify runs a copy. Without it
    // the check for "nl" would fail in the round for sv.
    removeSelf();
  });
  SetLanguagePref("nl");
  SetLanguagePref("sv");
  EXPECT_EQ(inner, 1);
  removeInner();
}

TEST(LanguageState, TheSettingsFileKeepsTheChoice) {
  testkit::TempDir dir;
  auto path = dir.Path("settings.json").string();
  auto settings = store::OpenSettings(path);
  ASSERT_TRUE(settings.ok()) << settings.error().Message();
  Init(settings->get(), tags({"ru-RU"}));
  EXPECT_EQ(Language(), "ru");
  auto stored = [&]() -> std::optional<std::string> {
    // Flushes first, so that the file read next holds the latest choice; a false error means
    // success.
    EXPECT_FALSE((*settings)->Flush());
    auto text = dir.ReadFile("settings.json");
    EXPECT_TRUE(text.ok());
    auto v = base::json::Parse(*text);
    EXPECT_TRUE(v.ok());
    const base::json::Value* m = v->Find(kLanguageKey);
    // A missing key gives nullopt, which sets it apart from any stored text.
    if (!m) return std::nullopt;
    return m->string();
  };
  SetLanguagePref("fr");
  EXPECT_EQ(stored(), "fr");
  // A second store on the same path starts from the file alone, so "fr" below shows that the
  // choice survives reopening.
  auto reopened = store::OpenSettings(path);
  ASSERT_TRUE(reopened.ok());
  Init(reopened->get(), tags({"ru-RU"}));
  EXPECT_EQ(Language(), "fr");
  // Goes back to the first store, since that is the one stored() flushes before it reads the file.
  Init(settings->get(), tags({"ru-RU"}));
  SetLanguagePref("auto");
  EXPECT_EQ(stored(), std::nullopt);
  EXPECT_EQ(Language(), "ru");
  // The state holds a bare pointer, so it is cleared before both stores are destroyed.
  Init(nullptr);
}

TEST(Catalogs, ABrokenFileNamesItself) {
  auto c = Catalogs::Decode({{"en", "{}"}, {"de", "{\"common\": "}}, {});
  ASSERT_FALSE(c.ok());
  // rfind from offset 0 is a starts-with test: the message must begin with the file's name,
  // whatever the parser says after it.
  EXPECT_EQ(c.error().Message().rfind("locales/de.json: ", 0), 0u) << c.error().Message();
  // Valid JSON this time, but the root is a list and not an object, which must be refused in the
  // same way.
  c = Catalogs::Decode({{"fr", "[1]"}}, {});
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().Message().rfind("locales/fr.json: ", 0), 0u) << c.error().Message();
}

TEST(Catalogs, ConcurrentFirstLookupsDecodeOnce) {
  // The first lookups of this process, from many threads at once.
  std::atomic<bool> go{false};
  std::vector<std::jthread> threads;
  // Sized before the threads start and written by each at its own index, so the results need no
  // lock.
  std::vector<std::string> got(8);
  for (size_t i = 0; i < got.size(); ++i)
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      got[i] = Translate("en", "no.such.key", nullptr);
    });
  // Releases the waiting threads together, to make their first lookups overlap.
  go = true;
  // Destroying a jthread joins it, so all results are written before they are read below.
  threads.clear();
  for (const auto& g : got) EXPECT_EQ(g, "no.such.key");
  // Counts decodes over the whole process, so no earlier test may have caused another one either.
  EXPECT_EQ(embeddedDecodes(), 1);
}

}  // namespace
}  // namespace nadro::i18n
