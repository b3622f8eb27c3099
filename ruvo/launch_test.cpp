/*
 * Checks the launch helpers through their public functions, mostly with tables of inputs and
 * expected results. The tests that need build settings or real files share a fixture, because the
 * settings are global to the process and document arguments are checked against the file system.
 * Environment tests set each variable again before a call, since reading it removes it.
 */
#include "ruvo/launch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "testing/platform/recording.h"

namespace ruvo {
namespace {

// The rows fix three limits: an argument in first place is the program path and stays, a second
// login argument stays, and "=1" on the end prevents a match because whole strings are compared.
TEST(TakeLoginArg, OnlyTheFirstAfterTheProgramPath) {
  using V = std::vector<std::string>;
  struct Case {
    V in, want;
    bool found;
  };
  const Case cases[] = {
      {{"prog", "--ruvo-opened-at-login", "x"}, {"prog", "x"}, true},
      {{"--ruvo-opened-at-login", "x"}, {"--ruvo-opened-at-login", "x"}, false},
      {{"prog", "a", "--ruvo-opened-at-login", "--ruvo-opened-at-login"},
       {"prog", "a", "--ruvo-opened-at-login"},
       true},
      {{"prog", "--ruvo-opened-at-login=1"}, {"prog", "--ruvo-opened-at-login=1"}, false},
      {{}, {}, false},
  };
  for (const auto& c : cases) {
    auto [out, found] = takeLoginArg(c.in);
    EXPECT_EQ(out, c.want);
    EXPECT_EQ(found, c.found);
  }
}

TEST(ResolveExePath, AbsoluteRelativeAndFailures) {
  EXPECT_EQ(resolveExePath("/usr/bin/x", "/w", {}).value(), "/usr/bin/x");
  EXPECT_EQ(resolveExePath("./bin/x", "/w", {}).value(), "/w/bin/x");
  EXPECT_EQ(resolveExePath("bin/x", "/w", {}).value(), "/w/bin/x");
  EXPECT_EQ(resolveExePath("", "/w", {}).error().Message(), "cannot find executable path");
  base::Error wdErr = base::Error::New("getwd: gone");
  // The same working-folder error fails the relative "x" but leaves "/abs" below unaffected.
  EXPECT_EQ(resolveExePath("x", "", wdErr).error(), wdErr);
  EXPECT_EQ(resolveExePath("/abs", "", wdErr).value(), "/abs");
}

TEST(Setting, OnOffValuesAndTheWarning) {
  struct Case {
    std::string v;
    bool want;
    bool logs;
  };
  // Empty and blank values mean off without a warning; only the last two rows, which are neither
  // on nor off, must log.
  const Case cases[] = {{"", false, false},   {"  ", false, false}, {"0", false, false},
                        {"no", false, false}, {"OFF", false, false}, {"false", false, false},
                        {"1", true, false},   {"on", true, false},  {" Yes ", true, false},
                        {"TRUE", true, false}, {"2", false, true},  {"maybe\n", false, true}};
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Setting(c.v), c.want) << c.v;
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(!err.empty(), c.logs) << c.v;
  }
  ::testing::internal::CaptureStderr();
  // Relies on the default variable name, which is why the expected text mentions RUVO_UNCAPPED.
  Setting("2");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "ruvo: RUVO_UNCAPPED=\"2\" is neither 1 nor 0: frames stay paced by the display\n");
  ::testing::internal::CaptureStderr();
  Setting(" x\t");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "ruvo: RUVO_UNCAPPED=\" x\\t\" is neither 1 nor 0: frames stay paced by the display\n");
}

TEST(DevMarker, OnlyForOneInADevelopmentBuildAndAlwaysRemoved) {
  BuildSettings release, dev;
  // The default marker is "1", so clearing it is what makes this a development build.
  dev.Marker = "";
  ::setenv("RUVO_DEV", "1", 1);
  EXPECT_FALSE(devMarker(release));
  EXPECT_EQ(std::getenv("RUVO_DEV"), nullptr);
  ::setenv("RUVO_DEV", "1", 1);
  EXPECT_TRUE(devMarker(dev));
  ::setenv("RUVO_DEV", "yes", 1);
  EXPECT_FALSE(devMarker(dev));
  EXPECT_FALSE(devMarker(dev));  // unset
}

TEST(PackageInfo, BackEndThenBuildThenUnknown) {
  testkit::platform::RecordingBackend be;
  BuildSettings b;
  // With no package recorded in the back end, the defaults of BuildSettings answer.
  auto p = packageInfoFrom(be, b);
  EXPECT_TRUE(p.known);
  EXPECT_EQ(p.Name, "Nadro Desk");
  EXPECT_EQ(p.Version, "0.5.39");
  EXPECT_EQ(p.Identifier, b.Identifier);
  be.app().package = platform::PackageInfo{"Bundle", "2.0", "org.example.bundle"};
  p = packageInfoFrom(be, b);
  EXPECT_EQ(p.Name, "Bundle");
  EXPECT_EQ(p.Identifier, "org.example.bundle");
  be.app().package.reset();
  // Name and version are still set here: an empty identifier alone makes the build's values
  // unknown.
  b.Identifier = "";
  EXPECT_FALSE(packageInfoFrom(be, b).known);
}

// Saves the process-wide build settings and puts them back afterwards, so one test's schemes and
// extensions do not leak into the next. Each test gets its own temporary folder.
class ArgsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved = buildSettings();
    // A writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/ruvo-args-XXXXXX";
    dir = ::mkdtemp(tmpl);
  }
  void TearDown() override {
    buildSettings() = saved;
    std::system(("rm -rf '" + dir + "'").c_str());
  }
  // The temporary stream closes at the end of the statement, so the file is on disk before a test
  // looks for it.
  void touch(const std::string& name) { std::ofstream(dir + "/" + name) << "x"; }
  BuildSettings saved;
  std::string dir;
};

TEST_F(ArgsTest, DocumentsByDeclaredExtension) {
  buildSettings().DocumentExtensions = "txt,md";
  touch("notes.TXT");
  touch("readme.md");
  touch("image.png");
  touch("noext");
  ::mkdir((dir + "/x.txt").c_str(), 0755);
  ::mkfifo((dir + "/pipe.txt").c_str(), 0644);
  ::symlink((dir + "/readme.md").c_str(), (dir + "/link.md").c_str());
  // "%6D" decodes to "m", so the URL names readme.md again and the result lists it twice:
  // duplicates are kept. The folder x.txt and the pipe have the right extension but are not
  // regular files.
  auto got = fileArgs({"notes.TXT", "x.txt", "pipe.txt", "missing.txt", "image.png", "noext",
                       dir + "/readme.md", "file://" + dir + "/read%6De.md", "link.md"},
                      dir);
  EXPECT_EQ(got, (std::vector<std::string>{dir + "/notes.TXT", dir + "/readme.md",
                                           dir + "/readme.md", dir + "/link.md"}));
  buildSettings().DocumentExtensions = "";
  EXPECT_TRUE(fileArgs({"notes.TXT"}, dir).empty());
}

TEST_F(ArgsTest, URLsByDeclaredOrRegisteredScheme) {
  buildSettings().URLSchemes = "myapp";
  EXPECT_TRUE(handlesScheme("MYAPP"));
  // Has to precede the registration, which lasts for the rest of the process and is not undone by
  // TearDown.
  EXPECT_FALSE(handlesScheme("later"));
  registerScheme("Later");
  EXPECT_TRUE(handlesScheme("later"));
  // "m" is too short, "1ab" starts with a digit, and "my_app" and "/path" hold characters that a
  // scheme may not have. "MyApp" matches regardless of case and keeps its spelling.
  EXPECT_EQ(urlArgs({"MyApp:open?id=1", "m:x", "1ab:x", "later:x", "my_app:x", "/path:x", "nocolon"}),
            (std::vector<std::string>{"MyApp:open?id=1", "later:x"}));
}

}  // namespace
}  // namespace ruvo
