// Login items as autostart entries in the test's own configuration folder,
// the program installed through a desktop entry in its own data folder; a
// launch with the login argument says it was made at login.
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ruvo/internal/darwin/app.h"
#include "testing/darwin/backend.h"
#include "testing/temp_dir.h"

namespace ruvo::darwin {
namespace {

namespace rp = ruvo::platform;

std::string self() {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  return n > 0 ? std::string(exe, size_t(n)) : "";
}

class Login : public ::testing::Test {
 protected:
  void Install(bool installed) {
    dir.MakeDir("data/applications");
    if (installed)
      dir.WriteFile("data/applications/dev.ruvo.logintest.desktop",
                    "[Desktop Entry]\nType=Application\nName=Login Test\nExec=\"" + self() + "\"\n");
    setenv("XDG_DATA_HOME", dir.Path("data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", dir.Path("config").c_str(), 1);
  }
  testkit::TempDir dir{"login"};
  testkit::darwin::Backend b;
};

TEST_F(Login, AutostartEntryRunsTheExecutableWithTheLoginArgument) {
  Install(true);
  auto& c = b.App();
  const std::string id = "dev.ruvo.a&b";
  EXPECT_FALSE(c.OpenAtLogin(id, "A & B", "--ruvo-opened-at-login"));
  ASSERT_FALSE(c.SetOpenAtLogin(true, id, "A & B", "--ruvo-opened-at-login"));
  EXPECT_TRUE(c.OpenAtLogin(id, "A & B", "--ruvo-opened-at-login"));
  auto text = dir.ReadFile("config/autostart/dev.ruvo.a&b.desktop");
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "[Desktop Entry]\nType=Application\nName=A & B\nExec=\"" + self() +
                       "\" \"--ruvo-opened-at-login\"\nX-GNOME-Autostart-enabled=true\n");
  struct stat st;
  ASSERT_EQ(stat(dir.Path("config/autostart/dev.ruvo.a&b.desktop").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  ASSERT_FALSE(c.SetOpenAtLogin(false, id, "A & B", "--ruvo-opened-at-login"));
  EXPECT_FALSE(dir.Exists("config/autostart/dev.ruvo.a&b.desktop"));
  EXPECT_FALSE(c.OpenAtLogin(id, "A & B", "--ruvo-opened-at-login"));
  // Stopping what is not there is no error.
  EXPECT_FALSE(c.SetOpenAtLogin(false, id, "A & B", "--ruvo-opened-at-login"));

  for (const char* bad : {"a/b", "..", ""})
    EXPECT_TRUE(c.SetOpenAtLogin(true, bad, "x", "--ruvo-opened-at-login")) << bad;
  EXPECT_FALSE(dir.Exists("config/autostart/a"));
}

TEST_F(Login, OutsideAnInstalledApplication) {
  Install(false);
  auto& c = b.App();
  EXPECT_EQ(c.SetOpenAtLogin(true, "dev.ruvo.x", "X", "--ruvo-opened-at-login").Message(),
            "ruvo: starting at login needs an app bundle; run the app with ruvo dev or build it with ruvo build");
  EXPECT_FALSE(c.OpenAtLogin("dev.ruvo.x", "X", "--ruvo-opened-at-login"));
  EXPECT_FALSE(dir.Exists("config/autostart"));
}

TEST(ExecLine, QuotedForDesktopEntries) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  const Case cases[] = {
      {{"/usr/bin/nadro", "--ruvo-opened-at-login"}, R"("/usr/bin/nadro" "--ruvo-opened-at-login")"},
      {{"/opt/My App/nadro"}, R"("/opt/My App/nadro")"},
      {{"/opt/100%/x"}, R"("/opt/100%%/x")"},
      {{"/opt/a\"b$c`d\\e"}, R"("/opt/a\\"b\\$c\\`d\\\\e")"},
  };
  for (const auto& c : cases) {
    auto got = execLine(c.args);
    ASSERT_TRUE(got.ok()) << c.want;
    EXPECT_EQ(*got, c.want);
  }
  EXPECT_FALSE(execLine({"/opt/a\nb"}).ok());
}

// Run by the test below as a program launched at login.
TEST(LaunchedAtLogin, DISABLED_Child) {
  load();
  EXPECT_TRUE(launchedAsLoginItem());
}

TEST(LaunchedAtLogin, OnlyWithTheLoginArgument) {
  load();
  EXPECT_FALSE(launchedAsLoginItem());
  std::string cmd = "'" + self() +
                    "' --gtest_also_run_disabled_tests --gtest_filter=LaunchedAtLogin.DISABLED_Child "
                    "--ruvo-opened-at-login >/dev/null 2>&1";
  int st = system(cmd.c_str());
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
}

}  // namespace
}  // namespace ruvo::darwin
