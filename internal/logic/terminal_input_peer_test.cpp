// ShellEscapePath checked against a real bash: the shell must read back the
// exact name, whatever characters it holds.
#include <gtest/gtest.h>

#include "base/os/exec.h"
#include "internal/logic/terminal_input.h"

namespace nadro::logic {
namespace {

std::string BashPrintf(const std::string& words) {
  base::os::Cmd cmd("bash", {"--norc", "--noprofile", "-c", "printf '%s\\0' " + words});
  auto out = cmd.Output();
  EXPECT_TRUE(out.ok()) << out.err.Message();
  return out.output;
}

TEST(ShellEscapePathBash, NamesComeBackUnchanged) {
  const std::vector<std::string> names = {
      "plain.txt",
      "with space.png",
      "it's \"quoted\".md",
      "new\nline",
      "trailing\n",
      "carriage\rreturn",
      "esc\x1b[31mred",
      "tab\there",
      "back\\slash\\n",
      "dollar $HOME `cmd` $(cmd)",
      "glob*?[a]{b,c}~",
      "bell\x07 and del\x7f",
      "mixed 'quote\nand\\back",
      "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC",
      "-dash-first",
      "!bang#hash;semi&amp|pipe<lt>gt",
  };
  for (const auto& name : names) {
    EXPECT_EQ(BashPrintf(ShellEscapePath(name)), name + std::string(1, '\0'))
        << "escaped as " << ShellEscapePath(name);
  }
  // The whole insertion keeps the names apart.
  std::string all = BashPrintf(TerminalPathsInsertion(names));
  std::string want;
  for (const auto& n : names) want += n + std::string(1, '\0');
  EXPECT_EQ(all, want);
}

}  // namespace
}  // namespace nadro::logic
