// Web previews in a real WebKitGTK view on Xvfb, over pages of a loopback
// HTTP server: picking an element and writing a comment with real clicks
// and keys, the source each kind of marker gives a pick, the Escape chain,
// reloads where the page is, a killed or lost page process, downloads, and
// a hostile page whose frames try to speak as the host.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "base/os/file.h"
#include "internal/webview/embed_page.h"
#include "testing/display/display.h"
#include "testing/display/until.h"
#include "testing/loopback.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace nadro::webview {
namespace {

// The lambda runs during static initialisation, so both variables are in the environment before
// gtk_init and before a web process is started that inherits them. The last argument replaces
// values set outside.
const bool kSoftware = [] {
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
  return true;
}();

// Serves fixed pages on 127.0.0.1 and records every request line.
class PageServer {
 public:
  // The socket is bound before the thread starts, so base() gives a usable port as soon as the
  // constructor returns, and a connection made before the first accept waits in the backlog.
  explicit PageServer(std::map<std::string, std::string> pages)
      : pages_(std::move(pages)), sock_(testkit::BindLoopback(true)) {
    th_ = std::thread([this] { run(); });
  }
  // The order matters: the thread still polls and accepts on the socket until it is joined, so the
  // descriptor is closed last. An idle thread notices stop_ when its 50 ms poll runs out.
  ~PageServer() {
    stop_ = true;
    th_.join();
    ::close(sock_.fd);
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(sock_.port); }
  // Returns a copy made under the lock, so a test can walk through it while the server thread goes
  // on adding lines.
  std::vector<std::string> lines() {
    std::lock_guard lock(mu_);
    return log_;
  }
  // Compares whole request lines, query and protocol included: "GET /app HTTP/1.1" does not count
  // a request for /app?v=1.
  int count(const std::string& line) {
    auto l = lines();
    return int(std::count(l.begin(), l.end(), line));
  }

 private:
  // Serves one connection at a time and closes it after the reply, so requests are logged in the
  // order in which they were accepted.
  void run() {
    while (!stop_) {
      pollfd p{sock_.fd, POLLIN, 0};
      // A timeout and a failed poll are treated alike: go round again and look at stop_.
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = ::accept(sock_.fd, nullptr, nullptr);
      if (c < 0) continue;
      const std::string got = testkit::ReadRequestHead(c);
      std::string line = got.substr(0, got.find("\r\n"));
      {
        // The line is logged before the reply is written, so a page that has its answer is sure to
        // be in the log. The block ends the lock before the slower socket work.
        std::lock_guard lock(mu_);
        log_.push_back(line);
      }
      std::string path;
      // Takes what lies between the first and the last space. For "GET /app?v=1 HTTP/1.1" these
      // are at 3 and 12, so 8 characters from position 4 give "/app?v=1". A line without a space
      // leaves the path empty, which ends in a 404.
      if (size_t sp = line.find(' '); sp != std::string::npos) path = line.substr(sp + 1, line.rfind(' ') - sp - 1);
      // The query stays in the log but not in the lookup, so /app?v=1 is answered with the page
      // for /app. With no question mark, find gives npos and the whole path is kept.
      path = path.substr(0, path.find('?'));
      // An unknown path gets a 404 with an empty body. The pages use that for signals such as
      // /clicked and /dialog-closed: the request line in the log is all the tests need.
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

// For checks that something does not happen: the test gives a late event this long to arrive and
// then looks at the counts. It waits through Until, as the other waits do, instead of sleeping on
// the GTK thread.
void spinFor(int ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  testkit::display::Until([&] { return std::chrono::steady_clock::now() > until; });
}

// Evaluates script in a world of the view's top document (null: the
// document's own) and gives its result as text.
std::string evalIn(void* view, const std::string& script, const char* world) {
  // The result arrives in a callback on the main loop, so the call is made to look synchronous:
  // the callback fills this local and sets done last, and the wait below ends on done.
  struct out {
    bool done = false;
    std::string text;
  } o;
  // The length -1 means that the script is a null-terminated string.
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
          // A failed evaluation becomes text as well. It does not match an expected value, so a
          // comparison fails with the engine's message in the output, and hostSays simply tries
          // again.
          o->text = std::string("error: ") + (err ? err->message : "?");
        }
        g_clear_error(&err);
        o->done = true;
      },
      &o);
  EXPECT_TRUE(testkit::display::Until([&] { return o.done; }));
  return o.text;
}
// The world's name must equal kWorld in embed_page.cpp, which is private to that file. In another
// world the host script's objects are not visible.
std::string evalHost(void* view, const std::string& script) { return evalIn(view, script, "nadro-embed"); }

// The web content processes this test process started (directly or
// through the engine's sandbox), read from /proc.
std::vector<pid_t> webProcesses() {
  // All processes are read first, because the search for ancestors below needs parents that may be
  // listed after their children.
  std::map<pid_t, std::pair<pid_t, std::string>> procs;  // pid -> parent, name
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    // Entries of /proc that are not purely digits are not processes. The test also makes the stoi
    // below work.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process can end between the listing and this read; its empty text then fails the test for
    // parentheses and it is skipped.
    const std::string stat = base::os::ReadFile((e.path() / "stat").string()).value_or("");
    // The line looks like "123 (name) S 45 ...". The name may itself contain parentheses, so its
    // end is the last closing one. From there, one space, the state letter and another space put
    // the parent's id 4 characters further on.
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size()) continue;
    procs[std::stoi(name)] = {std::atoi(stat.c_str() + close + 4), stat.substr(open + 1, close - open - 1)};
  }
  std::vector<pid_t> out;
  for (const auto& [pid, p] : procs) {
    // Linux keeps 15 characters of a process name, so the 16 letters of WebKitWebProcess lose
    // their last one.
    if (p.second.rfind("WebKitWebProces", 0) != 0) continue;
    // Climbs from parent to parent until it meets this test process. It gives up at process 1 or
    // at a parent that was not listed, so web processes of other programs are left out.
    for (pid_t up = p.first; up > 1 && procs.count(up); up = procs[up].first)
      if (up == ::getpid()) {
        out.push_back(pid);
        break;
      }
  }
  return out;
}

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

// What the callbacks reported, in order of arrival. The tests compare whole sequences: drafts
// {true, false} means one draft opened and then closed. Assigning an empty value starts afresh.
struct events {
  std::vector<PreviewPick> picks, comments;
  std::vector<std::string> ready, stops, opened;
  std::vector<bool> drafts, modes;
  int escapes = 0;
  std::vector<FrameInfo> frames;
};

// Each test gets its own view, window and cache directory, while the X display is shared by the
// whole suite.
class EmbedOnX : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Made once for the suite, and before gtk_init, which needs a display to connect to. Without a
    // working display GTK is not initialised and SetUp skips every test.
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
    // The page goes before the window, so its destructor releases the view while the container
    // still exists. After a skipped test both are null and nothing is done.
    page.reset();
    if (win) gtk_widget_destroy(win);
  }

  void open(const std::string& url, std::map<std::string, std::string> labels = {},
            const std::function<void(EmbedOptions&)>& more = nullptr) {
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
    // Runs after the defaults are set, so a test can add handlers or replace those above.
    if (more) more(o);
    // The constructor already starts the first load, so the view is loading before it has a
    // window. Reports reach ev when the main loop runs, which is in the waits of the test.
    page = std::make_unique<embedPage>(o, base::RealClock());
    win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(win), 640, 480);
    // With the window at the screen's origin and nothing beside the view in it, xdotool's screen
    // coordinates are also the coordinates in the previewed page.
    gtk_window_move(GTK_WINDOW(win), 0, 0);
    gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(page->Widget()));
    gtk_widget_show_all(win);
  }
  // A failed assertion here marks the test as failed but returns just from this helper, so the
  // test's next line still runs.
  void run(const std::string& cmd) { ASSERT_EQ(display->Run(cmd), 0) << cmd; }
  // Asks the host page again and again, because it changes some time after the call that caused
  // it. Until gets 15 seconds for this.
  bool hostSays(const std::string& script, const std::string& want) {
    return testkit::display::Until([&] { return evalHost(page->Widget(), script) == want; }, 15000);
  }

  static testkit::display::Session* display;
  // Must stand before cache, which takes its path from here. Members are destroyed in reverse, so
  // the variable is dealt with before the directory.
  testkit::TempDir dir{"nadro-embed"};
  testkit::ScopedEnv cache{"XDG_CACHE_HOME", dir.path().c_str()};
  std::unique_ptr<embedPage> page;
  GtkWidget* win = nullptr;
  events ev;
};
testkit::display::Session* EmbedOnX::display = nullptr;

// Follows one comment from the pick to the saved text and its pin, then a second pick that is
// dropped. The steps build on each other: counts such as two picks or three draft changes include
// what came before.
TEST_F(EmbedOnX, CommentOnAButtonWithRealClicksAndKeys) {
  PageServer srv(std::map<std::string, std::string>{{"/app", kApp}});
  open(srv.base() + "/app?v=1", {{"save", "Add it"}});
  ASSERT_TRUE(testkit::display::Until([&] { return !ev.ready.empty(); })) << "the bridge never reported";
  // The address the page reports has no query, while EmbedURL below keeps the ?v=1 the preview was
  // opened with.
  EXPECT_EQ(ev.ready[0], srv.base() + "/app");
  EXPECT_TRUE(page->core().BridgeReady());
  ASSERT_TRUE(testkit::display::Until([&] { return !ev.frames.empty(); }));
  EXPECT_EQ(ev.frames[0], (FrameInfo{srv.base() + "/app?v=1", srv.base(), true, true}));
  // The labels waited for the host page and then took.
  EXPECT_EQ(evalHost(page->Widget(), "document.getElementById('save').textContent"), "Add it");

  page->core().SetCommentMode(true);
  // The banner shows that the host page has taken the mode. A click sent earlier could still go to
  // the page as an ordinary one.
  ASSERT_TRUE(hostSays("document.getElementById('pick').hidden", "false")) << "no pick banner";
  run("xdotool mousemove 150 130 click 1");
  ASSERT_TRUE(testkit::display::Until([&] { return !ev.picks.empty(); })) << "no pick";
  const PreviewPick& p = ev.picks[0];
  EXPECT_EQ(p.Selector, "#buy");
  EXPECT_EQ(p.Element, "button \u201cBuy now\u201d");
  EXPECT_EQ(p.EmbedURL, srv.base() + "/app?v=1");
  EXPECT_EQ(p.PageURL, srv.base() + "/app");
  // The button starts at 100, 100 and measures 120 by 40, so a click at 150, 130 lies 50 and 30
  // pixels inside it: offsets of about 0.417 and 0.75. They are fractions of the element's size,
  // not pixels.
  EXPECT_NEAR(p.OffsetX, 50.0 / 120, 0.02);
  EXPECT_NEAR(p.OffsetY, 30.0 / 40, 0.05);
  EXPECT_EQ(p.X, 150);
  ASSERT_TRUE(testkit::display::Until([&] { return ev.drafts == std::vector<bool>{true}; }));
  EXPECT_EQ(evalHost(page->Widget(), "document.getElementById('primary').textContent"), "button \u201cBuy now\u201d");
  EXPECT_EQ(evalHost(page->Widget(), "document.getElementById('secondary').textContent"), "#buy");
  EXPECT_EQ(evalHost(page->Widget(), "[...document.querySelectorAll('#popup .hint kbd')].map(k => k.textContent).join(' ')"),
            "Ctrl \u21b5");

  // Typed into the popup's field and saved with Ctrl+Enter.
  run("xdotool type --delay 20 'Make it <b>bigger</b>'");
  run("xdotool key ctrl+Return");
  ASSERT_TRUE(testkit::display::Until([&] { return !ev.comments.empty(); })) << "no comment";
  EXPECT_EQ(ev.comments[0].Comment, "Make it <b>bigger</b>");
  EXPECT_EQ(ev.comments[0].Selector, "#buy");
  EXPECT_EQ(ev.comments[0].EmbedURL, srv.base() + "/app?v=1");
  ASSERT_TRUE(testkit::display::Until([&] { return ev.drafts == (std::vector<bool>{true, false}); }));
  // The page never saw the picking click.
  EXPECT_EQ(srv.count("GET /clicked?buy HTTP/1.1"), 0);

  // The pin shows with its number; its title is text, not markup.
  page->core().SetAnchors({{"c1", 1, "#buy", 0.5, 0.5, "Make it <b>bigger</b>", "button", "#buy"}});
  ASSERT_TRUE(hostSays("[...document.querySelectorAll('.pin')].map(p => p.textContent + '|' + p.title).join()",
                       "1|Make it <b>bigger</b>"));
  // If the title had been parsed as markup, the pins would contain a b element.
  EXPECT_EQ(evalHost(page->Widget(), "document.querySelectorAll('#pins b').length"), "0");

  // Comment mode stays on after a save: a list item without an id is
  // picked by its position among its siblings.
  run("xdotool mousemove 360 144 click 1");
  ASSERT_TRUE(testkit::display::Until([&] { return ev.picks.size() == 2; })) << "no second pick";
  EXPECT_EQ(ev.picks[1].Selector, "html > body > ul > li:nth-of-type(2)");
  EXPECT_EQ(ev.picks[1].Element, "li \u201csecond\u201d");
  ASSERT_TRUE(testkit::display::Until([&] { return ev.drafts == (std::vector<bool>{true, false, true}); }));
  // Turning comment mode off drops the new draft; the page hears clicks
  // again and nothing is picked.
  page->core().SetCommentMode(false);
  ASSERT_TRUE(testkit::display::Until([&] { return ev.drafts == (std::vector<bool>{true, false, true, false}); }));
  run("xdotool mousemove 360 144 click 1");
  // The same spot was clicked before as a pick. A count of exactly 1 therefore shows both that
  // this click arrived and that the earlier one did not.
  ASSERT_TRUE(testkit::display::Until([&] { return srv.count("GET /clicked?LI HTTP/1.1") == 1; }));
  EXPECT_EQ(ev.picks.size(), 2u);
  EXPECT_EQ(ev.comments.size(), 1u);
}

// Each step waits for the effect of the key before pressing the next one, so two Escapes cannot
// land on the same stage of the chain.
TEST_F(EmbedOnX, EscapeChainAndThePagesOwnEscape) {
  PageServer srv(std::map<std::string, std::string>{{"/app", kApp}});
  open(srv.base() + "/app");
  ASSERT_TRUE(testkit::display::Until([&] { return !ev.ready.empty(); }));
  page->core().SetCommentMode(true);
  ASSERT_TRUE(hostSays("document.getElementById('pick').hidden", "false"));
  run("xdotool mousemove 120 320 click 1");
  ASSERT_TRUE(testkit::display::Until([&] { return !ev.picks.empty(); }));
  // The card has no id, so its data-testid serves as the selector.
  EXPECT_EQ(ev.picks[0].Selector, "[data-testid=\"card\"]");
  ASSERT_TRUE(testkit::display::Until([&] { return !ev.drafts.empty(); }));
  // Escape closes the draft, then leaves comment mode, then asks to close.
  run("xdotool key Escape");
  ASSERT_TRUE(testkit::display::Until([&] { return ev.drafts == (std::vector<bool>{true, false}); }));
  // Closing the draft must use up the key: comment mode is still on, and the next Escape is the
  // one that ends it.
  EXPECT_TRUE(ev.modes.empty());
  run("xdotool key Escape");
  ASSERT_TRUE(testkit::display::Until([&] { return ev.modes == std::vector<bool>{false}; }));
  EXPECT_EQ(ev.escapes, 0);
  run("xdotool key Escape");
  ASSERT_TRUE(testkit::display::Until([&] { return ev.escapes == 1; }));

  // Escape in the page itself goes the same way.
  run("xdotool mousemove 500 200 click 1");
  ASSERT_TRUE(testkit::display::Until([&] { return srv.count("GET /clicked?BODY HTTP/1.1") == 1; }));
  run("xdotool key Escape");
  ASSERT_TRUE(testkit::display::Until([&] { return ev.escapes == 2; })) << "Escape in the page was not forwarded";
  // A page that handles Escape itself (its own dialog) keeps it.
  run("xdotool mousemove 120 215 click 1");
  ASSERT_TRUE(testkit::display::Until([&] { return srv.count("GET /clicked?open HTTP/1.1") == 1; }));
  run("xdotool key Escape");
  ASSERT_TRUE(testkit::display::Until([&] { return srv.count("GET /dialog-closed HTTP/1.1") == 1; }));
  // The request has shown that the page handled the key; the pause gives a wrongly forwarded one
  // time to raise the count above 2.
  spinFor(300);
  EXPECT_EQ(ev.escapes, 2);
}

// Counts requests by path to see where each load went. A reload stays at the address reached by
// Navigate, while a lost process goes back to the address the preview was opened with.
TEST_F(EmbedOnX, ReloadStaysAndALostProcessStartsOver) {
  PageServer srv(std::map<std::string, std::string>{{"/app", kApp}, {"/two", kApp}});
  open(srv.base() + "/app");
  ASSERT_TRUE(testkit::display::Until([&] { return !ev.ready.empty(); }));
  page->core().Navigate(srv.base() + "/two");
  ASSERT_TRUE(testkit::display::Until([&] { return ev.ready.back() == srv.base() + "/two"; }));
  page->core().Reload();
  // One request comes from Navigate and one from Reload. /app still stands at 1, so the reload did
  // not return to the start.
  ASSERT_TRUE(testkit::display::Until([&] { return srv.count("GET /two HTTP/1.1") == 2; })) << "reload did not stay";
  EXPECT_EQ(srv.count("GET /app HTTP/1.1"), 1);

  // A killed page process: a new host page, back at the preview's address.
  size_t before = ev.ready.size();
  const std::vector<pid_t> procs = webProcesses();
  ASSERT_FALSE(procs.empty()) << "no web process found";
  // SIGKILL from outside, so that the view learns of the loss just through its
  // web-process-terminated signal.
  for (pid_t pid : procs) ::kill(pid, SIGKILL);
  ASSERT_TRUE(testkit::display::Until([&] { return ev.ready.size() > before && ev.ready.back() == srv.base() + "/app"; }));
  // The first host page and the one after the kill.
  EXPECT_EQ(page->HostLoads(), 2);
  EXPECT_EQ(srv.count("GET /app HTTP/1.1"), 2);
  // The third loss within a minute stops the view and says why.
  before = ev.ready.size();
  // Second loss, this time asked for through WebKit's own call. The report that follows shows that
  // a new host page is working before the third loss is caused.
  webkit_web_view_terminate_web_process(WEBKIT_WEB_VIEW(page->Widget()));
  ASSERT_TRUE(testkit::display::Until([&] { return ev.ready.size() > before; }));
  webkit_web_view_terminate_web_process(WEBKIT_WEB_VIEW(page->Widget()));
  ASSERT_TRUE(testkit::display::Until([&] { return !ev.stops.empty(); }));
  // One first load and two restarts. The stop page is not a host page and does not raise this
  // count.
  EXPECT_EQ(page->HostLoads(), 3);
  // The stop page has no host script, so its text is read in the document's own world. The load
  // may still be under way, hence the test for a body. Equality also shows that escaping the
  // reason for markup did not change what is read.
  ASSERT_TRUE(testkit::display::Until([&] {
    return evalIn(page->Widget(), "document.body ? document.body.textContent : ''", nullptr) == ev.stops[0];
  }));
  // Time for an unwanted restart to ask for /app a fourth time.
  spinFor(500);
  EXPECT_EQ(srv.count("GET /app HTTP/1.1"), 3);
}

// Elements carrying each kind of source marker a dev server's tooling
// leaves: position attributes, Svelte metadata, Vue components and React
// fibers (debug sources and debug stacks). Each case is a 120 × 50 box in a
// grid of four columns; "route" changes the address without a load.
struct sourceCase {
  // Goes into the page three times: as the element's id, as its text and as the "#id" selector a
  // pick must report. It must therefore be unique and valid in a selector without escaping.
  const char* id;
  // Attributes copied unchanged into the tag. Where this is empty, a script in sourcesPage sets
  // the marker, or there is none, as in "plain".
  const char* attrs;
  std::string source, component;
};
// Built on the first call and kept, so the page and the test read the same list in the same order.
// A position in it is also a place in the grid.
const std::vector<sourceCase>& sourceCases() {
  static const std::vector<sourceCase> cases = {
      {"tsd", R"(data-tsd-source="src/A.tsx:3:5")", "src/A.tsx:3:5", ""},
      {"astro", R"(data-astro-source-file="src/pages/i.astro" data-astro-source-loc="4:2")", "src/pages/i.astro:4:2",
       ""},
      {"astro-file", R"(data-astro-source-file="src/pages/j.astro")", "src/pages/j.astro", ""},
      {"vue-insp", R"(data-v-inspector="src/App.vue:10:3")", "src/App.vue:10:3", ""},
      {"insp", R"(data-insp-path="src/B.jsx:7:9:div")", "src/B.jsx:7:9", ""},
      {"inspector",
       R"(data-inspector-relative-path="src/C.tsx" data-inspector-line="12" data-inspector-column="4")",
       "src/C.tsx:12:4", ""},
      {"loc", R"(data-source-loc="src/D.ts:1")", "src/D.ts:1", ""},
      {"svelte", "", "src/E.svelte:5:3", ""},
      {"svelte-attr", R"(data-source-loc="src/ignored.ts:1")", "src/E.svelte:5:3", ""},
      {"vue", "", "src/F.vue", "Fancy"},
      {"react", "", "src/G.tsx:8:2", "Button"},
      {"react-stack", "", "http://127.0.0.1:1/src/H.tsx:20:7", "Card"},
      {"react-attr", R"(data-tsd-source="src/I.tsx:2")", "src/I.tsx:2", "Button"},
      {"plain", "", "", ""},
  };
  return cases;
}
// Index 5 lands in column 1 of row 1, at 170, 160. Steps of 150 and 80 leave gaps of 30 pixels
// between the boxes. Index 19 would come to 470, 400, on top of the "route" box.
int sourceX(size_t i) { return 20 + int(i % 4) * 150; }
int sourceY(size_t i) { return 80 + int(i / 4) * 80; }
std::string sourcesPage() {
  std::string body;
  const auto& cases = sourceCases();
  // Absolute positions make each box's place independent of fonts and of the boxes before it, so
  // the test can work out where to click.
  for (size_t i = 0; i < cases.size(); ++i)
    body += std::string("<div id=\"") + cases[i].id + "\" " + cases[i].attrs +
            " style=\"position:absolute;left:" + std::to_string(sourceX(i)) + "px;top:" +
            std::to_string(sourceY(i)) + "px;width:120px;height:50px;background:#ddd\">" + cases[i].id + "</div>\n";
  return R"HTML(<!doctype html><html><head><title>sources</title></head>
<body style="margin:0;height:1000px">
)HTML" + body +
         R"HTML(<div id="route" style="position:absolute;left:470px;top:400px;width:120px;height:50px">route</div>
<script>
const $ = (id) => document.getElementById(id);
$("svelte").__svelte_meta = {loc: {file: "src/E.svelte", line: 4, column: 2}};
$("svelte-attr").__svelte_meta = {loc: {file: "src/E.svelte", line: 4, column: 2}};
$("vue").__vueParentComponent = {type: {__file: "src/F.vue", name: "Fancy"}};
function Button() {}
$("react")["__reactFiber$x1"] = {type: "div", _debugOwner:
  {type: Button, _debugSource: {fileName: "src/G.tsx", lineNumber: 8, columnNumber: 2}}};
$("react-stack")["__reactFiber$x1"] = {type: {displayName: "Card"}, _debugStack: {stack:
  "Error\n at jsxDEV (http://127.0.0.1:1/node_modules/react/cjs/react-jsx-dev-runtime.js:9:9)\n" +
  " at Card (http://127.0.0.1:1/src/H.tsx:20:7)"}};
$("react-attr")["__reactFiber$x1"] = {type: Button};
document.addEventListener("click", (e) => {
  fetch("/clicked?" + e.target.id);
  if (e.target.id === "route") history.pushState({}, "", "/routed");
});
</script></body></html>)HTML";
}

// A pick reports the source and component of each marker; a route change
// made without a load reaches the app with the next pick.
TEST_F(EmbedOnX, PicksCarryTheSourceOfEachMarker) {
  PageServer srv(std::map<std::string, std::string>{{"/sources", sourcesPage()}});
  open(srv.base() + "/sources");
  ASSERT_TRUE(testkit::display::Until([&] { return !ev.ready.empty(); }));
  // The middle of the "route" box, 470 + 60 and 400 + 25. Its handler sends the request and then
  // changes the address with pushState.
  run("xdotool mousemove 530 425 click 1");
  ASSERT_TRUE(testkit::display::Until([&] { return srv.count("GET /clicked?route HTTP/1.1") == 1; }));
  // No document was loaded, so the new address has not been reported yet. The first pick brings
  // it.
  EXPECT_EQ(ev.ready.back(), srv.base() + "/sources");
  page->core().SetCommentMode(true);
  ASSERT_TRUE(hostSays("document.getElementById('pick').hidden", "false"));
  const auto& cases = sourceCases();
  for (size_t i = 0; i < cases.size(); ++i) {
    const sourceCase& c = cases[i];
    // Half of 120 and half of 50 hit the middle of the box.
    run("xdotool mousemove " + std::to_string(sourceX(i) + 60) + " " + std::to_string(sourceY(i) + 25) + " click 1");
    ASSERT_TRUE(testkit::display::Until([&] { return ev.picks.size() == i + 1; })) << c.id << ": no pick";
    const PreviewPick& p = ev.picks[i];
    EXPECT_EQ(p.Selector, std::string("#") + c.id);
    EXPECT_EQ(p.Source, c.source) << c.id;
    EXPECT_EQ(p.Component, c.component) << c.id;
    // Compared with /routed, not with the address the preview was opened with: each pick carries
    // the page's address at that moment.
    EXPECT_EQ(p.PageURL, srv.base() + "/routed") << c.id;
    // Escape closes the draft, so the next click picks again.
    ASSERT_TRUE(testkit::display::Until([&] { return ev.drafts.size() == 2 * i + 1; })) << c.id;
    run("xdotool key Escape");
    ASSERT_TRUE(testkit::display::Until([&] { return ev.drafts.size() == 2 * i + 2; })) << c.id;
  }
  EXPECT_EQ(ev.ready.back(), srv.base() + "/routed");
  // Every pick carries /routed, but an address that has not changed is not reported again.
  EXPECT_EQ(std::count(ev.ready.begin(), ev.ready.end(), srv.base() + "/routed"), 1);
  const auto lines = srv.lines();
  // The one request is the click on "route" made before comment mode. The picks of all the boxes
  // must add none.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("GET /clicked", 0) == 0; }),
            1)
      << "the page heard a picking click";
}

// A link the page marks as a download: the destination is asked for with
// the suggested name; a chosen file gets the bytes and is revealed once it
// is finished; no destination cancels it, and nothing is revealed.
TEST_F(EmbedOnX, DownloadsGoWhereChosenAndAreRevealed) {
  constexpr const char* kLinks = R"HTML(<!doctype html><html><body style="margin:0">
<a id="get" download="report.txt" href="/report"
  style="position:absolute;left:100px;top:100px;width:200px;height:60px;background:#ccc">report</a>
</body></html>)HTML";
  struct Case {
    const char* name;
    bool choose;
  } cases[] = {{"chosen", true}, {"refused", false}};
  // Both cases run in one test, each with its own server and view, so neither can see the other's
  // requests or callbacks.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PageServer srv(std::map<std::string, std::string>{{"/links", kLinks}, {"/report", "the report"}});
    const std::string dest = (dir.path() / (std::string(c.name) + ".txt")).string();
    std::vector<std::string> suggested, revealed, downloaded;
    open(srv.base() + "/links", {}, [&](EmbedOptions& o) {
      // The answer decides the case: an empty string makes the view cancel the download. c is
      // copied; the lists are captured by reference and must outlive the page, which is why it is
      // reset before the loop body ends.
      o.ChooseDestination = [&, c](std::string s) {
        suggested.push_back(s);
        return c.choose ? dest : std::string();
      };
      o.Reveal = [&](std::string p) { revealed.push_back(p); };
      // Joins path and error in one string, so comparing it with the bare path also checks that no
      // error was reported.
      o.OnDownload = [&](std::string p, base::Error e) { downloaded.push_back(p + (e.ok() ? "" : " " + e.Message())); };
    });
    ASSERT_TRUE(testkit::display::Until([&] { return !ev.ready.empty(); }));
    run("xdotool mousemove 200 130 click 1");
    ASSERT_TRUE(testkit::display::Until([&] { return !suggested.empty(); })) << "no destination was asked for";
    // The name comes from the link's download attribute; the address would have suggested
    // "report".
    EXPECT_EQ(suggested, std::vector<std::string>{"report.txt"});
    if (c.choose) {
      ASSERT_TRUE(testkit::display::Until([&] { return !revealed.empty(); })) << "the download was not revealed";
      EXPECT_EQ(revealed, std::vector<std::string>{dest});
      // Needs no wait of its own, because the view calls Reveal and then OnDownload in the same
      // handler.
      EXPECT_EQ(downloaded, std::vector<std::string>{dest});
      std::ifstream in(dest, std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the report");
    } else {
      // A cancelled download is meant to cause no callback, so there is nothing to wait for except
      // time.
      spinFor(800);
      EXPECT_TRUE(revealed.empty());
      EXPECT_TRUE(downloaded.empty());
      EXPECT_FALSE(std::filesystem::exists(dest));
    }
    // The click came from the user on a real link, yet a download must not be sent to the outside
    // browser as well.
    EXPECT_TRUE(ev.opened.empty());
    // Same order as TearDown. Clearing win keeps TearDown from destroying it twice, and clearing
    // ev keeps the next round's wait for ready from ending on this round's report.
    page.reset();
    gtk_widget_destroy(win);
    win = nullptr;
    ev = {};
  }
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

// The page tries forged messages, direct calls and a replaced top document on its own. The test
// just waits, then checks that nothing was reported in the host's name and that the host page
// still works.
TEST_F(EmbedOnX, AHostilePageSpeaksForNobody) {
  PageServer srv(std::map<std::string, std::string>{{"/hostile", kHostile}});
  open(srv.base() + "/hostile");
  ASSERT_TRUE(testkit::display::Until([&] { return !ev.ready.empty(); }));
  page->core().SetCommentMode(true);  // forged picks would open drafts now
  // At least one, not exactly one: if the top document is replaced, a new host page loads the
  // preview again and the request is repeated.
  ASSERT_TRUE(testkit::display::Until([&] { return srv.count("GET /done HTTP/1.1") >= 1; }));
  // Messages sent late by the page or its frames get time to arrive before the checks for nothing.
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
  // The counterpart of the checks above: the object does exist in the host's world, so "undefined"
  // there means that it is hidden and not that the script failed to run.
  EXPECT_EQ(evalHost(page->Widget(), "typeof window.__nadroHost"), "object");
}

}  // namespace
}  // namespace nadro::webview
