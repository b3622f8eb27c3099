// Checks against the CLDR files of Debian's unicode-cldr-core: the committed
// tables are what the generator makes now, and every plural sample maps to
// its category.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

#include "ruvo/i18n/plural.h"

namespace ruvo::i18n {
namespace {

const std::string kCldr = "/usr/share/unicode/cldr";

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

TEST(Generator, CommittedTablesAreCurrent) {
  std::string src = NADRO_SOURCE_DIR;
  std::string made = run("python3 " + src + "/tools/cldr/gen.py --cldr " + kCldr);
  ASSERT_FALSE(made.empty());
  EXPECT_TRUE(made == readFile(src + "/ruvo/i18n/cldr_data.cpp"))
      << "ruvo/i18n/cldr_data.cpp is stale: run python3 tools/cldr/gen.py --out "
         "ruvo/i18n/cldr_data.cpp";
}

// The samples of one "@integer ..." or "@decimal ..." list: each entry, and
// both ends of every "a~b" range.
std::vector<std::string> samples(const std::string& list) {
  std::vector<std::string> out;
  std::stringstream ss(list);
  std::string item;
  while (std::getline(ss, item, ',')) {
    auto b = item.find_first_not_of(" \t\n");
    auto e = item.find_last_not_of(" \t\n");
    if (b == std::string::npos) continue;
    item = item.substr(b, e - b + 1);
    if (item == "…" || item == "...") continue;
    auto tilde = item.find('~');
    if (tilde != std::string::npos) {
      out.push_back(item.substr(0, tilde));
      out.push_back(item.substr(tilde + 1));
    } else {
      out.push_back(item);
    }
  }
  return out;
}

void checkFile(const std::string& file, bool ordinal) {
  std::string xml = readFile(kCldr + "/common/supplemental/" + file);
  ASSERT_FALSE(xml.empty()) << file;
  std::regex block(R"re(<pluralRules locales="([^"]+)">([\s\S]*?)</pluralRules>)re");
  std::regex rule(R"re(<pluralRule count="(\w+)">([^<]*)</pluralRule>)re");
  int checked = 0;
  for (auto it = std::sregex_iterator(xml.begin(), xml.end(), block); it != std::sregex_iterator();
       ++it) {
    std::string locales = (*it)[1], body = (*it)[2];
    std::stringstream ls(locales);
    std::string loc;
    while (ls >> loc) {
      if (loc == "root") loc = "und";
      std::replace(loc.begin(), loc.end(), '_', '-');
      for (auto r = std::sregex_iterator(body.begin(), body.end(), rule);
           r != std::sregex_iterator(); ++r) {
        std::string want = (*r)[1], text = (*r)[2];
        for (const char* kind : {"@integer", "@decimal"}) {
          auto p = text.find(kind);
          if (p == std::string::npos) continue;
          auto end = text.find('@', p + 1);
          std::string list = text.substr(p + 8, end == std::string::npos ? std::string::npos
                                                                         : end - p - 8);
          for (const auto& s : samples(list)) {
            auto o = parseOperands(s);
            ASSERT_TRUE(o.ok()) << s;
            // "und" is not a language tag, so it is looked up as the
            // unknown language: rule set 0, like und itself.
            int got = ordinal ? OrdinalCategory(loc, *o) : PluralCategory(loc, *o);
            EXPECT_EQ(CategoryName(got), want) << file << " " << loc << " " << s;
            checked++;
          }
        }
      }
    }
  }
  EXPECT_GT(checked, 1000);
}

TEST(PluralSamples, Cardinal) { checkFile("plurals.xml", false); }
TEST(PluralSamples, Ordinal) { checkFile("ordinals.xml", true); }

}  // namespace
}  // namespace ruvo::i18n
