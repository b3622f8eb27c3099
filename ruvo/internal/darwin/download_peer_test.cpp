// Downloads of web pages on WebKitGTK under Xvfb: an attachment served over
// HTTP goes to the path the window handler chose, replacing whatever file
// was there, and the handler hears once that it finished.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>

#include "ruvo/internal/darwin/page_handler_test.h"
#include "ruvo/internal/darwin/window_fixture_test.h"
#include "testing/daemon/daemon.h"
#include "testing/temp_dir.h"

namespace ruvo::darwin {
namespace {

using namespace testwin;

class DownloadHandler final : public testkit::platform::QuietWindowHandler {
 public:
  std::string path;  // where downloads go
  std::vector<std::string> started, finished;
  std::string finishedPath;
  base::Error finishedErr;

  std::string DownloadStarted(const std::string& url, const std::string& name) override {
    started.push_back(url + " " + name);
    return path;
  }
  void DownloadFinished(const std::string& url, const std::string& p, base::Error err) override {
    finished.push_back(url);
    finishedPath = p;
    finishedErr = err;
  }
};

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// A file already at the chosen path is replaced by the download, whether it
// is longer than the new body, read-only, or a link (the link goes, not
// what it points at).
TEST(Downloads, AnAttachmentReplacesTheFileAtItsPath) {
  if (!testkit::display::Shared().Ok()) GTEST_SKIP() << "no Xvfb";
  testkit::platform::DispatchHandler app{[] {}};
  testkit::darwin::Backend b;
  ASSERT_FALSE(b.Init(&app, {}));
  const std::string body = "fresh report\n";
  testkit::daemon::Daemon d;
  d.Handle("/report.txt", [&](const testkit::daemon::Request&) {
    auto r = testkit::daemon::Reply::Text(200, body, "text/plain");
    r.headers.push_back({"Content-Disposition", "attachment; filename=\"report.txt\""});
    return r;
  });
  testkit::TempDir dir;
  const std::string target = dir.path().string() + "/kept.txt";
  struct Case {
    const char* name;
    std::function<void(const std::string&)> prepare;
  } cases[] = {
      {"no file", [](const std::string&) {}},
      {"a longer file", [](const std::string& p) { WriteFile(p, std::string(4096, 'o')); }},
      {"a read-only file",
       [](const std::string& p) {
         WriteFile(p, "old and locked");
         chmod(p.c_str(), 0400);
       }},
      {"a link",
       [&](const std::string& p) {
         WriteFile(dir.path().string() + "/elsewhere.txt", "untouched");
         ASSERT_EQ(symlink((dir.path().string() + "/elsewhere.txt").c_str(), p.c_str()), 0);
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare(target);
    DownloadHandler h;
    h.path = target;
    rp::WindowOptions o;
    o.Title = "download";
    o.X = 60, o.Y = 60, o.Width = 320, o.Height = 240;
    o.UseContentSize = true;
    auto w = b.NewWindow(o, &h);
    ASSERT_TRUE(w.ok());
    (*w)->Show();
    std::string url = "http://" + d.addr() + "/report.txt?" + std::to_string(n++);
    (*w)->LoadURL(url);
    ASSERT_TRUE(Until([&] { return !h.finished.empty(); }, 30000));
    EXPECT_EQ(h.started, std::vector<std::string>{url + " report.txt"});
    EXPECT_EQ(h.finished, std::vector<std::string>{url});
    EXPECT_FALSE(h.finishedErr) << h.finishedErr.Message();
    EXPECT_EQ(h.finishedPath, target);
    struct stat st{};
    ASSERT_EQ(lstat(target.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(ReadFile(target), body);
    (*w)->Close();
    Until([] { return false; }, 100);
    EXPECT_EQ(h.finished.size(), 1u);
    std::remove(target.c_str());
  }
  EXPECT_EQ(ReadFile(dir.path().string() + "/elsewhere.txt"), "untouched");
}

}  // namespace
}  // namespace ruvo::darwin
