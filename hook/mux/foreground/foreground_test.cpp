#include "hook/mux/foreground/foreground.h"

#include <gtest/gtest.h>

namespace hook::mux::foreground {
namespace {

using Args = std::vector<std::string>;

TEST(Base, Table) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"-zsh", "zsh"},
      {"/bin/zsh -l -i", "zsh"},
      {"  /usr/bin/bash\t--login", "bash"},
      {"C:\\Windows\\System32\\cmd.exe", "cmd"},
      {"CMD.EXE", "CMD"},
      {"pwsh.Exe", "pwsh"},
      {".exe", ".exe"},
      {"a.exe", "a"},
      {"-", ""},
      {"   ", ""},
      {"", ""},
      {"--zsh", "-zsh"},
      {"/opt/tools/", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Base(c.in), c.want) << c.in;
}

TEST(IsShell, Table) {
  struct Case {
    std::string in;
    bool want;
  };
  const Case cases[] = {
      {"vim", false},      {"node", false},         {"claude", false},   {"/bin/zsh", true},
      {"-bash", true},     {"CMD.EXE", true},       {"PowerShell", true}, {"fish", true},
      {"bashful", false},  {"/usr/bin/env", false}, {"", false},         {"nu", true},
  };
  for (const Case& c : cases) EXPECT_EQ(IsShell(c.in), c.want) << c.in;
}

TEST(Shell, Table) {
  struct Case {
    Args argv;
    bool runs;
    std::string program;
  };
  const Case cases[] = {
      {{}, false, ""},
      {{"bash"}, false, ""},
      {{"zsh", "-l"}, false, ""},
      {{"bash", "-c"}, true, ""},
      {{"bash", "-lc", "FOO=1 vim notes.txt"}, true, "vim"},
      {{"bash", "-o", "posix"}, false, ""},
      {{"bash", "--rcfile", "my.rc"}, false, ""},
      {{"bash", "-oo", "posix", "vi", "run.sh"}, true, "run.sh"},
      {{"bash", "-c", "--", "vim"}, true, "vim"},
      {{"bash", "--", "script.sh", "x"}, true, "script.sh"},
      {{"bash", "--"}, false, ""},
      {{"bash", "--norc", "script.sh"}, true, "script.sh"},
      {{"bash", "-", "x"}, true, "-"},
      {{"bash", "+c", "x"}, true, "x"},
      {{"bash", "--command", "exec top"}, true, "top"},
      {{"bash", "--command=nohup htop &"}, true, "htop"},
      {{"-zsh", "-i"}, false, ""},
      {{"sh", "-c", "$EDITOR file"}, true, ""},
      {{"fish", "-C", "vim"}, false, ""},
      {{"fish", "--command=vim"}, true, "vim"},
      {{"fish", "-c", "vim"}, true, "vim"},
      {{"fish", "--init-command", "x", "-i"}, false, ""},
      {{"bash", "-C", "vim"}, true, "vim"},
      {{"pwsh", "-EncodedCommand", "ZQBjAGgAbwA="}, true, ""},
      {{"pwsh", "/ec", "x"}, true, ""},
      {{"powershell", "--E"}, true, ""},
      {{"pwsh", "-File"}, false, ""},
      {{"pwsh", "-File", "run.ps1"}, true, "run.ps1"},
      {{"pwsh", "-wd", "C:\\src", "build.ps1"}, true, "build.ps1"},
      {{"pwsh", "-NoLogo", "-Command", "env A=1 git status"}, true, "git"},
      {{"pwsh", "-NoProfile"}, false, ""},
      {{"cmd", "/C", "vim", "a.txt"}, true, "vim"},
      {{"cmd.exe", "/k", "\"notepad.exe x\""}, true, "notepad.exe"},
      {{"cmd", "/c"}, false, ""},
      {{"cmd", "/q"}, false, ""},
  };
  for (const Case& c : cases) {
    auto [runs, program] = Shell(c.argv);
    EXPECT_EQ(runs, c.runs) << ::testing::PrintToString(c.argv);
    EXPECT_EQ(program, c.program) << ::testing::PrintToString(c.argv);
  }
}

TEST(CommandProgram, Table) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"$EDITOR x", ""},
      {"exec nohup vim;", "vim"},
      {"env -i x", "-i"},
      {"A=1 B=2 command builtin ls -l", "ls"},
      {"=x y", "=x"},
      {"make&&", "make"},
      {"less|", "less"},
      {"/usr/bin/top", "/usr/bin/top"},
      {"  \t ", ""},
      {"exec", ""},
      {"\xc2\xa0vim\xe2\x80\x83x", "vim"},
  };
  for (const Case& c : cases) EXPECT_EQ(commandProgram(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace hook::mux::foreground
