/*
 * Builds catalogs from in-memory JSON files and checks the text, the language lists and the error
 * messages they give back. Most tests pass a map of file names to JSON through fsOf into
 * newCatalog, unwrap the result with must, and compare what Format returns. kEn and kDe differ on
 * purpose: entries missing or broken in the German one drive the fallback checks. Register and
 * SetLocaleFunc act outside a single catalog object, so the tests that call them change state
 * shared by the whole process.
 */
#include "ruvo/i18n/catalog.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <thread>

#include "ruvo/i18n/tags.h"

namespace ruvo::i18n {
namespace {

std::shared_ptr<const FS> fsOf(std::map<std::string, std::string> files) {
  return std::make_shared<const MapFS>(std::move(files));
}

// A failed construction is recorded but does not stop the test, since gtest's fatal ASSERT macros
// need a function returning void. The caller then holds a null pointer.
CatalogPtr must(base::Result<CatalogPtr> r) {
  EXPECT_TRUE(r.ok()) << r.error().Message();
  return r.ok() ? *r : nullptr;
}

const char* kEn = R"({"hello": "Hello", "files": "{n, plural, one {# file} other {# files}}",
  "@hello": {"description": "greeting"}, "only": "English only", "quit": "Quit {app}"})";
// Lacks "only", has one message that does not parse and one value that is a number, so each way of
// falling back can be reached while "hello" still works.
const char* kDe = R"({"hello": "Hallo", "files": "{n, plural, one {# Datei} other {# Dateien}}",
  "broken": "{unclosed", "num": 5, "quit": "{app} beenden"})";

TEST(Catalog, LanguagesAndAdd) {
  // Only files at the top level count: sub/fr.json adds no language. The source language comes
  // first, although the map yields de.json before en.json.
  auto c = must(newCatalog(fsOf({{"en.json", kEn}, {"de.json", kDe}, {"sub/fr.json", "{}"}}), "en"));
  EXPECT_EQ(c->Languages(), (std::vector<std::string>{"en", "de"}));
  EXPECT_TRUE(c->Add(fsOf({{"fr.json", R"({"hello": "Bonjour"})"}})).ok());
  EXPECT_EQ(c->Languages(), (std::vector<std::string>{"en", "de", "fr"}));
  // One clash rejects the whole batch. it.json would be fine alone, yet "it" must not show up in
  // the list below.
  base::Error e = c->Add(fsOf({{"de.json", "{}"}, {"it.json", "{}"}}));
  EXPECT_EQ(e.Message(), "i18n: the catalog has de already");
  EXPECT_EQ(c->Languages(), (std::vector<std::string>{"en", "de", "fr"}));
  EXPECT_EQ(c->Format("fr", "hello"), "Bonjour");
  EXPECT_EQ(c->Source(), "en");
  EXPECT_EQ(c->Namespace(), "");
}

TEST(Catalog, ConstructionErrors) {
  struct {
    std::map<std::string, std::string> files;
    const char* source;
    std::string err;
  } cases[] = {
      {{{"en.json", "{}"}, {"de_DE.json", "{}"}}, "en",
       "i18n: de_DE.json is not named after a BCP 47 tag, as en.json or zh-Hant.json"},
      {{{"en.json", "{}"}, {"en-us.json", "{}"}}, "en",
       "i18n: en-us.json is not named after a BCP 47 tag, as en.json or zh-Hant.json"},
      {{{"en.json", "{}"}, {"en-XA.json", "{}"}}, "en",
       "i18n: en-XA.json: the pseudo locales come from the source language and have no files"},
      {{{"de.json", "{}"}}, "en", "i18n: the catalog has no en.json, the messages of its source language"},
      {{{"en.json", "{}"}}, "", "i18n: the source language \"\" is not a language"},
      {{{"en.json", "{}"}}, "en-XA", "i18n: the source language \"en-XA\" is not a language"},
  };
  for (const auto& c : cases) {
    // The message is compared in full, so a change of wording in the catalog has to be made here
    // too.
    auto r = newCatalog(fsOf(c.files), c.source);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Message(), c.err);
  }
  for (const char* ns : {"", "a.b", "a@b", "a b"}) {
    auto r = newLibraryCatalog(fsOf({{"en.json", "{}"}}), "en", ns);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Message(), std::string("i18n: \"") + ns + "\" is not a namespace");
  }
  // The source argument may be spelled loosely and is normalized to en-US, while a file name must
  // already have the canonical form, as the en-us.json case above shows.
  auto lib = must(newLibraryCatalog(fsOf({{"en-US.json", "{}"}}), "en_US", "lib"));
  EXPECT_EQ(lib->Source(), "en-US");
}

TEST(Catalog, FallbackAndPlurals) {
  auto c = must(newCatalog(fsOf({{"en.json", kEn}, {"de.json", kDe}}), "en"));
  EXPECT_EQ(c->Format("de-AT", "hello"), "Hallo");
  EXPECT_EQ(c->Format("de-AT", "only"), "English only");
  EXPECT_EQ(c->Format("de-AT", "files", {{"n", 1}}), "1 Datei");
  // The text comes from de but the number is written for the requested de-AT, with a no-break
  // space between groups. Plain de writes 1.234 in the next check.
  EXPECT_EQ(c->Format("de-AT", "files", {{"n", 1234}}), "1\u00a0234 Dateien");  // de-AT groups
  EXPECT_EQ(c->Format("de", "files", {{"n", 1234}}), "1.234 Dateien");
  // Broken or non-string messages fall back; the rest of the file serves.
  EXPECT_EQ(c->Format("de", "broken"), "broken");
  EXPECT_EQ(c->Format("de", "num"), "num");
  EXPECT_EQ(c->Format("de", "missing"), "missing");
  // Keys starting with "@" hold metadata about a message and are not messages themselves, so the
  // lookup gives the key back, in the source language as well.
  EXPECT_EQ(c->Format("de", "@hello"), "@hello");
  EXPECT_EQ(c->Format("en", "@hello"), "@hello");
  EXPECT_EQ(c->Format("", "hello"), "Hello");
  EXPECT_EQ(c->Format("de", "quit", {{"app", "Notes"}}), "Notes beenden");
  auto f = c->Message("de-CH", "only");
  EXPECT_TRUE(f.found);
  EXPECT_EQ(f.lang, "en");
  EXPECT_FALSE(c->Message("de", "zzz").found);
}

// The plural form must follow the language of the text found, not the one asked for. Russian rules
// put 21 in the same category as 1, so using them here would give "21 file".
TEST(Catalog, EnglishTextForRussianUser) {
  auto c = must(newCatalog(fsOf({{"en.json", kEn}}), "en"));
  // English plural forms, Russian number writing.
  EXPECT_EQ(c->Format("ru", "files", {{"n", 21}}), "21 files");
  EXPECT_EQ(c->Format("ru", "files", {{"n", 1}}), "1 file");
  EXPECT_EQ(c->Format("ru", "files", {{"n", 12345}}), "12\u00a0345 files");
}

TEST(Catalog, PseudoLocalesUseTheSource) {
  auto c = must(newCatalog(fsOf({{"en.json", kEn}, {"de.json", kDe}}), "en"));
  EXPECT_EQ(c->Format("en-XA", "hello"), "[\u0124\u00e9\u013c\u013c\u00f6 one]");
  // Only the literal text is accented. The argument "Notes" goes in unchanged, and the added word
  // and brackets surround the whole message.
  EXPECT_EQ(c->Format("en-XA", "quit", {{"app", "Notes"}}), "[\u01ea\u00fb\u00ee\u0163 Notes one]");
}

TEST(Catalog, UnreadableLanguageFile) {
  // The first bad file is valid JSON but not an object, the second is not JSON at all. Neither
  // makes construction fail, and both languages fall back to the source.
  auto c = must(newCatalog(fsOf({{"en.json", kEn}, {"de.json", "[1, 2]"}, {"fr.json", "{not json"}}),
                           "en"));
  EXPECT_EQ(c->Format("de", "hello"), "Hello");
  EXPECT_EQ(c->Format("fr", "hello"), "Hello");
}

TEST(Catalog, TextCacheFollowsAdd) {
  auto c = must(newCatalog(fsOf({{"en.json", kEn}}), "en"));
  EXPECT_EQ(c->Format("de", "hello"), "Hello");
  EXPECT_EQ(c->Format("de", "hello"), "Hello");  // cached
  ASSERT_TRUE(c->Add(fsOf({{"de.json", kDe}})).ok());
  // The lookups above cached the English fallback for de. Add must drop that entry, or the new
  // German text would stay hidden.
  EXPECT_EQ(c->Format("de", "hello"), "Hallo");
  EXPECT_EQ(c->Format("de-DE", "hello"), "Hallo");
  // Floods the cache with 5000 distinct keys and 100 distinct language tags. However it limits its
  // size, a later lookup must still give the right text.
  for (int i = 0; i < 5000; i++) c->Format("de", fmt::format("k{}", i));
  for (int i = 0; i < 100; i++) c->Format(fmt::format("x-{}", i), "hello");
  EXPECT_EQ(c->Format("de", "hello"), "Hallo");
}

TEST(Catalog, LibraryOverriddenByRegisteredCatalog) {
  auto lib = must(newLibraryCatalog(fsOf({{"en.json", kEn}, {"de.json", kDe}}), "en", "mylib"));
  EXPECT_EQ(lib->Format("de", "hello"), "Hallo");
  auto app = must(newCatalog(
      fsOf({{"en.json", R"({"mylib.hello": "Hi there"})"}, {"ja.json", R"({"mylib.hello": "Yo"})"}}),
      "en"));
  Register(app);
  EXPECT_EQ(lib->Format("en", "hello"), "Hi there");
  EXPECT_EQ(lib->Format("ja", "hello"), "Yo");
  // The app's catalog has no German, so the library's own German wins over the app's English
  // override. An override counts only within the language it is written for.
  EXPECT_EQ(lib->Format("de", "hello"), "Hallo");
  EXPECT_EQ(lib->Format("de", "only"), "English only");
  auto langs = Languages();
  EXPECT_NE(std::find(langs.begin(), langs.end(), "ja"), langs.end());
}

TEST(Catalog, ConcurrentFormat) {
  auto c = must(newCatalog(fsOf({{"en.json", kEn}, {"de.json", kDe}}), "en"));
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; t++)
    ts.emplace_back([&] {
      for (int i = 0; i < 300; i++) {
        EXPECT_EQ(c->Format("de", "hello"), "Hallo");
        // The numbers stay below 1000, so no group separator appears and std::to_string gives the
        // expected digits. Only 1 takes the singular.
        EXPECT_EQ(c->Format("en", "files", {{"n", i}}), std::to_string(i) + (i == 1 ? " file" : " files"));
      }
    });
  for (auto& t : ts) t.join();
}

TEST(Catalog, LocaleFunc) {
  EXPECT_EQ(CurrentLocale(), "");
  SetLocaleFunc([] { return std::string("fr"); });
  EXPECT_EQ(CurrentLocale(), "fr");
  // A null function clears the registration. Without this, the process-wide function would go on
  // answering "fr" in tests that run later.
  SetLocaleFunc(nullptr);
  EXPECT_EQ(CurrentLocale(), "");
}

}  // namespace
}  // namespace ruvo::i18n
