// Against a real TLS server (python3's ssl over a throw-away certificate):
// a manifest asked for over https is never fetched over plain http.
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/os/exec.h"
#include "internal/platform/feeds/feeds.h"
#include "testing/daemon/daemon.h"
#include "testing/shell.h"
#include "testing/temp_dir.h"

namespace nadro::platform::feeds {
namespace {

// Arguments are the certificate, the key and the redirect target. "/ok" serves the manifest,
// "/down" redirects to the target, and other paths, "/up" among them, redirect to "/ok", which is
// relative and so stays on https.
constexpr const char* kServer = R"(
import http.server, ssl, sys
target = sys.argv[3]
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path == '/ok':
            body = b'{"latest":"2.0.0"}'
            self.send_response(200)
            self.send_header('Content-Length', str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        self.send_response(302)
        self.send_header('Location', target if self.path == '/down' else '/ok')
        self.send_header('Content-Length', '0')
        self.end_headers()
    def log_message(self, *a):
        pass
s = http.server.HTTPServer(('127.0.0.1', 0), H)
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(sys.argv[1], sys.argv[2])
s.socket = ctx.wrap_socket(s.socket, server_side=True)
print(s.server_address[1], flush=True)
s.serve_forever()
)";

TEST(FetcherPeer, NoRedirectFromHttpsToHttp) {
  testkit::TempDir t;
  std::string cert = t.Path("cert.pem").string(), key = t.Path("key.pem").string();
  ASSERT_EQ(testkit::ShellOutput("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                                 "-keyout " + key + " -out " + cert +
                                 " -subj /CN=localhost -addext subjectAltName=IP:127.0.0.1 -days 2 "
                                 ">/dev/null 2>&1 && echo ok"),
            "ok\n");
  // This server would hand out a valid manifest, so following the redirect would make the first
  // Fetch succeed and the test fail.
  testkit::daemon::Daemon plain;
  plain.Script("/m.json", testkit::daemon::Reply::Json(200, R"({"latest":"1.0.0"})"));
  t.WriteFile("server.py", kServer);
  base::os::Cmd py("python3", {t.Path("server.py").string(), cert, key, "http://" + plain.addr() + "/m.json"});
  py.std_out = base::os::Stdio::Pipe();
  ASSERT_FALSE(py.Start());
  std::string port;
  char c;
  while (::read(py.StdoutPipe(), &c, 1) == 1 && c != '\n') port += c;
  ASSERT_FALSE(port.empty());
  // The certificate is self-signed and verifies only if OpenSSL loads it as a trusted root, so
  // this must be set before the first Fetch. It applies to the whole process and is therefore
  // unset at the end.
  setenv("SSL_CERT_FILE", cert.c_str(), 1);

  Fetcher f;
  const std::string base = "https://127.0.0.1:" + port;
  f.URLs = {{"/down", base + "/down"}, {"/up", base + "/up"}};
  auto down = f.Fetch(base::Context::Background(), "/down");
  ASSERT_FALSE(down.ok());
  EXPECT_NE(down.error().Message().find("refusing a redirect from https to http"), std::string::npos)
      << down.error().Message();
  // Zero connections show that the redirect was refused before the plain server was contacted, not
  // after its reply.
  EXPECT_EQ(plain.Connections(), 0);
  // A redirect that stays on https is followed.
  auto up = f.Fetch(base::Context::Background(), "/up");
  ASSERT_TRUE(up.ok()) << up.error().Message();
  EXPECT_EQ(up->Find("latest")->string(), "2.0.0");
  unsetenv("SSL_CERT_FILE");
  // serve_forever does not return by itself, so the child has to be killed before Wait.
  py.Kill();
  (void)py.Wait();
}

}  // namespace
}  // namespace nadro::platform::feeds
