// The typed page client in a real page: the shop fixture's module, compiled
// by tsc with a typed script that calls every method, runs in a WebKitGTK
// page over a small runtime on window.ruvo, through the real bridge, and
// every value arrives with the type the client declares.
#include <gtest/gtest.h>

#include "base/os/file.h"
#include "ruvo/client.h"
#include "ruvo/client_fixture.h"
#include "ruvo/darwin_app_for_test.h"
#include "ruvo/testdata/tsc.h"
#include "testing/display/display.h"
#include "testing/paths.h"
#include "testing/shell.h"
#include "testing/temp_dir.h"

namespace ruvo {
namespace {

class ClientPage : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testkit::display::Shared().Ok()) GTEST_SKIP() << "no Xvfb";
    ASSERT_TRUE(testtsc::Present()) << testtsc::Path() << " not found (scripts/setup unpacks it)";
    ASSERT_EQ(testkit::ShellOutput(testtsc::Command() + " --version"), "Version 5.9.3\n");
    resetServicesForTest();
    resetClientForTest();
  }
  void TearDown() override {
    resetServicesForTest();
    resetClientForTest();
  }
  testkit::TempDir dir{"tsgen-page"};
};

std::string data(const std::string& name) {
  auto text = base::os::ReadFile(NADRO_PACKAGE_DIR + "/testdata/client/" + name);
  return text.ok() ? *text : "";
}

TEST_F(ClientPage, EveryValueArrivesWithItsDeclaredType) {
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
  shop::bindShop();
  auto module = GenerateTypeScript();
  ASSERT_TRUE(module.ok()) << module.error().Message();
  dir.WriteFile("src/client.ts", *module + "\n");
  dir.WriteFile("src/checks.ts", data("checks.ts"));
  dir.WriteFile("src/node_modules/ruvo-runtime/index.d.ts", data("ruvo-runtime.d.ts"));
  ASSERT_EQ(testkit::ShellOutput("cd '" + dir.Path("src").string() +
                                 "' && " + testtsc::Command() + " --strict --pretty false --target es2020 --module commonjs"
                                 " --moduleResolution node --outDir ../out client.ts checks.ts 2>&1; echo exit=$?"),
            "exit=0\n");
  auto client = dir.ReadFile("out/client.js");
  auto checks = dir.ReadFile("out/checks.js");
  ASSERT_TRUE(client.ok() && checks.ok());
  // A loader for the two compiled modules and the runtime.
  const std::string script = "const defs = {\n"
                             "  './client': function (exports, require) {\n" + *client + "\n},\n"
                             "  './checks': function (exports, require) {\n" + *checks + "\n},\n"
                             "  'ruvo-runtime': function (exports, require) {\n" + data("ruvo-runtime.js") + "\n},\n"
                             "};\n"
                             "const made = {};\n"
                             "const req = (n) => { if (!made[n]) { made[n] = {}; defs[n](made[n], req); } return made[n]; };\n"
                             "return await req('./checks').run();";

  DarwinTestApp x(dir.path().string());
  x.runOff([&] {
    WindowOptions o;
    o.Title = "typed client";
    o.Width = 360, o.Height = 240;
    o.URL = "ruvo://localhost/";
    WindowPtr w = NewWindow(o);
    ASSERT_TRUE(eventually([&] { return Ask(x, w, "return document.title") == "No frontend"; }, 30000));
    EXPECT_EQ(Ask(x, w, script),
              // Get: id, price, note, tags, a tag, size, scores, a score, added, extra
              "string,number,string,array,string,large,object,number,string,object,"
              // Search: the list, its length, the second id
              "array,2,q1,"
              // Count(true), Count(false), Join
              "null,number,a-b-c,"
              // Legacy: code, parts, the part's id
              "string,array,p,"
              // Watch's streamed item; Ping, without a result, answers null
              // (the bridge's reply for no value), which its void leaves unused
              "watched,null");
    w->Close();
  });
}

}  // namespace
}  // namespace ruvo
