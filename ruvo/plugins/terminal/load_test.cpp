/*
 * Tests that the built-in manifest describes the library file beside the test program, and that
 * loading is tried once per process with its outcome kept. Load() keeps its result in static
 * state, so each scenario runs in a child process through EXPECT_EXIT and reports success as exit
 * code 0. The child must set up the host before its first Load().
 */
#include "ruvo/plugins/terminal/load.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include "base/os/file.h"
#include "base/path/path.h"
#include "ruvo/ffi/library.h"
#include "ruvo/internal/nativelib/manifest.h"
#include "ruvo/plugins/terminal/internal/library/library.h"
#include "ruvo/plugins/terminal/internal/vt/binding.h"

namespace ruvo::plugins::terminal {
namespace {

std::string selfExe() {
  // readlink() does not terminate the text, so its return value gives the length; a failure gives
  // an empty string.
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  return n > 0 ? std::string(buf, size_t(n)) : "";
}

// A packaged program whose folders are empty, with its own cache folder.
void emptyHost(const std::string& root) {
  setenv("XDG_CACHE_HOME", base::path::Join(root, "cache").c_str(), 1);
  // A value inherited from the shell running the tests must not reach Load().
  unsetenv("RUVO_GHOSTTY_VT");
  ffi::SetHost(ffi::Host{
      .resources = [root]() -> base::Result<std::string> { return base::path::Join(root, "res"); },
      .executable = [root] { return base::path::Join(root, "bin", "nadro-desk"); },
      .workingDir = [root] { return root; },
      .packaged = [] { return true; },
  });
}

TEST(Manifest, NamesTheBuildBesideTheExecutables) {
  auto m = nativelib::Parse(LibraryManifest());
  ASSERT_TRUE(m.ok()) << m.error().Message();
  const nativelib::Library* l = m->Lookup("libghostty-vt");
  ASSERT_NE(l, nullptr);
  // Checked first because at() throws on a missing key.
  ASSERT_TRUE(l->Files.count("linux-amd64"));
  const nativelib::File& f = l->Files.at("linux-amd64");
  EXPECT_EQ(f.Name, "libghostty-vt.so");
  std::string beside = base::path::Join(base::path::Dir(selfExe()), "libghostty-vt.so");
  // An unreadable file becomes an empty digest and fails the comparison.
  EXPECT_EQ(library::FileSHA256(beside).value_or(""), f.SHA256);
}

class LoadOnce : public ::testing::Test {
 protected:
  // The threadsafe style runs the test program anew for the child, so the static state behind
  // Load() starts fresh.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// An error converts to true, so !Load() means success, and the second call must report it too.
TEST_F(LoadOnce, FromBesideTheExecutable) {
  EXPECT_EXIT(
      {
        unsetenv("RUVO_GHOSTTY_VT");
        std::string exe = selfExe();
        ffi::SetHost(ffi::Host{
            .resources = []() -> base::Result<std::string> { return base::Errorf("no resources"); },
            .executable = [exe] { return exe; },
            .workingDir = [] { return std::string("/"); },
            .packaged = [] { return true; },
        });
        bool ok = !Load() && vt::Loaded() && !Load();
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The file copied in is the real library, so a second search would have something to find; the
// same error and nothing bound show that none took place.
TEST_F(LoadOnce, MissingFromThePackageIsKept) {
  EXPECT_EXIT(
      {
        std::string root = base::os::MkdirTemp(::testing::TempDir(), "load").value();
        emptyHost(root);
        base::Error first = Load();
        bool ok = first.Message() == "terminal: libghostty-vt.so is missing from the app: build it with ruvo build";
        // Later calls do not look again, even once the file is there.
        base::os::MkdirAll(base::path::Join(root, "bin"));
        base::os::WriteFile(base::path::Join(root, "bin", "libghostty-vt.so"),
                            base::os::ReadFile(base::path::Join(base::path::Dir(selfExe()), "libghostty-vt.so")).value());
        ok = ok && Load() == first && !vt::Loaded();
        (void)base::os::RemoveAll(root);
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace ruvo::plugins::terminal
