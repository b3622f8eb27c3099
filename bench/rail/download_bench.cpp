// A large download from a remote host behind a real sshd on 127.0.0.1,
// three ways in the same run, alternating:
//  - FetchTo: the Files tab's fetchTo through the rail's gateway adapter:
//    the gateway client dials the in-process desktop bridge, whose pooled
//    ssh connection reaches a file server on the far side (another process
//    that streams the file with sendfile, as a daemon would);
//  - SSHCat: `ssh host cat <file>` into a file in the same folder, the
//    ceiling of the same ssh link;
//  - Direct: fetchTo over TCP straight to the file server (no bridge, no
//    ssh), which tells the client's own pace from the link's.
// Sizes 256 MiB and 1 GiB (random bytes). Reported per size:
//   fetch_MBps, ssh_MBps, direct_MBps  the medians over the rounds;
//   ratio                 fetch_MBps / ssh_MBps;
//   added_MiB             the largest rise of this process's resident
//                         memory during a fetch (VmHWM after resetting it
//                         through /proc/self/clear_refs, less VmRSS before).
// Goal: ratio at least 0.7 and added_MiB under 32 at every size.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/os/exec.h"
#include "hook/desktopbridge/desktopbridge.h"
#include "internal/gateway/client.h"
#include "internal/wire/rail.h"
#include "internal/screens/rail/files.h"
#include "testing/sshd/sshd.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace rail = nadro::screens::rail;

// A file server in its own process: GET /v1/files/download?path=<file>
// answers with the file's length and its bytes by sendfile.
constexpr const char* kServer = R"(
import http.server, os, sys, urllib.parse
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def do_GET(self):
        u = urllib.parse.urlparse(self.path)
        q = urllib.parse.parse_qs(u.query)
        if u.path != "/v1/files/download" or "path" not in q:
            self.send_error(404)
            return
        try:
            f = open(q["path"][0], "rb")
        except OSError:
            self.send_error(404)
            return
        with f:
            n = os.fstat(f.fileno()).st_size
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(n))
            self.end_headers()
            self.wfile.flush()
            off = 0
            while off < n:
                sent = os.sendfile(self.connection.fileno(), f.fileno(), off, n - off)
                if sent == 0:
                    break
                off += sent
    def log_message(self, *a):
        pass
s = http.server.ThreadingHTTPServer(("127.0.0.1", 0), H)
print(s.server_address[1], flush=True)
s.serve_forever()
)";

int64_t statusKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::stoll(line.substr(std::string(field).size()));
  return -1;
}

struct World {
  testkit::TempDir dir{"railbench"};
  testkit::sshd::Server sshd;
  base::os::Cmd server{"python3", {"-c", kServer}};
  uint16_t port = 0;
  std::unique_ptr<hook::desktopbridge::DesktopBridge> bridge =
      hook::desktopbridge::New("t", dir.Path("ctl").string()).value();
  std::mutex mu;
  std::vector<std::thread> served;
  std::shared_ptr<rail::Gateway> gw;
  // A client of the file server itself, over TCP.
  std::shared_ptr<rail::Gateway> direct;

  World() {
    server.std_out = base::os::Stdio::Pipe();
    if (server.Start()) throw std::runtime_error("python3 did not start");
    std::string line;
    char ch;
    while (::read(server.StdoutPipe(), &ch, 1) == 1 && ch != '\n') line += ch;
    port = uint16_t(std::stoi(line));
    nadro::gateway::UseInProcess([this](const base::Context&) -> base::Result<int> {
      int sv[2];
      if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return base::Errorf("socketpair failed");
      std::lock_guard l(mu);
      served.emplace_back([this, fd = sv[1]] { bridge->ServeConn(fd); });
      return sv[0];
    });
    gw = nadro::wire::NewRailGateway(nadro::gateway::Client{});
    nadro::gateway::Client local;
    local.Addr = "127.0.0.1:" + std::to_string(port);
    direct = nadro::wire::NewRailGateway(local);
  }
  ~World() {
    bridge->Close();
    for (auto& t : served) t.join();
    server.Kill();
    server.Wait();
  }
  std::string host() const { return sshd.Target(port); }
  rail::FilesGateway& files() { return *dynamic_cast<rail::FilesGateway*>(gw.get()); }
  rail::FilesGateway& directFiles() { return *dynamic_cast<rail::FilesGateway*>(direct.get()); }
};

World& W() {
  static World* w = new World();  // ends with the process: its threads outlive the benchmarks
  return *w;
}

std::string makeFile(World& w, int64_t mib) {
  std::string path = w.dir.Path("src-" + std::to_string(mib)).string();
  if (fs::exists(path)) return path;
  std::ofstream f(path, std::ios::binary);
  std::mt19937_64 rng(42);
  std::vector<uint64_t> block(1 << 17);
  for (int64_t i = 0; i < mib; i++) {
    for (auto& x : block) x = rng();
    f.write(reinterpret_cast<const char*>(block.data()), 1 << 20);
  }
  return path;
}

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void BM_RemoteDownload(benchmark::State& state) {
  if (!testkit::sshd::Available()) return state.SkipWithError("sshd is not installed");
  World& w = W();
  int64_t mib = state.range(0);
  int rounds = mib >= 1024 ? 2 : 3;
  std::string src = makeFile(w, mib);
  double bytes = double(mib) * (1 << 20);
  std::string url = w.files().DownloadURL(w.host(), src);
  std::string directURL = w.directFiles().DownloadURL("", src);
  std::string out = w.dir.Path("out").string();
  // Warms the bridge's ssh master and the page cache.
  if (auto err = rail::fetchTo(w.files(), base::Context::Background(), url, out))
    return state.SkipWithError(("fetch failed: " + err.Message() + "\n" + w.sshd.Log()).c_str());
  fs::remove(out);
  for (auto _ : state) {
    std::vector<double> fetch, ssh, direct;
    int64_t added = 0;
    for (int r = 0; r < rounds; r++) {
      {
        int64_t before = statusKiB("VmRSS:");
        std::ofstream("/proc/self/clear_refs") << "5";
        auto t0 = std::chrono::steady_clock::now();
        base::Error err = rail::fetchTo(w.files(), base::Context::Background(), url, out);
        auto t1 = std::chrono::steady_clock::now();
        if (err) return state.SkipWithError(("fetch failed: " + err.Message()).c_str());
        if (int64_t(fs::file_size(out)) != mib << 20) return state.SkipWithError("short file");
        added = std::max(added, statusKiB("VmHWM:") - before);
        fetch.push_back(bytes / 1e6 / seconds(t1 - t0));
        fs::remove(out);
      }
      {
        auto t0 = std::chrono::steady_clock::now();
        base::Error err = rail::fetchTo(w.directFiles(), base::Context::Background(), directURL, out);
        auto t1 = std::chrono::steady_clock::now();
        if (err) return state.SkipWithError(("direct fetch failed: " + err.Message()).c_str());
        direct.push_back(bytes / 1e6 / seconds(t1 - t0));
        fs::remove(out);
      }
      {
        int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        base::os::Cmd c(w.sshd.wrapper(),
                        {"-p", std::to_string(w.sshd.port()), w.sshd.user() + "@127.0.0.1", "cat", src});
        c.std_out = base::os::Stdio::Fd(fd);
        auto t0 = std::chrono::steady_clock::now();
        base::Error err = c.Run();
        auto t1 = std::chrono::steady_clock::now();
        ::close(fd);
        if (err) return state.SkipWithError(("ssh cat failed: " + err.Message()).c_str());
        if (int64_t(fs::file_size(out)) != mib << 20) return state.SkipWithError("short ssh file");
        ssh.push_back(bytes / 1e6 / seconds(t1 - t0));
        fs::remove(out);
      }
    }
    double f = median(fetch), s = median(ssh);
    state.counters["fetch_MBps"] = f;
    state.counters["ssh_MBps"] = s;
    state.counters["ratio"] = s > 0 ? f / s : 0;
    state.counters["added_MiB"] = double(added) / 1024;
    state.counters["direct_MBps"] = median(direct);
  }
}
BENCHMARK(BM_RemoteDownload)->Arg(256)->Arg(1024)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
