// Against real peers: TLS with a throw-away CA (openssl s_server), CONNECT
// through tinyproxy and SOCKS5 through microsocks, all on 127.0.0.1.
#include <unistd.h>

#include <fstream>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include <gio/gio.h>

#include <filesystem>

#include "base/os/exec.h"
#include "ruvo/netproxy/netproxy.h"
#include "ruvo/netproxy/http.h"
#include "testing/daemon/daemon.h"
#include "testing/eventually.h"
#include "testing/loopback.h"
#include "testing/temp_dir.h"

namespace ruvo::netproxy {
namespace {

// Runs a command to its end and throws with its output when it fails, so that a broken setup step
// stops the test there instead of showing up later as a TLS or connection error. Cmd takes the
// program and its arguments apart, hence the split of argv.
void Sh(std::vector<std::string> argv, const std::string& dir = "") {
  std::string name = argv[0];
  argv.erase(argv.begin());
  base::os::Cmd cmd(name, argv);
  cmd.dir = dir;
  auto out = cmd.CombinedOutput();
  if (!out.ok()) throw std::runtime_error(name + ": " + out.err.Message() + "\n" + out.output);
}

// A server program that runs until the test ends, on a port held for it
// (each of these binds it with SO_REUSEADDR), so that no other process's
// socket takes the port before the server binds it. argvFor gives the
// command line for the port.
struct Server {
  // The order of the members matters: port is initialised from reserved, and since members are
  // destroyed in reverse, cmd goes before the reservation is given up.
  testkit::ReservedPort reserved;
  uint16_t port = reserved.port();
  std::unique_ptr<base::os::Cmd> cmd;
  Server(const std::function<std::vector<std::string>(uint16_t)>& argvFor, const std::string& dir = "") {
    // Called once and before the start, so argvFor may also write files that the program reads,
    // such as a configuration holding the port.
    std::vector<std::string> argv = argvFor(port);
    std::string name = argv[0];
    argv.erase(argv.begin());
    cmd = std::make_unique<base::os::Cmd>(name, argv);
    cmd->dir = dir;
    if (base::Error e = cmd->Start()) throw std::runtime_error(name + ": " + e.Message());
    // A started process does not accept connections yet. Waiting until the port listens keeps the
    // first request from racing the server; after 10 seconds the constructor throws.
    if (!testkit::Eventually([&] { return testkit::ListeningOnLoopback(port); }, std::chrono::seconds(10)))
      throw std::runtime_error(name + " does not listen");
  }
};

// A CA and two server certificates: one for localhost and 127.0.0.1, one
// for another name only.
struct Pki {
  testkit::TempDir t;
  Pki() {
    auto p = [&](const char* f) { return t.Path(f).string(); };
    // The self-signed CA certificate that tests put into the trust store. -nodes leaves the key
    // unencrypted, so openssl asks for no passphrase.
    Sh({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
        "-keyout", p("ca.key"), "-out", p("ca.pem"), "-subj", "/CN=Throw-away test CA", "-days", "2"});
    for (auto [name, san] : {std::pair{"good", "DNS:localhost,IP:127.0.0.1"},
                             std::pair{"wrong", "DNS:other.test"}}) {
      std::string n = name;
      // The names a client checks stand in subjectAltName. They are handed over by -extfile when
      // the CA signs, because the signing request made below does not contain them.
      t.WriteFile(n + ".ext", std::string("subjectAltName=") + san + "\n");
      Sh({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
          p((n + ".key").c_str()), "-out", p((n + ".csr").c_str()), "-subj", "/CN=" + n});
      // Both certificates come from the same CA, so they differ in the names they cover and not in
      // whether they are trusted.
      Sh({"openssl", "x509", "-req", "-in", p((n + ".csr").c_str()), "-CA", p("ca.pem"), "-CAkey", p("ca.key"),
          "-CAcreateserial", "-out", p((n + ".pem").c_str()), "-days", "2", "-extfile", p((n + ".ext").c_str())});
    }
    t.WriteFile("www/hello.txt", "hello over TLS\n");
  }
  // -WWW serves files relative to the working directory, so the server runs in "www" and
  // "/hello.txt" is the file written by the constructor. The servers use files in t, so the Pki
  // has to outlive them.
  Server Https(const std::string& name) {
    return Server(
        [&](uint16_t port) {
          return std::vector<std::string>{"openssl", "s_server", "-quiet", "-accept",
                                          "127.0.0.1:" + std::to_string(port), "-cert", t.Path(name + ".pem").string(),
                                          "-key", t.Path(name + ".key").string(), "-WWW"};
        },
        t.Path("www").string());
  }
};

base::Result<std::string> Fetch(const Client& c, const std::string& url) {
  auto r = c.Get(base::Context::Background(), url);
  if (!r) return r.error();
  // Any code but 200 becomes an error, so an error page sent by a proxy cannot pass for the
  // content.
  if (r->code != 200) return base::Error::New(r->status);
  std::string out;
  char buf[4096];
  for (;;) {
    auto n = r->body->Read(buf, sizeof buf);
    if (!n) return n.error();
    if (*n == 0) return out;
    out.append(buf, *n);
  }
}

// Sends every request through one proxy. The text is captured by value because the Client keeps
// the function after this call returns. It must be a valid URL, as the parse result is used
// without a check.
ProxyFunc Fixed(const std::string& proxy) {
  return [proxy](const base::url::URL&) -> base::Result<std::optional<base::url::URL>> {
    return std::optional<base::url::URL>(*base::url::URL::Parse(proxy));
  };
}

// Points OpenSSL's default trust file at path for the lifetime of the object. The variable belongs
// to the whole process, so two of these must not overlap.
struct CertFileEnv {
  explicit CertFileEnv(const std::string& path) { setenv("SSL_CERT_FILE", path.c_str(), 1); }
  ~CertFileEnv() { unsetenv("SSL_CERT_FILE"); }
};

TEST(Peer, TlsThroughProxiesAndDirect) {
  // Declared before the servers and so destroyed after them, while they may still use its files.
  Pki pki;
  Server good = pki.Https("good");
  Server wrong = pki.Https("wrong");
  testkit::daemon::Daemon plain;
  plain.Script("/plain", testkit::daemon::Reply::Text(200, "plain http"));

  Server tiny([&](uint16_t port) {
    // Written here because the port is known only once Server has reserved it.
    pki.t.WriteFile("tinyproxy.conf", "Port " + std::to_string(port) +
                                          "\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 30\nLogLevel Error\n");
    // -d keeps tinyproxy in the foreground, so the process that Server started is the proxy
    // itself.
    return std::vector<std::string>{"tinyproxy", "-d", "-c", pki.t.Path("tinyproxy.conf").string()};
  });
  Server socks([](uint16_t port) {
    return std::vector<std::string>{"microsocks", "-i", "127.0.0.1", "-p", std::to_string(port)};
  });
  const uint16_t tp = tiny.port, sp = socks.port;

  const std::string https = "https://localhost:" + std::to_string(good.port) + "/hello.txt";
  // The same server by address: this one is checked against the IP entry of the certificate, the
  // other against the DNS entry.
  const std::string https_ip = "https://127.0.0.1:" + std::to_string(good.port) + "/hello.txt";
  const std::string http = "http://" + plain.addr() + "/plain";
  const std::string http_proxy = "http://127.0.0.1:" + std::to_string(tp);
  const std::string socks_proxy = "socks5://127.0.0.1:" + std::to_string(sp);
  {
    CertFileEnv env(pki.t.Path("ca.pem").string());
    struct Case {
      const char* what;
      ProxyFunc proxy;
      std::string url, want;
    } cases[] = {
        {"direct by name", nullptr, https, "hello over TLS\n"},
        {"direct by address", nullptr, https_ip, "hello over TLS\n"},
        {"CONNECT", Fixed(http_proxy), https, "hello over TLS\n"},
        {"http proxy, plain", Fixed(http_proxy), http, "plain http"},
        {"SOCKS5", Fixed(socks_proxy), https, "hello over TLS\n"},
        {"SOCKS5, plain", Fixed(socks_proxy), http, "plain http"},
    };
    for (auto& c : cases) {
      auto got = Fetch(Client(c.proxy), c.url);
      EXPECT_TRUE(got.ok()) << c.what << ": " << got.error().Message();
      if (got.ok()) { EXPECT_EQ(*got, c.want) << c.what; }
    }
    // The plain request reached the server through the http proxy.
    auto reqs = plain.Requests("/plain");
    // Two of the cases use the plain server, the http proxy first and SOCKS5 second, so reqs[0] is
    // the one that must carry the Via header tinyproxy adds.
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_NE(reqs[0].Header("Via").find("tinyproxy"), std::string::npos);

    // The CA is still trusted here, but this certificate names only other.test, so it is the host
    // name check that has to fail.
    auto mismatch = Fetch(Client(), "https://localhost:" + std::to_string(wrong.port) + "/hello.txt");
    ASSERT_FALSE(mismatch.ok());
    EXPECT_NE(mismatch.error().Message().find("tls: failed to verify certificate"), std::string::npos)
        << mismatch.error().Message();
  }
  // Without the CA in the trust store the server is not trusted.
  auto untrusted = Fetch(Client(), https);
  ASSERT_FALSE(untrusted.ok());
  EXPECT_NE(untrusted.error().Message().find("tls: failed to verify certificate"), std::string::npos)
      << untrusted.error().Message();
}

}  // namespace
}  // namespace ruvo::netproxy

namespace ruvo::netproxy {
namespace {

// GNOME's manual proxy settings through GIO's resolver, with the settings
// kept in memory. Runs in a child process: GIO picks its resolver and
// settings back end once per process.
TEST(Peer, GnomeManualSettings) {
  // The parent starts its own binary again, limited to this test. The variable tells the child to
  // run the real part, and so keeps it from starting yet another child.
  if (!std::getenv("NETPROXY_GNOME_CHILD")) {
    base::os::Cmd c(std::filesystem::read_symlink("/proc/self/exe").string(),
                    {"--gtest_filter=Peer.GnomeManualSettings"});
    c.AddEnv("NETPROXY_GNOME_CHILD=1");
    c.AddEnv("GIO_USE_PROXY_RESOLVER=gnome");
    c.AddEnv("GSETTINGS_BACKEND=memory");
    c.AddEnv("XDG_CURRENT_DESKTOP=GNOME");  // the GNOME resolver serves GNOME sessions only
    // Empty values count as unset. A proxy variable inherited from the caller would make Proxy
    // follow the environment and never ask the system settings.
    for (const char* v : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy",
                          "NO_PROXY", "no_proxy"})
      c.AddEnv(std::string(v) + "=");
    auto out = c.CombinedOutput();
    EXPECT_TRUE(out.ok()) << out.output;
    // A run whose filter matches no test can also exit with success, so the output has to show
    // that one test passed.
    EXPECT_NE(out.output.find("[  PASSED  ] 1 test"), std::string::npos) << out.output;
    return;
  }
  // The resolver follows the settings through change signals.
  auto Settle = [] {
    g_settings_sync();
    while (g_main_context_iteration(nullptr, false)) {
    }
    ResetCache();
  };
  // Called before any setting is written, so that the resolver exists when the changes are made.
  g_proxy_resolver_get_default();
  GSettings* proxy = g_settings_new("org.gnome.system.proxy");
  GSettings* http = g_settings_new("org.gnome.system.proxy.http");
  GSettings* https = g_settings_new("org.gnome.system.proxy.https");
  GSettings* socks = g_settings_new("org.gnome.system.proxy.socks");
  g_settings_set_string(proxy, "mode", "manual");
  // g_settings_set_strv finds the end of the list by the null pointer.
  const char* ignore[] = {"*.internal.example", "10.0.0.0/8", nullptr};
  g_settings_set_strv(proxy, "ignore-hosts", ignore);
  g_settings_set_string(http, "host", "http-proxy.example");
  g_settings_set_int(http, "port", 3128);
  g_settings_set_string(https, "host", "https-proxy.example");
  g_settings_set_int(https, "port", 3129);
  Settle();
  // Asks Proxy and not the resolver, so the loopback rule, the environment check and the cache
  // take part as they do for a real request.
  auto choose = [](const std::string& url) {
    auto p = Proxy(*base::url::URL::Parse(url));
    return p.ok() && p->has_value() ? (*p)->String() : std::string("direct");
  };
  EXPECT_EQ(choose("http://far.example/"), "http://http-proxy.example:3128");
  EXPECT_EQ(choose("https://far.example/"), "http://https-proxy.example:3129");
  EXPECT_EQ(choose("https://a.internal.example/"), "direct");
  EXPECT_EQ(choose("https://10.1.2.3/"), "direct");
  // The list above does not name localhost: Proxy answers this one before it looks at any
  // settings.
  EXPECT_EQ(choose("https://localhost/"), "direct");
  // SOCKS only.
  g_settings_set_string(http, "host", "");
  // With both hosts empty, the SOCKS entry is the only proxy left, also for an https URL.
  g_settings_set_string(https, "host", "");
  g_settings_set_string(socks, "host", "socks.example");
  g_settings_set_int(socks, "port", 1080);
  Settle();
  EXPECT_EQ(choose("https://far.example/"), "socks5://socks.example:1080");
  g_settings_set_string(proxy, "mode", "none");
  Settle();
  EXPECT_EQ(choose("https://far.example/"), "direct");
  for (GSettings* s : {proxy, http, https, socks}) g_object_unref(s);
}

}  // namespace
}  // namespace ruvo::netproxy
