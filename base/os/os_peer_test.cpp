// Checks the errno and signal texts against Go's, printed by
// testdata/oracle.go.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "base/os/exec.h"
#include "base/os/file.h"
#include "testing/paths.h"

namespace base::os {
namespace {

TEST(GoOracle, ErrnoAndSignalTexts) {
  Cmd go("go", {"run", NADRO_PACKAGE_DIR + "/testdata/oracle.go"});
  // Both Go folders live in the build tree, so the run doesn't depend on the user's own Go caches.
  go.AddEnv("GOCACHE=" + NADRO_BUILD_DIR + "/go-cache");
  go.AddEnv("GOPATH=" + NADRO_BUILD_DIR + "/go-path");
  go.AddEnv("GO111MODULE=off");
  CmdOutput out = go.Output();
  ASSERT_TRUE(out.ok()) << out.err.Message();
  std::istringstream lines(out.output);
  std::string line;
  int errnos = 0, signals = 0;
  while (std::getline(lines, line)) {
    std::istringstream f(line);
    std::string kind;
    int n = 0;
    // Extraction stops right after the number, so the getline below takes the rest of the line,
    // inner spaces included.
    f >> kind >> n;
    std::string text;
    std::getline(f, text);
    text.erase(0, 1);  // the space after the number
    if (kind == "errno") {
      errnos++;
      EXPECT_EQ(ErrnoError(n).Message(), text) << "errno " << n;
    } else if (kind == "signal") {
      signals++;
      // No process is killed here: the status is put together by hand around the signal number.
      ExitStatus st{-1, n, false};
      EXPECT_EQ(st.String(), "signal: " + text) << "signal " << n;
    }
  }
  // Without the counts, empty output would pass with nothing compared.
  EXPECT_EQ(errnos, 133);
  EXPECT_EQ(signals, 64);
}

}  // namespace
}  // namespace base::os
