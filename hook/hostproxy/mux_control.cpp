#include "hook/hostproxy/mux_control.h"

#include "hook/hostproxy/server.h"

namespace hook::hostproxy {

muxControlClient::muxControlClient(ptyStreamPool& pool, std::string host, std::unique_ptr<wsConn> ws,
                                   const std::string& path, const std::vector<std::string>& argv)
    : slot{pool, std::move(host)}, ws(std::move(ws)), cmd(path, argv) {
  cmd.env = WithUTF8Locale(muxClientEnv());
  cmd.std_in = base::os::Stdio::Pipe();
  cmd.std_out = base::os::Stdio::Pipe();
  cmd.std_err = base::os::Stdio::Pipe();
}

std::unique_ptr<muxControlClient> startMuxControlClient(Server& s, ResponseWriter& w, Request& r,
                                                        const std::string& host, const std::string& mux,
                                                        const std::function<std::string()>& localPath,
                                                        const std::vector<std::string>& args) {
  std::string path;
  std::vector<std::string> argv;
  if (!host.empty()) {
    hostBridge* b = s.hosts().bridge(host);
    if (!b) {
      writeError(w, 400, "invalid ssh host " + host);
      return nullptr;
    }
    s.retireWedgedMaster(r.ctx, *b);
    std::vector<std::string> words = s.remoteMuxWords(r.ctx, host, mux, mux, args);
    path = "ssh";
    argv = b->sshArgs({"-T"});
    argv.insert(argv.end(), words.begin(), words.end());
  } else {
    path = localPath();
    if (path.empty()) {
      writeError(w, 422, mux + " is not installed");
      return nullptr;
    }
    argv = args;
  }
  if (!s.ptyStreams().acquire(host)) {
    writeError(w, 429, "too many pty streams for this host");
    return nullptr;
  }
  std::unique_ptr<wsConn> ws = wsConn::Accept(w, r, 64 << 10);
  if (!ws) {
    s.ptyStreams().release(host);
    return nullptr;
  }
  auto c = std::make_unique<muxControlClient>(s.ptyStreams(), host, std::move(ws), path, argv);
  if (c->cmd.Start()) {
    c->ws->Close(1011, mux + " control start failed");
    return nullptr;
  }
  c->child.emplace(c->cmd.Pid(), c->cmd.StderrPipe());
  return c;
}

}  // namespace hook::hostproxy
