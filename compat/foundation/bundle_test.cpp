#include "compat/foundation/bundle.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace compat::foundation {
namespace {

struct Dir {
  std::string path;
  Dir() {
    char t[] = "/tmp/nadro-bundle-XXXXXX";
    path = mkdtemp(t);
  }
  ~Dir() { std::system(("rm -rf '" + path + "'").c_str()); }
  std::string write(const std::string& rel, const std::string& text) const {
    std::string p = path + "/" + rel;
    std::system(("mkdir -p \"$(dirname '" + p + "')\"").c_str());
    std::ofstream(p) << text;
    return p;
  }
};

TEST(Bundle, ExecProgramUnquotes) {
  struct Case {
    std::string exec, program;
  };
  const Case cases[] = {
      {"/usr/bin/nadro %U", "/usr/bin/nadro"},
      {"nadro", "nadro"},
      {"  nadro --x", "nadro"},
      {"\"/opt/My App/nadro\" %u", "/opt/My App/nadro"},
      {"\"/opt/a\\\"b\\\\c\" x", "/opt/a\"b\\c"},
  };
  for (const auto& c : cases) EXPECT_EQ(ExecProgram(c.exec), c.program) << c.exec;
}

TEST(Bundle, EntryReadsNameExecAndSchemes) {
  Dir d;
  std::string p = d.write("a.desktop",
                          "# comment\n[Desktop Entry]\nName=Nadro\\sDesk\nExec=/bin/true %u\n"
                          "MimeType=text/plain;x-scheme-handler/nadro;x-scheme-handler/;x-scheme-handler/Other\n"
                          "[Desktop Action new]\nName=Other\nExec=/bin/false\n");
  DesktopEntry e;
  ASSERT_TRUE(ReadDesktopEntry(p, e));
  EXPECT_EQ(e.name, "Nadro Desk");
  EXPECT_EQ(e.exec, "/bin/true %u");
  EXPECT_EQ(e.schemes, (std::vector<std::string>{"nadro", "Other"}));
  EXPECT_EQ(e.id, "a");
  EXPECT_FALSE(e.hidden);
  DesktopEntry none;
  EXPECT_FALSE(ReadDesktopEntry(d.write("b.desktop", "[Other]\nName=x\n"), none));
  EXPECT_FALSE(ReadDesktopEntry(d.path + "/missing.desktop", none));
}

TEST(Bundle, FirstEntryThatStartsTheProgramWins) {
  Dir home, system;
  setenv("XDG_DATA_HOME", home.path.c_str(), 1);
  setenv("XDG_DATA_DIRS", system.path.c_str(), 1);
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  std::string self(exe, size_t(n));
  // A hidden entry counts as deleted; the user's folder comes first; an id
  // met again in a later folder is left out; subfolders give ids with "-".
  home.write("applications/zz.desktop", "[Desktop Entry]\nName=Hidden\nHidden=true\nExec=\"" + self + "\"\n");
  system.write("applications/zz.desktop", "[Desktop Entry]\nName=Shadowed\nExec=\"" + self + "\"\n");
  system.write("applications/vendor/app.desktop", "[Desktop Entry]\nName=Mine\nExec=\"" + self + "\" %U\n");
  system.write("applications/aa.desktop", "[Desktop Entry]\nName=Other\nExec=/bin/true\n");
  DesktopEntry e = EntryLaunching(self);
  EXPECT_EQ(e.name, "Mine");
  EXPECT_EQ(e.id, "vendor-app");
  EXPECT_EQ(e.path, system.path + "/applications/vendor/app.desktop");
  EXPECT_TRUE(EntryLaunching("/bin/sh").path.empty());
}

}  // namespace
}  // namespace compat::foundation
