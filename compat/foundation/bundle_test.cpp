/*
 * Runs the bundle functions on real files in temporary folders, with the test binary itself or
 * copies of /bin/true as the programs to find. The lookup through the XDG folders points
 * XDG_DATA_HOME and XDG_DATA_DIRS at its own folders, and these settings stay for the rest of the
 * process. The other tests do not depend on them, since they pass paths directly or use OwnEntry,
 * which looks only beside the program.
 */
#include "compat/foundation/bundle.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace compat::foundation {
namespace {

// A temporary folder that lives as long as the object. A copy would remove the same folder when
// the first of the two goes away, so objects are used in place.
struct Dir {
  std::string path;
  Dir() {
    // mkdtemp writes the final name into this buffer, so it has to be a writable array and not a
    // literal.
    char t[] = "/tmp/nadro-bundle-XXXXXX";
    path = mkdtemp(t);
  }
  ~Dir() { std::system(("rm -rf '" + path + "'").c_str()); }
  std::string write(const std::string& rel, const std::string& text) const {
    std::string p = path + "/" + rel;
    std::system(("mkdir -p \"$(dirname '" + p + "')\"").c_str());
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // the path is returned.
    std::ofstream(p) << text;
    return p;
  }
};

TEST(Bundle, ExecProgramUnquotes) {
  struct Case {
    std::string exec, program;
  };
  // These are values after the string escapes are resolved. Without the C++ escapes the last one
  // reads "/opt/a\"b\\c" x, and each backslash yields the character after it.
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
  // The second Name and Exec belong to an action group and must not win; the bare
  // "x-scheme-handler/" must give no scheme, and "Other" must keep its capital.
  std::string p = d.write("a.desktop",
                          "# comment\n[Desktop Entry]\nName=Nadro\\sDesk\nExec=/bin/true %u\n"
                          "Comment=Watch agents\nComment[de]=Agenten\nIcon=dev.nadro.Desk\n"
                          "MimeType=text/plain;x-scheme-handler/nadro;x-scheme-handler/;x-scheme-handler/Other\n"
                          "[Desktop Action new]\nName=Other\nExec=/bin/false\n");
  DesktopEntry e;
  ASSERT_TRUE(ReadDesktopEntry(p, e));
  EXPECT_EQ(e.name, "Nadro Desk");
  EXPECT_EQ(e.exec, "/bin/true %u");
  EXPECT_EQ(e.comment, "Watch agents");
  EXPECT_EQ(e.icon, "dev.nadro.Desk");
  EXPECT_EQ(e.schemes, (std::vector<std::string>{"nadro", "Other"}));
  // No id was set beforehand, so it comes from the file name.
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
  // readlink adds no terminator, so the string is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  std::string self(exe, size_t(n));
  // A hidden entry counts as deleted; the user's folder comes first; an id
  // met again in a later folder is left out; subfolders give ids with "-".
  home.write("applications/zz.desktop", "[Desktop Entry]\nName=Hidden\nHidden=true\nExec=\"" + self + "\"\n");
  system.write("applications/zz.desktop", "[Desktop Entry]\nName=Shadowed\nExec=\"" + self + "\"\n");
  // Names sort as aa.desktop, vendor, zz.desktop: aa starts another program and is passed over,
  // then this entry matches before the system's zz is reached.
  system.write("applications/vendor/app.desktop", "[Desktop Entry]\nName=Mine\nExec=\"" + self + "\" %U\n");
  system.write("applications/aa.desktop", "[Desktop Entry]\nName=Other\nExec=/bin/true\n");
  DesktopEntry e = EntryLaunching(self);
  EXPECT_EQ(e.name, "Mine");
  EXPECT_EQ(e.id, "vendor-app");
  EXPECT_EQ(e.path, system.path + "/applications/vendor/app.desktop");
  EXPECT_TRUE(EntryLaunching("/bin/sh").path.empty());
}


// A program in a folder laid out as a prefix (bin/ beside share/) finds its
// own entry there, not one of another program, and reads the newest
// release of the entry's metainfo.
TEST(Bundle, OwnEntryAndItsReleaseLieBesideTheProgram) {
  Dir prefix;
  std::string prog = prefix.path + "/bin/prog";
  prefix.write("bin/.keep", "");
  // A copy, not a link: a link would resolve to the real /bin/true, and OwnEntry would search
  // beside that file instead.
  ASSERT_EQ(std::system(("cp /bin/true '" + prog + "'").c_str()), 0);
  // Sorts before dev.x.App, so it is tried first and has to be rejected by its program.
  prefix.write("share/applications/a.other.desktop", "[Desktop Entry]\nName=Other\nExec=/bin/true\n");
  prefix.write("share/applications/dev.x.App.desktop", "[Desktop Entry]\nName=Mine\nExec=" + prog + " %U\n");
  DesktopEntry e = OwnEntry(prog);
  EXPECT_EQ(e.name, "Mine");
  EXPECT_EQ(e.id, "dev.x.App");
  // The entry's path is built from the resolved folder, so this equality needs a temporary path
  // without symbolic links.
  EXPECT_EQ(DataFolder(e), prefix.path + "/share");
  // The same program elsewhere, with no data folder beside it, has none.
  Dir bare;
  bare.write("bin/.keep", "");
  ASSERT_EQ(std::system(("cp /bin/true '" + bare.path + "/bin/prog'").c_str()), 0);
  EXPECT_TRUE(OwnEntry(bare.path + "/bin/prog").path.empty());

  struct Case {
    const char* name;
    std::string metainfo;  // empty: no file
    std::string version;
  };
  // In the first case both releases have a version and the first tag wins; in the third,
  // <releases/> must not pass for a release.
  const Case cases[] = {
      {"newest first", R"(<component><releases><release version="1.2.0" date="2026-12-01"/>)"
                       R"(<release version="1.1.0"/></releases></component>)", "1.2.0"},
      {"single quotes, date first", "<component><releases><release date='2026-01-01' version='0.3'>"
                                    "<description/></release></releases></component>", "0.3"},
      {"no release", "<component><releases/></component>", ""},
      {"a release without a version", R"(<component><release date="2026-01-01"/></component>)", ""},
      {"no file", "", ""},
  };
  for (const Case& c : cases) {
    std::string path = prefix.path + "/share/metainfo/dev.x.App.metainfo.xml";
    // Removes the previous case's file, so that "no file" really finds none.
    std::remove(path.c_str());
    if (!c.metainfo.empty()) prefix.write("share/metainfo/dev.x.App.metainfo.xml", c.metainfo);
    EXPECT_EQ(ReleaseVersion(e), c.version) << c.name;
  }
  // A default entry has no path, hence no data folder, and the function returns before opening a
  // file.
  EXPECT_EQ(ReleaseVersion(DesktopEntry{}), "");
}

}  // namespace
}  // namespace compat::foundation
