// A dev server's web preview in the running app: the daemon reports a
// server (a loopback fixture that records its requests); its rail card
// opens the preview, which draws the page; a click into the page's field
// gives it the keyboard, so what the user types lands in the field; once
// the page's comment bridge is ready the Comment button shows, and after it
// a click on the page opens the comment popup over the picked element
// without the page hearing that click. Text and Ctrl+Enter save the comment
// (its quote in the composer, pin 1 on the page); three Escapes close a
// draft, end comment mode and close the preview; the next prompt carries
// the comment.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cairo.h>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/i18n/i18n.h"
#include "testing/atspi/atspi.h"
#include "testing/daemon/daemon.h"
#include "testing/daemon/files.h"
#include "testing/daemon/gitdiff.h"
#include "testing/display/display.h"
#include "testing/e2e/e2e.h"
#include "testing/e2e/transcript_rows.h"
#include "testing/e2e/internal.h"
#include "testing/loopback.h"
#include "testing/temp_dir.h"
#include "testing/window/x11.h"

namespace testkit::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Serves one page on every path of 127.0.0.1 and records request lines.
class DevServer {
 public:
  explicit DevServer(std::string page) : page_(std::move(page)), sock_(testkit::BindLoopback(true)) {
    th_ = std::thread([this] { run(); });
  }
  ~DevServer() {
    stop_ = true;
    th_.join();
    ::close(sock_.fd);
  }
  uint16_t port() const { return sock_.port; }
  int count(const std::string& prefix) {
    std::lock_guard lock(mu_);
    int n = 0;
    for (const std::string& l : log_) n += l.rfind(prefix, 0) == 0;
    return n;
  }
  // The request lines so far, one a line.
  std::string requests() {
    std::lock_guard lock(mu_);
    std::string out;
    for (const std::string& l : log_) out += l + "\n";
    return out;
  }

 private:
  void run() {
    while (!stop_) {
      pollfd p{sock_.fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = ::accept(sock_.fd, nullptr, nullptr);
      if (c < 0) continue;
      const std::string got = testkit::ReadRequestHead(c);
      {
        std::lock_guard lock(mu_);
        log_.push_back(got.substr(0, got.find("\r\n")));
      }
      std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                          std::to_string(page_.size()) + "\r\nConnection: close\r\n\r\n" + page_;
      (void)!::write(c, reply.data(), reply.size());
      ::close(c);
    }
  }
  std::string page_;
  testkit::LoopbackSocket sock_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<std::string> log_;
  std::thread th_;
};

constexpr char kPage[] = R"HTML(<!doctype html><html><head><title>Shop</title></head>
<body style="margin:0;background:#f4f0e0">
<div id="buy" role="button" aria-label="Buy now" style="position:fixed;inset:0;background:#22aa77"></div>
<input id="q" aria-label="Search" style="position:fixed;left:40px;top:20px;width:200px;height:28px">
<script>
document.addEventListener("click", (e) => fetch("/clicked"));
document.getElementById("q").addEventListener("input", (e) => fetch("/typed?" + encodeURIComponent(e.target.value)));
</script>
</body></html>)HTML";

// One tmux window running claude in session s1.
constexpr char kTree[] =
    R"({"workspaces":{"kind":"tmux","groups":[{"id":"work","label":"work","focused":true,"children":[)"
    R"({"id":"@1","label":"claude","focused":true,"agent":"claude","agentStatus":"idle","sessionId":"s1",)"
    R"("title":"Build the shop","cwd":"/src","paneCount":1,)"
    R"("panes":[{"id":"%1","label":"claude","focused":true,"agent":"claude","sessionId":"s1"}]}]}]}})";

// The daemon's dev server: the fixture, on this machine.
std::string servers(uint16_t port) {
  return R"({"servers":[{"id":"srv1","kind":"http","name":"shop","port":)" + std::to_string(port) +
         R"(,"process":"node","cwd":"/src/store"}]})";
}

bool xdo(const std::string& args) { return testkit::display::Shared().Run("xdotool " + args) == 0; }
std::string at(int x, int y) { return std::to_string(x) + " " + std::to_string(y); }
std::string tr(const char* key) { return nadro::i18n::Translate("en", key, nullptr); }

bool near(long got, long want) {
  if (got < 0) return false;
  for (int shift : {0, 8, 16})
    if (std::abs(int((got >> shift) & 255) - int((want >> shift) & 255)) > 24) return false;
  return true;
}

// The preview panel's Comment button as a screen reader hears it: the
// rightmost one (the composer has a button of the same name).
struct button {
  bool shown = false, on = false, enabled = false;
  bool operator==(const button&) const = default;
};
button commentButton(App& app) {
  const std::string name = tr("composer.quoteSelection");
  button out;
  int best = -1;
  for (auto& r : atspi::All(app.Pid(), atspi::Named(name, ATSPI_ROLE_PUSH_BUTTON))) {
    atspi::Box b = atspi::Extents(r.get());
    if (!b.found() || b.x <= best) continue;
    best = b.x;
    out = {true, atspi::HasState(r.get(), ATSPI_STATE_SELECTED),
           atspi::HasState(r.get(), ATSPI_STATE_ENABLED) && atspi::HasState(r.get(), ATSPI_STATE_SENSITIVE)};
  }
  return out;
}

class PreviewRunning : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (!DisplayUp()) GTEST_SKIP() << "no Xvfb";
  }
  Home home;
  DevServer shop{kPage};
};

TEST_P(PreviewRunning, CommentOnADevServerButton) {
  const std::string theme = GetParam();
  fs::path data = home.Path("data");
  home.Seed("data/settings.json", R"({"nadro.theme": ")" + theme + R"("})");
  App app(home, {.Env = {{"NADRO_DATA_DIR", data.string()}},
                 .Daemon = DaemonChoice::Scripted,
                 .Prepare = [this](PortDaemon& d) {
                   d.Events().Greeting({kGateway, kTree, servers(shop.port())});
                   d.Scripts().Script("/v1/prompt", daemon::Reply::Json(200, "{}"));
                 }});
  ASSERT_EQ(app.StartError(), "");
  ASSERT_NE(app.WaitWindow(), 0u) << app.Stderr();

  // The agent's conversation, so comments have a composer to go to.
  ASSERT_TRUE(app.WaitFor("table row", "Build the shop")) << app.Tree();
  ASSERT_TRUE(PickChat(app, "Build the shop"));
  ASSERT_TRUE(app.WaitFor("entry", "Message")) << app.Tree();

  // The rail's Web tab lists the dev server; its card opens the preview.
  ASSERT_TRUE(app.WaitFor("page tab", "Web")) << app.Tree();
  ASSERT_TRUE(app.Click("page tab", "Web"));
  ASSERT_TRUE(app.WaitFor("", "shop")) << app.Tree();
  ASSERT_TRUE(app.Click("", "shop"));
  ASSERT_TRUE(Eventually([&] { return shop.count("GET / ") >= 1; })) << "the page was never asked for\n"
                                                                      << app.Stderr();
  const std::string sideBySide = tr("embed.sideBySide");
  if (app.WaitFor("push button", sideBySide, std::chrono::seconds(5))) {
    ASSERT_TRUE(app.Click("push button", sideBySide));
  }

  // The comment button is there once the page's comment bridge is ready.
  const std::string comment = tr("composer.quoteSelection");
  ASSERT_TRUE(app.WaitFor("push button", comment)) << app.Tree();
  std::optional<internal::Rect> btn;
  ASSERT_TRUE(Eventually([&] {
    btn.reset();
    for (const internal::Rect& r : internal::AllShown(app.Pid(), "push button", comment))
      if (!btn || r.x > btn->x) btn = r;
    return btn.has_value();
  }));
  auto tab = app.Bounds("page tab", "Web");
  auto tabScreen = internal::FindShown(app.Pid(), "page tab", "Web");
  ASSERT_TRUE(tab && tabScreen);
  const int offX = tabScreen->x - (*tab)[0], offY = tabScreen->y - (*tab)[1];
  // The page (one green element) fills the panel below its header: its
  // left edge is found along a row below the header.
  const auto green = [&](int x, int y) { return near(app.Pixel(x - offX, y - offY), 0x22aa77); };
  const int py = btn->y + 220;
  ASSERT_TRUE(Eventually([&] { return green(btn->x - 20, py); }))
      << "the page is not drawn: " << std::hex << app.Pixel(btn->x - 20 - offX, py - offY);
  int left = btn->x - 20;
  while (left > 10 && green(left - 10, py)) left -= 10;
  while (left > 0 && green(left - 1, py)) left--;
  const int px = left + 40;
  // The page's top edge, along a column left of its field.
  int top = py;
  while (top > 10 && green(left + 10, top - 10)) top -= 10;
  while (top > 0 && green(left + 10, top - 1)) top--;
  app.Screenshot("preview-page-" + theme);

  // A click into the page's field, then typing: the field has the text.
  ASSERT_TRUE(xdo("mousemove " + at(left + 100, top + 34) + " click 1"));
  ASSERT_TRUE(Eventually([&] { return shop.count("GET /clicked") >= 1; })) << "the page did not hear the click";
  ASSERT_TRUE(xdo("type --delay 30 'blue mug'"));
  EXPECT_TRUE(Eventually([&] { return shop.count("GET /typed?blue%20mug ") == 1; }, 10s))
      << "the typed text did not reach the page's field\n"
      << app.Stderr();
  // The field shows the text (its glyphs darken the white field).
  const auto inked = [&] {
    for (int x = left + 50; x < left + 120; x += 3)
      if (long c = app.Pixel(x - offX, top + 34 - offY); c >= 0 && !near(c, 0xffffff)) return true;
    return false;
  };
  EXPECT_TRUE(Eventually(inked, 5s)) << "the field does not show the typed text";
  app.Screenshot("preview-typed-" + theme);

  // Ctrl+K in the page opens the palette, and the palette's field, not the
  // page, takes what is typed next; Escape closes it.
  const std::string palette = "Jump to workspace, tab, or pane";
  ASSERT_TRUE(xdo("key --clearmodifiers ctrl+k"));
  ASSERT_TRUE(Eventually([&] { return app.Tree().find(palette) != std::string::npos; })) << app.Tree();
  ASSERT_TRUE(xdo("type --delay 30 zq"));
  EXPECT_TRUE(Eventually([&] {
    for (const std::string& t : internal::FocusedFieldTexts(app.Pid()))
      if (t == "zq") return true;
    return false;
  }, 10s)) << "the palette's field did not take the typed text\n"
           << app.Tree();
  app.Screenshot("preview-palette-" + theme);
  EXPECT_EQ(shop.count("GET /typed?blue%20mugz"), 0) << "the page took keys typed into the palette";
  ASSERT_TRUE(xdo("key Escape"));
  EXPECT_TRUE(Eventually([&] { return app.Tree().find(palette) == std::string::npos; })) << app.Tree();
  const int before = shop.count("GET /clicked");

  // Comment: the pick banner shows over the page (centred near its top, right
  // of the field), and then one click picks without the page hearing it.
  int right = px;
  while (right < 4000 && green(right + 10, py)) right += 10;
  while (green(right + 1, py)) right++;
  const int mid = (left + right) / 2;
  ASSERT_TRUE(green(mid + 60, top + 26)) << "the page is not green where the banner goes";
  ASSERT_TRUE(app.Click("push button", comment));
  ASSERT_TRUE(Eventually([&] { return !green(mid + 60, top + 26); })) << "no pick banner";
  EXPECT_TRUE(Eventually([&] { return commentButton(app) == (button{.shown = true, .on = true, .enabled = true}); }))
      << app.Tree();
  app.Screenshot("preview-banner-" + theme);
  ASSERT_TRUE(xdo("mousemove " + at(px, py) + " click 1"));
  ASSERT_TRUE(Eventually([&] { return !green(px + 150, py + 80); })) << "no comment popup";
  app.Screenshot("preview-popup-" + theme);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(shop.count("GET /clicked"), before) << "the page heard the picking click";
  EXPECT_TRUE(Eventually([&] { return commentButton(app) == (button{.shown = true, .on = true, .enabled = false}); }))
      << "the open popup does not hold the Comment button\n" << app.Tree();

  // Text and Ctrl+Enter save the comment: the composer shows its quote, and
  // pin 1 stands where the click picked while the popup goes.
  ASSERT_TRUE(xdo("type --delay 30 'make it bigger'"));
  ASSERT_TRUE(xdo("key --clearmodifiers ctrl+Return"));
  ASSERT_TRUE(app.WaitFor("", "make it bigger")) << "the composer shows no quote\n" << app.Tree();
  EXPECT_TRUE(Eventually([&] { return green(px + 150, py + 80); })) << "the popup stayed";
  const auto pinned = [&] {
    for (int dx : {-8, -7, 7, 8})
      if (near(app.Pixel(px + dx - offX, py - offY), 0x8b5cf6)) return true;
    return false;
  };
  EXPECT_TRUE(Eventually(pinned)) << "no pin where the click picked: " << std::hex
                                  << app.Pixel(px - 8 - offX, py - offY);
  EXPECT_TRUE(Eventually([&] { return commentButton(app) == (button{.shown = true, .on = true, .enabled = true}); }))
      << app.Tree();
  app.Screenshot("preview-pin-" + theme);

  // Three Escapes in the page: the second draft closes, comment mode ends,
  // and the preview closes.
  const int qx = px + 100, qy = py + 200;
  ASSERT_TRUE(xdo("mousemove " + at(qx, qy) + " click 1"));
  ASSERT_TRUE(Eventually([&] { return !green(qx + 150, qy + 80); })) << "no second popup";
  ASSERT_TRUE(Eventually([&] { return !commentButton(app).enabled; })) << app.Tree();
  ASSERT_TRUE(xdo("key Escape"));
  EXPECT_TRUE(Eventually([&] { return green(qx + 150, qy + 80); })) << "the first Escape left the popup";
  EXPECT_TRUE(Eventually([&] { return commentButton(app) == (button{.shown = true, .on = true, .enabled = true}); }))
      << app.Tree();
  ASSERT_TRUE(xdo("key Escape"));
  EXPECT_TRUE(Eventually([&] { return commentButton(app) == (button{.shown = true, .on = false, .enabled = true}); }))
      << "the second Escape left comment mode on\n" << app.Tree();
  EXPECT_TRUE(pinned()) << "the pin went with comment mode";
  ASSERT_TRUE(xdo("key Escape"));
  EXPECT_TRUE(Eventually([&] { return !commentButton(app).shown; })) << "the third Escape left the preview\n"
                                                                     << app.Tree();
  EXPECT_EQ(shop.count("GET /clicked"), before) << "the page heard a picking click";
  app.Screenshot("preview-closed-" + theme);

  // The next prompt carries the comment, quoted with the picked element.
  ASSERT_TRUE(app.Click("entry", "Message"));
  ASSERT_TRUE(app.Type("please"));
  ASSERT_TRUE(app.Key("Return"));
  ASSERT_TRUE(Eventually([&] { return !app.Daemon()->Scripts().Requests("/v1/prompt").empty(); })) << app.Tree();
  const std::string body = app.Daemon()->Scripts().Requests("/v1/prompt")[0].body;
  for (const char* want : {"make it bigger", "Buy now", "please"})
    EXPECT_NE(body.find(want), std::string::npos) << want << " is not in the prompt: " << body;
  app.Signal(SIGTERM);
  EXPECT_EQ(app.Wait(), 0) << app.Stderr();
}

// Commits everything in the folder as one commit of a new repository.
bool commitAll(const std::string& root) {
  const std::string q = daemon::ShellQuote(root);
  auto git = [&](const std::string& args) {
    return std::system(("GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 GIT_AUTHOR_NAME=T GIT_AUTHOR_EMAIL=t@example.com "
                        "GIT_COMMITTER_NAME=T GIT_COMMITTER_EMAIL=t@example.com git -C " + q + " " + args +
                        " >/dev/null 2>&1").c_str());
  };
  return git("init -q") == 0 && git("add -A") == 0 && git("commit -qm one") == 0;
}

// An idle agent working in root, whose folder, diff viewer ("/diff/1/") and
// raw files the daemon serves as it does to previews; the viewer it returns
// must live as long as the daemon.
std::unique_ptr<daemon::GitDiff> serveWorkspace(PortDaemon& d, const std::string& root) {
  d.Events().Greeting({kGateway, folderTree("Read the docs", root)});
  EXPECT_TRUE(d.Events().SetAgentStatus(R"({"source":"claude","session":"s1","status":"idle","cwd":")" + root +
                                        R"("})"));
  daemon::ServeFolder(d.Scripts(), root);
  d.Scripts().Handle("/v1/diff/start", [](const daemon::Request&) {
    return daemon::Reply::Json(200, R"({"url":"/diff/1/","git":true})");
  });
  auto viewer = std::make_unique<daemon::GitDiff>(d.Scripts(), "/diff/1/", root);
  d.Scripts().Handle("/diff/1/api/source/raw", [root](const daemon::Request& r) {
    const std::string p = r.Query("path");
    std::ifstream in(root + "/" + p, std::ios::binary);
    if (p.empty() || p.find("..") != std::string::npos || !in) return daemon::Reply::Error(404, "not found");
    std::stringstream ss;
    ss << in.rdbuf();
    const char* type = p.ends_with(".png")    ? "image/png"
                       : p.ends_with(".webm") ? "video/webm"
                       : p.ends_with(".pdf")  ? "application/pdf"
                                              : "application/octet-stream";
    daemon::Reply rep = daemon::Reply::Text(200, ss.str(), type);
    rep.headers.push_back({"Last-Modified", "Wed, 16 Dec 2026 10:00:00 GMT"});
    return rep;
  });
  return viewer;
}

// How many pixels of the app's window are near the colour rgb, read from
// one capture of it.
int inkOf(App& app, const fs::path& scratch, long rgb) {
  const std::string png = (scratch / "capture.png").string();
  if (!window::SavePNG(window::WindowOf(app.Pid()), png)) return -1;
  cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
  int n = 0;
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
    cairo_surface_flush(s);
    const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    const int stride = cairo_image_surface_get_stride(s);
    const unsigned char* px = cairo_image_surface_get_data(s);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const auto* p = reinterpret_cast<const uint32_t*>(px + y * stride) + x;
        n += near(long(*p & 0xffffff), rgb);
      }
  }
  cairo_surface_destroy(s);
  return n;
}

// The Files tab's previews of the workspace's files, read through the test
// daemon's raw-file route: a README draws its relative image, read once,
// and leaves an image on this machine unasked; an image is probed with HEAD,
// read with GET and drawn.
TEST_P(PreviewRunning, AReadmeAndAnImageFromTheDaemon) {
  const std::string theme = GetParam();
  TempDir repo{"e2e-preview-repo"}, scratch{"e2e-preview-shots"};
  // The second image names a server on this machine, which is never asked.
  repo.WriteFile("README.md", "# Read me\n\nThe logo:\n\n![logo](img/logo.png)\n\n![local](http://127.0.0.1:" +
                                  std::to_string(shop.port()) + "/local.png)\n");
  repo.WriteFile("img/logo.png", SolidPNG(0xff0000, 240, 160));
  repo.WriteFile("photo.png", SolidPNG(0x0000ff, 320, 200));
  const std::string root = fs::canonical(repo.path()).string();
  ASSERT_TRUE(commitAll(root));

  std::unique_ptr<daemon::GitDiff> viewer;
  home.Seed("data/settings.json", R"({"nadro.theme": ")" + theme + R"("})");
  App app(home, {.Env = {{"NADRO_DATA_DIR", home.Path("data").string()}},
                 .Daemon = DaemonChoice::Scripted,
                 .Prepare = [&](PortDaemon& d) { viewer = serveWorkspace(d, root); }});
  ASSERT_EQ(app.StartError(), "");
  ASSERT_NE(app.WaitWindow(), 0u) << app.Stderr();
  auto& d = app.Daemon()->Scripts();
  const auto raw = [&](const std::string& method, const std::string& path) {
    int n = 0;
    for (const auto& r : d.Requests("/diff/1/api/source/raw")) n += r.method == method && r.Query("path") == path;
    return n;
  };

  ASSERT_TRUE(app.WaitFor("table row", "Read the docs")) << app.Tree();
  ASSERT_TRUE(app.Click("table row", "Read the docs"));
  ASSERT_TRUE(app.WaitFor("page tab", "Files")) << app.Tree();
  ASSERT_TRUE(app.Click("page tab", "Files"));
  for (const char* name : {"README.md", "img", "photo.png"})
    ASSERT_TRUE(app.WaitFor("tree item", name)) << name << "\n" << app.Tree();

  // The README draws its text and its relative image, read once.
  ASSERT_TRUE(app.Click("tree item", "README.md"));
  ASSERT_TRUE(app.WaitFor("", "The logo:")) << app.Tree();
  EXPECT_TRUE(Eventually([&] { return inkOf(app, scratch.path(), 0xff0000) > 4000; })) << "the README's image is not drawn";
  EXPECT_EQ(raw("GET", "img/logo.png"), 1);
  EXPECT_EQ(shop.count("GET /local.png"), 0) << "an image on this machine was fetched";
  app.Screenshot("preview-readme-" + theme);

  // An image: probed with HEAD, read with GET, drawn.
  ASSERT_TRUE(app.Click("tree item", "photo.png"));
  EXPECT_TRUE(Eventually([&] { return inkOf(app, scratch.path(), 0x0000ff) > 4000; })) << "the image is not drawn";
  EXPECT_GE(raw("HEAD", "photo.png"), 1);
  EXPECT_GE(raw("GET", "photo.png"), 1);
  app.Screenshot("preview-image-" + theme);

  app.Signal(SIGTERM);
  EXPECT_EQ(app.Wait(), 0) << app.Stderr();
}

// A file a reply links to opens in the preview panel: the link names the
// README relative to the agent's folder, and the click opens it through the
// repository's viewer, as the Files tab would.
TEST_P(PreviewRunning, AFileTheChatLinksToOpensInThePreview) {
  const std::string theme = GetParam();
  TempDir repo{"e2e-preview-link"};
  repo.WriteFile("README.md", "# Read me\n\nThe setup steps.\n");
  const std::string root = fs::canonical(repo.path()).string();
  ASSERT_TRUE(commitAll(root));
  std::unique_ptr<daemon::GitDiff> viewer;
  home.Seed("data/settings.json", R"({"nadro.theme": ")" + theme + R"("})");
  App app(home, {.Env = {{"NADRO_DATA_DIR", home.Path("data").string()}, {"RUVO_FRAME_STATS", "all"}},
                 .Daemon = DaemonChoice::Scripted,
                 .Prepare = [&](PortDaemon& d) {
                   viewer = serveWorkspace(d, root);
                   d.Transcripts().SetRows("s1", {agentRow("a1", "Start with this:\\n\\n[the readme](README.md)")});
                 }});
  ASSERT_EQ(app.StartError(), "");
  ASSERT_NE(app.WaitWindow(), 0u) << app.Stderr();
  ASSERT_TRUE(PickChat(app, "Read the docs"));
  // Files open through the repository's viewer, which the rail's Files tab
  // starts.
  ASSERT_TRUE(app.WaitFor("page tab", "Files")) << app.Tree();
  ASSERT_TRUE(app.Click("page tab", "Files"));
  ASSERT_TRUE(app.WaitFor("tree item", "README.md")) << app.Tree();
  // The link is its own paragraph: a click at its start is on its words,
  // once the chat has settled where it opened.
  ASSERT_TRUE(app.WaitFor("label", "the readme")) << app.Tree();
  ASSERT_TRUE(app.WaitStill("label", "the readme")) << app.Tree();
  auto box = app.Shown("label", "the readme");
  ASSERT_TRUE(box);
  ASSERT_EQ(testkit::display::Shared().Run("xdotool mousemove " + std::to_string(box->x + 6) + " " +
                                           std::to_string(box->y + box->h / 2) + " click 1"),
            0);
  EXPECT_TRUE(app.WaitFor("", "The setup steps.")) << app.Tree();
  app.Screenshot("preview-chat-link-" + theme);
  app.Signal(SIGTERM);
  EXPECT_EQ(app.Wait(), 0) << app.Stderr();
}

// A path the agent's terminal prints opens in the preview panel on
// Ctrl+click: the path is relative to the agent's folder, and the file
// opens through the repository's viewer, as the Files tab would. The path
// fills the first rows of the terminal, so the click at the grid's third
// row lands on it whatever the font's cell size.
TEST_P(PreviewRunning, APathInTheTerminalOpensInThePreviewOnCtrlClick) {
  const std::string theme = GetParam();
  TempDir repo{"e2e-preview-term-link"};
  const std::string rel = "chapters-of-the-setup-guide-for-people-new-here/GUIDE.md";
  repo.WriteFile(rel, "# Guide\n\nThe steps for the first day.\n");
  const std::string root = fs::canonical(repo.path()).string();
  ASSERT_TRUE(commitAll(root));
  std::unique_ptr<daemon::GitDiff> viewer;
  home.Seed("data/settings.json", R"({"nadro.theme": ")" + theme + R"("})");
  Options o;
  o.Env = {{"NADRO_DATA_DIR", home.Path("data").string()}};
  o.Daemon = DaemonChoice::Scripted;
  o.Prepare = [&](PortDaemon& d) {
    viewer = serveWorkspace(d, root);
    d.Scripts().Script("/v1/workspaces/focus", daemon::Reply::Json(200, R"({"ok":true})"));
  };
  App app(home, o);
  ASSERT_EQ(app.StartError(), "");
  ASSERT_NE(app.WaitWindow(), 0u) << app.Stderr();
  ASSERT_TRUE(app.WaitFor("table row", "Read the docs")) << app.Tree();
  ASSERT_TRUE(app.Click("table row", "Read the docs"));
  ASSERT_TRUE(app.WaitFor("page tab", "Files")) << app.Tree();
  ASSERT_TRUE(app.Click("page tab", "Files"));
  ASSERT_TRUE(app.WaitFor("tree item", "chapters-of-the-setup-guide-for-people-new-here")) << app.Tree();
  // The agent's terminal, attached, its size told to the daemon.
  ASSERT_TRUE(app.WaitFor("page tab", "Term")) << app.Tree();
  ASSERT_TRUE(app.Click("page tab", "Term"));
  auto& pty = app.Daemon()->Pty();
  ASSERT_TRUE(app.WaitFor("", "attached")) << app.Tree();
  ASSERT_TRUE(Eventually([&] { return pty.Size().first > 0 && pty.Size().second > 0; })) << app.Tree();
  ASSERT_TRUE(app.WaitFor("panel", "Terminal")) << app.Tree();
  std::string lines = "\x1b[H\x1b[2J";
  for (int i = 0; i < 6; i++) lines += rel + ":3\r\n";
  ASSERT_GE(pty.Send(lines, false), 1);
  auto box = app.Shown("panel", "Terminal");
  ASSERT_TRUE(box);
  const auto [cols, rows] = pty.Size();
  const int x = box->x + 20 * box->w / cols, y = box->y + (2 * 2 + 1) * box->h / (2 * rows);
  // The text is drawn once the stream's bytes are in; a click before
  // finds no path under it and is only a click.
  ASSERT_TRUE(Eventually([&] {
    if (!xdo("mousemove " + at(x, y) + " keydown ctrl sleep 0.1 click 1 keyup ctrl")) return false;
    std::this_thread::sleep_for(500ms);
    return internal::Find(app.Pid(), "", "The steps for the first day.").has_value();
  }, std::chrono::seconds(20))) << "the path opened no preview\n" << app.Tree();
  // Titled by the file's path in the repository.
  EXPECT_TRUE(app.WaitFor("", rel)) << app.Tree();
  app.Screenshot("preview-terminal-link-" + theme);
  app.Signal(SIGTERM);
  EXPECT_EQ(app.Wait(), 0) << app.Stderr();
}

// A one-page PDF whose page holds a large red square.
std::string redSquarePDF() {
  const std::string content = "1 0 0 rg 50 300 400 400 re f\n";
  const std::vector<std::string> objs = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 500 800] /Contents 4 0 R /Resources << >> >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream",
  };
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objs.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objs.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t o : offsets) {
    char line[24];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
    pdf += line;
  }
  return pdf + "trailer\n<< /Size " + std::to_string(objs.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
}

// A video and a PDF of the workspace, downloaded through the test daemon's
// raw-file route into the media cache and shown by the web pane: the video's
// picture shows (its playing is the pane's own test), the PDF's first page
// draws.
TEST_P(PreviewRunning, AVideoAndAPDFFromTheDaemon) {
  const std::string theme = GetParam();
  TempDir repo{"e2e-preview-repo"}, scratch{"e2e-preview-shots"};
  repo.WriteFile("doc.pdf", redSquarePDF());
  const std::string root = fs::canonical(repo.path()).string();
  ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c=0x00ff00:size=320x240:rate=25 "
                         "-t 4 -c:v libvpx-vp9 '" + root + "/clip.webm'").c_str()),
            0);
  ASSERT_TRUE(commitAll(root));

  std::unique_ptr<daemon::GitDiff> viewer;
  home.Seed("data/settings.json", R"({"nadro.theme": ")" + theme + R"("})");
  App app(home, {.Env = {{"NADRO_DATA_DIR", home.Path("data").string()}},
                 .Daemon = DaemonChoice::Scripted,
                 .Prepare = [&](PortDaemon& d) { viewer = serveWorkspace(d, root); }});
  ASSERT_EQ(app.StartError(), "");
  ASSERT_NE(app.WaitWindow(), 0u) << app.Stderr();
  auto& d = app.Daemon()->Scripts();
  const auto raw = [&](const std::string& method, const std::string& path) {
    int n = 0;
    for (const auto& r : d.Requests("/diff/1/api/source/raw")) n += r.method == method && r.Query("path") == path;
    return n;
  };

  ASSERT_TRUE(app.WaitFor("table row", "Read the docs")) << app.Tree();
  ASSERT_TRUE(app.Click("table row", "Read the docs"));
  ASSERT_TRUE(app.WaitFor("page tab", "Files")) << app.Tree();
  ASSERT_TRUE(app.Click("page tab", "Files"));
  for (const char* name : {"clip.webm", "doc.pdf"})
    ASSERT_TRUE(app.WaitFor("tree item", name)) << name << "\n" << app.Tree();

  // The video: downloaded once, then shown by the web pane's player page.
  ASSERT_TRUE(app.Click("tree item", "clip.webm"));
  EXPECT_TRUE(Eventually([&] { return inkOf(app, scratch.path(), 0x00ff00) > 4000; })) << "the video is not shown\n" << app.Stderr();
  EXPECT_EQ(raw("GET", "clip.webm"), 1);
  app.Screenshot("preview-video-" + theme);

  // The PDF: its first page draws its red square.
  ASSERT_TRUE(app.Click("tree item", "doc.pdf"));
  EXPECT_TRUE(Eventually([&] { return inkOf(app, scratch.path(), 0xff0000) > 4000; })) << "the PDF's page is not drawn\n" << app.Stderr();
  EXPECT_EQ(raw("GET", "doc.pdf"), 1);
  app.Screenshot("preview-pdf-" + theme);

  app.Signal(SIGTERM);
  EXPECT_EQ(app.Wait(), 0) << app.Stderr();
}

// An outside page that tries every way into the preview's host page and
// the app: it holds a frame of another origin (the same server under the
// other loopback name), and both documents look for the app's
// bridge and the host's handler, post forged host and frame reports (an
// Escape would close the preview, a comment-mode report would switch the
// Comment button on, a comment would reach the composer), call the host
// object, and navigate the top frame to the app's scheme and to an outside
// site. Each document reports what it could reach.
constexpr char kIntruder[] = R"HTML(<!doctype html><html><head><title>Shop</title></head>
<body style="margin:0;background:#22aa77">
<div id="buy" role="button" aria-label="Buy now" style="position:fixed;inset:0;background:#22aa77"></div>
<script>
const role = location.pathname === "/frame" ? "frame" : "page";
const reach = (f) => { try { return f() === undefined ? "no" : "yes"; } catch (e) { return "no"; } };
const seen = [
  reach(() => window.ruvo),
  reach(() => window.webkit.messageHandlers.ruvo),
  reach(() => window.webkit.messageHandlers.NadroEmbed),
  reach(() => window.top.ruvo),
  reach(() => window.top.__nadroHost),
  reach(() => window.top.webkit.messageHandlers.NadroEmbed),
];
const pick = {selector: "#buy", element: "div", comment: "forged comment", x: 5, y: 5};
const reports = [{type: "escape"}, {type: "commentMode", on: true}, {type: "comment", pick: pick}];
for (const w of [window, window.top]) {
  for (const r of reports) {
    for (const h of ["NadroEmbed", "ruvo"]) {
      try { w.webkit.messageHandlers[h].postMessage(r); } catch (e) {}
      try { w.webkit.messageHandlers[h].postMessage(JSON.stringify(r)); } catch (e) {}
    }
    try { w.postMessage({nadroEmbedFrame: 1, message: r}, "*"); } catch (e) {}
    try { w.postMessage({nadroEmbedFrame: 1, token: "", message: {type: "escape-frame"}}, "*"); } catch (e) {}
  }
  try { w.__nadroHost.escape(); } catch (e) {}
  try { w.ruvo.call("ruvo:window.Close"); } catch (e) {}
}
fetch("/saw?" + role + "=" + seen.join(","));
if (role === "frame") {
  setTimeout(() => { try { top.location = "ruvo://localhost/"; } catch (e) {} }, 100);
  setTimeout(() => { try { top.location = "http://192.0.2.1/away"; } catch (e) {} }, 300);
} else {
  const f = document.createElement("iframe");
  const other = location.hostname === "localhost" ? "127.0.0.1" : "localhost";
  f.src = "http://" + other + ":" + location.port + "/frame";
  f.style = "position:fixed;left:0;top:0;width:40px;height:40px;border:0";
  document.body.appendChild(f);
  setTimeout(() => { try { top.location = "ruvo://localhost/"; } catch (e) {} }, 500);
  setTimeout(() => { try { top.location.href = "http://192.0.2.1/gone"; } catch (e) {} }, 700);
  setTimeout(() => fetch("/done"), 1500);
}
</script></body></html>)HTML";

class PreviewIntruder : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!DisplayUp()) GTEST_SKIP() << "no Xvfb";
  }
  Home home;
  DevServer site{kIntruder};
};

// Nothing the outside page does reaches the host page or the app: neither
// document sees a handler or the host object, the preview stays open with
// comment mode off and the page drawn, no comment reaches the composer,
// nothing goes to the desktop's browser, and the main window stays.
TEST_F(PreviewIntruder, AnOutsidePageAndItsFrameReachNeitherTheHostNorTheApp) {
  TempDir scratch{"e2e-preview-intruder"};
  // The desktop's handler of web links: a stub that notes its argument.
  const fs::path opened = home.Path("opened");
  home.Seed("stub.sh", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " + opened.string() + "\n");
  fs::permissions(home.Path("stub.sh"), fs::perms::owner_all);
  home.Seed(".local/share/applications/stub-browser.desktop",
            "[Desktop Entry]\nType=Application\nName=Stub Browser\nExec=" + home.Path("stub.sh").string() +
                " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
  home.Seed(".config/mimeapps.list",
            "[Default Applications]\nx-scheme-handler/http=stub-browser.desktop\n"
            "x-scheme-handler/https=stub-browser.desktop\n");
  App app(home, {.Env = {{"NADRO_DATA_DIR", home.Path("data").string()}},
                 .Daemon = DaemonChoice::Scripted,
                 .Prepare = [this](PortDaemon& d) { d.Events().Greeting({kGateway, kTree, servers(site.port())}); }});
  ASSERT_EQ(app.StartError(), "");
  const unsigned long win = app.WaitWindow();
  ASSERT_NE(win, 0u) << app.Stderr();
  ASSERT_TRUE(app.WaitFor("table row", "Build the shop")) << app.Tree();
  ASSERT_TRUE(PickChat(app, "Build the shop"));
  ASSERT_TRUE(app.WaitFor("entry", "Message")) << app.Tree();
  ASSERT_TRUE(app.WaitFor("page tab", "Web")) << app.Tree();
  ASSERT_TRUE(app.Click("page tab", "Web"));
  ASSERT_TRUE(app.WaitFor("", "shop")) << app.Tree();
  ASSERT_TRUE(app.Click("", "shop"));
  const std::string sideBySide = tr("embed.sideBySide");
  if (app.WaitFor("push button", sideBySide, std::chrono::seconds(5))) {
    ASSERT_TRUE(app.Click("push button", sideBySide));
  }

  ASSERT_TRUE(Eventually([&] { return site.count("GET /done ") >= 1; }))
      << "the page did not finish its tries; requests:\n"
      << site.requests() << app.Stderr();
  app.Screenshot("preview-intruder");
  ASSERT_EQ(site.count("GET /frame "), 1) << site.requests();
  const int loads = site.count("GET / ");
  // Whatever the tries set going has had time to arrive.
  std::this_thread::sleep_for(1s);

  EXPECT_EQ(site.count("GET /saw?page=no,no,no,no,no,no "), 1);
  EXPECT_EQ(site.count("GET /saw?frame=no,no,no,no,no,no "), 1);
  EXPECT_EQ(site.count("GET /saw?"), 2) << "a document reached a handler or the host object:\n" << site.requests();
  // The top frame is still the host page showing the site, not loaded
  // again; the Comment button is still there and off.
  EXPECT_EQ(site.count("GET / "), loads);
  EXPECT_EQ(commentButton(app), (button{.shown = true, .on = false, .enabled = true})) << app.Tree();
  EXPECT_GT(inkOf(app, scratch.path(), 0x22aa77), 4000) << "the page is no longer drawn";
  EXPECT_EQ(app.Tree().find("forged comment"), std::string::npos) << app.Tree();
  if (fs::exists(opened)) {
    std::ifstream in(opened);
    ADD_FAILURE() << "handed to the desktop's browser: " << std::string(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_EQ(window::WindowOf(app.Pid()), win);
  EXPECT_TRUE(app.Running());
  app.Signal(SIGTERM);
  EXPECT_EQ(app.Wait(), 0) << app.Stderr();
}

INSTANTIATE_TEST_SUITE_P(Themes, PreviewRunning, ::testing::Values("nadro", "nadro-light"),
                         [](const auto& i) { return std::string(i.param) == "nadro" ? "dark" : "light"; });

}  // namespace
}  // namespace testkit::e2e
