/*
 * Tries the oracle helpers against real node and go commands, which must be installed, and checks
 * the hex and line helpers on their own.
 */
#include "testing/oracle/oracle.h"

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace testkit::oracle {
namespace {

TEST(Oracle, HexRoundTripAndLines) {
  std::string all;
  for (int i = 0; i < 256; i++) all.push_back(static_cast<char>(i));
  EXPECT_EQ(Unhex(Hex(all)), all);
  // The length is given because the literal starts with a zero byte, where a plain C string would
  // end.
  EXPECT_EQ(Hex(std::string("\x00\xff", 2)), "00ff");
  EXPECT_EQ(Lines("a\n\nb\n"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(Lines("a"), (std::vector<std::string>{"a"}));
}

TEST(Oracle, NodeEchoesAndFails) {
  auto r = RunNode("process.stdin.on('data', d => process.stdout.write(String(d).toUpperCase()))", "abc");
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(*r, "ABC");
  // A non-zero exit has to surface as an error that carries what the script wrote to standard
  // error.
  auto bad = RunNode("process.stderr.write('boom'); process.exit(3)", "");
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().Message().find("boom"), std::string::npos);
}

TEST(Oracle, GoBuildsOnceAndRuns) {
  TempDir dir;
  dir.WriteFile("main.go",
                "package main\nimport (\"io\"; \"os\"; \"strings\")\n"
                "func main() { b, _ := io.ReadAll(os.Stdin); os.Stdout.WriteString(strings.ToUpper(string(b)) + os.Args[1]) }\n");
  std::string src = dir.path().string() + "/main.go";
  std::string work = dir.path().string() + "/work";
  auto r = RunGo(src, work, "go", {"!"});
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(*r, "GO!");
  // RunGo knows this source by now, so the binary runs again with new input and arguments.
  auto again = RunGo(src, work, "x", {"?"});
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, "X?");
  // The compiler's complaint reaches the message through the combined output of the build.
  dir.WriteFile("bad.go", "package main\nfunc main() { undefined() }\n");
  auto bad = RunGo(dir.path().string() + "/bad.go", work, "");
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().Message().find("undefined"), std::string::npos);
}

}  // namespace
}  // namespace testkit::oracle
