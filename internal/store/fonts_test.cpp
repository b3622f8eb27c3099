/*
 * Tests how font files are read for their names and how the imported font store keeps, lists,
 * removes, reloads and migrates them. Small sfnt files are built in memory, written to a temporary
 * directory, and handed to the store by path. A fake registration callback stands in for text
 * rendering: it records the family each face is registered under and refuses data starting with
 * JUNK. The fixture owns the directory, the callback and a change counter, so a test can reopen
 * the same directory and compare the list, the manifest and the registrations with what the first
 * store left.
 */
#include "internal/store/fonts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/os/file.h"
#include "internal/store/font_names.h"
#include "testing/temp_dir.h"

namespace nadro::store {
namespace {

// One entry of a name table. The bytes are written as given, so the caller must already have
// encoded them to suit the platform and encoding.
struct NameRecord {
  uint16_t platform, encoding, language, id;
  std::string bytes;
};

// Encodes UTF-16 big-endian, the order name tables use. A surrogate pair arrives as two char16_t
// units and so takes four bytes.
std::string u16(std::u16string_view s) {
  std::string out;
  for (char16_t c : s) {
    out += char(c >> 8);
    out += char(c & 255);
  }
  return out;
}

// Appends the low n bytes of v, highest first: put(s, 0x0409, 2) adds 04 then 09. Higher bits are
// dropped silently, so v has to fit in n bytes.
void put(std::string& s, uint64_t v, int n) {
  for (int i = n - 1; i >= 0; i--) s += char((v >> (8 * i)) & 255);
}

// A font file with a name table (and a filler table that makes each file's
// bytes, and so its id, distinct).
std::string makeFont(const std::vector<NameRecord>& records, std::string_view salt = "", bool cff = false) {
  std::string name;
  put(name, 0, 2);
  put(name, uint32_t(records.size()), 2);
  // Where the strings start, counted from the start of the name table: a 6-byte header plus 12
  // bytes a record, so 30 for two records.
  put(name, uint32_t(6 + 12 * records.size()), 2);
  std::string strings;
  for (const auto& r : records) {
    put(name, r.platform, 2);
    put(name, r.encoding, 2);
    put(name, r.language, 2);
    put(name, r.id, 2);
    put(name, uint32_t(r.bytes.size()), 2);
    // The offset is relative to the string area, so it must be taken before this record's bytes
    // are appended.
    put(name, uint32_t(strings.size()), 2);
    strings += r.bytes;
  }
  name += strings;
  std::string filler = "salt:" + std::string(salt);
  std::string f;
  // Only this tag differs for a CFF font; no outline tables are written in either case.
  put(f, cff ? 0x4F54544F : 0x00010000, 4);
  put(f, 2, 2);
  put(f, 0, 6);
  // Table offsets count from the start of the file: a 12-byte header and two 16-byte directory
  // entries put the name table at 44. The search fields and checksums stay zero, so these files
  // suit only readers that don't verify them.
  size_t off = 12 + 32;
  f += "name";
  put(f, 0, 4);
  put(f, uint32_t(off), 4);
  put(f, uint32_t(name.size()), 4);
  f += "zzzz";
  put(f, 0, 4);
  put(f, uint32_t(off + name.size()), 4);
  put(f, uint32_t(filler.size()), 4);
  return f + name + filler;
}

// A Windows Unicode record, platform 3 and encoding 1, in US English unless another language is
// given.
NameRecord win(uint16_t id, std::u16string_view s, uint16_t lang = 0x409) { return {3, 1, lang, id, u16(s)}; }

// Each case isolates one rule for choosing among records. Where several records carry the same id,
// the preferred one is placed last or among others, so taking simply the first record would fail.
TEST(FontNames, RecordChoiceAndFallbacks) {
  struct Case {
    std::string name;
    std::string font;
    std::string family, style;
  };
  const Case cases[] = {
      {"typographic family first", makeFont({win(1, u"Fam Bold"), win(2, u"Regular"), win(16, u"Fam"), win(17, u"Bold")}),
       "Fam", "Bold"},
      {"only 1 and 2", makeFont({win(1, u"Only One"), win(2, u"Italic")}), "Only One", "Italic"},
      {"neither: the fallback", makeFont({win(4, u"Full Name")}), "fallback", ""},
      {"blank 16 is skipped", makeFont({win(1, u" Real "), win(16, u"  \t")}), "Real", ""},
      {"Mac Roman only", makeFont({{1, 0, 0, 1, "Caf\x8e \xa5"}}), "Café •", ""},
      {"Chinese, Windows", makeFont({win(1, u"思源黑体", 0x804), win(2, u"常规", 0x804)}), "思源黑体", "常规"},
      {"English Windows beats others",
       makeFont({{0, 3, 0, 1, u16(u"Unicode")}, {1, 0, 0, 1, "Mac"}, win(1, u"Deutsch", 0x407), win(1, u"English")}),
       "English", ""},
      {"any Unicode beats Mac Roman", makeFont({{0, 3, 0, 1, u16(u"Unicode")}, {1, 0, 0, 1, "Mac"}}), "Unicode", ""},
      {"non-English Windows beats Mac Roman", makeFont({{1, 0, 0, 1, "Mac"}, win(1, u"Deutsch", 0x407)}), "Deutsch",
       ""},
      {"other Mac encodings are not read", makeFont({{1, 1, 11, 1, "\x82\xa0"}}), "fallback", ""},
      {"CFF font", makeFont({win(1, u"Cff Fam")}, "", true), "Cff Fam", ""},
      {"surrogate pair", makeFont({win(1, u"A\U0001F600")}), "A\U0001F600", ""},
      {"not a font", "hello world, not a font at all", "fallback", ""},
      {"empty", "", "fallback", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto n = ReadFontNames(c.font, "fallback");
    EXPECT_EQ(n.Family, c.family);
    EXPECT_EQ(n.Style, c.style);
  }
  // Records and tables reaching past the end are ignored, never read.
  std::string f = makeFont({win(1, u"Long name here")});
  // Tries each proper prefix of the file, from empty to one byte short. The results are dropped
  // because the cut may fall in the unread filler; the calls only have to return without reading
  // out of bounds.
  for (size_t cut = 0; cut < f.size(); cut++) (void)ReadFontNames(f.substr(0, cut), "x");
  std::string lying = f;
  // Skips the 12-byte header, then 12 bytes of the first directory entry, to reach the low byte of
  // its length. The length goes from 46 to 127, so the table would end at 171 in a file of 95
  // bytes.
  lying[12 + 12 + 3] = char(0x7F);  // the name table's length
  EXPECT_EQ(ReadFontNames(lying, "x").Family, "x");
}

// File names contain ids derived from the font bytes, so their order can't be written down in a
// test; both sides of a comparison are sorted instead.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// What registration saw: the family names in call order.
struct FakeText {
  base::Error operator()(std::string_view data, std::string_view family) const {
    // Refuses before recording, so a rejected face leaves no entry in calls.
    if (data.substr(0, 4) == "JUNK") return base::Error::New("not a font");
    calls->push_back(std::string(family));
    return {};
  }
  // Shared, so that a copy of this callback still records into the list the test looks at.
  std::shared_ptr<std::vector<std::string>> calls = std::make_shared<std::vector<std::string>>();
};

// The subscriber set up in open() captures this fixture. Stores are locals of the test bodies, so
// they are gone before the counter is.
class Fonts : public ::testing::Test {
 protected:
  std::unique_ptr<ImportedFonts> open() {
    // Subscribing comes after opening, so changes counts only what happens to an already open
    // store. A failure to open yields null, which callers need to check before use.
    auto f = OpenImportedFonts(dir.Path("data/fonts").string(), text);
    EXPECT_TRUE(f.ok()) << f.error().Message();
    if (!f.ok()) return nullptr;
    (*f)->Subscribe([this] { changes++; });
    return std::move(*f);
  }
  // Source files go under in/, apart from the store's own directory, so files() doesn't pick them
  // up.
  std::string write(const std::string& name, const std::string& bytes) {
    return dir.WriteFile("in/" + name, bytes).string();
  }
  // The placeholder tells a manifest that doesn't exist from an empty one, which reads "[]".
  std::string manifest() { return dir.ReadFile("data/fonts/fonts.json").value_or("<none>"); }
  std::vector<std::string> files() {
    std::vector<std::string> out;
    // The store creates its directory only when it has something to save, and iterating a missing
    // directory would throw.
    if (!dir.Exists("data/fonts")) return out;
    for (auto& e : std::filesystem::directory_iterator(dir.Path("data/fonts"))) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
  testkit::TempDir dir{"fonts"};
  FakeText text;
  int changes = 0;
};

TEST_F(Fonts, ImportListRemoveAndReopen) {
  auto fonts = open();
  ASSERT_TRUE(fonts);
  std::string regular = makeFont({win(1, u"Fam"), win(2, u"Regular")}, "r");
  // The family differs from the regular face only in case, yet both must end up in one family,
  // shown with the first face's spelling.
  std::string bold = makeFont({win(1, u"FAM"), win(2, u"Bold")}, "b");
  std::string other = makeFont({}, "o");  // no names: the file name is the family
  auto r = fonts->Import(write("Fam-Regular.TTF", regular));
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r->substr(0, 9), "imported-");
  EXPECT_EQ(r->size(), 9u + 64u);
  // The same bytes under another file name give the same id and no second change notice or
  // registration.
  auto again = fonts->Import(write("copy.ttf", regular));
  EXPECT_EQ(*again, *r);
  EXPECT_EQ(changes, 1);
  auto b = fonts->Import(write("Fam-Bold.otf", bold));
  ASSERT_TRUE(b.ok());
  auto o = fonts->Import(write("My Font.ttf", other));
  ASSERT_TRUE(o.ok());
  EXPECT_EQ(changes, 3);
  EXPECT_EQ(*text.calls, (std::vector<std::string>{*r, *r, *o}));  // the bold face under the regular's id
  EXPECT_EQ(fonts->List(),
            (std::vector<ImportedFont>{{*r, "Fam", {"Regular", "Bold"}}, {*o, "My Font", {}}}));
  // A face's own id leads to the id of its family's first face; an unknown id comes back
  // unchanged.
  EXPECT_EQ(fonts->Canonical(*b), *r);
  EXPECT_EQ(fonts->Canonical("imported-nope"), "imported-nope");
  EXPECT_EQ(files(), sorted({*b + ".otf", *o + ".ttf", *r + ".ttf", "fonts.json"}));
  // The manifest keeps one entry per face in import order, each with its own id, although List
  // merges them. The name is the source file's stem, not the family, and the extension is stored
  // in lower case.
  EXPECT_EQ(manifest(), "[\n  {\n    \"id\": \"" + *r + "\",\n    \"name\": \"Fam-Regular\",\n    \"file\": \"" + *r +
                            ".ttf\"\n  },\n  {\n    \"id\": \"" + *b +
                            "\",\n    \"name\": \"Fam-Bold\",\n    \"file\": \"" + *b + ".otf\"\n  },\n  {\n    \"id\": \"" +
                            *o + "\",\n    \"name\": \"My Font\",\n    \"file\": \"" + *o + ".ttf\"\n  }\n]");
  struct stat st;
  ASSERT_EQ(::stat(dir.Path("data/fonts/" + *r + ".ttf").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(base::os::ReadFile(dir.Path("data/fonts/" + *r + ".ttf").string()).value_or(""), regular);

  // A second process start reads the same list and registers it again.
  FakeText second;
  // The first store is still open here, so opening must not demand sole use of the directory.
  auto reopened = OpenImportedFonts(dir.Path("data/fonts").string(), second);
  ASSERT_TRUE(reopened.ok());
  EXPECT_EQ((*reopened)->List(), fonts->List());
  EXPECT_EQ(*second.calls, (std::vector<std::string>{*r, *r, *o}));

  // Removing the bold face removes the family.
  ASSERT_FALSE(fonts->Remove(*b));
  // Two faces went, but subscribers hear of it once.
  EXPECT_EQ(changes, 4);
  EXPECT_EQ(fonts->List(), (std::vector<ImportedFont>{{*o, "My Font", {}}}));
  EXPECT_EQ(files(), sorted({*o + ".ttf", "fonts.json"}));
  EXPECT_FALSE(fonts->Has(*r));
  // Removing an unknown id is no error and changes nothing.
  ASSERT_FALSE(fonts->Remove("imported-unknown"));
  EXPECT_EQ(changes, 4);
  ASSERT_FALSE(fonts->Remove(*o));
  EXPECT_EQ(manifest(), "[]");
}

TEST_F(Fonts, ImportRefusals) {
  auto fonts = open();
  ASSERT_TRUE(fonts);
  struct Case {
    std::string name, file;
    // No value means the file is not created at all, unlike an empty string, which creates a file
    // of zero bytes.
    std::optional<std::string> bytes;
    std::string want;
  };
  const Case cases[] = {
      {"wrong extension", "font.woff", makeFont({}, "1"), "Choose an OTF or TTF font file."},
      {"no extension", "ttf", makeFont({}, "2"), "Choose an OTF or TTF font file."},
      {"empty", "empty.ttf", "", "Font files must be between 1 byte and 100 MB."},
      {"not a font", "junk.otf", "JUNK and more", "This file could not be read as an OTF or TTF font."},
      {"missing", "missing.ttf", std::nullopt, "open "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = c.bytes ? write(c.file, *c.bytes) : dir.Path("in/" + c.file).string();
    auto r = fonts->Import(path);
    ASSERT_FALSE(r.ok());
    // Only the start is compared, because the rest of the open error depends on the path and the
    // system.
    EXPECT_EQ(r.error().Message().substr(0, c.want.size()), c.want);
  }
  // Even the junk file, which passes the extension and size checks, must be refused before the
  // store's directory is created.
  EXPECT_FALSE(dir.Exists("data/fonts"));
  EXPECT_EQ(changes, 0);
}

TEST_F(Fonts, SizeLimitIsExact) {
  auto fonts = open();
  ASSERT_TRUE(fonts);
  std::string big = makeFont({win(1, u"Big")});
  // Padding after the last table leaves the directory and offsets valid, so the file at exactly
  // the limit still parses. One more byte must tip it over.
  big.resize(size_t(kMaxFontBytes), '\0');
  auto ok = fonts->Import(write("big.ttf", big));
  ASSERT_TRUE(ok.ok()) << ok.error().Message();
  big.push_back('\1');
  auto over = fonts->Import(write("bigger.ttf", big));
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().Message(), "Font files must be between 1 byte and 100 MB.");
}

TEST_F(Fonts, FiftyFacesAtMost) {
  auto fonts = open();
  ASSERT_TRUE(fonts);
  std::string first;
  for (int i = 0; i < 50; i++) {
    // The number serves as salt, giving each face its own bytes and id; otherwise the repeats
    // would collapse into one face and the limit would not be reached.
    auto id = fonts->Import(write("f" + std::to_string(i) + ".ttf", makeFont({}, std::to_string(i))));
    ASSERT_TRUE(id.ok());
    if (i == 0) first = *id;
  }
  // Even a file already imported is refused once fifty are listed.
  for (std::string name : {"f0.ttf", "f50.ttf"}) {
    auto r = fonts->Import(name == "f0.ttf" ? dir.Path("in/f0.ttf").string() : write(name, makeFont({}, "50")));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Message(), "Remove an imported font before adding another (50 maximum).");
  }
}

TEST_F(Fonts, OpeningDropsUnusableEntries) {
  std::string good = makeFont({win(1, u"Good")}, "g");
  auto fonts = open();
  auto id = fonts->Import(write("good.ttf", good));
  ASSERT_TRUE(id.ok());
  // The id has the proper shape, so only the refused font data can disqualify this entry.
  std::string junkID = "imported-" + std::string(64, 'a');
  dir.WriteFile("data/fonts/" + junkID + ".ttf", "JUNK");
  // Good fonts are put at the nested and outside paths, so those entries are dropped for their
  // paths and not because a file is missing.
  dir.WriteFile("data/fonts/sub/x.ttf", good);
  dir.WriteFile("data/x.ttf", good);
  // 101 characters in all, with a valid font behind it, so length is the only thing wrong with the
  // entry.
  std::string longID = "imported-" + std::string(92, 'b');
  dir.WriteFile("data/fonts/long.ttf", good);
  auto entry = [](std::string id, std::string file) {
    return "{\"id\":\"" + id + "\",\"name\":\"n\",\"file\":\"" + file + "\"}";
  };
  dir.WriteFile("data/fonts/fonts.json",
                "[" + entry(*id, *id + ".ttf") + "," + entry(*id, *id + ".ttf") + "," +
                    entry("imported-p", "../x.ttf") + "," + entry("imported-s", "sub/x.ttf") + "," +
                    entry("other-x", *id + ".ttf") + "," + entry(longID, "long.ttf") + "," +
                    entry(junkID, junkID + ".ttf") + "," + entry("imported-gone", "gone.ttf") + "," +
                    entry("imported-dot", "..") + "]");
  FakeText second;
  auto reopened = OpenImportedFonts(dir.Path("data/fonts").string(), second);
  ASSERT_TRUE(reopened.ok());
  // The good entry stands in the manifest twice but is listed and registered once.
  EXPECT_EQ((*reopened)->List(), (std::vector<ImportedFont>{{*id, "Good", {}}}));
  EXPECT_EQ(*second.calls, std::vector<std::string>{*id});

  // Unusable entries are skipped one by one, but a manifest that doesn't parse fails the whole
  // opening. A missing directory is simply an empty store.
  dir.WriteFile("data/fonts/fonts.json", "{not json");
  auto bad = OpenImportedFonts(dir.Path("data/fonts").string(), second);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message().substr(0, 15), "imported fonts:");
  auto none = OpenImportedFonts(dir.Path("nowhere").string(), second);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE((*none)->List().empty());
}

TEST_F(Fonts, FamilyLists) {
  auto fonts = open();
  auto id = fonts->Import(write("x.ttf", makeFont({win(1, u"X")}, "x")));
  ASSERT_TRUE(id.ok());
  auto bold = fonts->Import(write("xb.ttf", makeFont({win(1, u"X"), win(2, u"Bold")}, "xb")));
  struct Case {
    std::string id;
    bool terminal;
    std::string want;
  };
  // An unknown id gives the same list as an empty one. An imported face is named by its family's
  // first id and put ahead of the default list, so the bold id yields the regular's.
  const Case cases[] = {
      {"", false, "Space Grotesk"},
      {"system", false, "system-ui"},
      {"jetbrains", false, "JetBrains Mono"},
      {"nothing", false, "Space Grotesk"},
      {"", true, "JetBrainsMono Nerd Font, JetBrains Mono, monospace"},
      {"system", true, "JetBrains Mono"},
      {"nothing", true, "JetBrainsMono Nerd Font, JetBrains Mono, monospace"},
      {*bold, false, *id + ", Space Grotesk"},
      {*id, true, *id + ", JetBrainsMono Nerd Font, JetBrains Mono, monospace"},
  };
  for (const Case& c : cases) EXPECT_EQ(fonts->Family(c.id, c.terminal), c.want) << c.id << " " << c.terminal;
}

// Standard base64 with padding: "JUNK" becomes "SlVOSw==", its last byte K giving two characters
// and two equals signs.
std::string b64(std::string_view in) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < in.size(); i += 3) {
    // The cast to uint8_t keeps bytes from 0x80 up from being sign-extended into the neighbouring
    // bits.
    uint32_t n = uint32_t(uint8_t(in[i])) << 16;
    if (i + 1 < in.size()) n |= uint32_t(uint8_t(in[i + 1])) << 8;
    if (i + 2 < in.size()) n |= uint8_t(in[i + 2]);
    out += t[n >> 18 & 63];
    out += t[n >> 12 & 63];
    out += i + 1 < in.size() ? t[n >> 6 & 63] : '=';
    out += i + 2 < in.size() ? t[n & 63] : '=';
  }
  return out;
}

std::string jsonString(const std::string& s) { return *base::json::Marshal(s); }

TEST_F(Fonts, MigrationFromThePreviousEdition) {
  std::string otf = makeFont({win(1, u"Old Otf")}, "1", true);
  std::string ttf = makeFont({win(1, u"Old Ttf")}, "2");
  // Each value in the old file is a JSON string that itself holds a JSON object, hence the second
  // encoding. The upper-case DATA key must be matched regardless of case.
  auto rec = [](std::string name, std::string data, std::string idKey = "ID") {
    return jsonString("{\"" + idKey + "\":\"ignored\",\"name\":\"" + name + "\",\"DATA\":\"" + data + "\"}");
  };
  std::string old = "{"
                    "\"imported-b\":" + rec("Bee", b64(ttf)) + ","
                    "\"imported-a\":" + rec("Ay", b64(otf)) + ","
                    "\"other\":" + rec("Skip", b64(makeFont({}, "3"))) + ","
                    "\"imported-bad64\":" + rec("Bad", "!!!!") + ","
                    "\"imported-notjson\":\"{\","
                    "\"imported-num\":5,"
                    "\"imported-empty\":" + rec("Empty", "") + ","
                    "\"imported-junk\":" + rec("Junk", b64("JUNK")) + "}";
  std::string oldPath = dir.WriteFile("old/fonts.json", old).string();
  auto fonts = open();
  auto n = fonts->MigrateFromTauri(oldPath);
  ASSERT_TRUE(n.ok()) << n.error().Message();
  // Of eight entries only the two with the right prefix and a readable font are taken; the others
  // are skipped without failing the migration. The whole batch gives one change notice.
  EXPECT_EQ(*n, 2);
  EXPECT_EQ(changes, 1);
  auto list = fonts->List();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].Name, "Old Otf");  // "imported-a" first
  EXPECT_EQ(list[1].Name, "Old Ttf");
  auto names = files();
  // The old records carry no file name, so the extension has to come from the font data: .otf for
  // the CFF font, .ttf for the other.
  EXPECT_EQ(names, sorted({list[0].ID + ".otf", list[1].ID + ".ttf", "fonts.json"}));
  EXPECT_NE(manifest().find("\"name\": \"Ay\""), std::string::npos);
  // Once fonts.json exists the migration does nothing.
  auto twice = fonts->MigrateFromTauri(oldPath);
  EXPECT_EQ(*twice, 0);
  EXPECT_EQ(changes, 1);
}

TEST_F(Fonts, MigrationWithoutUsableEntriesWritesAnEmptyList) {
  auto fonts = open();
  auto missing = fonts->MigrateFromTauri(dir.Path("old/none.json").string());
  EXPECT_EQ(*missing, 0);
  // With no old file nothing is written, so a later call can still migrate. An old file without
  // usable entries does leave an empty manifest, which marks the migration as done.
  EXPECT_EQ(manifest(), "<none>");
  std::string oldPath = dir.WriteFile("old/fonts.json", "{\"x\":1}").string();
  auto n = fonts->MigrateFromTauri(oldPath);
  EXPECT_EQ(*n, 0);
  EXPECT_EQ(manifest(), "[]");
  // The manifest from the previous step is deleted before the next call, which would otherwise
  // return 0 without reading the broken file.
  dir.WriteFile("old/bad.json", "[oops");
  (void)base::os::Remove(dir.Path("data/fonts/fonts.json").string());
  auto bad = fonts->MigrateFromTauri(dir.Path("old/bad.json").string());
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message().substr(0, 12), "tauri fonts:");
}

}  // namespace
}  // namespace nadro::store
