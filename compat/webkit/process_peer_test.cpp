// The web process a page reports (_webProcessIdentifier) under Xvfb: it is
// this process's WebKit web process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

#include "compat/foundation/foundation.h"
#include "compat/foundation/object.h"
#include "compat/webkit/webkit.h"
#include "testing/display/display.h"
#include "testing/display/until.h"

#include <glib.h>

namespace compat::webkit {
namespace {

using foundation::send;

// Set during static initialisation, before main runs, so the variables are in the environment
// before WebKit starts and its child processes inherit them. The last argument replaces values
// already set outside.
const bool kSoftware = [] {
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
  return true;
}();

using testkit::display::Until;

// A /proc/<pid>/status field, -1 when the process is gone.
long long Status(long long pid, const std::string& field) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  // The colon is part of the match, so a longer label that merely begins with the field is passed
  // over. For "PPid:\t1234" the text after the colon goes to stoll, which skips the tab and gives
  // 1234.
  while (std::getline(f, line))
    if (line.rfind(field + ":", 0) == 0) return std::stoll(line.substr(field.size() + 1));
  return -1;
}
// Empty when the process is gone. The kernel cuts comm to 15 characters, so "WebKitWebProcess"
// reads back as "WebKitWebProces", the prefix the tests compare.
std::string Name(long long pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/comm");
  std::string n;
  std::getline(f, n);
  return n;
}

struct Rect {
  double x, y, w, h;
};

// What a test's calls autorelease is released when the test ends, as the
// application's run loop would.
struct Pool {
  void* p = objc_autoreleasePoolPush();
  ~Pool() { objc_autoreleasePoolPop(p); }
};

TEST(WebProcess, APageReportsItsOwnWebProcess) {
  if (!testkit::display::Shared().Ok()) GTEST_SKIP() << "no Xvfb";
  Pool pool;
  Install();
  // The shared application opens the display.
  send<id>(reinterpret_cast<id>(objc_getClass("NSApplication")), sel_registerName("sharedApplication"));
  id cls = reinterpret_cast<id>(objc_getClass("WKWebView"));
  id web = send<id>(send<id>(cls, sel_registerName("alloc")), sel_registerName("initWithFrame:configuration:"),
                    Rect{0, 0, 200, 100}, static_cast<id>(nullptr));
  ASSERT_TRUE(web);
  // Asks the view afresh on each call, so Until can poll it.
  auto pid = [&] { return send<int>(web, sel_registerName("_webProcessIdentifier")); };
  id html = foundation::NewString("<title>one</title><p>page</p>");
  send<id>(web, sel_registerName("loadHTMLString:baseURL:"), html, static_cast<id>(nullptr));
  // The id comes in a message from the web process, so it is 0 for a while after the load is asked
  // for.
  ASSERT_TRUE(Until([&] { return pid() != 0; })) << "no process id";
  long long first = pid();
  EXPECT_EQ(Status(first, "PPid"), getpid());
  EXPECT_EQ(Name(first).rfind("WebKitWebProces", 0), 0u) << Name(first);

  objc_release(html);
  objc_release(web);
}


// Ending a page's web process forgets its id; the next load starts a new
// process.
TEST(WebProcess, KillingTheWebProcessEndsItAndALoadStartsAnother) {
  if (!testkit::display::Shared().Ok()) GTEST_SKIP() << "no Xvfb";
  Pool pool;
  Install();
  send<id>(reinterpret_cast<id>(objc_getClass("NSApplication")), sel_registerName("sharedApplication"));
  id cls = reinterpret_cast<id>(objc_getClass("WKWebView"));
  id web = send<id>(send<id>(cls, sel_registerName("alloc")), sel_registerName("initWithFrame:configuration:"),
                    Rect{0, 0, 200, 100}, static_cast<id>(nullptr));
  ASSERT_TRUE(web);
  auto pid = [&] { return send<int>(web, sel_registerName("_webProcessIdentifier")); };
  id html = foundation::NewString("<title>one</title><p>page</p>");
  send<id>(web, sel_registerName("loadHTMLString:baseURL:"), html, static_cast<id>(nullptr));
  ASSERT_TRUE(Until([&] { return pid() != 0; })) << "no process id";
  long long first = pid();
  send<void>(web, sel_registerName("_killWebContentProcess"));
  // Status gives -1 once the process has gone. The name is checked too, because the kernel may
  // hand the same number to another program.
  EXPECT_TRUE(Until([&] { return Status(first, "PPid") == -1 || Name(first).rfind("WebKitWebProces", 0) != 0; }))
      << "the web process lives on";
  // 0 passes here as well: the old id only has to be forgotten, not yet replaced.
  EXPECT_TRUE(Until([&] { return pid() != first; }));
  send<id>(web, sel_registerName("loadHTMLString:baseURL:"), html, static_cast<id>(nullptr));
  // Now 0 no longer counts, since the second load must bring a process with an id of its own.
  ASSERT_TRUE(Until([&] { return pid() != 0 && pid() != first; })) << "no new process";
  EXPECT_EQ(Status(pid(), "PPid"), getpid());
  objc_release(html);
  objc_release(web);
}

}  // namespace
}  // namespace compat::webkit
