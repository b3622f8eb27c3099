// Client certificates against an HTTPS server that requires one: the
// identities offered come from the PEM folder (a file others may read is
// not offered, nor one without a key), a picked identity loads the page the
// server sends, and a handler that picks none gets a failed load.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "base/scope_exit.h"
#include "compat/webkit/webkit.h"
#include "ruvo/internal/darwin/page_handler_test.h"
#include "ruvo/internal/darwin/window_fixture_test.h"
#include "testing/loopback.h"
#include "testing/temp_dir.h"

#include <glib.h>

namespace ruvo::darwin {
namespace {

using namespace testwin;

// openssl s_server on 127.0.0.1 serving the folder's files (-WWW), asking
// for a client certificate issued by the test CA and refusing a
// handshake without one (-Verify 1). Its output, which names each
// verified client certificate, goes to a log file. Its port is held for it
// while it lives, so no other process's socket takes it before the server
// binds it.
struct Server {
  testkit::ReservedPort reserved;
  GPid pid = 0;
  int port = reserved.port();
  std::string log;
  bool up = false;
  Server(const std::string& folder) {
    log = folder + "/s_server-" + std::to_string(port) + ".log";
    std::string cmd = "cd " + folder + " && exec openssl s_server -accept 127.0.0.1:" + std::to_string(port) +
                      " -cert server.pem -key server.key -CAfile ca.pem -Verify 1 -WWW >" + log + " 2>&1";
    gchar* argv[] = {const_cast<gchar*>("/bin/sh"), const_cast<gchar*>("-c"), const_cast<gchar*>(cmd.c_str()), nullptr};
    g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &pid, nullptr);
    up = Until([&] { return testkit::ListeningOnLoopback(static_cast<uint16_t>(port)); });
  }
  std::string Output() const {
    std::ifstream f(log);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  ~Server() {
    if (!pid) return;
    kill(pid, SIGTERM);
    g_spawn_close_pid(pid);
  }
};

class ClientCertificates : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testkit::display::Shared().Ok()) GTEST_SKIP() << "no Xvfb";
    ASSERT_FALSE(b.Init(&app, {}));
    folder = dir.path().string();
    ids = folder + "/ids";
    mkdir(ids.c_str(), 0700);
    std::string q = " 2>/dev/null";
    ASSERT_EQ(testkit::display::Shared().Run(
                  "cd " + folder +
                  " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -subj '/CN=Nadro Test CA' -days 2" + q +
                  " && openssl req -x509 -newkey rsa:2048 -nodes -keyout server.key -out server.pem -subj /CN=localhost -days 2" + q +
                  " && openssl req -newkey rsa:2048 -nodes -keyout client.key -out client.csr -subj '/CN=nadro client'" + q +
                  " && openssl x509 -req -in client.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out client.pem -days 2" + q +
                  " && cat client.pem client.key > ids/mine.pem && chmod 600 ids/mine.pem"
                  " && cp ids/mine.pem ids/shared.pem && chmod 644 ids/shared.pem"
                  " && cp client.pem ids/nokey.pem && chmod 600 ids/nokey.pem"),
              0);
    // Written here, not by the shell: Run sends the command's output to
    // /dev/null, which would leave a redirected file empty.
    WriteFile(folder + "/index.html", "<html><head><title>Inside</title></head><body>in</body></html>");
    compat::webkit::SetClientCertificateFolder(ids);
  }
  void TearDown() override {
    for (auto& w : windows)
      if (!nativeWindow(w.get())->closed) w->Close();
    Until([] { return false; }, 100);
  }
  std::shared_ptr<rp::Window> Open(PageHandler& h, const std::string& url) {
    rp::WindowOptions o;
    o.Title = "certs";
    o.X = 60, o.Y = 60, o.Width = 320, o.Height = 240;
    o.UseContentSize = true;
    auto r = b.NewWindow(o, &h);
    EXPECT_TRUE(r.ok());
    windows.push_back(*r);
    (*r)->Show();
    (*r)->LoadURL(url);
    return *r;
  }
  testkit::TempDir dir;
  std::string folder, ids;
  testkit::platform::DispatchHandler app{[] {}};
  testkit::darwin::Backend b;
  std::vector<std::shared_ptr<rp::Window>> windows;
};

TEST_F(ClientCertificates, APickedIdentityLoadsThePageAndRefusalFailsTheLoad) {
  struct Case {
    const char* what;
    bool choose, cancel, loads;
  } cases[] = {
      {"cancelled without a certificate", false, true, false},
      {"no certificate chosen", false, false, false},
      {"certificate picked", true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Server s(folder);  // one per case: TLS state is kept per server
    ASSERT_TRUE(s.up) << "the server never listened on " << s.port << ": " << s.Output();
    PageHandler h;
    h.handlesCertErrors = h.acceptCert = true;
    h.handlesClientCerts = true;
    h.onClientCert = [&](const rp::ClientCertificateRequest& r) {
      rp::ClientCertificateResponse a;
      a.Cancel = c.cancel;
      if (c.choose && !r.Certificates.empty()) a.Certificate = r.Certificates[0];
      return a;
    };
    std::string url = "https://127.0.0.1:" + std::to_string(s.port) + "/index.html";
    auto w = Open(h, url);
    // Closed before its handler goes, also when a failed check ends the case
    // early (the page would call the gone handler).
    base::ScopeExit closeFirst([&] {
      if (!nativeWindow(w.get())->closed) w->Close();
    });
    ASSERT_TRUE(Until([&] { return h.loads >= 1 || !h.failedURL.empty(); }))
        << "requests " << h.certRequests.size();
    if (c.loads) {
      EXPECT_TRUE(h.failedURL.empty()) << h.failedURL;
      EXPECT_TRUE(Until([&] { return h.title == "Inside"; })) << h.title;
      // The document the server sent, not an empty one.
      std::string body;
      bool got = false;
      w->CallAsyncFunction("return document.body ? document.body.textContent : ''", [&](std::string r, base::Error) {
        body = r;
        got = true;
      });
      ASSERT_TRUE(Until([&] { return got; }));
      EXPECT_EQ(body, "in");
      // The server verified the picked certificate.
      EXPECT_NE(s.Output().find("CN = nadro client"), std::string::npos) << s.Output();
    } else {
      EXPECT_EQ(h.failedURL, url);
      EXPECT_EQ(s.Output().find("CN = nadro client"), std::string::npos) << s.Output();
    }
    ASSERT_FALSE(h.certRequests.empty());
    const rp::ClientCertificateRequest& r = h.certRequests[0];
    EXPECT_EQ(r.Host, "127.0.0.1");
    EXPECT_EQ(r.Port, s.port);
    // The group-readable copy and the file without a key are not offered.
    ASSERT_EQ(r.Certificates.size(), 1u);
    EXPECT_EQ(r.Certificates[0].Subject, "nadro client");
    EXPECT_EQ(r.Certificates[0].Issuer, "Nadro Test CA");
    EXPECT_FALSE(r.Certificates[0].DER.empty());
    EXPECT_GT(r.Certificates[0].ValidTo, r.Certificates[0].ValidFrom);
  }
}

}  // namespace
}  // namespace ruvo::darwin
