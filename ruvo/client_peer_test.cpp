// The typed page client against the TypeScript compiler: the module of the
// shop fixture compiles under --strict with a file that uses it, and every
// misuse in another file is reported where it is.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "base/os/file.h"
#include "ruvo/client.h"
#include "ruvo/client_fixture.h"
#include "ruvo/testdata/tsc.h"
#include "testing/paths.h"
#include "testing/shell.h"
#include "testing/temp_dir.h"

namespace ruvo {
namespace {

class ClientTsc : public ::testing::Test {
 protected:
  void SetUp() override {
    // The compiler must be there: CI installs it, and a missing one is a
    // failure, not a reason to pass.
    ASSERT_TRUE(testtsc::Present()) << testtsc::Path() << " not found (scripts/setup unpacks it)";
    ASSERT_EQ(testkit::ShellOutput(testtsc::Command() + " --version"), "Version 5.9.3\n");
    resetServicesForTest();
    resetClientForTest();
    shop::bindShop();
    auto text = GenerateTypeScript();
    ASSERT_TRUE(text.ok()) << text.error().Message();
    std::string data = NADRO_PACKAGE_DIR + "/testdata/client/";
    dir_.WriteFile("client.ts", *text + "\n");
    dir_.WriteFile("node_modules/ruvo-runtime/index.d.ts", *readData(data + "ruvo-runtime.d.ts"));
    dir_.WriteFile("uses.ts", *readData(data + "uses.ts"));
    dir_.WriteFile("misuses.ts", *readData(data + "misuses.ts"));
  }
  void TearDown() override {
    resetServicesForTest();
    resetClientForTest();
  }

  static base::Result<std::string> readData(const std::string& path) { return base::os::ReadFile(path); }

  // tsc's diagnostics for files, then "exit=N".
  std::string tsc(const std::string& files) {
    return testkit::ShellOutput("cd '" + dir_.path().string() +
                                "' && " + testtsc::Command() + " --noEmit --strict --pretty false --target es2020 --moduleResolution node " +
                                files + " 2>&1; echo exit=$?");
  }

  testkit::TempDir dir_{"tsgen"};
};

TEST_F(ClientTsc, ModuleAndItsUseCompile) { EXPECT_EQ(tsc("client.ts uses.ts"), "exit=0\n"); }

TEST_F(ClientTsc, MisusesAreReportedWhereTheyAre) {
  std::string out = tsc("client.ts misuses.ts");
  std::set<std::string> got;
  std::regex diag(R"((\S+)\((\d+),\d+\): error (TS\d+))");
  for (std::sregex_iterator it(out.begin(), out.end(), diag), end; it != end; ++it)
    got.insert((*it)[1].str() + ":" + (*it)[2].str() + " " + (*it)[3].str());
  std::set<std::string> want = {
      "misuses.ts:3 TS2345",   // a number for the id
      "misuses.ts:5 TS2322",   // the price is a number
      "misuses.ts:6 TS2322",   // not a size
      "misuses.ts:7 TS2554",   // the limit is missing
      "misuses.ts:8 TS2322",   // the count may be null
      "misuses.ts:9 TS2339",   // no such method
      "misuses.ts:10 TS2322",  // the event's item id is a string
      "misuses.ts:11 TS2345",  // the variadic tail takes strings
      "misuses.ts:12 TS2540",  // the service object is read-only
  };
  EXPECT_EQ(got, want) << out;
  EXPECT_NE(out.find("exit=2"), std::string::npos) << out;
}

}  // namespace
}  // namespace ruvo
