// Cookies of website data stores on WebKitGTK: a persistent store keeps a
// cookie that another process set under the same identifier, an in-memory
// one never does, an identifier that is not a UUID keeps its data in
// memory, and a delete whose key two cookies share deletes nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "base/strconv.h"
#include "compat/webkit/webkit.h"
#include "ruvo/internal/darwin/session.h"
#include "ruvo/internal/darwin/webview.h"
#include "ruvo/internal/darwin/window_fixture_test.h"
#include "testing/temp_dir.h"

#include <glib.h>

// The runtime's own method replacement (the bridge binds only what the
// back end sends through).
extern "C" void (*class_replaceMethod(Class cls, SEL name, void (*imp)(), const char* types))();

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
    EXPECT_TRUE(Until([&] { return done; }));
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
    EXPECT_TRUE(Until([&] { return done; }));
    return out;
  }
  base::Error Delete(rp::DataStore* store, const rp::CookieKey& k) {
    base::Error out;
    bool done = false;
    b.App().DeleteCookie(store, k, [&](base::Error e) {
      out = e;
      done = true;
    });
    EXPECT_TRUE(Until([&] { return done; }));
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

// NSUUID's own dealloc, counted and handed on: every NSUUID that a store
// request allocates must go again, whether its text parsed or not.
int uuidDeallocs = 0;
void (*uuidDealloc)(id, SEL) = nullptr;
void CountedUUIDDealloc(id self, SEL s) {
  uuidDeallocs++;
  uuidDealloc(self, s);
}

// The identifier names the store's folder, so only a UUID makes a store on
// disk: anything else gets a store in memory of its own, says so, and
// leaves the websites folder untouched.
TEST_F(CookieStores, IdentifiersThatAreNotUUIDsKeepTheirDataInMemory) {
  static bool hooked = [] {
    uuidDealloc = reinterpret_cast<void (*)(id, SEL)>(class_replaceMethod(
        objcClass("NSUUID"), sel("dealloc"), reinterpret_cast<void (*)()>(CountedUUIDDealloc), "v16@0:8"));
    return uuidDealloc != nullptr;
  }();
  ASSERT_TRUE(hooked);
  testkit::TempDir dir;
  compat::webkit::SetWebsiteDataFolder(dir.path().string());
  struct Case {
    const char* name;
    std::string id;
  } cases[] = {
      {"empty", ""},
      {"a name", "session-1"},
      {"one short", "6A2F41C3-8B1D-4E7A-9C55-0F3E2D1B4A7"},
      {"one long", "6A2F41C3-8B1D-4E7A-9C55-0F3E2D1B4A777"},
      {"a path", "../../tmp/x"},
      {"a path of UUID length", "../../../../../../../../../../tmp/x1"},
      {"not hex", "6A2F41C3-8B1D-4E7A-9C55-0F3E2D1B4AZZ"},
      {"a dash moved", "6A2F41C38-B1D-4E7A-9C55-0F3E2D1B4A77"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int deallocs = uuidDeallocs;
    ::testing::internal::CaptureStderr();
    auto st = b.App().NewDataStore({c.id, false, "", ""});
    std::string logged = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(st.ok());
    EXPECT_EQ(uuidDeallocs, deallocs + 1);
    EXPECT_NE(logged.find("ruvo: session " + base::Quote(c.id) + " is not a UUID; its data stays in memory\n"),
              std::string::npos)
        << logged;
    ASSERT_FALSE(Set(st->get(), {"mem", "1", "example.net", "/", {}, false, false, "lax"}));
    EXPECT_EQ(List(st->get()).size(), 1u);
    // A second request under the same identifier is a store of its own.
    auto again = b.App().NewDataStore({c.id, false, "", ""});
    ASSERT_TRUE(again.ok());
    EXPECT_TRUE(List(again->get()).empty());
    (*st)->Close();
    (*again)->Close();
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

  // A UUID in lower case is a store on disk in its folder; its NSUUID goes
  // too.
  int deallocs = uuidDeallocs;
  ::testing::internal::CaptureStderr();
  auto disk = b.App().NewDataStore({"0c9e53a1-5b7f-4d2e-8a61-3f0b9d4c2e18", false, "", ""});
  std::string logged = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(disk.ok());
  EXPECT_EQ(uuidDeallocs, deallocs + 1);
  EXPECT_EQ(logged.find("is not a UUID"), std::string::npos) << logged;
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "0c9e53a1-5b7f-4d2e-8a61-3f0b9d4c2e18"));
  (*disk)->Close();
}

// WebKitGTK's cookie jar keeps one cookie per name, domain and path, so a
// store that holds two cookies under one key (domains that differ only in
// case) is a native store of the test's own: the delete fails, names the
// ambiguity and deletes neither.
std::vector<id> fakeCookies;
int fakeDeletes = 0;
id fakeJar = nullptr;
id FakeCookieStore(id, SEL) { return fakeJar; }
void FakeAllCookies(id, SEL, Block done) {
  id arr = sendID(reinterpret_cast<id>(objcClass("NSMutableArray")), "arrayWithCapacity:", 0);
  for (id c : fakeCookies) send(arr, "addObject:", c);
  callBlock(done, {word(arr)});
}
void FakeDelete(id, SEL, id, Block done) {
  fakeDeletes++;
  if (done) callBlock(done, {});
}

TEST_F(CookieStores, AmbiguousKeyDeletesNothing) {
  static bool defined = [] {
    classDef("NadroTestCookieJar", "NSObject", {},
             {method("getAllCookies:", FakeAllCookies), method("deleteCookie:completionHandler:", FakeDelete)});
    classDef("NadroTestDataStore", "NSObject", {}, {method("httpCookieStore", FakeCookieStore)});
    return true;
  }();
  (void)defined;
  withPool([&] {
    fakeJar = retain(alloc("NadroTestCookieJar"));
    for (const char* domain : {"Example.com", "example.com", "other.com"}) {
      id props = sendID(reinterpret_cast<id>(objcClass("NSMutableDictionary")), "dictionary");
      send(props, "setObject:forKey:", nsString("dup"), nsString("NSHTTPCookieName"));
      send(props, "setObject:forKey:", nsString("v"), nsString("NSHTTPCookieValue"));
      send(props, "setObject:forKey:", nsString(domain), nsString("NSHTTPCookieDomain"));
      send(props, "setObject:forKey:", nsString("/"), nsString("NSHTTPCookiePath"));
      fakeCookies.push_back(retain(sendID(reinterpret_cast<id>(objcClass("NSHTTPCookie")), "cookieWithProperties:", props)));
    }
  });
  id native = alloc("NadroTestDataStore");
  auto store = dataStoreOver(native);
  release(native);
  base::Error e = Delete(store.get(), {"dup", "example.com", "/"});
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Message(), "ruvo: cookies: ambiguous cookie key");
  EXPECT_EQ(fakeDeletes, 0);
  EXPECT_FALSE(Delete(store.get(), {"dup", "other.com", "/"}));
  EXPECT_EQ(fakeDeletes, 1);
  EXPECT_FALSE(Delete(store.get(), {"dup", "absent.com", "/"}));
  EXPECT_EQ(fakeDeletes, 1);
  store->Close();
  for (id c : fakeCookies) release(c);
  fakeCookies.clear();
  release(fakeJar);
}

}  // namespace
}  // namespace ruvo::darwin
