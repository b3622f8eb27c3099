// The tmux control-mode stream: one pane of tmux relayed through "tmux -C"
// with a snapshot first, then live output; the client may switch panes.
// Every command goes to tmux on a line of its own: tmux drops the rest of a
// " ; " line after a failing command without answering it, which would hand
// every later reply to the wrong handler.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "base/json/json.h"
#include "base/os/exec.h"
#include "hook/gatewayapi/streams.h"
#include "hook/hostproxy/flow.h"
#include "hook/hostproxy/mux_control.h"
#include "hook/hostproxy/server.h"
#include "hook/hostproxy/tmux_control.h"
#include "hook/hostproxy/ws.h"

namespace hook::hostproxy {
namespace {

struct tmuxStreamItem {
  std::string data;     // terminal output (binary message)
  std::string control;  // a JSON object (text message)
};
using ItemQueue = base::BoundedQueue<tmuxStreamItem>;
using replyHandler = tmuxReplyHandler;

// Like writePTYChunks; a control item goes alone as a text message and
// ends a binary batch, so size messages keep their place in the output.
void writeTmuxStreamItems(const base::Context& ctx, wsConn& ws, ItemQueue& q, ptyFlowControl& fc) {
  std::optional<tmuxStreamItem> held;
  std::string batch;
  batch.reserve(kPtyBatchBytes);
  while (true) {
    if (fc.wait(ctx)) return;
    tmuxStreamItem it;
    if (held) {
      it = std::move(*held);
      held.reset();
    } else {
      base::Result<tmuxStreamItem> r = q.Pop(ctx);
      if (!r.ok()) return;
      it = std::move(*r);
    }
    if (it.data.empty()) {
      if (ws.WriteText(it.control, kPtyWriteDeadline)) return;
      continue;
    }
    batch.assign(it.data);
    while (batch.size() < kPtyBatchBytes) {
      std::optional<tmuxStreamItem> more = q.TryPop();
      if (!more) break;
      if (more->data.empty()) {
        held = std::move(more);
        break;
      }
      batch.append(more->data);
    }
    if (ws.WriteBinary(batch, kPtyWriteDeadline)) return;
    fc.addSent(static_cast<int64_t>(batch.size()));
  }
}

int atoiOr0(std::string_view s) {
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9' || v > 100000000) return 0;
    v = v * 10 + (c - '0');
  }
  return v;
}

class tmuxControlStream {
 public:
  tmuxControlStream(muxControlClient& mc, base::Context ctx, ItemQueue& out)
      : queue_([&mc](std::string_view t) { return mc.writeStdin(t); }), ctx_(ctx), out_(out) {}

  std::atomic<int> cols{0}, rows{0};

  base::Error command(const std::vector<std::string>& lines, std::vector<replyHandler> handlers) {
    return queue_.command(lines, std::move(handlers));
  }
  std::optional<replyHandler> popHandler() { return queue_.popHandler(); }

  // Until tmux has attached the control client it answers the commands
  // that need one (switch-client, refresh-client) with "no current client",
  // and it may read them before the attach: the newest selection asked for
  // meanwhile waits for the attach.
  base::Error selectPane(const std::string& target) {
    int epoch;
    {
      std::lock_guard lk(attachMu_);
      epoch = ++selectEpoch_;
      if (!attached_) {
        waiting_ = {target, epoch};
        return {};
      }
    }
    return resolve(target, epoch);
  }

  void applySize() {
    int c = cols.load(), r = rows.load();
    if (c <= 0 || r <= 0) return;
    std::vector<std::string> lines{"refresh-client -C '" + std::to_string(c) + "x" + std::to_string(r) + "'"};
    std::string win = liveWindow();
    if (!win.empty())
      lines.push_back("refresh-client -C '" + win + ":" + std::to_string(c) + "x" + std::to_string(r) + "'");
    command(lines, std::vector<replyHandler>(lines.size()));
  }

  base::Error sendInput(const std::string& pane, std::string_view data) {
    for (const std::string& c : tmuxSendKeysCommands(pane, data))
      if (base::Error e = command({c}, {replyHandler{}})) return e;
    return {};
  }

  // Runs on the control reader; true when tmux exited (reason set).
  bool handle(const tmuxControlEvent& e, std::string& reason) {
    if (e.Kind == "output") {
      if (!selected_.empty() && e.Pane == selected_ && !e.Data.empty()) queueData(e.Data);
    } else if (e.Kind == "reply") {
      if (auto h = popHandler(); h && *h) (*h)(e);
    } else if (e.Kind == "session") {
      session_.announced(e.Session);
      std::optional<std::pair<std::string, int>> waiting;
      {
        std::lock_guard lk(attachMu_);
        attached_ = true;
        waiting.swap(waiting_);
      }
      // A failed write means tmux is gone: its output ends the stream.
      if (waiting) (void)resolve(waiting->first, waiting->second);
    } else if (e.Kind == "layout") {
      if (e.Window != window_ || selected_.empty()) return false;
      auto sz = tmuxLayoutPaneSize(e.Layout, atoiOr0(std::string_view(selected_).substr(1)));
      if (!sz) {
        paneGone();
      } else if (sz->width != width_ || sz->height != height_) {
        width_ = sz->width;
        height_ = sz->height;
        emitSize();
      }
    } else if (e.Kind == "window-close") {
      if (e.Window == window_ && !selected_.empty()) paneGone();
    } else if (e.Kind == "exit") {
      reason = e.Reason;
      return true;
    }
    return false;
  }

  std::string livePane() {
    std::lock_guard lk(liveMu_);
    return livePane_;
  }
  std::string liveWindow() {
    std::lock_guard lk(liveMu_);
    return liveWindow_;
  }

 private:
  struct selection {
    tmuxPaneState state;
    std::vector<std::string> normal;
  };

  bool queueData(std::string d) { return !out_.Push(ctx_, tmuxStreamItem{std::move(d), {}}); }

  bool emitSize() {
    std::string j = R"({"type":"size","cols":)" + std::to_string(width_) + R"(,"rows":)" + std::to_string(height_) + "}";
    return !out_.Push(ctx_, tmuxStreamItem{{}, std::move(j)});
  }

  void paneGone() {
    selected_.clear();
    queueData("\r\n\33[2mtmux: pane closed\33[0m\r\n");
  }

  base::Error resolve(const std::string& target, int epoch) {
    return command({"display -p -t '" + target + "' '#{pane_id}|#{session_id}'"},
                   {[this, epoch, target](const tmuxControlEvent& e) { resolved(epoch, target, e); }});
  }

  void resolved(int epoch, const std::string& target, const tmuxControlEvent& e) {
    if (epoch != selectEpoch_.load()) return;
    selected_.clear();
    std::string pane, session;
    if (!e.Failed && !e.Lines.empty()) {
      const std::string& l = e.Lines[0];
      size_t bar = l.find('|');
      pane = l.substr(0, bar);
      if (bar != std::string::npos) session = l.substr(bar + 1);
    }
    if (pane.empty() || pane[0] != '%') {
      queueData("\33c\r\n\33[2mtmux: no pane " + target + "\33[0m\r\n");
      return;
    }
    auto sel = std::make_shared<selection>();
    std::vector<std::string> lines;
    std::vector<replyHandler> handlers;
    if (session_.needsSwitch(session)) {
      lines.push_back("switch-client -t '" + session + "'");
      handlers.emplace_back();
      session_.switching(session);
    }
    lines.push_back("display -p -t '" + pane + "' '" + kTmuxPaneStateFormat + "'");
    handlers.emplace_back([sel](const tmuxControlEvent& r) {
      if (r.Failed || r.Lines.empty()) return;
      if (auto s = parseTmuxPaneState(r.Lines[0])) sel->state = *s;
    });
    lines.push_back("capture-pane -p -e -t '" + pane + "' -S -2000");
    handlers.emplace_back([sel](const tmuxControlEvent& r) { sel->normal = r.Lines; });
    lines.push_back("capture-pane -p -e -a -q -t '" + pane + "' -S -2000");
    handlers.emplace_back([this, sel, epoch](const tmuxControlEvent& r) { snapshot(epoch, *sel, r.Lines); });
    command(lines, std::move(handlers));
  }

  void snapshot(int epoch, const selection& sel, const std::vector<std::string>& alt) {
    if (epoch != selectEpoch_.load() || sel.state.Pane.empty()) return;
    const auto& n = sel.normal;
    const auto& st = sel.state;
    std::vector<std::string> primary, alternate;
    if (st.Alternate) {
      size_t h = static_cast<size_t>(st.Height);
      size_t k = n.size() > h ? n.size() - h : 0;
      primary.assign(n.begin(), n.begin() + k);
      size_t take = std::min(h, alt.size());
      primary.insert(primary.end(), alt.end() - take, alt.end());
      alternate.assign(n.begin() + k, n.end());
    } else {
      primary = n;
    }
    selected_ = st.Pane;
    window_ = st.Window;
    {
      std::lock_guard lk(liveMu_);
      livePane_ = st.Pane;
      liveWindow_ = st.Window;
    }
    width_ = st.Width;
    height_ = st.Height;
    if (emitSize()) queueData(tmuxPaneSnapshot(primary, alternate, st));
    applySize();
  }

  tmuxCommandQueue queue_;
  base::Context ctx_;
  ItemQueue& out_;
  // Control reader only.
  tmuxClientSession session_;
  std::string selected_, window_;
  int width_ = 0, height_ = 0;
  std::atomic<int> selectEpoch_{0};
  std::mutex attachMu_;
  bool attached_ = false;                               // the client's session was announced
  std::optional<std::pair<std::string, int>> waiting_;  // target and epoch
  std::mutex liveMu_;
  std::string livePane_, liveWindow_;
};

}  // namespace

void Server::handleTmuxControl(ResponseWriter& w, Request& r, const std::string& host,
                               const std::vector<std::string>& serverArgs, const std::string& session,
                               const std::string& pane) {
  if (!validTmuxPaneTarget(pane)) return writeError(w, 400, "invalid pane");
  std::vector<std::string> args = serverArgs;
  args.insert(args.end(), {"-u", "-C", "attach"});
  if (!session.empty()) args.insert(args.end(), {"-t", session});
  std::unique_ptr<muxControlClient> mc = startMuxControlClient(
      *this, w, r, host, "tmux",
      [] {
        base::Result<std::string> t = base::os::LookPath("tmux");
        return t.ok() ? *t : std::string();
      },
      args);
  if (!mc) return;
  const pid_t pid = mc->cmd.Pid();
  logRecord("info", "gateway pty: tmux control attached",
            {{"pane", pane}, {"muxSession", session}, {"host", host}, {"pid", std::to_string(pid)}});

  auto [ctx, cancel] = base::WithCancel(r.ctx);
  ItemQueue out(8);
  tmuxControlStream s(*mc, ctx, out);
  auto sizeParam = [&](std::string_view k, int max) {
    std::string v = r.Query(k).first;
    int n = v.empty() || v.size() > 4 ? 0 : atoiOr0(v);
    return n >= 1 && n <= max ? n : 0;
  };
  s.cols = sizeParam("cols", 500);
  s.rows = sizeParam("rows", 200);
  ptyFlowControl fc(*clock);

  std::thread reader([&, fd = mc->cmd.StdoutPipe()] {
    tmuxControlParser parser;
    readMuxControlLines(fd, [&](std::string_view line) {
      auto ev = parser.feed(line);
      if (!ev) return false;
      std::string why;
      if (!s.handle(*ev, why)) return false;
      mc->setCloseReason(std::move(why));
      return true;
    });
    out.Close();
  });
  std::atomic<bool> writerDone{false};
  std::thread writer([&] {
    writeTmuxStreamItems(ctx, *mc->ws, out, fc);
    cancel();
    writerDone = true;
  });
  if (s.selectPane(pane)) cancel();

  auto [clientCtx, cancelClient] = base::WithCancel(ctx);
  std::thread client([&, clientCtx = clientCtx] {
    readPtyClientMessages(clientCtx, *mc->ws, fc, [&](const gatewayapi::PtyClientMessage& msg) {
      if (msg.Type == "input") {
        std::string p = s.livePane();
        return !msg.Data.empty() && !p.empty() && s.sendInput(p, msg.Data);
      }
      if (msg.Type == "resize") {
        if (msg.Cols < 1 || msg.Cols > 500 || msg.Rows < 1 || msg.Rows > 200) return false;
        s.cols = static_cast<int>(msg.Cols);
        s.rows = static_cast<int>(msg.Rows);
        s.applySize();
        return false;
      }
      return msg.Type == "select" && validTmuxPaneTarget(msg.Pane) && s.selectPane(msg.Pane);
    });
    cancel();
  });

  mc->finish(ctx, writer, client, reader, {cancelClient, cancel});
  logRecord("info", "gateway pty: tmux control detached", {{"pid", std::to_string(pid)}});
  mc->ws->Close(1000, "");
}

}  // namespace hook::hostproxy
