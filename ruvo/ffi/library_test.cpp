/*
 * Checks how a native library is found by name, loaded and bound, with a host whose folders lie in
 * one scratch folder. Tests put real or useless files there, ask a Library for its path, a symbol
 * or filled function slots, and compare the exact paths and error texts. Host, environment
 * variables and download hook live outside the Library objects, so TearDown resets the host and
 * the test bodies undo the rest. A Library keeps its first outcome, which is why a changed folder
 * needs a new object.
 */
#include "ruvo/ffi/library.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include "base/os/file.h"
#include "base/path/path.h"

namespace ruvo::ffi {
namespace {

namespace fs = base::os;

// A scratch folder standing for the application's folders, with a host
// whose resources folder, executable and working folder lie in it.
class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = *fs::MkdirTemp("", "ffi");
    // A base::Error tests true when it holds a failure, so ASSERT_FALSE here means the call
    // succeeded.
    ASSERT_FALSE(fs::MkdirAll(root + "/res"));
    ASSERT_FALSE(fs::MkdirAll(root + "/app/bin"));
    ASSERT_FALSE(fs::MkdirAll(root + "/work"));
    packaged = true;
    // The functions read root and packaged through this when called, so a test can still flip
    // packaged after SetUp.
    SetHost(Host{
        .resources = [this]() -> base::Result<std::string> { return root + "/res"; },
        .executable = [this] { return root + "/app/bin/prog"; },
        .workingDir = [this] { return root + "/work"; },
        .packaged = [this] { return packaged; },
    });
  }
  void TearDown() override {
    // The test host points into this fixture and must be replaced before the fixture is destroyed.
    SetHost(DefaultHost());
    (void)fs::RemoveAll(root);
  }
  // Copies the one built test library under a name of the test's choice, so it can pose as
  // libname.so or libm.so. Returns void because the ASSERT macros need that.
  void copyLib(const std::string& to) {
    ASSERT_FALSE(fs::MkdirAll(base::path::Dir(to)));
    ASSERT_FALSE(fs::WriteFile(to, *fs::ReadFile(RUVO_FFI_TESTLIB)));
  }

  std::string root;
  bool packaged;
};

TEST_F(LibraryTest, EnvironmentOverrideIsMadeAbsoluteUnchecked) {
  // The variable's name comes from the library's: upper case, with '-' and '.' turned into '_', so
  // sqlite-core.2 gives SQLITE_CORE_2.
  setenv("RUVO_NATIVE_SQLITE_CORE_2", "rel/libx.so", 1);
  auto l = Library::New("sqlite-core.2");
  auto p = l->Path();
  ASSERT_TRUE(p.ok()) << p.error().Message();
  // No such file exists: Path only joins the relative value to the working folder, and the failure
  // comes from Load.
  EXPECT_EQ(*p, root + "/work/rel/libx.so");
  base::Error e = l->Load();
  unsetenv("RUVO_NATIVE_SQLITE_CORE_2");
  ASSERT_TRUE(e);
  // rfind with position 0 tests for a prefix; the rest of the message is left open.
  EXPECT_EQ(e.Message().rfind("ffi: loading " + root + "/work/rel/libx.so: ", 0), 0u) << e.Message();
}

TEST_F(LibraryTest, SearchPassesOverFoldersAndDanglingLinks) {
  // Resources holds a folder of the file's name, the Frameworks folder a
  // link to nothing; the executable's folder a link to the real file.
  ASSERT_FALSE(fs::MkdirAll(root + "/res/libffitest.so"));
  ASSERT_FALSE(fs::MkdirAll(root + "/app/Frameworks"));
  // symlink does not need its target to exist, so this makes a dangling link.
  ASSERT_EQ(symlink((root + "/nowhere").c_str(), (root + "/app/Frameworks/libffitest.so").c_str()), 0);
  copyLib(root + "/real/libffitest.so");
  ASSERT_EQ(symlink((root + "/real/libffitest.so").c_str(), (root + "/app/bin/libffitest.so").c_str()), 0);
  auto l = Library::New("ffitest");
  auto p = l->Path();
  ASSERT_TRUE(p.ok()) << p.error().Message();
  // The link's own path comes back, not the target under real/.
  EXPECT_EQ(*p, root + "/app/bin/libffitest.so");
  auto add = l->Symbol("ffitest_add");
  ASSERT_TRUE(add.ok());
  // Symbol gives an untyped address; the cast must match the C signature of ffitest_add.
  EXPECT_EQ(reinterpret_cast<int (*)(int, int)>(*add)(2, 3), 5);

  auto missing = l->Symbol("nothing_here");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message().rfind("ffi: libffitest.so has no symbol nothing_here (", 0), 0u)
      << missing.error().Message();
  EXPECT_NE(missing.error().Message().find("): export it, as with #[no_mangle]"), std::string::npos);
}

TEST_F(LibraryTest, PackagedMissingFileAndStickyFailure) {
  auto l = Library::New("name");
  base::Error e = l->Load();
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Message(), "ffi: libname.so is missing from the app: build it with ruvo build");
  // The file appearing later changes nothing: the first outcome stays.
  copyLib(root + "/res/libname.so");
  EXPECT_EQ(l->Load(), e);
  // Symbol depends on the same load, so it returns the kept error although the file is there now.
  auto s = l->Symbol("ffitest_add");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), e);
  // A new library of the same name finds it.
  EXPECT_FALSE(Library::New("name")->Load());
}

TEST_F(LibraryTest, DevelopmentRunErrorsAndBuildFolders) {
  packaged = false;
  // 64 characters, the length of a SHA-256 in hex; it also names the cache folder checked below.
  const std::string sum(64, 'a');
  struct Case {
    std::string manifest, want;
  } cases[] = {
      {R"({"libraries":[{"name":"m"}]})", "ffi: m has no build for linux-amd64"},
      {R"({"libraries":[{"name":"m","build":{"zig":"z"}}]})",
       "ffi: m is not built for linux-amd64: build it from its sources with ruvo native build -target host (or run "
       "the app with ruvo dev)"},
      {R"({"libraries":[{"name":"m","files":{"linux-amd64":{"name":"m.tar.gz","sha256":")" + sum + R"("}}}]})",
       "ffi: m is not built for linux-amd64: build it with ruvo native build -target host (or run the app with "
       "ruvo dev)"},
      {R"({"libraries":[{"name":"m","files":{"linux-amd64":{"name":"libm.so","sha256":")" + sum + R"("}}}]})",
       "ffi: the build of m for linux-amd64 is not published yet (ruvo native build -release <url>)"},
      {R"({"libraries":[{"name":"m","files":{"linux-amd64":{"name":"libm.so","url":"u","sha256":")" + sum +
           R"("}}}]})",
       "ffi: libm.so is missing: this build of the program downloads no libraries; build it with ruvo build"},
      {R"({"libraries":[{"name":"other"}]})", "ffi: ruvo-plugin.json names no library m"},
      {R"({"libraries":[{"name":"m"},{"name":"m"}]})", "ffi: ruvo-plugin.json: library m is named twice"},
  };
  // Keeps the cache inside the scratch folder, so files cached on the machine cannot change the
  // results.
  setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
  for (const Case& c : cases) {
    auto p = Library::New("m", c.manifest)->Path();
    ASSERT_FALSE(p.ok()) << c.manifest;
    EXPECT_EQ(p.error().Message(), c.want);
  }

  // A download hook fetches into the cache path.
  std::string fetched;
  // The hook records what it was asked for and then fails, so no file has to be made. It refers to
  // the local variable fetched and is removed right after the call.
  SetDownloadHook([&](const std::string& name, const std::string& url, const std::string&, const std::string&,
                      const std::string& dest) -> base::Error {
    fetched = name + " " + url + " " + dest;
    return base::Error::New("offline");
  });
  auto p = Library::New("m", cases[4].manifest)->Path();
  SetDownloadHook(nullptr);
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error().Message(), "ffi: downloading libm.so: offline");
  EXPECT_EQ(fetched, "libm.so u " + root + "/cache/ruvo/natives/" + sum + "/libm.so");

  // A build folder above the working folder, below the module file, is
  // found; one above the module file is not.
  ASSERT_FALSE(fs::WriteFile(root + "/work/ruvo.mod", ""));
  ASSERT_FALSE(fs::MkdirAll(root + "/work/sub"));
  // Starts one level below ruvo.mod, so the search has to climb to find a build folder.
  SetHost(Host{.workingDir = [this] { return root + "/work/sub"; }, .packaged = [] { return false; }});
  // This copy lies beside work/, above the module file, and must not be found.
  copyLib(root + "/.ruvo/native/linux-amd64/libm.so");
  EXPECT_FALSE(Library::New("m")->Path().ok());
  copyLib(root + "/work/.ruvo/native/linux-amd64/libm.so");
  auto found = Library::New("m")->Path();
  ASSERT_TRUE(found.ok()) << found.error().Message();
  EXPECT_EQ(*found, root + "/work/.ruvo/native/linux-amd64/libm.so");
  unsetenv("XDG_CACHE_HOME");
}

// One field for each binding case: its own name, the snake_case form (OpenDB to open_db), a name
// from the tag, an optional function that is absent, and "-" for a skipped field.
struct Api {
  int (*ffitest_add)(int, int) = nullptr;
  int (*OpenDB)() = nullptr;
  double (*half)(double) = nullptr;
  int (*gone)() = nullptr;
  int (*skipped)() = nullptr;
  static constexpr std::string_view kFfiName = "Api";
  static constexpr auto FfiMembers() {
    return std::make_tuple(Slot("ffitest_add", &Api::ffitest_add), Slot("OpenDB", &Api::OpenDB),
                           Slot("half", &Api::half, "ffitest_half"), Slot("gone", &Api::gone, "gone,optional"),
                           Slot("skipped", &Api::skipped, "-"));
  }
};

// The tag names a function that exists, so the unknown option alone causes the error.
struct Weak {
  int (*f)() = nullptr;
  static constexpr std::string_view kFfiName = "Weak";
  static constexpr auto FfiMembers() { return std::make_tuple(Slot("f", &Weak::f, "ffitest_add,weak")); }
};

int preset(int, int) { return 42; }

TEST_F(LibraryTest, BindFillsEmptySlotsOnce) {
  copyLib(root + "/res/libffitest.so");
  auto l = Library::New("ffitest");
  Api api;
  api.ffitest_add = &preset;
  ASSERT_FALSE(l->Bind(&api));
  EXPECT_EQ(reinterpret_cast<void*>(api.ffitest_add), reinterpret_cast<void*>(&preset));  // left alone
  ASSERT_NE(api.OpenDB, nullptr);
  EXPECT_EQ(api.OpenDB(), 7);
  EXPECT_EQ(api.half(3), 1.5);
  // An absent optional function leaves its slot null without failing Bind.
  EXPECT_EQ(api.gone, nullptr);
  EXPECT_EQ(api.skipped, nullptr);

  Weak w;
  base::Error e = l->Bind(&w);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Message(), "ffi: Bind: field f of Weak: unknown option \"weak\" in its tag, want optional");
  EXPECT_EQ(w.f, nullptr);
  EXPECT_EQ(l->Bind(&w), e);  // the outcome is kept per record

  double (*h)(double) = nullptr;
  ASSERT_FALSE(l->BindFunc(&h, "ffitest_half"));
  EXPECT_EQ(h(5), 2.5);
  int (*m)() = nullptr;
  base::Error me = l->BindFunc(&m, "missing");
  ASSERT_TRUE(me);
  // The success kept for this slot answers the second call, though the slot is empty again and the
  // library has no such function.
  h = nullptr;
  EXPECT_FALSE(l->BindFunc(&h, "missing"));  // this slot was bound before
}

// A run of capitals is one word whose last capital starts the next, as in GPUDevice to gpu_device;
// an underscore already there is not doubled.
TEST(SnakeCase, Table) {
  struct Case {
    std::string in, want;
  } cases[] = {{"OpenDB", "open_db"}, {"GPUDevice", "gpu_device"}, {"Engine_Open", "engine_open"},
               {"getX", "get_x"},     {"x", "x"},                   {"HTTPServerURL", "http_server_url"}};
  for (const Case& c : cases) EXPECT_EQ(SnakeCase(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace ruvo::ffi
