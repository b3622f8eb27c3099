#include "internal/fileicons/fileicons.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <latch>
#include <set>
#include <thread>
#include <vector>

#include "internal/icons/pixels_test.h"

namespace nadro::fileicons {
namespace {

TEST(FileIcons, IconForFile) {
  struct Case {
    const char *name, *want;
  } cases[] = {
      // The file-name table, whatever the case; it wins over the extension.
      {"Dockerfile", "docker"},
      {"README.md", "readme"},
      {"Cargo.toml", "rust"},
      {"package.json", "nodejs"},
      {"PACKAGE.JSON", "nodejs"},
      {"Makefile", "makefile"},
      {"CMakeLists.txt", "cmake"},
      {".gitignore", "git"},
      {".env.local", "tune"},
      {"bun.lockb", "bun"},
      {"go.sum", "go"},
      // Two-part extensions first, then the last one.
      {"index.d.ts", "typescript-def"},
      {"index.ts", "typescript"},
      {"a.test.ts", "typescript"},
      {"archive.tar.gz", "zip"},
      {"x.y.d.ts", "typescript-def"},
      {"photo.JPG", "image"},
      {"Main.TSX", "react_ts"},
      {"styles.scss", "sass"},
      {"notes.txt", "document"},
      // Icons missing from the set, and names without a usable extension.
      {"main.S", "document"},
      {"notes.asm", "document"},
      {"server.crt", "document"},
      {"ca.cer", "document"},
      {"LICENSE", "license"},
      {"Procfile", "document"},
      {"trailing.", "document"},
      {"", "document"},
      {".", "document"},
      {"weird.unknownext", "document"},
      // A leading dot counts like any other.
      {".babelrc.json", "json"},
      {".ts", "typescript"},
      // Full Unicode lower-casing before the look-up.
      {"İNDEX.TS", "typescript"},
      {"ÄRGER.MD", "markdown"},
      {"DOCKERFİLE", "document"},  // İ lowers to i + U+0307, not to i
  };
  for (const Case& k : cases) EXPECT_EQ(IconForFile(k.name), k.want) << k.name;
}

TEST(FileIcons, IconForFolder) {
  struct Case {
    const char* name;
    bool open;
    const char* want;
  } cases[] = {
      {"src", true, "folder-src-open"},       {"src", false, "folder-src"},
      {"SRC", false, "folder-src"},           {"Sources", true, "folder-src-open"},
      {"__tests__", true, "folder-test-open"}, {"node_modules", false, "folder-node"},
      {"build", true, "folder-dist-open"},    {"conf", false, "folder-config"},
      {".github", true, "github-actions-workflow"}, {".github", false, "github-actions-workflow"},
      {"whatever", true, "folder-base-open"}, {"whatever", false, "folder-base"},
      {"", false, "folder-base"},             {"src ", false, "folder-base"},
  };
  for (const Case& k : cases) EXPECT_EQ(IconForFolder(k.name, k.open), k.want) << k.name << " " << k.open;
}

TEST(FileIcons, LookupExtension) {
  struct Case {
    const char *in, *want;
  } cases[] = {{"index.d.ts", "typescript-def"}, {"a.test.ts", "typescript"}, {"main.s", "assembly"},
               {"x.crt", "certificate"},         {"noext", ""},              {"ends.", ""},
               {".babelrc.json", "json"},        {"a.b.zz", ""},              {"tar.gz", "zip"}};
  for (const Case& k : cases) EXPECT_EQ(lookupExtension(k.in), k.want) << k.in;
}

TEST(FileIcons, LowerCase) {
  struct Case {
    const char *in, *want;
  } cases[] = {{"İNDEX.TS", "i\u0307ndex.ts"},
               {"ÄRGER.MD", "ärger.md"},
               {"ΟΔΟΣ", "οδος"},          // a final sigma
               {"ΟΔΟΣ.MD", "οδοσ.md"},    // not final: letters follow the dot
               {"ΣΑ", "σα"},
               {"ǅ", "ǆ"},
               {"ABC\xff", "abc\xef\xbf\xbd"},
               {"", ""}};
  for (const Case& k : cases) EXPECT_EQ(LowerCase(k.in), k.want) << k.in;
}

// Every name of the set is embedded, parses, keeps its own colours (never
// the current colour) and has a view box of 32 or 24.
TEST(FileIcons, EveryIconIsEmbeddedAndParses) {
  ASSERT_EQ(Names().size(), 110u);
  EXPECT_TRUE(std::is_sorted(Names().begin(), Names().end()));
  for (std::string_view name : Names()) {
    SCOPED_TRACE(std::string(name));
    const auto data = EmbeddedFile("material/" + std::string(name) + ".svg");
    ASSERT_TRUE(data);
    EXPECT_EQ(data->find("currentColor"), std::string_view::npos);
    EXPECT_EQ(data->find("<text"), std::string_view::npos);
    const auto root = icontest::RootAttributes(*data);
    EXPECT_TRUE(root.at("viewBox") == "0 0 32 32" || root.at("viewBox") == "0 0 24 24") << root.at("viewBox");
    ASSERT_NE(SVG(name), nullptr);
    EXPECT_FALSE(SVG(name)->doc->UsesCurrentColor());
  }
  EXPECT_FALSE(EmbeddedFile("material/assembly.svg"));
  EXPECT_FALSE(EmbeddedFile("material/nope.svg"));
}

// Every table value is in the set except the two icons the set lacks; the
// set's names that no table reaches are still drawn and reachable by name.
TEST(FileIcons, TablesAndSetAgree) {
  const char* unreachable[] = {"deno", "expo", "json_schema", "kubernetes", "maven",
                               "npm",  "nuxt", "tauri",       "test-js",    "test-ts"};
  for (const char* n : unreachable) {
    EXPECT_NE(SVG(n), nullptr) << n;
    EXPECT_NE(IconForFile(std::string("a.") + n), n);
  }
}

TEST(FileIcons, SVGIsCachedAndUnknownNamesAreNone) {
  EXPECT_EQ(SVG("go"), SVG("go"));
  EXPECT_EQ(File("main.go"), SVG("go"));
  EXPECT_EQ(Folder("src", true), SVG("folder-src-open"));
  EXPECT_EQ(SVG("assembly"), nullptr);
  EXPECT_EQ(SVG(""), nullptr);
  EXPECT_EQ(SVG("Go"), nullptr);
}

TEST(FileIconsCache, FailedReadOrParseCachesNothing) {
  int calls = 0;
  std::vector<std::optional<std::string_view>> answers = {std::nullopt, "<nope", EmbeddedFile("material/go.svg")};
  Cache c([&](std::string_view path) {
    EXPECT_EQ(path, "material/go.svg");
    return answers[size_t(std::min(calls++, 2))];
  });
  EXPECT_EQ(c.Get("go"), nullptr);  // read fails
  EXPECT_EQ(c.Get("go"), nullptr);  // parse fails
  const Icon first = c.Get("go");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(c.Get("go"), first);
  EXPECT_EQ(calls, 3);
}

TEST(FileIconsCache, UnknownNameNeitherLocksNorReads) {
  std::atomic<int> reads = 0;
  Cache c([&](std::string_view p) {
    reads++;
    return EmbeddedFile(p);
  });
  std::unique_lock held(c.Lock());
  auto answer = std::async(std::launch::async, [&] { return c.Get("no-such-icon"); });
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "Get waited for the lock";
  EXPECT_EQ(answer.get(), nullptr);
  held.unlock();
  EXPECT_EQ(reads, 0);
}

TEST(FileIconsCache, ThreadsAskingFirstShareOneIcon) {
  std::atomic<int> reads = 0;
  Cache c([&](std::string_view p) {
    reads++;
    return EmbeddedFile(p);
  });
  constexpr int kThreads = 8;
  std::latch start(kThreads);
  std::vector<Icon> got(kThreads);
  std::vector<std::thread> ts;
  for (int i = 0; i < kThreads; i++)
    ts.emplace_back([&, i] {
      start.arrive_and_wait();
      got[size_t(i)] = c.Get("rust");
    });
  for (auto& t : ts) t.join();
  ASSERT_NE(got[0], nullptr);
  for (const Icon& g : got) EXPECT_EQ(g, got[0]);
  EXPECT_EQ(reads, 1);
}

// WCAG contrast of two straight sRGB colours.
double luminance(double r, double g, double b) {
  auto lin = [](double c) {
    c /= 255;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}
double contrast(double a, double b) { return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05); }

// Most of each icon's ink reaches 2:1 against both card colours, so it reads
// on dark and light themes; white letters and marks sit on coloured ground.
TEST(FileIcons, InkContrastsWithBothCards) {
  const struct {
    const char* name;
    double r, g, b;
  } cards[] = {{"dark", 0x1e, 0x20, 0x22}, {"light", 0xff, 0xff, 0xff}};
  for (std::string_view name : Names()) {
    const auto p = icontest::Draw(*SVG(name), 32, 32);
    for (const auto& card : cards) {
      const double lc = luminance(card.r, card.g, card.b);
      int64_t ink = 0, apart = 0;
      for (size_t i = 0; i < p.pix.size(); i += 4) {
        const double a = p.pix[i + 3];
        if (a < 128) continue;
        // The pixel as shown over the card.
        const double k = 1 - a / 255;
        const double l = luminance(p.pix[i] + card.r * k, p.pix[i + 1] + card.g * k, p.pix[i + 2] + card.b * k);
        ink++;
        apart += contrast(l, lc) >= 2;
      }
      ASSERT_GT(ink, 0) << name;
      EXPECT_GE(double(apart) / double(ink), 0.6) << name << " on the " << card.name << " card";
    }
  }
}

}  // namespace
}  // namespace nadro::fileicons
