/*
 * Covers how a proxy is chosen for a URL: from the environment variables, from the system lookup
 * with its cache, and from a list of proxy texts, plus the life of the transport at process exit.
 * The fixture clears the variables and the cache and puts a recording lambda in place of the
 * system lookup, so a test can tell from the record whether the system was consulted. Variables,
 * cache and lookup belong to the whole process, which is why they are cleared both before and
 * after a test. The last two tests need none of this and stand outside the fixture.
 */
#include "ruvo/netproxy/netproxy.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace ruvo::netproxy {
namespace {

// Both spellings are listed because the lookup reads either one; a variable inherited from the
// shell would otherwise change the results.
const char* kVars[] = {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy",
                       "ALL_PROXY",  "all_proxy",  "NO_PROXY",    "no_proxy"};

class ProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : kVars) unsetenv(v);
    ResetCache();
    asked.clear();
    // The lambda captures this, so TearDown has to uninstall it before the fixture object is
    // destroyed.
    SetSystemLookup([this](const std::string& url) {
      asked.push_back(url);
      return system;
    });
  }
  void TearDown() override {
    for (const char* v : kVars) unsetenv(v);
    SetSystemLookup(nullptr);
    ResetCache();
  }
  // Dereferences the parse result directly, so s must be a URL that parses.
  static base::url::URL U(const std::string& s) { return *base::url::URL::Parse(s); }
  // Folds the three outcomes of Proxy into one text for comparison: a failure becomes "error: "
  // plus its message, an empty optional becomes "direct", and a proxy becomes its URL.
  std::string Choose(const std::string& url) {
    auto p = Proxy(U(url));
    if (!p.ok()) return "error: " + p.error().Message();
    return p->has_value() ? (*p)->String() : "direct";
  }
  std::vector<std::string> system = {"http://sys.example:8080"};
  std::vector<std::string> asked;
};

// EnvironmentProxyFor takes host:port and answers host:port without a scheme, with an empty string
// for no proxy. The no_proxy entry internal.example also covers its subdomain a.internal.example.
TEST_F(ProxyTest, EnvironmentProxyNeverForLoopback) {
  setenv("http_proxy", "http://proxy.example:3128", 1);
  setenv("no_proxy", "internal.example", 1);
  EXPECT_EQ(EnvironmentProxyFor("127.0.0.1:24543"), "");
  EXPECT_EQ(EnvironmentProxyFor("127.5.0.1:80"), "");
  EXPECT_EQ(EnvironmentProxyFor("localhost:80"), "");
  EXPECT_EQ(EnvironmentProxyFor("[::1]:80"), "");
  EXPECT_EQ(EnvironmentProxyFor("a.internal.example:80"), "");
  EXPECT_EQ(EnvironmentProxyFor("example.org:80"), "proxy.example:3128");
  unsetenv("http_proxy");
  unsetenv("no_proxy");
  EXPECT_EQ(EnvironmentProxyFor("example.org:80"), "");
}

TEST_F(ProxyTest, LoopbackIsNeverProxied) {
  setenv("HTTPS_PROXY", "http://env.example:1", 1);
  setenv("HTTP_PROXY", "http://env.example:1", 1);
  for (const char* url : {"https://localhost/x", "http://LOCALHOST:8080/", "https://a.b.localhost/",
                          "http://127.0.0.1:9/", "http://127.8.9.1/", "https://[::1]:443/"}) {
    EXPECT_EQ(Choose(url), "direct") << url;
  }
  unsetenv("HTTPS_PROXY");
  unsetenv("HTTP_PROXY");
  for (const char* url : {"https://localhost/x", "http://[::1]/"}) EXPECT_EQ(Choose(url), "direct") << url;
  // The second loop ran with no proxy variables set, where an ordinary host would go to the
  // system. An empty record shows that loopback is settled before that step.
  EXPECT_TRUE(asked.empty());
  EXPECT_FALSE(IsLoopback("localhost.example"));
  EXPECT_FALSE(IsLoopback("128.0.0.1"));
}

// A single proxy variable is enough to keep the system out, even NO_PROXY or ALL_PROXY alone, and
// those two cases end in "direct". The upper-case name wins over the lower-case one, and a value
// without a scheme, such as low:3128, is read as http.
TEST_F(ProxyTest, EnvironmentDecidesAlone) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> env;
    const char* url;
    const char* want;
  } cases[] = {
      {{{"NO_PROXY", "example.org"}}, "https://other.example/", "direct"},
      {{{"ALL_PROXY", "socks5://s:1"}}, "https://other.example/", "direct"},
      {{{"HTTPS_PROXY", "http://up:1"}, {"https_proxy", "http://low:1"}}, "https://h/", "http://up:1"},
      {{{"https_proxy", "low:3128"}}, "https://h/", "http://low:3128"},
      {{{"HTTPS_PROXY", "http://p:1"}}, "http://h/", "direct"},
      {{{"HTTP_PROXY", "socks5://p:1080"}}, "http://h/", "socks5://p:1080"},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "example.org"}}, "https://a.example.org/", "direct"},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "example.org"}}, "https://example.org/", "direct"},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", ".example.org"}}, "https://example.org/", "http://p:1"},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "example.org:8443"}}, "https://example.org/",
       "http://p:1"},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "example.org:8443"}}, "https://example.org:8443/",
       "direct"},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "10.0.0.0/8"}}, "https://10.1.2.3/", "direct"},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "10.0.0.0/8"}}, "https://11.1.2.3/", "http://p:1"},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "*"}}, "https://h/", "direct"},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", " a.example , h "}}, "https://H/", "direct"},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "xample.org"}}, "https://example.org/", "http://p:1"},
      {{{"HTTPS_PROXY", "http://%zz"}}, "https://h/", "error"},
  };
  for (const auto& c : cases) {
    // The cases share one process environment, so variables of the previous case must go before
    // the next set is applied.
    for (const char* v : kVars) unsetenv(v);
    for (auto [k, v] : c.env) setenv(k, v, 1);
    std::string got = Choose(c.url);
    if (std::string(c.want) == "error") {
      // Only the prefix is compared, which keeps the test independent of the parser's wording.
      EXPECT_EQ(got.rfind("error: ", 0), 0u) << c.url << " " << got;
    } else {
      EXPECT_EQ(got, c.want) << c.url << " with " << c.env[0].first;
    }
  }
  EXPECT_TRUE(asked.empty());  // the system was never asked
}

TEST_F(ProxyTest, SystemAnswersAreCachedPerSchemeAndHost) {
  EXPECT_EQ(Choose("https://h.example/a"), "http://sys.example:8080");
  EXPECT_EQ(Choose("https://h.example/b?q"), "http://sys.example:8080");
  // Two paths on one host cause one question, and the URL handed to the system has its path and
  // query reduced to "/".
  EXPECT_EQ(asked, std::vector<std::string>{"https://h.example/"});
  EXPECT_EQ(Choose("http://h.example/"), "http://sys.example:8080");
  EXPECT_EQ(Choose("https://h.example:444/"), "http://sys.example:8080");
  // The scheme and the port are both part of the key: https, http and https on port 444 make three
  // lookups for the same host name.
  EXPECT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked.back(), "https://h.example:444/");
  // The 257th distinct key empties the cache before it is stored.
  ResetCache();
  for (int i = 0; i < 256; ++i) Choose("https://h" + std::to_string(i) + ".example/");
  EXPECT_EQ(CacheSize(), 256u);
  Choose("https://h256.example/");
  EXPECT_EQ(CacheSize(), 1u);
}

// Entries are tried in order. An unsupported scheme or a URL without a host is passed over, while
// a direct entry ends the search even if a proxy follows. User information is kept; path, query
// and fragment are dropped.
TEST(FirstSupported, Table) {
  struct Case {
    std::vector<std::string> in;
    const char* want;
  } cases[] = {
      {{"socks5://s.example:1080"}, "socks5://s.example:1080"},
      {{"SOCKS://s.example:1080"}, "socks5://s.example:1080"},
      {{"direct://", "http://p:1"}, "direct"},
      {{" DIRECT ", "http://p:1"}, "direct"},
      {{"ftp://f:1", "http://p:1"}, "http://p:1"},
      {{"http://", "https://u:pw@p:2/path?q#f"}, "https://u:pw@p:2"},
      {{"http://[2001:db8::1]:3128"}, "http://[2001:db8::1]:3128"},
      {{"http://[2001:db8::1]"}, "http://[2001:db8::1]"},
      {{"nonsense"}, "direct"},
      {{}, "direct"},
  };
  for (const auto& c : cases) {
    auto got = FirstSupported(c.in);
    EXPECT_EQ(got ? got->String() : "direct", c.want) << (c.in.empty() ? "" : c.in[0]);
  }
}

// A request that starts while the process exits, once the static objects
// made after the exit handler was registered are gone, still gets the
// transport. The freed one shows under AddressSanitizer.
TEST(Transport, StillThereWhileTheProcessExits) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: nothing made before this test
  EXPECT_EXIT(
      {
        std::atexit([] {
          // The handler is registered before the first Transport call. Exit runs handlers and
          // static destructors in reverse order of registration, so a transport held in an
          // ordinary static would already be destroyed here.
          auto c = Transport();
          // _Exit ends the process at once with a code that the exit(0) below cannot produce, so 3
          // proves that the handler ran and got the same non-null transport twice.
          std::_Exit(c && c == Transport() ? 3 : 4);
        });
        (void)Transport();
        std::exit(0);
      },
      testing::ExitedWithCode(3), "");
}

}  // namespace
}  // namespace ruvo::netproxy
