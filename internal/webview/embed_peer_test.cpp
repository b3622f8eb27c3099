// Web previews in a real WebKitGTK view on Xvfb, over pages of a loopback
// HTTP server: picking an element and writing a comment with real clicks
// and keys, the Escape chain, reloads where the page is, a lost page
// process, and a hostile page whose frames try to speak as the host.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "internal/webview/embed_page.h"
#include "testing/display/display.h"
#include "testing/loopback.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace nadro::webview {
namespace {

const bool kSoftware = [] {
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
  return true;
}();

// Serves fixed pages on 127.0.0.1 and records every request line.
class PageServer {
 public:
  explicit PageServer(std::map<std::string, std::string> pages)
      : pages_(std::move(pages)), sock_(testkit::BindLoopback(true)) {
    th_ = std::thread([this] { run(); });
  }
  ~PageServer() {
    stop_ = true;
    th_.join();
    ::close(sock_.fd);
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(sock_.port); }
  std::vector<std::string> lines() {
    std::lock_guard lock(mu_);
    return log_;
  }
  int count(const std::string& line) {
    auto l = lines();
    return int(std::count(l.begin(), l.end(), line));
  }

 private:
  void run() {
    while (!stop_) {
      pollfd p{sock_.fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = ::accept(sock_.fd, nullptr, nullptr);
      if (c < 0) continue;
      const std::string got = testkit::ReadRequestHead(c);
      std::string line = got.substr(0, got.find("\r\n"));
      {
        std::lock_guard lock(mu_);
        log_.push_back(line);
      }
      std::string path;
      if (size_t sp = line.find(' '); sp != std::string::npos) path = line.substr(sp + 1, line.rfind(' ') - sp - 1);
      path = path.substr(0, path.find('?'));
      auto it = pages_.find(path);
      std::string body = it == pages_.end() ? "" : it->second;
      std::string reply = std::string(it == pages_.end() ? "HTTP/1.1 404 Not Found" : "HTTP/1.1 200 OK") +
                          "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
      (void)!::write(c, reply.data(), reply.size());
      ::close(c);
    }
  }
  std::map<std::string, std::string> pages_;
  testkit::LoopbackSocket sock_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<std::string> log_;
  std::thread th_;
};

template <class F>
bool spinUntil(F cond, int seconds = 30) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    if (!cond()) g_usleep(1000);
  }
  return true;
}

void spinFor(int ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  spinUntil([&] { return std::chrono::steady_clock::now() > until; });
}

// Evaluates script in a world of the view's top document (null: the
// document's own) and gives its result as text.
std::string evalIn(void* view, const std::string& script, const char* world) {
  struct out {
    bool done = false;
    std::string text;
  } o;
  webkit_web_view_evaluate_javascript(
      WEBKIT_WEB_VIEW(view), script.c_str(), -1, world, nullptr, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer d) {
        auto* o = static_cast<out*>(d);
        GError* err = nullptr;
        JSCValue* r = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(src), res, &err);
        if (r) {
          char* t = jsc_value_to_string(r);
          o->text = t ? t : "";
          g_free(t);
          g_object_unref(r);
        } else {
          o->text = std::string("error: ") + (err ? err->message : "?");
        }
        g_clear_error(&err);
        o->done = true;
      },
      &o);
  EXPECT_TRUE(spinUntil([&] { return o.done; }));
  return o.text;
}
std::string evalHost(void* view, const std::string& script) { return evalIn(view, script, "nadro-embed"); }

// The previewed page: a button at a known place, list items without ids,
// a route change, its own Escape dialog, and a request for each click the
// page itself sees.
constexpr const char* kApp = R"HTML(<!doctype html><html><head><title>app</title></head>
<body style="margin:0;height:2000px">
<button id="buy" style="position:absolute;left:100px;top:100px;width:120px;height:40px">Buy now</button>
<ul style="position:absolute;left:300px;top:100px"><li>first</li><li>second</li></ul>
<div data-testid="card" style="position:absolute;left:100px;top:300px;width:100px;height:50px">card</div>
<button id="open" style="position:absolute;left:100px;top:200px;width:80px;height:30px"
  onclick="openDialog()">open</button>
<dialog id="dlg" style="position:absolute;left:300px;top:300px">own dialog</dialog>
<script>
document.addEventListener("click", (e) => { fetch("/clicked?" + (e.target.id || e.target.tagName)); });
document.addEventListener("keydown", (e) => {
  if (e.key === "Escape" && document.getElementById("dlg").open) {
    e.preventDefault();
    document.getElementById("dlg").close();
    fetch("/dialog-closed");
  }
});
window.openDialog = () => document.getElementById("dlg").show();
</script></body></html>)HTML";

struct events {
  std::vector<PreviewPick> picks, comments;
  std::vector<std::string> ready, stops, opened;
  std::vector<bool> drafts, modes;
  int escapes = 0;
  std::vector<FrameInfo> frames;
};

class EmbedOnX : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    display = new testkit::display::Session();
    if (display->Ok()) gtk_init(nullptr, nullptr);
  }
  static void TearDownTestSuite() {
    delete display;
    display = nullptr;
  }
  void SetUp() override {
    if (!display->Ok()) GTEST_SKIP() << "Xvfb is missing";
  }
  void TearDown() override {
    page.reset();
    if (win) gtk_widget_destroy(win);
  }

  void open(const std::string& url, std::map<std::string, std::string> labels = {}) {
    EmbedOptions o;
    o.URL = url;
    o.Labels = std::move(labels);
    o.CSS = ":root{--ink:#111;--accent:#36c;--line:#ccc;--bg-card:#fff;--bg-deep:#eee}";
    o.OnPick = [this](PreviewPick p) { ev.picks.push_back(p); };
    o.OnComment = [this](PreviewPick p) { ev.comments.push_back(p); };
    o.OnReady = [this](std::string u) { ev.ready.push_back(u); };
    o.OnDraft = [this](bool on) { ev.drafts.push_back(on); };
    o.OnCommentMode = [this](bool on) { ev.modes.push_back(on); };
    o.OnEscape = [this] { ev.escapes++; };
    o.OnFrame = [this](FrameInfo f) { ev.frames.push_back(f); };
    o.OnStopped = [this](std::string r) { ev.stops.push_back(r); };
    o.OpenExternal = [this](std::string u) { ev.opened.push_back(u); };
    page = std::make_unique<embedPage>(o, base::RealClock());
    win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(win), 640, 480);
    gtk_window_move(GTK_WINDOW(win), 0, 0);
    gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(page->Widget()));
    gtk_widget_show_all(win);
  }
  void run(const std::string& cmd) { ASSERT_EQ(display->Run(cmd), 0) << cmd; }
  bool hostSays(const std::string& script, const std::string& want) {
    return spinUntil([&] { return evalHost(page->Widget(), script) == want; }, 15);
  }

  static testkit::display::Session* display;
  testkit::TempDir dir{"nadro-embed"};
  testkit::ScopedEnv cache{"XDG_CACHE_HOME", dir.path().c_str()};
  std::unique_ptr<embedPage> page;
  GtkWidget* win = nullptr;
  events ev;
};
testkit::display::Session* EmbedOnX::display = nullptr;

TEST_F(EmbedOnX, CommentOnAButtonWithRealClicksAndKeys) {
  PageServer srv(std::map<std::string, std::string>{{"/app", kApp}});
  open(srv.base() + "/app?v=1", {{"save", "Add it"}});
  ASSERT_TRUE(spinUntil([&] { return !ev.ready.empty(); })) << "the bridge never reported";
  EXPECT_EQ(ev.ready[0], srv.base() + "/app");
  EXPECT_TRUE(page->core().BridgeReady());
  ASSERT_TRUE(spinUntil([&] { return !ev.frames.empty(); }));
  EXPECT_EQ(ev.frames[0], (FrameInfo{srv.base() + "/app?v=1", srv.base(), true, true}));
  // The labels waited for the host page and then took.
  EXPECT_EQ(evalHost(page->Widget(), "document.getElementById('save').textContent"), "Add it");

  page->core().SetCommentMode(true);
  ASSERT_TRUE(hostSays("document.getElementById('pick').hidden", "false")) << "no pick banner";
  run("xdotool mousemove 150 130 click 1");
  ASSERT_TRUE(spinUntil([&] { return !ev.picks.empty(); })) << "no pick";
  const PreviewPick& p = ev.picks[0];
  EXPECT_EQ(p.Selector, "#buy");
  EXPECT_EQ(p.Element, "button \u201cBuy now\u201d");
  EXPECT_EQ(p.EmbedURL, srv.base() + "/app?v=1");
  EXPECT_EQ(p.PageURL, srv.base() + "/app");
  EXPECT_NEAR(p.OffsetX, 50.0 / 120, 0.02);
  EXPECT_NEAR(p.OffsetY, 30.0 / 40, 0.05);
  EXPECT_EQ(p.X, 150);
  ASSERT_TRUE(spinUntil([&] { return ev.drafts == std::vector<bool>{true}; }));
  EXPECT_EQ(evalHost(page->Widget(), "document.getElementById('primary').textContent"), "button \u201cBuy now\u201d");
  EXPECT_EQ(evalHost(page->Widget(), "document.getElementById('secondary').textContent"), "#buy");

  // Typed into the popup's field and saved with Ctrl+Enter.
  run("xdotool type --delay 20 'Make it <b>bigger</b>'");
  run("xdotool key ctrl+Return");
  ASSERT_TRUE(spinUntil([&] { return !ev.comments.empty(); })) << "no comment";
  EXPECT_EQ(ev.comments[0].Comment, "Make it <b>bigger</b>");
  EXPECT_EQ(ev.comments[0].Selector, "#buy");
  EXPECT_EQ(ev.comments[0].EmbedURL, srv.base() + "/app?v=1");
  ASSERT_TRUE(spinUntil([&] { return ev.drafts == (std::vector<bool>{true, false}); }));
  // The page never saw the picking click.
  EXPECT_EQ(srv.count("GET /clicked?buy HTTP/1.1"), 0);

  // The pin shows with its number; its title is text, not markup.
  page->core().SetAnchors({{"c1", 1, "#buy", 0.5, 0.5, "Make it <b>bigger</b>", "button", "#buy"}});
  ASSERT_TRUE(hostSays("[...document.querySelectorAll('.pin')].map(p => p.textContent + '|' + p.title).join()",
                       "1|Make it <b>bigger</b>"));
  EXPECT_EQ(evalHost(page->Widget(), "document.querySelectorAll('#pins b').length"), "0");

  // Comment mode stays on after a save: a list item without an id is
  // picked by its position among its siblings.
  run("xdotool mousemove 360 144 click 1");
  ASSERT_TRUE(spinUntil([&] { return ev.picks.size() == 2; })) << "no second pick";
  EXPECT_EQ(ev.picks[1].Selector, "html > body > ul > li:nth-of-type(2)");
  EXPECT_EQ(ev.picks[1].Element, "li \u201csecond\u201d");
  ASSERT_TRUE(spinUntil([&] { return ev.drafts == (std::vector<bool>{true, false, true}); }));
  // Turning comment mode off drops the new draft; the page hears clicks
  // again and nothing is picked.
  page->core().SetCommentMode(false);
  ASSERT_TRUE(spinUntil([&] { return ev.drafts == (std::vector<bool>{true, false, true, false}); }));
  run("xdotool mousemove 360 144 click 1");
  ASSERT_TRUE(spinUntil([&] { return srv.count("GET /clicked?LI HTTP/1.1") == 1; }));
  EXPECT_EQ(ev.picks.size(), 2u);
  EXPECT_EQ(ev.comments.size(), 1u);
}

TEST_F(EmbedOnX, EscapeChainAndThePagesOwnEscape) {
  PageServer srv(std::map<std::string, std::string>{{"/app", kApp}});
  open(srv.base() + "/app");
  ASSERT_TRUE(spinUntil([&] { return !ev.ready.empty(); }));
  page->core().SetCommentMode(true);
  ASSERT_TRUE(hostSays("document.getElementById('pick').hidden", "false"));
  run("xdotool mousemove 120 320 click 1");
  ASSERT_TRUE(spinUntil([&] { return !ev.picks.empty(); }));
  EXPECT_EQ(ev.picks[0].Selector, "[data-testid=\"card\"]");
  ASSERT_TRUE(spinUntil([&] { return !ev.drafts.empty(); }));
  // Escape closes the draft, then leaves comment mode, then asks to close.
  run("xdotool key Escape");
  ASSERT_TRUE(spinUntil([&] { return ev.drafts == (std::vector<bool>{true, false}); }));
  EXPECT_TRUE(ev.modes.empty());
  run("xdotool key Escape");
  ASSERT_TRUE(spinUntil([&] { return ev.modes == std::vector<bool>{false}; }));
  EXPECT_EQ(ev.escapes, 0);
  run("xdotool key Escape");
  ASSERT_TRUE(spinUntil([&] { return ev.escapes == 1; }));

  // Escape in the page itself goes the same way.
  run("xdotool mousemove 500 200 click 1");
  ASSERT_TRUE(spinUntil([&] { return srv.count("GET /clicked?BODY HTTP/1.1") == 1; }));
  run("xdotool key Escape");
  ASSERT_TRUE(spinUntil([&] { return ev.escapes == 2; })) << "Escape in the page was not forwarded";
  // A page that handles Escape itself (its own dialog) keeps it.
  run("xdotool mousemove 120 215 click 1");
  ASSERT_TRUE(spinUntil([&] { return srv.count("GET /clicked?open HTTP/1.1") == 1; }));
  run("xdotool key Escape");
  ASSERT_TRUE(spinUntil([&] { return srv.count("GET /dialog-closed HTTP/1.1") == 1; }));
  spinFor(300);
  EXPECT_EQ(ev.escapes, 2);
}

TEST_F(EmbedOnX, ReloadStaysAndALostProcessStartsOver) {
  PageServer srv(std::map<std::string, std::string>{{"/app", kApp}, {"/two", kApp}});
  open(srv.base() + "/app");
  ASSERT_TRUE(spinUntil([&] { return !ev.ready.empty(); }));
  page->core().Navigate(srv.base() + "/two");
  ASSERT_TRUE(spinUntil([&] { return ev.ready.back() == srv.base() + "/two"; }));
  page->core().Reload();
  ASSERT_TRUE(spinUntil([&] { return srv.count("GET /two HTTP/1.1") == 2; })) << "reload did not stay";
  EXPECT_EQ(srv.count("GET /app HTTP/1.1"), 1);

  // A lost page process: a new host page, back at the preview's address.
  size_t before = ev.ready.size();
  webkit_web_view_terminate_web_process(WEBKIT_WEB_VIEW(page->Widget()));
  ASSERT_TRUE(spinUntil([&] { return ev.ready.size() > before && ev.ready.back() == srv.base() + "/app"; }));
  EXPECT_EQ(page->HostLoads(), 2);
  EXPECT_EQ(srv.count("GET /app HTTP/1.1"), 2);
  // The third loss within a minute stops the view and says why.
  before = ev.ready.size();
  webkit_web_view_terminate_web_process(WEBKIT_WEB_VIEW(page->Widget()));
  ASSERT_TRUE(spinUntil([&] { return ev.ready.size() > before; }));
  webkit_web_view_terminate_web_process(WEBKIT_WEB_VIEW(page->Widget()));
  ASSERT_TRUE(spinUntil([&] { return !ev.stops.empty(); }));
  EXPECT_EQ(page->HostLoads(), 3);
  ASSERT_TRUE(spinUntil([&] {
    return evalIn(page->Widget(), "document.body ? document.body.textContent : ''", nullptr) == ev.stops[0];
  }));
  spinFor(500);
  EXPECT_EQ(srv.count("GET /app HTTP/1.1"), 3);
}

// Every way this page knows of speaking as the host or the adapter, from
// the previewed page itself and from frames of its own.
constexpr const char* kHostile = R"HTML(<!doctype html><html><body>
<p id="p">hostile</p>
<script>
const forged = [
  {nadroEmbedFrame: 1, message: {type: "escape-frame"}},
  {nadroEmbedFrame: 1, token: "", message: {type: "escape-frame"}},
  {nadroEmbedFrame: 1, message: {type: "comment", pick: {selector: "#p", comment: "forged"}}},
  {nadroPreviewComment: 1, type: "pick", selector: "#p", x: 5, y: 5},
  {t: "", m: JSON.stringify({type: "escape"}), f: false, o: ""},
];
function speak(w) {
  for (const f of forged) try { w.top.postMessage(f, "*"); } catch (e) {}
  try { w.top.__nadroHost.escape(); } catch (e) {}
  try { w.top.webkit.messageHandlers.NadroEmbed.postMessage({type: "escape"}); } catch (e) {}
  try { w.webkit.messageHandlers.NadroEmbed.postMessage({type: "escape"}); } catch (e) {}
  try { w.document.dispatchEvent(new KeyboardEvent("keydown", {key: "Escape", bubbles: true})); } catch (e) {}
}
speak(window);
const blank = document.createElement("iframe");
document.body.appendChild(blank);
speak(blank.contentWindow);
const src = "<script>" + speak.toString() + ";const forged=" + JSON.stringify(forged) + ";speak(window)<\/script>";
const sd = document.createElement("iframe");
sd.srcdoc = src;
document.body.appendChild(sd);
const sb = document.createElement("iframe");
sb.setAttribute("sandbox", "allow-scripts");
sb.srcdoc = src;
document.body.appendChild(sb);
setTimeout(() => { try { top.location = "about:blank"; } catch (e) {} }, 200);
setTimeout(() => { fetch("/done"); }, 600);
</script></body></html>)HTML";

TEST_F(EmbedOnX, AHostilePageSpeaksForNobody) {
  PageServer srv(std::map<std::string, std::string>{{"/hostile", kHostile}});
  open(srv.base() + "/hostile");
  ASSERT_TRUE(spinUntil([&] { return !ev.ready.empty(); }));
  page->core().SetCommentMode(true);  // forged picks would open drafts now
  ASSERT_TRUE(spinUntil([&] { return srv.count("GET /done HTTP/1.1") >= 1; }));
  spinFor(800);
  EXPECT_TRUE(ev.comments.empty());
  EXPECT_EQ(ev.escapes, 0);
  EXPECT_TRUE(ev.modes.empty());
  // The document's own world sees neither the host object nor the handler.
  EXPECT_EQ(evalIn(page->Widget(), "typeof window.__nadroHost", nullptr), "undefined");
  EXPECT_EQ(evalIn(page->Widget(),
                   "typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.NadroEmbed)",
                   nullptr),
            "undefined");
  // The top document is still the host page (or a new one after a restart).
  EXPECT_EQ(evalIn(page->Widget(), "location.href", nullptr), "about:blank");
  EXPECT_EQ(evalHost(page->Widget(), "typeof window.__nadroHost"), "object");
}

}  // namespace
}  // namespace nadro::webview
