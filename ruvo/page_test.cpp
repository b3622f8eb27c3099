// Page handlers over the recording back end: the engine's questions with
// and without the application's handlers, download names and places, and
// the page's theme colour and capture state.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ruvo/page.h"
#include "ruvo/window_test_fixture.h"
#include "testing/scoped_env.h"

namespace ruvo {
namespace {

TEST(PageDownloads, Names) {
  struct Case {
    const char* suggested;
    const char* want;
  };
  const Case cases[] = {
      {"report.pdf", "report.pdf"},
      {"..\\..\\..\\etc\\passwd", "passwd"},
      {"../../.bashrc", ".bashrc"},
      {"a/b/c.txt", "c.txt"},
      {"dir\\", "dir"},
      {"", "download"},
      {"..", "download"},
      {".", "download"},
      {"/", "download"},
      {"\\..\\", "download"},
  };
  for (const Case& c : cases) EXPECT_EQ(downloadName(c.suggested), c.want) << c.suggested;
}

TEST(PageDownloads, UniquePaths) {
  testkit::TempDir dir{"ruvo-page-unique"};
  std::string d = dir.path().string();
  EXPECT_EQ(uniquePath(d + "/a.tar.gz"), d + "/a.tar.gz");
  std::ofstream(d + "/a.tar.gz") << "1";
  std::ofstream(d + "/a.tar (2).gz") << "2";
  EXPECT_EQ(uniquePath(d + "/a.tar.gz"), d + "/a.tar (3).gz");
  std::ofstream(d + "/README") << "1";
  EXPECT_EQ(uniquePath(d + "/README"), d + "/README (2)");
}

class PageHandlerTest : public WindowFixture {
 protected:
  PageHandlerTest() { app->OnWindowAllClosed([] {}); }
  WindowPtr page(size_t& i, bool untrusted = false) {
    WindowOptions o;
    o.Hidden = true;
    o.Page.Untrusted = untrusted;
    WindowPtr w = NewWindow(o);
    i = be.windows.size() - 1;
    return w;
  }
  platform::WindowHandler* h(size_t i) { return rec(i).handler; }
};

// Without handlers the engine's own ways hold; with them, their answers.
TEST_F(PageHandlerTest, HandlersAndDefaults) {
  runReady([&] {
    size_t i = 0;
    WindowPtr w = page(i);
    Page p(w);
    platform::AuthRequest ar{"host", 443, "realm", "basic", false};
    EXPECT_TRUE(h(i)->AuthRequested(ar).Default);
    EXPECT_FALSE(h(i)->HandlesClientCertificates());
    EXPECT_FALSE(h(i)->HandlesCertificateErrors());
    EXPECT_FALSE(h(i)->CertificateError({"https://x/", "x", "expired", {}}));
    platform::ClientCertificateRequest cr{"host", 443, false, {{{1, 2, 3}, "a", "b", 0, 1, 77}, {{4, 5}, "c", "d", 0, 1, 88}}};
    EXPECT_TRUE(h(i)->ClientCertificateRequested(cr).Default);
    // Permissions follow the page's trust.
    EXPECT_TRUE(h(i)->PermissionRequested({"geolocation"}, "ruvo://localhost"));
    EXPECT_FALSE(h(i)->PermissionRequested({"geolocation"}, "file://"));
    EXPECT_FALSE(h(i)->PermissionRequested({"geolocation"}, "https://example.com"));

    AuthRequest seen;
    p.SetAuthHandler([&](const AuthRequest& r) {
      seen = r;
      return AuthResponse{"user", "pass"};
    });
    auto a = h(i)->AuthRequested(ar);
    EXPECT_FALSE(a.Default);
    EXPECT_EQ(a.Username + ":" + a.Password, "user:pass");
    EXPECT_EQ(seen.Realm, "realm");

    p.SetClientCertificateHandler([](const ClientCertificateRequest& r) {
      EXPECT_EQ(r.Certificates.size(), 2u);
      return ClientCertificateResponse{r.Certificates[1].Certificate, false};
    });
    EXPECT_TRUE(h(i)->HandlesClientCertificates());
    auto c = h(i)->ClientCertificateRequested(cr);
    EXPECT_FALSE(c.Default);
    ASSERT_TRUE(c.Certificate);
    EXPECT_EQ(c.Certificate->Native, 88u);
    p.SetClientCertificateHandler([](const ClientCertificateRequest&) {
      return ClientCertificateResponse{{9, 9}, true};
    });
    c = h(i)->ClientCertificateRequested(cr);
    EXPECT_FALSE(c.Certificate) << "bytes no offered certificate has";
    EXPECT_TRUE(c.Cancel);

    p.SetCertificateErrorHandler([](const CertificateError& e) { return e.Host == "x"; });
    EXPECT_TRUE(h(i)->HandlesCertificateErrors());
    EXPECT_TRUE(h(i)->CertificateError({"https://x/", "x", "expired", {}}));
    p.SetPermissionHandler([](const PermissionRequest& r) { return r.Origin == "https://example.com"; });
    EXPECT_TRUE(h(i)->PermissionRequested({"geolocation"}, "https://example.com"));
    EXPECT_FALSE(h(i)->PermissionRequested({"geolocation"}, "ruvo://localhost"));
    w->Destroy();
  });
}

// Downloads go to the downloads folder under a free name; listeners may
// move or refuse them; windows for untrusted pages refuse unless listened.
TEST_F(PageHandlerTest, DownloadPlaces) {
  testkit::TempDir home{"ruvo-page-downloads"};
  std::string folder = home.path().string() + "/Downloads";
  app->SetPath("downloads", folder);
  runReady([&] {
    size_t i = 0;
    WindowPtr w = page(i);
    Page p(w);
    std::vector<std::string> done;
    p.OnDownloadDone([&](const Download& d) { done.push_back(d.URL + " " + d.Path + " " + d.Err.Message()); });
    std::string first = h(i)->DownloadStarted("https://x/r.txt", "..\\..\\r.txt");
    EXPECT_EQ(first, folder + "/r.txt");
    EXPECT_TRUE(std::filesystem::exists(first)) << "the name is reserved";
    EXPECT_EQ(h(i)->DownloadStarted("https://x/r.txt", "r.txt"), folder + "/r (2).txt");
    EXPECT_EQ(h(i)->DownloadStarted("https://x/r.txt", "r.txt"), folder + "/r (3).txt");
    h(i)->DownloadFinished("https://x/r.txt", first, base::Error::New("cut"));
    EXPECT_EQ(done, (std::vector<std::string>{"https://x/r.txt " + first + " cut"}));

    auto stop = p.OnWillDownload([&](DownloadEvent* e) {
      if (e->SuggestedName == "no.txt") e->PreventDefault();
      if (e->SuggestedName == "elsewhere.txt") e->Path = home.path().string() + "/picked.txt";
    });
    EXPECT_EQ(h(i)->DownloadStarted("https://x/no.txt", "no.txt"), "");
    EXPECT_FALSE(std::filesystem::exists(folder + "/no.txt")) << "a refused download leaves no reservation";
    EXPECT_EQ(h(i)->DownloadStarted("https://x/e", "elsewhere.txt"), home.path().string() + "/picked.txt");
    EXPECT_FALSE(std::filesystem::exists(folder + "/elsewhere.txt"));
    stop();

    size_t u = 0;
    WindowPtr uw = page(u, true);
    EXPECT_EQ(h(u)->DownloadStarted("https://x/u.txt", "u.txt"), "");
    Page(uw).OnWillDownload([](DownloadEvent*) {});
    EXPECT_EQ(h(u)->DownloadStarted("https://x/u.txt", "u.txt"), folder + "/u.txt");
    w->Destroy();
    uw->Destroy();
  });
}

std::shared_ptr<platform::MenuItem> engineItem(const char* label, int64_t native,
                                               platform::MenuItemType type = platform::MenuItemType::Normal) {
  auto it = std::make_shared<platform::MenuItem>();
  it->Label = label;
  it->Native = native;
  it->Type = type;
  it->Name = std::string("engine-") + label;
  return it;
}

std::string labels(const std::shared_ptr<const platform::Menu>& m) {
  if (!m) return "none";
  std::string out;
  for (const auto& it : m->Items) out += (out.empty() ? "" : ",") + (it->Type == platform::MenuItemType::Separator ? "-" : it->Label);
  return out;
}

// The engine's menu stays when listeners change nothing; their changes,
// repeats dropped and separators tidied, show otherwise; the page's own
// report fills what the engine did not know, for a menu opened where the
// page saw it or from the keyboard.
TEST_F(PageHandlerTest, ContextMenus) {
  runReady([&] {
    size_t i = 0;
    WindowPtr w = page(i);
    Page p(w);
    platform::ContextMenu m;
    m.Pointer = true;
    m.X = 100, m.Y = 50;
    m.Items = {engineItem("Back", 11), engineItem("Reload", 12)};
    EXPECT_FALSE(h(i)->HandlesContextMenu());
    EXPECT_TRUE(h(i)->ContextMenu(m).Default);

    std::function<void(ContextMenuEvent*)> change;
    std::vector<std::string> seen;
    p.OnContextMenu([&](ContextMenuEvent* e) {
      seen.push_back(e->LinkURL + "|" + e->SelectionText + "|" + (e->Editable ? "edit" : ""));
      if (change) change(e);
    });
    EXPECT_TRUE(h(i)->HandlesContextMenu());
    EXPECT_TRUE(h(i)->ContextMenu(m).Default) << "listeners that change nothing";

    change = [](ContextMenuEvent* e) {
      e->Menu->Append({Item({.Type = "separator"}), Item({.ID = "mine", .Label = "Mine"}), Item({.Type = "separator"})});
    };
    auto r = h(i)->ContextMenu(m);
    EXPECT_FALSE(r.Default);
    EXPECT_EQ(labels(r.Menu), "Back,Reload,-,Mine");

    change = nullptr;
    platform::ContextMenu dup = m;
    dup.Items = {engineItem("Back", 11), engineItem("", 0, platform::MenuItemType::Separator), engineItem("Back", 11),
                 engineItem("Reload", 12)};
    r = h(i)->ContextMenu(dup);
    EXPECT_FALSE(r.Default);
    EXPECT_EQ(labels(r.Menu), "Back,-,Reload");

    change = [](ContextMenuEvent* e) { e->PreventDefault(); };
    r = h(i)->ContextMenu(m);
    EXPECT_FALSE(r.Default);
    EXPECT_FALSE(r.Menu);
    change = nullptr;

    auto report = [&](double x, double y) {
      h(i)->Message(w->secret() + R"({"t":"context-menu","x":)" + std::to_string(x) + R"(,"y":)" + std::to_string(y) +
                    R"(,"l":"https://a/","s":"picked","e":true})");
    };
    seen.clear();
    report(101, 51);
    h(i)->ContextMenu(m);
    report(400, 300);
    h(i)->ContextMenu(m);
    platform::ContextMenu keys = m;
    keys.Pointer = false;
    report(400, 300);
    h(i)->ContextMenu(keys);
    h(i)->ContextMenu(keys);
    EXPECT_EQ(seen, (std::vector<std::string>{"https://a/|picked|edit", "||", "https://a/|picked|edit", "||"}));
    w->Destroy();
  });
}

// The theme colour changes only when the page reports another one; a
// capture kind above 2 is never asked of the engine.
TEST_F(PageHandlerTest, ThemeColorAndCapture) {
  runOff([&] {
    size_t i = 0;
    WindowPtr w;
    loop.onMain([&] { w = page(i); });
    Page p(w);
    std::vector<std::string> heard;
    p.OnThemeColorChanged([&](platform::Color c, bool ok) {
      heard.push_back(ok ? std::to_string(c.R) + "," + std::to_string(c.G) + "," + std::to_string(c.B) : "none");
    });
    auto report = [&](const std::string& v) {
      loop.onMain([&] { h(i)->Message(w->secret() + R"({"t":"theme-color","v":")" + v + R"("})"); });
    };
    report("#ff000080");
    report("#ff000080");
    report("not a colour");
    report("");
    report("#00ff00");
    EXPECT_EQ(heard, (std::vector<std::string>{"255,0,0", "none", "0,255,0"}));
    auto [c, ok] = p.ThemeColor();
    EXPECT_TRUE(ok);
    EXPECT_EQ(c.G, 255);

    {
      auto& r = rec(i);
      std::lock_guard lock(r.mu);
      r.capture[3] = 2;
      r.capture[1] = 1;
    }
    EXPECT_EQ(p.CaptureStateOf(3), 0);
    EXPECT_EQ(p.CaptureStateOf(1), 1);
    p.SetCaptureState(1, 3);
    p.SetCaptureState(4, 1);
    p.SetCaptureState(1, 2);
    {
      auto& r = rec(i);
      std::lock_guard lock(r.mu);
      EXPECT_EQ(r.capture[1], 2);
      EXPECT_FALSE(r.capture.count(4));
    }
    w->Destroy();
  });
}

}  // namespace
}  // namespace ruvo
