#include "hook/mux/mux.h"

#include <gtest/gtest.h>

namespace hook::mux {
namespace {

class FakeDriver : public Driver {
 public:
  FakeDriver(std::string kind, std::string tag) : kind_(std::move(kind)), tag_(std::move(tag)) {}
  base::Result<std::string> Capture(const base::Context&, const Location&, CaptureMode) override { return tag_; }
  std::pair<Location, bool> Detect(const EnvLookup&) override { return {}; }
  std::vector<std::string> EnvKeys() const override { return {tag_, "SHARED"}; }
  bool Exists(const base::Context&, const Location&) override { return false; }
  std::string Kind() const override { return kind_; }
  base::Error SendKeys(const base::Context&, const Location&, const std::vector<std::string>&) override { return {}; }
  base::Error SendText(const base::Context&, const Location&, const std::string&) override { return {}; }
  std::string tag_copy() const { return tag_; }

 private:
  std::string kind_, tag_;
};

std::vector<std::string> Tags(const Registry& r) {
  std::vector<std::string> out;
  for (const auto& d : r.Drivers()) out.push_back(static_cast<FakeDriver&>(*d).tag_copy());
  return out;
}

TEST(Registry, OrderReplaceAndLookup) {
  Registry r;
  r.Register(std::make_shared<FakeDriver>("b", "B500"), 500);
  r.Register(std::make_shared<FakeDriver>("a", "A200"), 200);
  r.Register(std::make_shared<FakeDriver>("c", "C500"), 500);
  r.Register(std::make_shared<FakeDriver>("", "EMPTY"), 1);
  r.Register(nullptr, 1);
  EXPECT_EQ(Tags(r), (std::vector<std::string>{"A200", "B500", "C500"}));
  // A second driver of kind "b" replaces the first and goes after the other rank-500 one.
  r.Register(std::make_shared<FakeDriver>("b", "B2"), 500);
  EXPECT_EQ(Tags(r), (std::vector<std::string>{"A200", "C500", "B2"}));
  ASSERT_TRUE(r.Lookup("b"));
  EXPECT_EQ(static_cast<FakeDriver&>(*r.Lookup("b")).tag_copy(), "B2");
  EXPECT_FALSE(r.Lookup(""));
  EXPECT_FALSE(r.Lookup("zellij"));
  EXPECT_EQ(r.EnvKeys(), (std::vector<std::string>{"A200", "B2", "C500", "SHARED"}));
}

TEST(ValidServerSession, Table) {
  struct {
    std::string name;
    bool ok;
  } cases[] = {
      {"main", true},  {"work_1", true},  {"a.b@c+d-e", true}, {"-x", false},         {".x", false},
      {"", false},     {"a b", false},    {"a/b", false},      {std::string(64, 'a'), true},
      {std::string(65, 'a'), false},      {"x>y", false},      {"@+_", true},
  };
  for (const auto& c : cases) EXPECT_EQ(ValidServerSession(c.name), c.ok) << c.name;
}

// Each step written compactly: "N:name", "C:letter", "K:char", "T:text".
std::string Show(const std::vector<KeyStep>& steps) {
  std::string out;
  for (const KeyStep& st : steps) {
    if (!out.empty()) out += '|';
    int set = !st.K.Name.empty() + (st.K.Ctrl != 0) + !st.K.Char.empty();
    if (st.IsText) {
      EXPECT_EQ(set, 0);
      out += "T:" + st.Text;
    } else {
      EXPECT_EQ(set, 1);
      EXPECT_TRUE(st.Text.empty());
      if (!st.K.Name.empty()) out += "N:" + st.K.Name;
      if (st.K.Ctrl != 0) out += std::string("C:") + static_cast<char>(st.K.Ctrl);
      if (!st.K.Char.empty()) out += "K:" + st.K.Char;
    }
  }
  return out;
}

TEST(SplitKeys, Table) {
  struct Case {
    std::vector<std::string> in;
    std::string want;
  };
  const Case cases[] = {
      {{}, ""},
      {{"", ""}, ""},
      {{"Enter"}, "N:Enter"},
      {{"enter", "ENTER"}, "T:enter|T:ENTER"},
      {{"PageDown", "Backspace", "PageDn", "BSpace", "BTab"}, "T:PageDown|T:Backspace|N:PageDn|N:BSpace|N:BTab"},
      {{"C-c"}, "C:c"},
      {{"C-a", "C-z"}, "C:a|C:z"},
      {{"C-C", "C-1", "C-", "C-cc", "C-c "}, "T:C-C|T:C-1|T:C-|T:C-cc|T:C-c "},
      {{"a", "~", "!"}, "K:a|K:~|K:!"},
      {{" "}, "T: "},
      {{"\x7f", "\x1b"}, "T:\x7f|T:\x1b"},
      {{"\xc3\xa9"}, "T:\xc3\xa9"},
      {{"ab", "a b"}, "T:ab|T:a b"},
      {{"ls", "Enter"}, "T:ls|N:Enter"},
      {{"Space", " "}, "N:Space|T: "},
      {{"", "x", "", "Up"}, "K:x|N:Up"},
  };
  for (const Case& c : cases) {
    std::vector<KeyStep> got = SplitKeys(c.in);
    EXPECT_LE(got.size(), c.in.size());
    EXPECT_EQ(Show(got), c.want) << ::testing::PrintToString(c.in);
  }
}

TEST(SplitKeys, EveryNamedKey) {
  for (std::string_view name : kNamedKeys) {
    EXPECT_EQ(Show(SplitKeys({std::string(name)})), "N:" + std::string(name));
  }
}

TEST(Translate, Table) {
  KeyNames names{{{"Enter", "C-m"}, {"BTab", "BTab"}}};
  std::map<std::string, std::string, std::less<>> chars{{";", "\\;"}};
  struct {
    Key k;
    std::string want;
  } cases[] = {
      {{"Enter", 0, ""}, "C-m"},
      {{"Up", 'u', "x"}, "Up"},  // a name wins, unmapped names pass as they are
      {{"", 'c', "x"}, "C-c"},
      {{"", 0, ";"}, "\\;"},
      {{"", 0, "q"}, "q"},
  };
  for (const auto& c : cases) EXPECT_EQ(names.Translate(c.k, "C-%c", chars), c.want) << c.want;
  EXPECT_EQ(KeyNames{}.Translate({"", 0, "é"}, "C-%c", {}), "é");
  EXPECT_EQ(KeyNames{}.Translate({"", 0x1f, ""}, "^%c!", {}), "^\x1f!");
}

TEST(PaneRef, MergeAndLocation) {
  PaneRef a{"s", "w", "p", ""};
  PaneRef b{"", "w2", "", "sock"};
  EXPECT_EQ(a.Merge(b), (PaneRef{"s", "w2", "p", "sock"}));
  EXPECT_TRUE(PaneRef{}.IsZero());
  EXPECT_FALSE(b.IsZero());
  Location l = a.ToLocation("tmux");
  EXPECT_TRUE(l.Valid());
  EXPECT_EQ(l.Ref(), a);
  EXPECT_FALSE((Location{"tmux", "s", "", "", ""}.Valid()));
}

const std::string ESC = "\x1b";

TEST(EnhancedPasteFilter, Chunks) {
  struct Case {
    std::string name;
    std::vector<std::string> chunks;
    std::vector<std::string> want;
  } cases[] = {
      {"set with others", {"ab" + ESC + "[?2004;5522hcd"}, {"ab" + ESC + "[?2004;5522h" + ESC + "[?5522lcd"}},
      {"split set", {"x" + ESC + "[?55", "22hy"}, {"x", ESC + "[?5522h" + ESC + "[?5522ly"}},
      {"split after ESC", {"x" + ESC, "[?5522h"}, {"x", ESC + "[?5522h" + ESC + "[?5522l"}},
      {"reset and other set pass", {ESC + "[?5522l" + ESC + "[?2004h"}, {ESC + "[?5522l" + ESC + "[?2004h"}},
      {"leading zeros", {ESC + "[?05522h"}, {ESC + "[?05522h" + ESC + "[?5522l"}},
      {"two sets", {ESC + "[?5522h" + ESC + "[?1;5522h"},
       {ESC + "[?5522h" + ESC + "[?5522l" + ESC + "[?1;5522h" + ESC + "[?5522l"}},
      {"long tail passes whole", {"a" + ESC + "[?" + std::string(300, '1')}, {"a" + ESC + "[?" + std::string(300, '1')}},
      {"other escape not held", {"a" + ESC + "[1m"}, {"a" + ESC + "[1m"}},
      {"no 5522 in 55220", {ESC + "[?55220h"}, {ESC + "[?55220h"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EnhancedPasteFilter f;
    std::vector<std::string> got;
    for (const auto& ch : c.chunks) got.push_back(f.Filter(ch));
    EXPECT_EQ(got, c.want);
  }
}

TEST(EnhancedPasteFilter, PartialModeSet) {
  EXPECT_EQ(PartialModeSet("abc"), 0u);
  EXPECT_EQ(PartialModeSet("a" + ESC + "[?55"), 5u);
  EXPECT_EQ(PartialModeSet("a" + ESC), 1u);
  EXPECT_EQ(PartialModeSet("a" + ESC + "[?5h"), 0u);
  EXPECT_EQ(PartialModeSet("a" + ESC + "]?5"), 0u);
  EXPECT_EQ(PartialModeSet(ESC + "[?" + std::string(253, '1')), 256u);
  EXPECT_EQ(PartialModeSet(ESC + "[?" + std::string(254, '1')), 0u);
}

}  // namespace
}  // namespace hook::mux
