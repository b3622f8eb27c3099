// A dev server's web preview in the running app: the daemon reports a
// server (a loopback fixture that records its requests); its rail card
// opens the preview, which draws the page; a click into the page's field
// gives it the keyboard, so what the user types lands in the field; once
// the page's comment bridge is ready the Comment button shows, and after it
// a click on the page opens the comment popup over the picked element
// without the page hearing that click.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/i18n/i18n.h"
#include "testing/daemon/daemon.h"
#include "testing/display/display.h"
#include "testing/e2e/e2e.h"
#include "testing/e2e/internal.h"
#include "testing/loopback.h"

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
  ASSERT_TRUE(app.Click("table row", "Build the shop"));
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

  // Comment, then a click on the page: until comment mode is on, the page
  // hears the click itself; the click that picks is not heard.
  ASSERT_TRUE(app.Click("push button", comment));
  int clicks = 0;
  ASSERT_TRUE(Eventually([&] {
    clicks++;
    xdo("mousemove " + at(px, py) + " click 1");
    return Eventually([&] { return !green(px + 150, py + 80); }, std::chrono::seconds(2));
  })) << "no comment popup";
  app.Screenshot("preview-popup-" + theme);
  ASSERT_TRUE(Eventually([&] { return shop.count("GET /clicked") >= before + clicks - 1; }, 5s));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(shop.count("GET /clicked"), before + clicks - 1) << "the page heard the picking click";
  app.Signal(SIGTERM);
  EXPECT_EQ(app.Wait(), 0) << app.Stderr();
}

INSTANTIATE_TEST_SUITE_P(Themes, PreviewRunning, ::testing::Values("nadro", "nadro-light"),
                         [](const auto& i) { return std::string(i.param) == "nadro" ? "dark" : "light"; });

}  // namespace
}  // namespace testkit::e2e
