/*
 * Checks the embedded English catalog from three sides: the texts it formats, the syntax of its
 * messages, and its match with the JSON file in the source tree. The tests share the one catalog
 * of the process and do not change it.
 */
#include "ruvo/internal/l10n/l10n.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/json/json.h"
#include "testing/paths.h"

namespace ruvo::l10n {
namespace {

TEST(FrameworkCatalog, Texts) {
  i18n::Catalog& c = Catalog();
  EXPECT_EQ(c.Namespace(), "ruvo");
  EXPECT_EQ(c.Source(), "en");
  EXPECT_EQ(c.Languages(), std::vector<std::string>{"en"});
  // German isn't among the languages, so the English source text is used.
  EXPECT_EQ(c.Format("de", "menuQuitApp", {{"app", "Notes"}}), "Quit Notes");
  EXPECT_EQ(c.Format("en", "menuClearRecent"), "Clear Menu");
  EXPECT_EQ(c.Format("en", "selected"), "selected");
  EXPECT_EQ(c.Format("en", "menuOpen"), "Open\u2026");
  EXPECT_EQ(c.Format("en", "menuAbout", {{"app", "Notes"}}), "About Notes");
  EXPECT_EQ(c.Format("en", "unmodifiedLines", {{"n", 1}}), "1 unmodified line");
  EXPECT_EQ(c.Format("en", "unmodifiedLines", {{"n", 3}}), "3 unmodified lines");
  // The line number is printed without digit grouping.
  EXPECT_EQ(c.Format("en", "line", {{"n", 12345}}), "Line 12345");
  EXPECT_EQ(c.Format("en", "colorValue", {{"saturation", 0.5}, {"brightness", 0.256}}),
            "50% saturation, 26% brightness");
  // A listed colour gets its own text; an unlisted one comes back as it was given.
  EXPECT_EQ(c.Format("en", "colorName", {{"color", "red"}}), "Red");
  EXPECT_EQ(c.Format("en", "colorName", {{"color", "mauve"}}), "mauve");
  EXPECT_EQ(c.Format("en", "documentFailed", {{"action", "moved"}, {"name", "a.txt"}}),
            "The document \u201ca.txt\u201d could not be moved.");
  EXPECT_EQ(c.Format("en", "matches", {{"current", 2}, {"total", 10}}), "2 of 10");
  // An unknown key yields the key itself, not an error.
  EXPECT_EQ(c.Format("en", "noSuchKey"), "noSuchKey");
}

// The pseudo-locale is derived from English, though Languages() doesn't list it. Letters gain
// accents and the text is lengthened and bracketed, but the argument "Notes" stays as it is.
TEST(FrameworkCatalog, PseudoLocale) {
  i18n::Catalog& c = Catalog();
  EXPECT_EQ(c.Format("en-XA", "save"), "[\u0160\u00e5\u1e7d\u00e9 one]");
  EXPECT_EQ(c.Format("en-XA", "menuQuitApp", {{"app", "Notes"}}),
            "[\u01ea\u00fb\u00ee\u0163 Notes one]");
}

TEST(FrameworkCatalog, EveryMessageParses) {
  auto data = Embedded()->ReadFile("messages/en.json");
  ASSERT_TRUE(data.ok());
  auto v = base::json::Parse(*data);
  ASSERT_TRUE(v.ok());
  ASSERT_TRUE(v->is_object());
  // Adding or removing a message means changing this count too.
  EXPECT_EQ(v->object().size(), 207u);
  for (const auto& [k, val] : v->object()) {
    ASSERT_TRUE(val.is_string()) << k;
    auto m = i18n::parseMessage(val.string());
    EXPECT_TRUE(m.ok()) << k << ": " << m.error().Message();
    EXPECT_TRUE(Catalog().Message("en", k).found) << k;
  }
}

TEST(FrameworkCatalog, EmbeddedCopyIsCurrent) {
  // Binary mode prevents newline translation, which could spoil the byte comparison.
  std::ifstream f(std::string(NADRO_PACKAGE_DIR) + "/messages/en.json", std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  auto data = Embedded()->ReadFile("messages/en.json");
  ASSERT_TRUE(data.ok());
  EXPECT_TRUE(*data == ss.str())
      << "messages_data.cpp is stale: run python3 ruvo/internal/l10n/embed.py";
}

}  // namespace
}  // namespace ruvo::l10n
