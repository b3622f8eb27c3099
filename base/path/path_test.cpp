/*
 * Checks the lexical path functions against tables of inputs and expected results, and the
 * functions that ask the system against real folders. The table tests loop over their rows and
 * print the failing input. Tests that need files build a TempDir, whose destructor removes the
 * folder when the test ends. The FileAbs tests also change the working folder, and one of them
 * PWD; both belong to the whole process, so they are put back before the results are checked.
 */
#include "base/path/path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace base::path {
namespace {

// One row for functions that take a path and return a string.
struct Case {
  const char* in;
  const char* want;
};

// The longest row shows both uses of "..": in "abc/def/../../../ghi/jkl/../../../mno" two of them
// remove def and abc and the third has nothing left to remove, so it stays. The same happens with
// ghi and jkl, which leaves "../../mno". In a rooted path the surplus ".." is dropped instead, so
// "/.." gives "/".
TEST(Clean, Table) {
  const Case cases[] = {
      {"", "."},
      {".", "."},
      {"/", "/"},
      {"//", "/"},
      {"abc", "abc"},
      {"abc/def", "abc/def"},
      {"a/b/c", "a/b/c"},
      {"..", ".."},
      {"../..", "../.."},
      {"../../abc", "../../abc"},
      {"/abc", "/abc"},
      {"/abc/", "/abc"},
      {"abc/", "abc"},
      {"abc//def//ghi", "abc/def/ghi"},
      {"//abc", "/abc"},
      {"///abc", "/abc"},
      {"abc//", "abc"},
      {"abc/./def", "abc/def"},
      {"/./abc/def", "/abc/def"},
      {"abc/.", "abc"},
      {"abc/def/ghi/../jkl", "abc/def/jkl"},
      {"abc/def/../ghi/../jkl", "abc/jkl"},
      {"abc/def/..", "abc"},
      {"abc/def/../..", "."},
      {"/abc/def/../..", "/"},
      {"abc/def/../../..", ".."},
      {"/abc/def/../../..", "/"},
      {"abc/def/../../../ghi/jkl/../../../mno", "../../mno"},
      {"/..", "/"},
      {"/../abc", "/abc"},
      {"abc/./../def", "def"},
      {"abc//./../def", "def"},
      {"abc/../../././../def", "../../def"},
      {"./a", "a"},
      {"a/..", "."},
      {"..a", "..a"},
      {"a..", "a.."},
      {".../x", ".../x"},
      {"a/.b", "a/.b"},
      {"/a/b/../../../../c", "/c"},
      {"x/../../y/../z", "../z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Clean(c.in), c.want) << "Clean(" << c.in << ")";
    // Cleaning is idempotent.
    EXPECT_EQ(Clean(c.want), c.want) << "Clean(" << c.want << ")";
  }
}

TEST(Join, Table) {
  // An explicit vector picks the plain overloads; the string literals below go through the
  // template, which wraps each one in a string_view.
  EXPECT_EQ(Join(std::vector<std::string_view>{}), "");
  // Join returns early when all elements are empty. Clean would turn the empty text into ".".
  EXPECT_EQ(Join(""), "");
  EXPECT_EQ(Join("", ""), "");
  EXPECT_EQ(Join("a"), "a");
  EXPECT_EQ(Join("a", "b"), "a/b");
  EXPECT_EQ(Join("a", ""), "a");
  // Empty elements at the front add no slash; otherwise this would become the absolute path "/b".
  EXPECT_EQ(Join("", "b"), "b");
  EXPECT_EQ(Join("/", "a"), "/a");
  EXPECT_EQ(Join("/", ""), "/");
  EXPECT_EQ(Join("a/", "b"), "a/b");
  EXPECT_EQ(Join("a/", ""), "a");
  EXPECT_EQ(Join("", "/a"), "/a");
  EXPECT_EQ(Join("a", "/b"), "a/b");
  // Join builds "a/../../b" first. Clean then lets one ".." remove a and keeps the other.
  EXPECT_EQ(Join("a", "../../b"), "../b");
  // Empty elements after the first text do add slashes: the buffer is "a///b" until Clean reduces
  // it.
  EXPECT_EQ(Join("a", "", "", "b"), "a/b");
  EXPECT_EQ(Join(std::vector<std::string>{"x", "y", "..", "z"}), "x/z");
}

// Split only cuts and doesn't clean, so "//x" keeps both slashes in dir.
TEST(Split, Table) {
  struct {
    const char* in;
    const char* dir;
    const char* file;
  } cases[] = {
      {"a/b", "a/", "b"}, {"a/b/", "a/b/", ""}, {"a/", "a/", ""},
      {"a", "", "a"},     {"/", "/", ""},       {"", "", ""},
      {"//x", "//", "x"},
  };
  for (const auto& c : cases) {
    SplitResult r = Split(c.in);
    EXPECT_EQ(r.dir, c.dir) << c.in;
    EXPECT_EQ(r.file, c.file) << c.in;
  }
}

TEST(BaseDirExt, Table) {
  const Case base[] = {{"", "."},       {".", "."},     {"/.", "."},   {"/", "/"},
                       {"////", "/"},   {"x/", "x"},    {"abc", "abc"}, {"abc/def", "def"},
                       {"a/b/.x", ".x"}, {"a/b/c.", "c."}, {"a/b/c.x", "c.x"}};
  // Base drops trailing slashes before it looks for the last element, so "x/" gives "x". It
  // doesn't clean, so "/." gives ".".
  for (const auto& c : base) EXPECT_EQ(Base(c.in), c.want) << "Base(" << c.in << ")";

  const Case dir[] = {{"", "."},          {".", "."},       {"/.", "/"},          {"/", "/"},
                      {"////", "/"},      {"/foo", "/"},    {"x/", "x"},          {"abc", "."},
                      {"abc/def", "abc"}, {"abc////def", "abc"}, {"a/b/.x", "a/b"}, {"a/b/c.", "a/b"},
                      {"a/b/c.x", "a/b"}, {"../x", ".."}};
  // Dir cuts at the last slash even when nothing follows it, so "x/" gives "x" here as well. The
  // part before the cut is cleaned: "abc////def" leaves "abc////" and then "abc".
  for (const auto& c : dir) EXPECT_EQ(Dir(c.in), c.want) << "Dir(" << c.in << ")";

  const Case ext[] = {{"path.go", ".go"}, {"path.pb.go", ".go"}, {"a.dir/b", ""},
                      {"a.dir/b.go", ".go"}, {"a.dir/", ""}, {"a.", "."}, {"", ""}, {".x", ".x"}};
  // Ext searches backwards and stops at a slash, so the dot in "a.dir/b" doesn't count. A name
  // that starts with its only dot, such as ".x", is all extension.
  for (const auto& c : ext) EXPECT_EQ(Ext(c.in), c.want) << "Ext(" << c.in << ")";

  EXPECT_TRUE(IsAbs("/"));
  EXPECT_TRUE(IsAbs("/a"));
  EXPECT_FALSE(IsAbs(""));
  EXPECT_FALSE(IsAbs("a/b"));
  EXPECT_FALSE(IsAbs("./a"));
}

// In "a*b?c*x" the pieces "a", "b?c" and "x" are matched in turn. Against "abxbbxdbxebxczzx" the
// first star moves forward until "b?c" meets "bxc", which leaves "zzx", and the second star takes
// "zz". A final piece must also end the name: in "*x" against "xxx" the star has to take two
// bytes. A '?' or a class takes one whole character, so one '?' is enough for the three bytes of
// "☺".
TEST(Match, Table) {
  struct {
    const char* pattern;
    const char* name;
    // Read only in rows where bad is false.
    bool match;
    // The pattern is malformed, whatever the name is. A class needs at least one entry, and a bare
    // '-' or ']' can't start one, so "[]a]", "[-x]" and "[a-b-c]" are errors.
    bool bad;
  } cases[] = {
      {"abc", "abc", true, false},
      {"*", "abc", true, false},
      {"*c", "abc", true, false},
      {"a*", "a", true, false},
      {"a*", "abc", true, false},
      {"a*", "ab/c", false, false},
      {"a*/b", "abc/b", true, false},
      {"a*/b", "a/c/b", false, false},
      {"a*b*c*d*e*/f", "axbxcxdxe/f", true, false},
      {"a*b*c*d*e*/f", "axbxcxdxexxx/f", true, false},
      {"a*b*c*d*e*/f", "axbxcxdxe/xxx/f", false, false},
      {"a*b*c*d*e*/f", "axbxcxdxexxx/fff", false, false},
      {"a*b?c*x", "abxbbxdbxebxczzx", true, false},
      {"a*b?c*x", "abxbbxdbxebxczzy", false, false},
      {"ab[c]", "abc", true, false},
      {"ab[b-d]", "abc", true, false},
      {"ab[e-g]", "abc", false, false},
      {"ab[^c]", "abc", false, false},
      {"ab[^b-d]", "abc", false, false},
      {"ab[^e-g]", "abc", true, false},
      {"a\\*b", "a*b", true, false},
      {"a\\*b", "ab", false, false},
      {"a?b", "a☺b", true, false},
      {"a[^a]b", "a☺b", true, false},
      {"a???b", "a☺b", false, false},
      {"a[^a][^a][^a]b", "a☺b", false, false},
      {"[a-ζ]*", "α", true, false},
      {"*[a-ζ]", "A", false, false},
      {"a?b", "a/b", false, false},
      {"a*b", "a/b", false, false},
      {"[\\]a]", "]", true, false},
      {"[\\-]", "-", true, false},
      {"[x\\-]", "x", true, false},
      {"[x\\-]", "-", true, false},
      {"[x\\-]", "z", false, false},
      {"[\\-x]", "x", true, false},
      {"[\\-x]", "-", true, false},
      {"[\\-x]", "a", false, false},
      {"[]a]", "]", false, true},
      {"[-]", "-", false, true},
      {"[x-]", "x", false, true},
      {"[x-]", "-", false, true},
      {"[x-]", "z", false, true},
      {"[-x]", "x", false, true},
      {"[-x]", "-", false, true},
      {"[-x]", "a", false, true},
      {"\\", "a", false, true},
      {"[a-b-c]", "a", false, true},
      {"[", "a", false, true},
      {"[^", "a", false, true},
      {"[^bc", "a", false, true},
      {"a[", "a", false, true},
      {"a[", "ab", false, true},
      {"a[", "x", false, true},
      {"a/b[", "x", false, true},
      {"*x", "xxx", true, false},
      // The rest of the pattern is checked even after a mismatch.
      {"a*[", "b", false, true},
      {"x*[", "xyz", false, true},
      // Invalid UTF-8 inside a class is malformed.
      {"[\xff]", "a", false, true},
      {"", "", true, false},
      {"", "a", false, false},
      {"*", "", true, false},
      {"?", "", false, false},
  };
  for (const auto& c : cases) {
    auto r = Match(c.pattern, c.name);
    if (c.bad) {
      ASSERT_FALSE(r.ok()) << c.pattern << " vs " << c.name;
      EXPECT_TRUE(base::Is(r.error(), ErrBadPattern));
      EXPECT_EQ(r.error().Message(), "syntax error in pattern");
    } else {
      // ASSERT leaves the test at the first wrong row, because *r below needs a value.
      ASSERT_TRUE(r.ok()) << c.pattern << " vs " << c.name << ": " << r.error().Message();
      EXPECT_EQ(*r, c.match) << c.pattern << " vs " << c.name;
    }
  }
}

// Rel compares whole elements, not bytes: from "ab/cd" to "ab/cde" the common part is "ab", which
// gives "../cde". From "a/b/c" to "a/c/d" the base has "b/c" left, two elements and so two "..",
// followed by "c/d". A base of ".." can't reach "a", since the name of the folder to come back
// down into is unknown.
TEST(FileRel, Table) {
  struct {
    const char* base;
    const char* targ;
    const char* want;  // nullptr: an error
  } cases[] = {
      {"a/b", "a/b", "."},
      {"a/b/.", "a/b", "."},
      {"a/b", "a/b/.", "."},
      {"./a/b", "a/b", "."},
      {"a/b", "./a/b", "."},
      {"ab/cd", "ab/cde", "../cde"},
      {"ab/cd", "ab/c", "../c"},
      {"a/b", "a/b/c/d", "c/d"},
      {"a/b", "a/b/../c", "../c"},
      {"a/b/../c", "a/b", "../b"},
      {"a/b/c", "a/c/d", "../../c/d"},
      {"a/b", "c/d", "../../c/d"},
      {"a/b/c/d", "a/b", "../.."},
      {"a/b/c/d", "a/b/", "../.."},
      {"a/b/c/d/", "a/b", "../.."},
      {"a/b/c/d/", "a/b/", "../.."},
      {"../../a/b", "../../a/b/c/d", "c/d"},
      {"/a/b", "/a/b", "."},
      {"/a/b/.", "/a/b", "."},
      {"/a/b", "/a/b/.", "."},
      {"/ab/cd", "/ab/cde", "../cde"},
      {"/ab/cd", "/ab/c", "../c"},
      {"/a/b", "/a/b/c/d", "c/d"},
      {"/a/b", "/a/b/../c", "../c"},
      {"/a/b/../c", "/a/b", "../b"},
      {"/a/b/c", "/a/c/d", "../../c/d"},
      {"/a/b", "/c/d", "../../c/d"},
      {"/a/b/c/d", "/a/b", "../.."},
      {"/../../a/b", "/../../a/b/c/d", "c/d"},
      {".", "a/b", "a/b"},
      {".", "..", ".."},
      {"..", ".", nullptr},
      {"..", "a", nullptr},
      {"../..", "..", nullptr},
      {"a", "/a", nullptr},
      {"/a", "a", nullptr},
  };
  for (const auto& c : cases) {
    auto r = file::Rel(c.base, c.targ);
    if (!c.want) {
      ASSERT_FALSE(r.ok()) << c.base << " -> " << c.targ << " gave " << r.value_or("");
      // The message quotes the arguments as they were passed, target first.
      EXPECT_EQ(r.error().Message(),
                std::string("Rel: can't make ") + c.targ + " relative to " + c.base);
    } else {
      ASSERT_TRUE(r.ok()) << c.base << " -> " << c.targ << ": " << r.error().Message();
      EXPECT_EQ(*r, c.want) << c.base << " -> " << c.targ;
    }
  }
}

TEST(FileList, SplitListAndSlashes) {
  using V = std::vector<std::string>;
  // Empty text gives no elements at all, whereas a lone ":" would give two empty ones.
  EXPECT_EQ(file::SplitList(""), V{});
  EXPECT_EQ(file::SplitList("a"), V{"a"});
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(file::SplitList("a:b"), (V{"a", "b"}));
  // Four separators give five elements; empty ones are kept in place.
  EXPECT_EQ(file::SplitList(":a::b:"), (V{"", "a", "", "b", ""}));
  EXPECT_EQ(file::FromSlash("a/b"), "a/b");
  EXPECT_EQ(file::ToSlash("a/b"), "a/b");
}

// A scratch folder that is removed with its contents.
class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the six X's in place, so it needs this writable copy.
    std::string t = ::testing::TempDir() + "pathtestXXXXXX";
    path_ = mkdtemp(t.data());
  }
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  const std::string& path() const { return path_; }
  // The parent folder must already exist, since ofstream doesn't create it: Mkdir("sub1") comes
  // before Touch("sub1/x.txt"). The temporary stream closes at the end of the statement, so the
  // file is on disk for the next step.
  void Touch(const std::string& rel) const { std::ofstream(path_ + "/" + rel) << "x"; }
  void Mkdir(const std::string& rel) const { ::mkdir((path_ + "/" + rel).c_str(), 0755); }

 private:
  // Has no trailing slash; users add "/" themselves.
  std::string path_;
};

TEST(FileAbs, JoinsWorkingFolder) {
  TempDir d;
  std::string cwd(4096, '\0');
  ASSERT_NE(getcwd(cwd.data(), cwd.size()), nullptr);
  // getcwd ends its text with a NUL inside the larger buffer; cut there, or the padding would stay
  // in the string.
  cwd.resize(cwd.find('\0'));
  ASSERT_EQ(chdir(d.path().c_str()), 0);
  auto r = file::Abs("x/../y/./z");
  // An absolute path is only cleaned and doesn't depend on the working folder.
  auto same = file::Abs("/q/../r//");
  // Go back before any check on the results, since a failed ASSERT would leave the test at once.
  ASSERT_EQ(chdir(cwd.c_str()), 0);
  ASSERT_TRUE(r.ok());
  char* real = realpath(d.path().c_str(), nullptr);
  std::string want = std::string(real) + "/y/z";
  free(real);
  // The temporary folder may itself sit behind a symbolic link.
  EXPECT_TRUE(*r == want || *r == Clean(d.path() + "/y/z")) << *r;
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(*same, "/r");
}

TEST(FileAbs, KeepsTheLogicalWorkingFolderOfPWD) {
  TempDir d;
  d.Mkdir("real");
  std::string link = d.path() + "/link";
  ASSERT_EQ(symlink((d.path() + "/real").c_str(), link.c_str()), 0);
  // getcwd reports a path without symbolic links, so the expected text has to be resolved in the
  // same way.
  char* real = realpath((d.path() + "/real").c_str(), nullptr);
  ASSERT_NE(real, nullptr);
  std::string physical = real;
  free(real);

  std::string cwd(4096, '\0');
  ASSERT_NE(getcwd(cwd.data(), cwd.size()), nullptr);
  cwd.resize(cwd.find('\0'));
  const char* old_pwd = getenv("PWD");
  // Copied because the setenv calls below may invalidate the pointer from getenv.
  std::string saved = old_pwd ? old_pwd : "";
  ASSERT_EQ(chdir(link.c_str()), 0);
  // The link leads to the same device and inode as ".", so PWD is accepted and its spelling is
  // kept.
  setenv("PWD", link.c_str(), 1);
  auto logical = file::Abs("a");
  setenv("PWD", "/", 1);  // names another folder: ignored
  auto other = file::Abs("a");
  setenv("PWD", "rel", 1);  // not absolute: ignored
  auto relative = file::Abs("a");
  ASSERT_EQ(chdir(cwd.c_str()), 0);
  // old_pwd is only tested for null here. A PWD that was not set is removed again rather than left
  // empty.
  if (old_pwd) {
    setenv("PWD", saved.c_str(), 1);
  } else {
    unsetenv("PWD");
  }
  EXPECT_EQ(logical.value_or(""), link + "/a");
  EXPECT_EQ(other.value_or(""), physical + "/a");
  EXPECT_EQ(relative.value_or(""), physical + "/a");
}

TEST(FileGlob, MatchesSortedAndReportsBadPatterns) {
  TempDir d;
  // Made before a.txt, so the expected order comes from sorting names and not from creation.
  d.Touch("b.txt");
  d.Touch("a.txt");
  d.Touch("c.md");
  d.Mkdir("sub1");
  d.Mkdir("sub2");
  d.Touch("sub1/x.txt");
  d.Touch("sub2/x.txt");
  d.Touch("sub2/y.txt");
  const std::string& p = d.path();
  using V = std::vector<std::string>;

  auto r = file::Glob(p + "/*.txt");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, (V{p + "/a.txt", p + "/b.txt"}));

  // The folder part holds a star too, so Glob first expands it to sub1 and sub2 and then looks for
  // x.txt in each.
  r = file::Glob(p + "/sub*/x.txt");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, (V{p + "/sub1/x.txt", p + "/sub2/x.txt"}));

  r = file::Glob(p + "/sub?/[xy].txt");
  ASSERT_TRUE(r.ok());
  // Sorting is per folder: all of sub1 comes before sub2.
  EXPECT_EQ(*r, (V{p + "/sub1/x.txt", p + "/sub2/x.txt", p + "/sub2/y.txt"}));

  // Without meta characters: the name itself when it exists.
  r = file::Glob(p + "/c.md");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, (V{p + "/c.md"}));
  r = file::Glob(p + "/missing");
  ASSERT_TRUE(r.ok());
  // A missing file is an empty result, not an error.
  EXPECT_TRUE(r->empty());

  // The whole pattern is tried against an empty name first, so bad syntax is reported before any
  // folder is read.
  r = file::Glob(p + "/[");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(base::Is(r.error(), ErrBadPattern));
  // The ']' right after '[' doesn't close the class, because no entry has been read yet.
  r = file::Glob("[]");
  EXPECT_FALSE(r.ok());
}

}  // namespace
}  // namespace base::path
