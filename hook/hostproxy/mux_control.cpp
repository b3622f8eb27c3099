#include "hook/hostproxy/mux_control.h"

#include <unistd.h>

#include <cerrno>

#include "base/json/json.h"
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

base::Error muxControlClient::writeStdin(std::string_view line) {
  base::Error e;
  {
    std::lock_guard lk(stdinMu_);
    e = cmd.WriteStdin(line);
  }
  closeStdinIfAsked();
  return e;
}

void muxControlClient::closeStdin() {
  stdinClosing_ = true;
  closeStdinIfAsked();
}

void muxControlClient::closeStdinIfAsked() {
  if (!stdinClosing_) return;
  std::unique_lock lk(stdinMu_, std::try_to_lock);
  if (lk) cmd.CloseStdin();
}

void muxControlClient::setCloseReason(std::string reason) {
  std::lock_guard lk(reasonMu_);
  reason_ = std::move(reason);
}

void muxControlClient::finish(const base::Context& ctx, std::thread& writer, std::thread& client, std::thread& reader,
                              std::initializer_list<base::CancelFunc> cancels) {
  ctx.Wait();
  writer.join();
  std::string reason;
  {
    std::lock_guard lk(reasonMu_);
    reason = reason_;
  }
  if (reason.empty() && child->exited()) reason = child->errors();
  if (!truncateCloseReason(reason).empty()) ws->Close(1000, reason);

  for (const base::CancelFunc& c : cancels) c();
  client.join();
  closeStdin();
  child->finish(std::chrono::seconds(2), [&] { cmd.Kill(); });
  reader.join();
  cmd.Wait();
}

void readPtyClientMessages(const base::Context& ctx, wsConn& ws, ptyFlowControl& fc,
                           const std::function<bool(const gatewayapi::PtyClientMessage&)>& handle) {
  while (true) {
    base::Result<wsConn::Message> m = ws.Read(ctx);
    if (!m.ok()) return;
    gatewayapi::PtyClientMessage msg;
    if (base::json::Unmarshal(m->data, msg)) continue;
    if (msg.Type == "ack") {
      if (msg.Bytes >= 0) fc.ack(msg.Bytes);
    } else if (handle(msg)) {
      return;
    }
  }
}

void readMuxControlLines(int fd, const std::function<bool(std::string_view)>& line) {
  std::string buf;
  char chunk[16 << 10];
  bool done = false;
  while (!done) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    buf.append(chunk, static_cast<size_t>(n));
    size_t start = 0;
    for (size_t nl; !done && (nl = buf.find('\n', start)) != std::string::npos; start = nl + 1)
      done = line(std::string_view(buf).substr(start, nl - start));
    buf.erase(0, start);
  }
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
