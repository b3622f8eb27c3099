// Installed applications and URL schemes over the XDG application folders
// of the test's own: the desktop entries are the applications, this
// program is installed as one of them, and xdg-mime is the oracle of the
// default scheme handlers.
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ruvo/internal/darwin/app.h"
#include "testing/darwin/backend.h"
#include "testing/eventually.h"
#include "testing/temp_dir.h"

namespace ruvo::darwin {
namespace {

namespace rp = ruvo::platform;

std::string output(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  pclose(p);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::string self() {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  return n > 0 ? std::string(exe, size_t(n)) : "";
}

// The user's data and configuration folders and one system data folder,
// set before GIO or the bundle first look.
class Apps : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.MakeDir("data/applications/vendor/deep");
    dir.MakeDir("sys/applications");
    dir.MakeDir("config");
    setenv("HOME", dir.path().c_str(), 1);
    setenv("XDG_DATA_HOME", dir.Path("data").c_str(), 1);
    setenv("XDG_DATA_DIRS", dir.Path("sys").c_str(), 1);
    setenv("XDG_CONFIG_HOME", dir.Path("config").c_str(), 1);
    unsetenv("XDG_CURRENT_DESKTOP");
    auto entry = [&](const std::string& rel, const std::string& body) {
      dir.WriteFile(rel, "[Desktop Entry]\nType=Application\n" + body);
    };
    entry("data/applications/dev.ruvo.apptest.desktop",
          "Name=App Test\nExec=" + self() + " %u\nMimeType=x-scheme-handler/Nadro-Test;\n");
    entry("data/applications/zed.desktop", "Name=Zed\nExec=/bin/true\n");
    entry("data/applications/hidden.desktop", "Name=Gone\nExec=/bin/true\nHidden=true\n");
    entry("data/applications/nodisplay.desktop", "Name=Quiet\nExec=/bin/true\nNoDisplay=true\n");
    entry("data/applications/vendor/tool.desktop", "Name=Tool\nExec=/bin/true\n");
    entry("data/applications/vendor/deep/deeper.desktop", "Name=Deeper\nExec=/bin/true\n");
    entry("sys/applications/zed.desktop", "Name=Shadowed Zed\nExec=/bin/true\n");
    entry("sys/applications/files.desktop", "Name=Files\nExec=/bin/true %U\nMimeType=inode/directory;\n");
    dir.WriteFile("config/mimeapps.list", "[Default Applications]\ninode/directory=files.desktop\n");
  }

  testkit::TempDir dir{"apps"};
  testkit::darwin::Backend b;
};

TEST_F(Apps, DesktopEntriesAreTheApplications) {
  auto apps = b.Applications();
  ASSERT_TRUE(apps.ok());
  struct Want {
    std::string name, id, rel;
  };
  // Hidden and NoDisplay entries are left out, and entries two folders
  // down; the first of an id wins; the folder handler is among them.
  const Want want[] = {
      {"App Test", "dev.ruvo.apptest", "data/applications/dev.ruvo.apptest.desktop"},
      {"Tool", "tool", "data/applications/vendor/tool.desktop"},
      {"Zed", "zed", "data/applications/zed.desktop"},
      {"Files", "files", "sys/applications/files.desktop"},
  };
  ASSERT_EQ(apps->size(), std::size(want));
  for (size_t i = 0; i < std::size(want); i++) {
    EXPECT_EQ((*apps)[i].Name, want[i].name) << i;
    EXPECT_EQ((*apps)[i].ID, want[i].id) << i;
    EXPECT_EQ((*apps)[i].Path, dir.Path(want[i].rel).string()) << i;
  }
}

TEST_F(Apps, URLSchemesTheBundleDeclares) {
  auto& c = b.App();
  ASSERT_TRUE(c.Package().second);
  EXPECT_FALSE(c.IsURLSchemeRegistered("nadro-test", "", ""));

  // Declared in capitals, registered in lower case.
  ASSERT_FALSE(c.RegisterURLScheme("nadro-test", "", ""));
  EXPECT_EQ(output("xdg-mime query default x-scheme-handler/nadro-test"), "dev.ruvo.apptest.desktop");
  EXPECT_TRUE(c.IsURLSchemeRegistered("NADRO-TEST", "", ""));

  // Another application taking the scheme. GIO learns of a change made by
  // another process from its file monitor, on its own worker thread, so the
  // answer follows a moment later.
  ASSERT_EQ(system("xdg-mime default zed.desktop x-scheme-handler/nadro-test"), 0);
  EXPECT_TRUE(testkit::Eventually([&] { return !c.IsURLSchemeRegistered("nadro-test", "", ""); }));

  base::Error e = c.RegisterURLScheme("other", "", "");
  EXPECT_EQ(e.Message(),
            "ruvo: the app does not declare the URL scheme \"other\": list it in urlSchemes in ruvo.config.ts");
  EXPECT_EQ(output("xdg-mime query default x-scheme-handler/other"), "");
  EXPECT_TRUE(base::Is(c.UnregisterURLScheme("nadro-test", "", ""), rp::ErrUnsupported()));
}

}  // namespace
}  // namespace ruvo::darwin
