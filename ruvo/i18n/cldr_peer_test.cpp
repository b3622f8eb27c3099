// Checks against the CLDR files of Debian's unicode-cldr-core: the committed
// tables are what the generator makes now, and every plural sample maps to
// its category.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <algorithm>
#include <sstream>

#include "ruvo/i18n/plural.h"
#include "testing/shell.h"
#include "testing/paths.h"

namespace ruvo::i18n {
namespace {

const std::string kCldr = "/usr/share/unicode/cldr";

// A file that cannot be opened reads as an empty string, so callers have to check for that or
// compare with text known not to be empty.
std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

TEST(Generator, CommittedTablesAreCurrent) {
  std::string src = NADRO_SOURCE_DIR;
  std::string made = testkit::ShellOutput("python3 " + src + "/tools/cldr/gen.py --cldr " + kCldr);
  ASSERT_FALSE(made.empty());
  // Compares inside EXPECT_TRUE, so a mismatch prints the short hint below and not two whole
  // generated files.
  EXPECT_TRUE(made == readFile(src + "/ruvo/i18n/cldr_data.cpp"))
      << "ruvo/i18n/cldr_data.cpp is stale: run python3 tools/cldr/gen.py --out "
         "ruvo/i18n/cldr_data.cpp";
}

// The samples of one "@integer ..." or "@decimal ..." list: each entry, and
// every value of an "a~b" range in steps of its last visible digit.
std::vector<std::string> samples(const std::string& list) {
  // Traced for "0.0~1.5, 2~16, …": the first item has one fraction digit and runs from 0 to 15,
  // giving "0.0" to "1.5"; the second gives the integers 2 to 16; the ellipsis is skipped.
  std::vector<std::string> out;
  std::stringstream ss(list);
  std::string item;
  while (std::getline(ss, item, ',')) {
    auto b = item.find_first_not_of(" \t\n");
    auto e = item.find_last_not_of(" \t\n");
    if (b == std::string::npos) continue;
    item = item.substr(b, e - b + 1);
    if (item == "\u2026" || item == "...") continue;
    auto tilde = item.find('~');
    if (tilde == std::string::npos) {
      out.push_back(item);
      continue;
    }
    std::string lo = item.substr(0, tilde), hi = item.substr(tilde + 1);
    auto fracDigits = [](const std::string& x) {
      auto d = x.find('.');
      return d == std::string::npos ? 0 : int(x.size() - d - 1);
    };
    int v = fracDigits(lo);
    // Ends with different numbers of fraction digits, or in compact exponent notation, have no
    // common step. Only the two ends are then taken as samples.
    if (v != fracDigits(hi) || lo.find_first_of("ce") != std::string::npos) {
      out.push_back(lo);
      out.push_back(hi);
      continue;
    }
    // Dropping the point turns the range into whole numbers, so stepping is exact and no
    // floating-point rounding can creep in.
    auto scaled = [](std::string x) {
      x.erase(std::remove(x.begin(), x.end(), '.'), x.end());
      return std::stoll(x);
    };
    // The size limit keeps a very wide range from filling memory.
    for (long long k = scaled(lo), end = scaled(hi); k <= end && out.size() < 100000; k++) {
      if (v == 0) {
        out.push_back(std::to_string(k));
        continue;
      }
      // Pads to at least v + 1 digits so that one is left before the point: with v = 1, k = 5
      // becomes "05" and then "0.5". The trailing zeros must survive, because visible fraction
      // digits count in plural rules.
      std::string t = fmt::format("{:0{}d}", k, v + 1);
      out.push_back(fmt::format("{}.{}", t.substr(0, t.size() - size_t(v)),
                                t.substr(t.size() - size_t(v))));
    }
  }
  return out;
}

// The text between open and close after pos, moving pos past close.
bool between(const std::string& s, size_t& pos, const std::string& open, const std::string& close,
             std::string& out) {
  // On failure pos and out are left alone, so the loops below simply end. An empty open string
  // matches right at pos, which is how the callers read an element's body after its start tag.
  size_t a = s.find(open, pos);
  if (a == std::string::npos) return false;
  a += open.size();
  size_t b = s.find(close, a);
  if (b == std::string::npos) return false;
  out = s.substr(a, b - a);
  pos = b + close.size();
  return true;
}

void checkFile(const std::string& file, bool ordinal) {
  std::string xml = readFile(kCldr + "/common/supplemental/" + file);
  ASSERT_FALSE(xml.empty()) << file;
  int checked = 0;
  size_t pos = 0;
  std::string locales;
  while (between(xml, pos, "<pluralRules locales=\"", "\">", locales)) {
    std::string body;
    ASSERT_TRUE(between(xml, pos, "", "</pluralRules>", body));
    // Collected once per block, since every locale named in the block's attribute is checked
    // against the same rules.
    std::vector<std::pair<std::string, std::string>> rules;  // category, text
    size_t rp = 0;
    std::string head;
    while (between(body, rp, "<pluralRule count=\"", "\">", head)) {
      std::string text;
      ASSERT_TRUE(between(body, rp, "", "</pluralRule>", text));
      rules.emplace_back(head, text);
    }
    std::stringstream ls(locales);
    std::string loc;
    while (ls >> loc) {
      if (loc == "root") loc = "und";
      // CLDR joins subtags with underscores, while the lookup functions are given hyphenated tags.
      std::replace(loc.begin(), loc.end(), '_', '-');
      for (const auto& [want, text] : rules) {
        for (const char* kind : {"@integer", "@decimal"}) {
          auto p = text.find(kind);
          if (p == std::string::npos) continue;
          auto end = text.find('@', p + 1);
          std::string list =
              text.substr(p + 8, end == std::string::npos ? std::string::npos : end - p - 8);
          for (const auto& s : samples(list)) {
            auto o = parseOperands(s);
            ASSERT_TRUE(o.ok()) << s;
            // "und" (CLDR's root) names no language and gets rule set 0,
            // as the root does.
            int got = ordinal ? OrdinalCategory(loc, *o) : PluralCategory(loc, *o);
            EXPECT_EQ(CategoryName(got), want) << file << " " << loc << " " << s;
            checked++;
          }
        }
      }
    }
  }
  // Guards against a pass that tested nothing: if the XML layout changed and the searches above
  // found no rules, no other check would fail.
  EXPECT_GT(checked, 2000);
}

TEST(PluralSamples, Cardinal) { checkFile("plurals.xml", false); }
TEST(PluralSamples, Ordinal) { checkFile("ordinals.xml", true); }

}  // namespace
}  // namespace ruvo::i18n
