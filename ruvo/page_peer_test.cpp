// Sessions in real WebKitGTK pages under Xvfb: pages of one session share
// their cookies, other sessions and the default store do not; an
// ephemeral session's store goes with its last page and a later page
// starts empty; a named session keeps its store; windows a page opens
// join its session; a store that cannot be made fails the page. Also the
// page of an embedded web view names it, the first context-menu listener
// of any page receives the menus pages open, and content rules block what
// they name.
#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compat/webkit/webkit.h"
#include "ruvo/application.h"
#include "ruvo/darwin_app_for_test.h"
#include "ruvo/internal/darwin/context_menu.h"
#include "ruvo/menu.h"
#include "ruvo/page.h"
#include "ruvo/session.h"
#include "ruvo/ui/ui.h"
#include "ruvo/ui/window.h"
#include "ruvo/webview.h"
#include "ruvo/window.h"
#include "testing/daemon/daemon.h"
#include "testing/darwin/backend.h"
#include "testing/display/display.h"
#include "testing/temp_dir.h"

namespace ruvo {
namespace {

class PageApp : public DarwinTestApp {
 public:
  explicit PageApp(const std::string& userData) : DarwinTestApp(userData) {
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
  }
};

class SessionsOnX : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testkit::display::Shared().Ok()) GTEST_SKIP() << "no Xvfb";
    d.Handle("/p.html", [](const testkit::daemon::Request&) {
      return testkit::daemon::Reply::Text(200, "<title>cookie page</title>p", "text/html");
    });
    d.Handle("/blocked.txt", [this](const testkit::daemon::Request&) {
      ++blockedHits;
      return testkit::daemon::Reply::Text(200, "blocked", "text/plain");
    });
    d.Handle("/ok.txt", [](const testkit::daemon::Request&) {
      return testkit::daemon::Reply::Text(200, "ok", "text/plain");
    });
    d.Handle("/open.html", [](const testkit::daemon::Request&) {
      return testkit::daemon::Reply::Text(
          200,
          "<title>opener</title><body style='margin:0'><a href='/p.html' target='_blank'"
          " style='display:block;width:100%;height:300px;background:#0a0'>open</a>",
          "text/html");
    });
    origin = "http://127.0.0.1:" + std::to_string(d.port());
    // Named stores keep their data under the test's folder, not the home.
    compat::webkit::SetWebsiteDataFolder((dir.path() / "websites").string());
  }

  // A page window of the session showing the daemon's cookie page.
  WindowPtr Open(PageApp& x, const std::string& title, SessionPtr s) {
    WindowOptions o;
    o.Title = title;
    o.Width = 300, o.Height = 160;
    o.Page.Session = std::move(s);
    o.URL = origin + "/p.html";
    WindowPtr w = NewWindow(o);
    EXPECT_TRUE(eventually([&] { return Ask(x, w, "return document.title") == "cookie page"; }, 30000))
        << title;
    return w;
  }
  static std::string Cookies(PageApp& x, const WindowPtr& w) { return Ask(x, w, "return document.cookie"); }
  static int Pages(PageApp& x, const SessionPtr& s) {
    return x.loop.onMainValue([&] { return s->pages(); });
  }

  testkit::TempDir dir{"ruvo-session-x"};
  std::atomic<int> blockedHits{0};
  testkit::daemon::Daemon d;
  std::string origin;
};

// The factory of the test: the back end's stores, remembered as they are
// made; a store nobody holds any more was closed and let go.
struct CountingStores {
  std::mutex mu;
  std::vector<std::weak_ptr<platform::DataStore>> stores;
  DataStoreFactory previous;

  CountingStores() {
    previous = setDataStoreFactory([this](Session& s) -> base::Result<std::shared_ptr<platform::DataStore>> {
      platform::DataStoreOptions o;
      o.Ephemeral = s.IsEphemeral();
      o.ID = o.Ephemeral ? "" : sessionStoreID(s.Name());
      auto r = currentApp().loop().backend().App().NewDataStore(o);
      if (r.ok()) {
        std::lock_guard lock(mu);
        stores.push_back(*r);
      }
      return r;
    });
  }
  ~CountingStores() { setDataStoreFactory(previous); }
  int made() {
    std::lock_guard lock(mu);
    return int(stores.size());
  }
  int gone() {
    std::lock_guard lock(mu);
    int n = 0;
    for (auto& w : stores) n += w.expired();
    return n;
  }
};

TEST_F(SessionsOnX, EphemeralStoreLivesWhileItsPagesDo) {
  PageApp x(dir.path().string());
  CountingStores stores;
  x.runOff([&] {
    SessionPtr s = NewEphemeralSession();
    EXPECT_TRUE(s->IsEphemeral());
    EXPECT_EQ(s->Name(), "");
    WindowPtr a = Open(x, "first of the session", s);
    EXPECT_EQ(Ask(x, a, "document.cookie = 'k=v; max-age=3600'; return document.cookie"), "k=v");
    WindowPtr b = Open(x, "second of the session", s);
    EXPECT_EQ(Cookies(x, b), "k=v");
    EXPECT_EQ(stores.made(), 1);
    EXPECT_EQ(Pages(x, s), 2);

    // The default store and another ephemeral session know nothing of it.
    WindowPtr plain = Open(x, "default store", nullptr);
    EXPECT_EQ(Cookies(x, plain), "");
    SessionPtr other = NewEphemeralSession();
    WindowPtr c = Open(x, "other session", other);
    EXPECT_EQ(Cookies(x, c), "");
    EXPECT_EQ(stores.made(), 2);

    // The session's own cookie calls read its store.
    auto listed = s->Cookies.List({origin + "/", "k", "", ""});
    ASSERT_TRUE(listed.ok()) << listed.error().Message();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].Value, "v");
    auto none = other->Cookies.List({origin + "/", "", "", ""});
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->empty());

    a->Close();
    ASSERT_TRUE(eventually([&] { return Pages(x, s) == 1; }));
    EXPECT_EQ(stores.gone(), 0);
    EXPECT_EQ(Cookies(x, b), "k=v");
    b->Close();
    ASSERT_TRUE(eventually([&] { return Pages(x, s) == 0; }));
    EXPECT_TRUE(eventually([&] { return stores.gone() == 1; })) << stores.gone();

    // A later page gets a fresh, empty store.
    WindowPtr again = Open(x, "after the last page", s);
    EXPECT_EQ(stores.made(), 3);
    EXPECT_EQ(Cookies(x, again), "");
    again->Close();
    c->Close();
    // The default store's window stays: the app quits with its last window.
    ASSERT_TRUE(eventually([&] { return Pages(x, s) == 0 && Pages(x, other) == 0; }));
    EXPECT_TRUE(eventually([&] { return stores.gone() == 3; })) << stores.gone();
    // Leaving once more, without a page, changes nothing.
    EXPECT_TRUE(x.loop.onMainValue([&] {
      s->detach();
      return true;
    }));
    EXPECT_EQ(Pages(x, s), 0);
    plain->Close();
  });
}

TEST_F(SessionsOnX, NamedSessionKeepsItsStoreAndDataClears) {
  PageApp x(dir.path().string());
  CountingStores stores;
  x.runOff([&] {
    SessionPtr s = NewSession("work");
    EXPECT_FALSE(s->IsEphemeral());
    EXPECT_EQ(s->Name(), "work");
    // The app quits with its last window; this one keeps it running while
    // the session has no page.
    WindowPtr keep = Open(x, "default store", nullptr);
    WindowPtr a = Open(x, "named session", s);
    EXPECT_EQ(Ask(x, a, "document.cookie = 'n=1; max-age=3600'; return document.cookie"), "n=1");
    a->Close();
    ASSERT_TRUE(eventually([&] { return Pages(x, s) == 0; }));
    EXPECT_EQ(stores.gone(), 0);

    WindowPtr b = Open(x, "named session again", s);
    EXPECT_EQ(Cookies(x, b), "n=1");
    EXPECT_EQ(stores.made(), 1);

    EXPECT_FALSE(s->ClearData(platform::SiteData::Cookies));
    auto listed = s->Cookies.List({origin + "/", "", "", ""});
    ASSERT_TRUE(listed.ok()) << listed.error().Message();
    EXPECT_TRUE(listed->empty());
    b->Close();

    // The default session has no store of its own.
    SessionPtr plain = std::make_shared<Session>();
    WindowPtr c = Open(x, "default session", plain);
    EXPECT_EQ(Pages(x, plain), 0);
    EXPECT_EQ(stores.made(), 1);
    EXPECT_EQ(Cookies(x, c), "");
    c->Close();
    keep->Close();
  });
  // The named store keeps its data in its own folder, named by its identifier.
  std::string id = sessionStoreID("work");
  for (char& ch : id) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  std::filesystem::path folder = dir.path() / "websites" / id;
  EXPECT_TRUE(std::filesystem::exists(folder / "cookies.sqlite")) << folder;
  // The same name gives the same identifier; other names other ones.
  EXPECT_EQ(sessionStoreID("work"), sessionStoreID("work"));
  EXPECT_NE(sessionStoreID("work"), sessionStoreID("home"));
  EXPECT_EQ(sessionStoreID("work").size(), 36u);
  EXPECT_EQ(sessionStoreID("work")[14], '5');
}

TEST_F(SessionsOnX, OpenedWindowsJoinTheOpenersSession) {
  PageApp x(dir.path().string());
  x.runOff([&] {
    SessionPtr s = NewEphemeralSession();
    // Keeps the app running once the session's windows have gone.
    WindowPtr keep = Open(x, "default store", nullptr);
    WindowOptions o;
    // The window takes the document's title once the page has loaded.
    o.Title = "opener loading";
    o.Width = 320, o.Height = 200;
    o.Page.Session = s;
    o.URL = origin + "/open.html";
    WindowPtr w = NewWindow(o);
    ASSERT_TRUE(eventually([&] { return Ask(x, w, "return document.title") == "opener" && w->Title() == "opener"; },
                           30000))
        << w->Title();
    EXPECT_EQ(Ask(x, w, "document.cookie = 'o=1; max-age=3600'; return document.cookie"), "o=1");
    w->SetWindowOpenHandler([](const WindowOpenRequest&) -> std::optional<WindowOptions> {
      WindowOptions made;
      made.Title = "popup";
      made.Width = 280, made.Height = 180;
      return made;
    });
    size_t before = Windows().size();
    ASSERT_EQ(testkit::display::Shared().Run(
                  "timeout 30 xdotool search --sync --name '^opener$' windowfocus --sync %1 mousemove --window %1 60 60 click 1"),
              0);
    ASSERT_TRUE(eventually([&] { return Windows().size() == before + 1; }, 30000)) << Windows().size();
    WindowPtr popup;
    for (const WindowPtr& c : Windows())
      if (c != w && c != keep) popup = c;
    ASSERT_TRUE(popup);
    EXPECT_EQ(x.loop.onMainValue([&] { return popup->session(); }), s);
    EXPECT_EQ(Pages(x, s), 2);
    ASSERT_TRUE(eventually([&] { return Ask(x, popup, "return document.title") == "cookie page"; }, 30000));
    EXPECT_EQ(Cookies(x, popup), "o=1");
    w->Close();
    EXPECT_TRUE(eventually([&] { return Pages(x, s) == 1; }));
    popup->Close();
    EXPECT_TRUE(eventually([&] { return Pages(x, s) == 0; }));
    keep->Close();
  });
}

TEST_F(SessionsOnX, WebViewsNameTheirPageAndNeedTheirStore) {
  PageApp x(dir.path().string());
  DataStoreFactory previous = setDataStoreFactory(
      [](Session&) -> base::Result<std::shared_ptr<platform::DataStore>> { return base::Error::New("no disk"); });
  x.runOff([&] {
    SessionPtr s = NewSession("broken");
    WindowOptions host;
    host.Title = "web view host";
    host.Width = 300, host.Height = 200;
    auto view = ui::View([](ui::Context& c) { ui::Box(c).Size(10, 10); });
    host.Content = std::make_shared<ui::WindowContent>(*view);
    WindowPtr h = NewWindow(host);
    WebViewOptions wo;
    wo.Page.Session = s;
    auto made = h->NewWebView(wo);
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.error().Message(), "ruvo: cannot create a web view: no disk");
    EXPECT_EQ(Pages(x, s), 0);

    // The web view's page names it; a window's own page names none.
    auto plain = h->NewWebView({});
    ASSERT_TRUE(plain.ok()) << plain.error().Message();
    auto page = (*plain)->Page();
    ASSERT_TRUE(page.WebView());
    EXPECT_EQ(page.WebView()->record(), (*plain)->record());
    EXPECT_EQ(page.Window(), h);
    WindowOptions po;
    po.Title = "own page";
    WindowPtr own = NewWindow(po);
    ASSERT_TRUE(PageOf(own));
    EXPECT_FALSE(PageOf(own)->WebView());
    (*plain)->Destroy();
    own->Close();
    h->Close();
  });
  setDataStoreFactory(previous);
}

// The first context-menu listener of any page hands the menus pages open
// to their listeners; the engine's own items arrive described.
TEST_F(SessionsOnX, ContextMenusReachThePagesListeners) {
  setContextMenuHook(darwin::installContextMenuHook);
  PageApp x(dir.path().string());
  x.runOff([&] {
    WindowOptions o;
    // The window takes the document's title once the page has loaded.
    o.Title = "menu page loading";
    o.Width = 320, o.Height = 200;
    o.URL = origin + "/open.html";
    WindowPtr w = NewWindow(o);
    ASSERT_TRUE(eventually([&] { return Ask(x, w, "return document.title") == "opener" && w->Title() == "opener"; },
                           30000))
        << w->Title();
    std::mutex mu;
    std::vector<std::string> links;
    int menus = 0;
    PageOf(w)->OnContextMenu([&](ContextMenuEvent* e) {
      std::lock_guard lock(mu);
      ++menus;
      links.push_back(e->LinkURL);
      e->PreventDefault();
    });
    ASSERT_EQ(testkit::display::Shared().Run(
                  "timeout 30 xdotool search --sync --name '^opener$' windowfocus --sync %1 mousemove --window %1 60 60 click 3"),
              0);
    ASSERT_TRUE(eventually([&] {
      std::lock_guard lock(mu);
      return menus == 1;
    }, 30000));
    std::lock_guard lock(mu);
    EXPECT_EQ(links[0], origin + "/p.html");
    w->Close();
  });
}

TEST_F(SessionsOnX, ContentRulesBlockWhatTheyName) {
  PageApp x(dir.path().string());
  x.runOff([&] {
    auto bad = CompileContentRules("broken", "[{\"trigger\": 3}]");
    EXPECT_FALSE(bad.ok());
    auto rules = CompileContentRules(
        "no-blocked", R"([{"trigger": {"url-filter": "blocked\\.txt"}, "action": {"type": "block"}}])");
    ASSERT_TRUE(rules.ok()) << rules.error().Message();
    EXPECT_EQ(rules->ID(), "no-blocked");

    WindowOptions o;
    o.Title = "ruled page";
    o.Width = 300, o.Height = 160;
    o.URL = origin + "/p.html";
    o.Page.ContentRules = {*rules};
    WindowPtr w = NewWindow(o);
    ASSERT_TRUE(eventually([&] { return Ask(x, w, "return document.title") == "cookie page"; }, 30000));
    const std::string fetchBoth =
        "const get = async (p) => { try { return await (await fetch(p)).text(); } catch (e) { return 'refused'; } };"
        "return (await get('/ok.txt')) + ' ' + (await get('/blocked.txt'))";
    EXPECT_EQ(Ask(x, w, fetchBoth), "ok refused");
    EXPECT_EQ(blockedHits.load(), 0);

    PageOf(w)->SetContentRules({});
    EXPECT_EQ(Ask(x, w, fetchBoth), "ok blocked");
    EXPECT_EQ(blockedHits.load(), 1);
    PageOf(w)->SetContentRules({*rules});
    EXPECT_EQ(Ask(x, w, fetchBoth), "ok refused");
    EXPECT_EQ(blockedHits.load(), 1);
    w->Close();
  });
}

// A page's attachment is saved in the downloads folder under the name the
// server gave, a second one under the next free name; a refused one leaves
// no file; every download that went reports its end.
TEST_F(SessionsOnX, DownloadsOfARealPageLandOnDisk) {
  d.Handle("/report.txt", [](const testkit::daemon::Request&) {
    testkit::daemon::Reply r = testkit::daemon::Reply::Text(200, "report body\n", "text/plain");
    r.headers.push_back({"Content-Disposition", "attachment; filename=\"report.txt\""});
    return r;
  });
  d.Handle("/no.txt", [](const testkit::daemon::Request&) {
    testkit::daemon::Reply r = testkit::daemon::Reply::Text(200, "refused", "text/plain");
    r.headers.push_back({"Content-Disposition", "attachment; filename=\"no.txt\""});
    return r;
  });
  std::filesystem::path folder = dir.path() / "Downloads";
  PageApp x(dir.path().string());
  x.app->SetPath("downloads", folder.string());
  x.runOff([&] {
    WindowPtr w = Open(x, "downloading page", nullptr);
    std::mutex mu;
    std::vector<std::string> asked;
    std::vector<Download> done;
    // An untrusted page downloads only while somebody listens.
    PageOf(w)->OnWillDownload([&](DownloadEvent* e) {
      std::lock_guard lock(mu);
      asked.push_back(e->SuggestedName);
      if (e->SuggestedName == "no.txt") e->PreventDefault();
    });
    PageOf(w)->OnDownloadDone([&](const Download& dl) {
      std::lock_guard lock(mu);
      done.push_back(dl);
    });
    auto doneCount = [&] {
      std::lock_guard lock(mu);
      return done.size();
    };
    for (const char* path : {"/report.txt", "/report.txt"}) {
      size_t before = doneCount();
      EXPECT_EQ(Ask(x, w, std::string("location.href = '") + path + "'; return 'asked'"), "asked");
      ASSERT_TRUE(eventually([&] { return doneCount() == before + 1; }, 30000)) << path;
    }
    EXPECT_EQ(Ask(x, w, "location.href = '/no.txt'; return 'asked'"), "asked");
    ASSERT_TRUE(eventually([&] {
      std::lock_guard lock(mu);
      return asked.size() == 3;
    }, 30000));
    // The page stays where it was.
    EXPECT_EQ(Ask(x, w, "return location.pathname"), "/p.html");
    std::lock_guard lock(mu);
    EXPECT_EQ(asked, (std::vector<std::string>{"report.txt", "report.txt", "no.txt"}));
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[0].URL, origin + "/report.txt");
    EXPECT_EQ(done[0].Path, (folder / "report.txt").string());
    EXPECT_FALSE(done[0].Err) << done[0].Err.Message();
    EXPECT_EQ(done[1].Path, (folder / "report (2).txt").string());
    EXPECT_FALSE(done[1].Err) << done[1].Err.Message();
    w->Close();
  });
  auto read = [](const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  };
  EXPECT_EQ(read(folder / "report.txt"), "report body\n");
  EXPECT_EQ(read(folder / "report (2).txt"), "report body\n");
  EXPECT_FALSE(std::filesystem::exists(folder / "no.txt"));
}

}  // namespace
}  // namespace ruvo
