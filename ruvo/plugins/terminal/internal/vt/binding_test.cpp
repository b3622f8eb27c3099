#include "ruvo/plugins/terminal/internal/vt/binding.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "base/json/json.h"
#include "ruvo/plugins/terminal/internal/vt/terminal.h"
#include "ruvo/plugins/terminal/internal/vt/testing.h"

namespace ruvo::plugins::terminal::vt {

namespace testing {
const std::string& RealLibrary() {
  static const std::string p = VT_REAL_LIB;
  return p;
}
// The second Load only fetches the stored error for the message; it does not try again. A failed
// ASSERT returns from this helper, not from the test that called it.
void LoadReal() { ASSERT_FALSE(Load(RealLibrary())) << Load(RealLibrary()).Message(); }
}  // namespace testing

namespace {

// The real library's type manifest, read without the process-wide binding.
std::string realManifest() {
  Binding b;
  base::Error e = Bind(testing::RealLibrary(), &b);
  EXPECT_FALSE(e) << e.Message();
  // The text is copied into the returned string; the function pointer stays valid because Bind
  // never closes the library.
  return reinterpret_cast<const char* (*)()>(b.slots[static_cast<int>(Fn::type_json)])();
}

// The manifest's file: one a process, written again by each test and
// removed when the process ends.
const std::string& stubPath() {
  // The string is never deleted, so the exit handler can read it whatever order statics are
  // destroyed in. The process id in the name keeps test processes running side by side, and the
  // children of the load tests, off each other's file.
  static const std::string* p = [] {
    auto* made = new std::string(::testing::TempDir() + "vt_stub_manifest." + std::to_string(getpid()) + ".json");
    std::atexit([] { std::remove(stubPath().c_str()); });
    return made;
  }();
  return *p;
}

// Writes a manifest for the stand-in library to read.
std::string stubManifest(const std::string& text) {
  const std::string& path = stubPath();
  // The temporary stream is closed at the end of this statement, so the text is on file before a
  // library is asked for it.
  std::ofstream(path, std::ios::binary) << text;
  setenv("VT_STUB_MANIFEST", path.c_str(), 1);
  setenv("VT_STUB_REAL", testing::RealLibrary().c_str(), 1);
  return path;
}

// Follows the keys downwards and gives null at the first one missing. The cases below dereference
// the result directly, so their paths must exist in the real manifest.
base::json::Value* at(base::json::Value& v, std::initializer_list<std::string_view> keys) {
  base::json::Value* cur = &v;
  for (auto k : keys) {
    cur = cur->Find(k);
    if (!cur) return nullptr;
  }
  return cur;
}

TEST(Binding, RealLibraryPassesTheCheck) {
  Binding b;
  ASSERT_FALSE(Bind(testing::RealLibrary(), &b));
  // Stricter than Bind, which would accept null in the last three slots.
  for (int i = 0; i < kFunctions; i++) EXPECT_NE(b.slots[i], nullptr) << FunctionName(static_cast<Fn>(i));
  // The positions are the library's: a cell written with the library's own
  // layout decodes back (see render_test for cells from real output).
  EXPECT_GT(b.cell.codepoint.width, 20u);
  EXPECT_EQ(b.cell.r.width, 8u);
  // Both positions already include content's own lowest bit, so it cancels out and the 8 left is
  // the width of r.
  EXPECT_EQ(b.cell.g.lsb, b.cell.r.lsb + 8);
}

// Each case edits a fresh parse of the real manifest, so changes do not add up, and compares the
// whole message, so an earlier mismatch elsewhere would show.
TEST(Binding, DoctoredManifestsFail) {
  const std::string real = realManifest();
  struct Case {
    const char* name;
    std::function<void(base::json::Value&)> doctor;
    std::string want;  // the text after the load message's prefix
  } cases[] = {
      {"4-byte pointers", [](base::json::Value& v) { at(v, {"abi"})->Set("pointer_size", base::json::Value::Int(4)); },
       "built for 4-byte pointers"},
      {"a larger style",
       [](base::json::Value& v) { at(v, {"types", "GhosttyStyle"})->Set("size", base::json::Value::Int(80)); },
       "GhosttyStyle is 80 bytes, not 72"},
      {"a moved field",
       [](base::json::Value& v) {
         at(v, {"types", "GhosttyGridRef", "fields", "y"})->Set("offset", base::json::Value::Int(20));
       },
       "GhosttyGridRef.y is at 20, not 18"},
      {"a missing field",
       [](base::json::Value& v) {
         auto& o = at(v, {"types", "GhosttyPaste", "fields"})->object();
         std::erase_if(o, [](auto& m) { return m.first == "reader"; });
       },
       "GhosttyPaste has no field reader"},
      {"a missing type",
       [](base::json::Value& v) {
         auto& o = at(v, {"types"})->object();
         std::erase_if(o, [](auto& m) { return m.first == "GhosttyMimeReader"; });
       },
       "no type GhosttyMimeReader"},
      {"a renumbered key",
       [](base::json::Value& v) {
         at(v, {"types", "GhosttyKey", "values"})->Set("F1", base::json::Value::Int(122));
       },
       "GhosttyKey F1 is not 121"},
      {"a missing enumerator",
       [](base::json::Value& v) {
         auto& o = at(v, {"types", "GhosttyPointTag", "values"})->object();
         std::erase_if(o, [](auto& m) { return m.first == "SCREEN"; });
       },
       "GhosttyPointTag SCREEN is not 2"},
      {"a cell of 32 bits",
       [](base::json::Value& v) { at(v, {"types", "GhosttyCell"})->Set("size", base::json::Value::Int(4)); },
       "GhosttyCell is not a packed 64-bit value"},
      {"a cell without wide and hyperlink",
       [](base::json::Value& v) {
         // The two lines are expected in the order in which CheckManifest looks the fields up, not
         // in the manifest's order.
         auto& o = at(v, {"types", "GhosttyCell", "bits"})->object();
         std::erase_if(o, [](auto& m) { return m.first == "wide" || m.first == "hyperlink"; });
       },
       "GhosttyCell has no wide\nGhosttyCell has no hyperlink"},
      {"content arms missing",
       [](base::json::Value& v) {
         // Covers both forms of the message: a whole arm gone gives one line without its index
         // field, a single field gone is named together with its arm.
         auto* arms = at(v, {"types", "GhosttyCell", "bits", "content", "arms"});
         std::erase_if(arms->object(), [](auto& m) { return m.first == "BG_COLOR_PALETTE"; });
         auto& rgb = at(*arms, {"BG_COLOR_RGB", "bits"})->object();
         std::erase_if(rgb, [](auto& m) { return m.first == "g"; });
       },
       "GhosttyCell content has no BG_COLOR_PALETTE\nGhosttyCell content has no BG_COLOR_RGB.g"},
  };
  for (auto& c : cases) {
    auto doc = base::json::Parse(real);
    ASSERT_TRUE(doc.ok());
    c.doctor(*doc);
    // The library stays open between cases, so the next manifest can reach it only through the
    // file.
    stubManifest(base::json::Marshal(*doc).value());
    Binding b;
    base::Error e = Bind(VT_STUB_LIB, &b);
    EXPECT_EQ(e.Message(), std::string(VT_STUB_LIB) + " is not a libghostty-vt this package binds: " + c.want)
        << c.name;
  }
  // Cut-off JSON fails in the parser, whose wording is left out of the comparison.
  stubManifest("{\"abi\":");
  Binding b;
  EXPECT_TRUE(Bind(VT_STUB_LIB, &b).Message().starts_with(std::string(VT_STUB_LIB) +
                                                            " is not a libghostty-vt this package binds: type manifest: "));
  // The untouched manifest passes: the cases above fail for their doctoring.
  stubManifest(real);
  EXPECT_FALSE(Bind(VT_STUB_LIB, &b));
}

// The function looked for is the last required one, index 92, so this also shows that the lookup
// loop runs to its end.
TEST(Binding, MissingRequiredFunction) {
  stubManifest(realManifest());
  Binding b;
  base::Error e = Bind(VT_STUB_NOPOINT_LIB, &b);
  EXPECT_TRUE(e.Message().starts_with(std::string(VT_STUB_NOPOINT_LIB) + " is not a libghostty-vt this package binds: "))
      << e.Message();
  // The sentence around the symbol comes from the dynamic loader and varies, so only the name is
  // sought.
  EXPECT_NE(e.Message().find("ghostty_terminal_point_from_grid_ref"), std::string::npos) << e.Message();
}

// The values -8 and 3 have no text of their own and show the numbered fallback on both sides of
// zero.
TEST(Binding, ResultTexts) {
  struct {
    int32_t r;
    const char* want;
  } cases[] = {{-1, "libghostty-vt: out of memory"}, {-2, "libghostty-vt: invalid value"},
               {-3, "libghostty-vt: out of space"},  {-4, "libghostty-vt: no value"},
               {-5, "libghostty-vt: I/O error"},     {-6, "libghostty-vt: limit exceeded"},
               {-7, "libghostty-vt: rejected"},      {-8, "libghostty-vt: error -8"},
               {3, "libghostty-vt: error 3"}};
  for (auto& c : cases) EXPECT_EQ(ResultError(c.r).Message(), c.want);
  EXPECT_FALSE(Check(0));
}

// The process-wide load: each case runs in a fresh process so that it is the
// first load there.
class LoadOnce : public ::testing::Test {
 protected:
  // In this style the child runs the test binary afresh instead of continuing a fork, so loadDone
  // starts out false even when an earlier test here has loaded the library.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(LoadOnce, FailureIsKeptAndNothingIsRetried) {
  // Expectations that fail in the child would not count in the parent, so the results are folded
  // into ok and returned as the exit code.
  EXPECT_EXIT(
      {
        base::Error first = Load("/nonexistent/libghostty-vt.so");
        bool ok = first.Message().starts_with("loading /nonexistent/libghostty-vt.so: ");
        base::Error second = Load(testing::RealLibrary());
        ok = ok && second == first && !Loaded();
        auto t = Terminal::New(80, 24, {});
        ok = ok && !t.ok() && t.error().Message() == "libghostty-vt is not loaded";
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(LoadOnce, SuccessIsKept) {
  // The operands run from left to right, so the bad path is tried second and must return the kept
  // success.
  EXPECT_EXIT(
      {
        bool ok = !Load(testing::RealLibrary()) && Loaded() && !Load("/nonexistent/libghostty-vt.so");
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A build without the snapshot decoder loads; terminals work and only a
// restore fails.
TEST_F(LoadOnce, WithoutSnapshotsOnlyRestoreFails) {
  // Each exit code from 2 to 5 names the step that failed: loading, creating the terminal, the
  // title, or the text of the restore error.
  EXPECT_EXIT(
      {
        stubManifest(realManifest());
        if (Load(VT_STUB_LIB)) std::exit(2);
        std::string title;
        auto t = Terminal::New(20, 5, {});
        if (!t.ok()) std::exit(3);
        (*t)->Write("\x1b]2;hello\x07");
        if ((*t)->Title() != "hello") std::exit(4);
        base::Error e = (*t)->Restore("x");
        std::exit(e.Message() == "libghostty-vt has no snapshots" ? 0 : 5);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace ruvo::plugins::terminal::vt
