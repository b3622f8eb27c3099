// Cookies of website data stores on WebKitGTK: a persistent store keeps a
// cookie that another process set under the same identifier, an in-memory
// one never does, and a delete whose key two cookies share deletes
// nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

#include "compat/webkit/webkit.h"
#include "ruvo/internal/darwin/webview.h"
#include "ruvo/internal/darwin/window_fixture_test.h"
#include "testing/temp_dir.h"

#include <glib.h>

namespace ruvo::darwin {
namespace {

using namespace testwin;

const char* kWriterEnv = "NADRO_COOKIE_WRITER_DIR";
const char* kStoreID = "6A2F41C3-8B1D-4E7A-9C55-0F3E2D1B4A77";

class CookieStores : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testkit::display::Shared().Ok()) GTEST_SKIP() << "no Xvfb";
    ASSERT_FALSE(b.Init(&app, {}));
  }
  base::Error Set(rp::DataStore* store, const rp::Cookie& c) {
    base::Error out;
    bool done = false;
    b.App().SetCookie(store, c, [&](base::Error e) {
      out = e;
      done = true;
    });
    EXPECT_TRUE(Until([&] { return done; }, 10000));
    return out;
  }
  std::vector<rp::Cookie> List(rp::DataStore* store) {
    std::vector<rp::Cookie> out;
    bool done = false;
    b.App().ListCookies(store, "", [&](std::vector<rp::Cookie> cs, base::Error e) {
      EXPECT_FALSE(e) << e.Message();
      out = std::move(cs);
      done = true;
    });
    EXPECT_TRUE(Until([&] { return done; }, 10000));
    return out;
  }
  base::Error Delete(rp::DataStore* store, const rp::CookieKey& k) {
    base::Error out;
    bool done = false;
    b.App().DeleteCookie(store, k, [&](base::Error e) {
      out = e;
      done = true;
    });
    EXPECT_TRUE(Until([&] { return done; }, 10000));
    return out;
  }
  testkit::platform::DispatchHandler app{[] {}};
  testkit::darwin::Backend b;
};

// Run by KeptAcrossProcesses in a process of its own: sets a cookie in the
// persistent store and exits.
TEST_F(CookieStores, WriterProcess) {
  const char* dir = std::getenv(kWriterEnv);
  if (!dir) GTEST_SKIP() << "run by KeptAcrossProcesses";
  compat::webkit::SetWebsiteDataFolder(dir);
  auto st = b.App().NewDataStore({kStoreID, false, "", ""});
  ASSERT_TRUE(st.ok());
  rp::Cookie c{"kept", "v=1; across", "example.org", "/", std::chrono::system_clock::now() + std::chrono::hours(48),
               true, true, "lax"};
  ASSERT_FALSE(Set(st->get(), c));
  ASSERT_EQ(List(st->get()).size(), 1u);
}

TEST_F(CookieStores, KeptAcrossProcesses) {
  testkit::TempDir dir;
  std::string folder = dir.path().string();
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  exe[n] = 0;
  gchar** env = g_environ_setenv(g_get_environ(), kWriterEnv, folder.c_str(), TRUE);
  std::string filter = "--gtest_filter=CookieStores.WriterProcess";
  gchar* argv[] = {exe, const_cast<gchar*>(filter.c_str()), nullptr};
  gchar* out = nullptr;
  gint status = -1;
  ASSERT_TRUE(g_spawn_sync(nullptr, argv, env, G_SPAWN_DEFAULT, nullptr, nullptr, &out, nullptr, &status, nullptr));
  g_strfreev(env);
  std::string text = out ? out : "";
  g_free(out);
  ASSERT_EQ(status, 0) << text;
  ASSERT_NE(text.find("[  PASSED  ] 1 test"), std::string::npos) << text;

  compat::webkit::SetWebsiteDataFolder(folder);
  auto kept = b.App().NewDataStore({kStoreID, false, "", ""});
  ASSERT_TRUE(kept.ok());
  std::vector<rp::Cookie> cs = List(kept->get());
  ASSERT_EQ(cs.size(), 1u);
  EXPECT_EQ(cs[0].Name, "kept");
  EXPECT_EQ(cs[0].Value, "v=1; across");
  EXPECT_EQ(cs[0].Domain, "example.org");
  EXPECT_TRUE(cs[0].Secure);
  EXPECT_TRUE(cs[0].HTTPOnly);

  // The same identifier in memory keeps nothing.
  auto memory = b.App().NewDataStore({kStoreID, true, "", ""});
  ASSERT_TRUE(memory.ok());
  EXPECT_TRUE(List(memory->get()).empty());
}

// Two cookies whose domains differ only in case share the key: deleting
// by it fails and both stay; a key of one exact cookie deletes it alone.
TEST_F(CookieStores, AmbiguousKeyDeletesNothing) {
  auto st = b.App().NewDataStore({"", true, "", ""});
  ASSERT_TRUE(st.ok());
  rp::DataStore* store = st->get();
  ASSERT_FALSE(Set(store, {"dup", "lower", "example.com", "/", {}, false, false, "lax"}));
  ASSERT_FALSE(Set(store, {"solo", "x", "example.com", "/", {}, false, false, "lax"}));
  // The second cookie comes straight from the native store: SetCookie
  // refuses domains the system would change.
  bool done = false;
  withPool([&] {
    id props = sendID(reinterpret_cast<id>(objcClass("NSMutableDictionary")), "dictionary");
    send(props, "setObject:forKey:", nsString("dup"), nsString("NSHTTPCookieName"));
    send(props, "setObject:forKey:", nsString("upper"), nsString("NSHTTPCookieValue"));
    send(props, "setObject:forKey:", nsString("Example.com"), nsString("NSHTTPCookieDomain"));
    send(props, "setObject:forKey:", nsString("/"), nsString("NSHTTPCookiePath"));
    id cookie = sendID(reinterpret_cast<id>(objcClass("NSHTTPCookie")), "cookieWithProperties:", props);
    ASSERT_TRUE(cookie);
    Block blk = newBlock<void>([&](Block) { done = true; });
    send(sendID(websiteDataStore(store), "httpCookieStore"), "setCookie:completionHandler:", cookie, blk);
    blockRelease(blk);
  });
  ASSERT_TRUE(Until([&] { return done; }, 10000));
  auto count = [&](const std::string& name) {
    int k = 0;
    for (auto& c : List(store)) k += c.Name == name;
    return k;
  };
  ASSERT_EQ(count("dup"), 2);
  base::Error e = Delete(store, {"dup", "example.com", "/"});
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Message(), "ruvo: cookies: ambiguous cookie key");
  EXPECT_EQ(count("dup"), 2);
  EXPECT_FALSE(Delete(store, {"solo", "example.com", "/"}));
  EXPECT_EQ(count("solo"), 0);
  EXPECT_EQ(count("dup"), 2);
}

}  // namespace
}  // namespace ruvo::darwin
