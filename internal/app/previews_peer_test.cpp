// The App's preview bodies against the loopback daemon: reviews read a real
// git repository through the daemon's diff viewer, media files go through
// the media cache into the web pane, and a simulator preview follows its
// device to a new port once the daemon forwarded it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "internal/app/app.h"
#include "internal/app/app_test_fixture.h"
#include "internal/gateway/diff.h"
#include "internal/kit/kit_test_fixture.h"
#include "internal/logic/memkv_test.h"
#include "testing/daemon/daemon.h"
#include "testing/daemon/gitdiff.h"
#include "testing/eventually.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace nadro::app {
namespace {

using namespace std::chrono_literals;
using kit::Win;
using logic::testkv::MapStorage;
using testkit::ScopedEnv;
using testkit::daemon::Reply;
using testkit::daemon::Request;
namespace embed = screens::embed;

std::string numbered(int n, int changed = 0) {
  std::string s;
  for (int i = 1; i <= n; i++) s += (i == changed ? "CHANGED " : "line ") + std::to_string(i) + "\n";
  return s;
}

using testapp::RecordingPane;

// A repository with one commit served as the diff viewer "/diff/1/" of a
// loopback daemon, and an App whose base client is that daemon, drawn in a
// headless window. The App has no Update: its background results wait for
// the next frame.
struct Served {
  ScopedEnv global{"GIT_CONFIG_GLOBAL", "/dev/null"}, system{"GIT_CONFIG_NOSYSTEM", "1"};
  testkit::TempDir dir{"app-previews"};
  testkit::daemon::Daemon d;
  testkit::daemon::GitDiff git{d, "/diff/1/", dir.path().string()};
  std::string url;
  MapStorage kv;
  session::Manager sessions{"/tmp", nullptr, nullptr};
  std::shared_ptr<std::vector<std::string>> loads;
  testapp::Made app;
  Win w{1200, 700, true};

  explicit Served(bool client = true, bool pane = true) {
    git.Git("init -q");
    git.Git("config user.email t@example.com");
    git.Git("config user.name T");
    dir.WriteFile("a.txt", numbered(40));
    dir.WriteFile("notes.md", "# Notes\n");
    git.Git("add -A");
    git.Git("commit -qm one");
    gateway::Client c;
    c.Addr = d.addr();
    auto started = gateway::StartDiff(c, base::Context::Background(), dir.path().string());
    EXPECT_TRUE(started.ok());
    if (started.ok()) url = started->URL;
    // Raw files of the workspace, as the daemon serves them to previews.
    d.Handle("/diff/1/api/source/raw", [this](const Request& r) {
      std::string p = r.Query("path");
      std::ifstream in(dir.path() / p, std::ios::binary);
      if (p.empty() || p.find("..") != std::string::npos || !in) return Reply::Error(404, "not found");
      std::stringstream ss;
      ss << in.rdbuf();
      Reply rep = Reply::Text(200, ss.str(), p.ends_with(".mp4") ? "video/mp4" : "application/octet-stream");
      rep.headers.push_back({"Last-Modified", "Wed, 16 Dec 2026 10:00:00 GMT"});
      return rep;
    });
    Options o;
    o.Settings = &kv;
    o.Sessions = &sessions;
    if (client) o.Client = c;
    app = testapp::New(o);
    if (pane) {
      auto p = std::make_unique<RecordingPane>();
      loads = p->loads;
      app->AttachWeb(std::move(p));
    }
    w.show([this](ui::Context& c) { app->View(c); });
  }
  ~Served() { app->Close(); }
  // Draws frames until cond holds.
  bool until(const std::function<bool()>& cond) {
    return testkit::Eventually([&] {
      w.settle();
      return cond();
    });
  }
  std::vector<std::string> targets(const std::string& path) {
    std::vector<std::string> out;
    for (const auto& r : d.Requests(path)) out.push_back(r.target);
    return out;
  }
  const codeview::diffData* diff() {
    auto* r = app->currentReview();
    return r && r->diff ? r->diff->data_() : nullptr;
  }
  const codeview::fileData* file() {
    auto* r = app->currentReview();
    return r && r->file ? r->file->data_() : nullptr;
  }
};

// A diff preview loads its file's pending changes from the diff viewer; the
// same file under another title keeps the review, another reference
// replaces it, and closing the preview drops it.
TEST(PreviewReviews, DiffReviewFollowsItsPreview) {
  Served s;
  s.dir.WriteFile("a.txt", numbered(40, 7));
  s.app->OpenEmbed({"diff-file", "a.txt", s.url, "a.txt", "", ""});
  ASSERT_TRUE(s.until([&] { return s.diff() && s.diff()->status == 2; }));
  EXPECT_EQ(s.targets("/diff/1/api/state").back(), "/diff/1/api/state?path=a.txt&source=working-tree");
  const auto* first = s.app->currentReview();
  EXPECT_FALSE(first->file);
  EXPECT_FALSE(first->md);

  s.app->OpenEmbed({"diff-file", "a.txt (working tree)", s.url, "a.txt", "", ""});
  s.w.settle();
  EXPECT_EQ(s.app->currentReview(), first) << "the title is not part of the key";

  std::string head = s.git.Git("rev-parse HEAD").substr(0, 40);
  s.app->OpenEmbed({"diff-file", "a.txt", s.url, "a.txt", head, ""});
  ASSERT_TRUE(s.until([&] {
    return s.app->currentReview() && s.app->currentReview()->key == reviewKey({"diff-file", "", s.url, "a.txt", head, ""}) &&
           s.diff() && s.diff()->status == 2;
  }));
  EXPECT_EQ(s.targets("/diff/1/api/state").back(),
            "/diff/1/api/state?path=a.txt&ref=" + head + "&source=commit");

  s.app->closeEmbed();
  s.w.settle();
  EXPECT_EQ(s.app->currentReview(), nullptr);
}

// A change event reloads the open diff review in place.
TEST(PreviewReviews, ChangeEventsReloadTheDiffReview) {
  Served s;
  s.dir.WriteFile("a.txt", numbered(40, 7));
  s.app->OpenEmbed({"diff-file", "a.txt", s.url, "a.txt", "", ""});
  ASSERT_TRUE(s.until([&] { return s.diff() && s.diff()->status == 2; }));
  ASSERT_TRUE(s.git.WaitListeners(1));
  const auto* r = s.app->currentReview();
  size_t before = s.targets("/diff/1/api/state").size();
  s.dir.WriteFile("a.txt", numbered(40, 9));
  s.git.Push("change");
  ASSERT_TRUE(s.until([&] { return s.targets("/diff/1/api/state").size() > before && s.diff()->fetching == 0; }));
  EXPECT_EQ(s.app->currentReview(), r);
  const auto& files = s.diff()->state.Files;
  ASSERT_TRUE(files && files->size() == 1);
  ASSERT_TRUE((*files)[0].Sections && !(*files)[0].Sections->empty());
  EXPECT_EQ((*(*files)[0].Sections)[0].NewFile->Contents, numbered(40, 9));
}

// A file preview reads the working-tree file; without a base client there is
// no diff session to read from and the review says so.
TEST(PreviewReviews, FileReviewReadsTheBlobOnlyWithAClient) {
  {
    Served s;
    s.app->OpenEmbed({"file", "", s.url, "a.txt", "", ""});
    ASSERT_TRUE(s.until([&] { return s.file() && s.file()->status == 2; }));
    EXPECT_EQ(s.targets("/diff/1/api/source/blob").back(), "/diff/1/api/source/blob?path=a.txt&ref=working-tree");
    ASSERT_TRUE(s.file()->blob.File);
    EXPECT_EQ(s.file()->blob.File->Contents, numbered(40));
  }
  {
    Served s(false);
    s.app->OpenEmbed({"file", "", s.url, "a.txt", "", ""});
    ASSERT_TRUE(s.until([&] { return s.file() && s.file()->status == 1; }));
    EXPECT_EQ(s.file()->message, "no diff session");
    EXPECT_TRUE(s.d.Requests("/diff/1/api/source/blob").empty());
  }
}

// A Markdown file's relative image is read from the diff viewer's raw route;
// an absolute address of this machine and a script address are not loaded.
TEST(PreviewReviews, MarkdownFileImagesGoThroughTheViewer) {
  Served s;
  s.dir.MakeDir("docs");
  s.dir.WriteFile("docs/readme.md", "# Read me\n\n![one](img/p.png)\n\n![two](https://127.0.0.1:9/x.png)\n\n"
                                    "![three](javascript:alert)\n");
  s.app->OpenEmbed({"markdown", "", s.url, "docs/readme.md", "", ""});
  ASSERT_TRUE(s.until([&] { return !s.d.Requests("/diff/1/api/source/raw").empty(); }));
  const auto* r = s.app->currentReview();
  ASSERT_TRUE(r && r->file && r->md && r->media);
  EXPECT_EQ(s.targets("/diff/1/api/source/raw").front(), "/diff/1/api/source/raw?path=docs%2Fimg%2Fp.png");
  for (int i = 0; i < 3; i++) s.w.settle();
  EXPECT_EQ(r->md->images.started(), 1);
  EXPECT_EQ(s.d.Requests("/diff/1/api/source/raw").size(), 1u);
}

// A Markdown preview given its text has only a Markdown state, and its
// relative image has no address to be read from.
TEST(PreviewReviews, MarkdownTextWithoutAddressLoadsNoRelativeImage) {
  Served s;
  s.app->OpenEmbed({"markdown", "notes", "", "notes.md", "", "# Notes\n\n![a](img.png)\n"});
  s.w.settle();
  s.w.settle();
  const auto* r = s.app->currentReview();
  ASSERT_TRUE(r && r->md);
  EXPECT_FALSE(r->file);
  EXPECT_FALSE(r->diff);
  EXPECT_FALSE(r->media);
  EXPECT_EQ(r->md->images.started(), 0);
  EXPECT_TRUE(s.d.Requests("/diff/1/api/source/raw").empty());
}

// A video of the workspace is downloaded into the media cache and the web
// pane plays the local copy, loaded once.
TEST(PreviewReviews, VideoPlaysTheCachedCopyInTheWebPane) {
  Served s;
  const std::string bytes(100000, 'v');
  s.dir.WriteFile("clip.mp4", bytes);
  s.app->OpenEmbed({"file", "", s.url, "clip.mp4", "", ""});
  ASSERT_TRUE(s.until([&] { return !s.loads->empty(); }));
  for (int i = 0; i < 3; i++) s.w.settle();
  ASSERT_EQ(s.loads->size(), 1u);
  const std::string load = s.loads->front();
  ASSERT_EQ(load.rfind("video ", 0), 0u) << load;
  std::ifstream in(load.substr(6), std::ios::binary);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), bytes);
  EXPECT_TRUE(s.d.Requests("/diff/1/api/source/blob").empty()) << "a media file never loads as text";
  // Closing the App removes the download.
  s.app->Close();
  EXPECT_FALSE(std::filesystem::exists(load.substr(6)));
}

// The simulators the daemon reports, in the live view.
live::View simulators(std::vector<live::HostSimulator> sims) {
  live::View v;
  v.Simulators = std::make_shared<const std::vector<live::HostSimulator>>(std::move(sims));
  return v;
}

live::HostSimulator vesk(const std::string& udid, int64_t port, const std::string& source) {
  live::HostSimulator s;
  s.Kind = "vesk";
  s.UDID = udid;
  s.Port = port;
  s.SourceHost = source;
  return s;
}

// On a remote host the preview moves only once the forward of the new port
// succeeded; frames in between start no second forward, and a failed forward
// leaves the preview where it was and is tried again on a later frame.
TEST(SimulatorFollow, RemoteMoveWaitsForTheForward) {
  Served s(true, false);
  std::atomic<int> status{502};
  s.d.Handle("/v1/hosts/forward", [&](const Request&) {
    Reply r = status == 200 ? Reply::Json(200, "{}") : Reply::Error(502, "no route");
    r.hold = true;
    return r;
  });
  const std::string from = "http://127.0.0.1:9/stream?sim=A", to = "http://127.0.0.1:19/stream?sim=A";
  s.app->SetLiveView(simulators({vesk("A", 19, "mac")}));
  s.app->OpenEmbed({"simulator", "Phone", from, "", "", ""});
  ASSERT_TRUE(s.until([&] { return s.d.Requests("/v1/hosts/forward").size() == 1; }));
  EXPECT_EQ(s.app->simMoving(), to);
  for (int i = 0; i < 3; i++) s.w.settle();
  EXPECT_EQ(s.d.Requests("/v1/hosts/forward").size(), 1u) << "one forward per new address";
  EXPECT_EQ(s.app->Embeds().Current()->URL, from);
  const std::string body = s.d.Requests("/v1/hosts/forward").front().body;
  EXPECT_NE(body.find("\"mac\""), std::string::npos) << body;
  EXPECT_NE(body.find("19"), std::string::npos) << body;

  // The failure comes back: the guard clears and a later frame asks again.
  s.d.Release();
  ASSERT_TRUE(s.until([&] { return s.d.Requests("/v1/hosts/forward").size() == 2; }));
  EXPECT_EQ(s.app->Embeds().Current()->URL, from);
  status = 200;
  s.d.Release();
  ASSERT_TRUE(s.until([&] {
    if (s.d.Requests("/v1/hosts/forward").size() > 2) s.d.Release();
    return s.app->Embeds().Current()->URL == to;
  }));
  EXPECT_EQ(s.app->simMoving(), "");
  ASSERT_TRUE(s.until([&] { return s.app->simView() && s.app->simView()->URL() == to; }));
}

}  // namespace
}  // namespace nadro::app
