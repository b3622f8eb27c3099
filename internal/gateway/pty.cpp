#include "internal/gateway/pty.h"

#include <algorithm>
#include <cstring>

#include "base/json/json.h"
#include "internal/gateway/wsconn.h"

namespace nadro::gateway {

namespace gw = hook::gatewayapi;
namespace json = base::json;

namespace {

constexpr size_t kRefusalBodyCap = 4096;
constexpr int64_t kAckFlushBytes = 64 * 1024;
constexpr auto kAckTrailing = std::chrono::milliseconds(250);
constexpr auto kSidebarTimeout = std::chrono::seconds(20);

struct sizeFrame {
  std::string Type;
  int64_t Cols = 0;
  int64_t Rows = 0;
  static constexpr auto JsonMembers() {
    return json::Fields("sizeFrame", json::Field("type", &sizeFrame::Type), json::Field("cols", &sizeFrame::Cols),
                        json::Field("rows", &sizeFrame::Rows));
  }
};

bool IsTmux(std::string_view mux) { return mux == "tmux" || mux.rfind("tmux:", 0) == 0; }

}  // namespace

base::Result<std::shared_ptr<PTYConn>> DialPTY(const Client& c, const base::Context& ctx, const std::string& mux,
                                               const std::string& muxSession, const std::string& pane,
                                               int64_t cols, int64_t rows, bool hideSidebar,
                                               const std::string& snapshot, const std::string& host,
                                               logic::Scheduler* acks) {
  Query q;
  q["mux"] = {mux};
  if (!pane.empty()) {
    q["pane"] = {pane};
    q["cols"] = {std::to_string(cols)};
    q["rows"] = {std::to_string(rows)};
  } else if (mux == "herdr") {
    q["hideSidebar"] = {hideSidebar ? "true" : "false"};
  }
  if (!muxSession.empty()) q["muxSession"] = {muxSession};
  if (!snapshot.empty()) q["snapshot"] = {snapshot};
  if (!host.empty()) q["host"] = {host};

  Client base;
  base.Addr = c.Addr;
  if (RouteInfo r = RouteFor(host); r.ok) {
    q.erase("host");
    base.Addr = r.addr;
  }
  std::string url = base.url("ws", "/v1/pty", q);

  WsRefusal refusal;
  base::Result<std::shared_ptr<WsConn>> ws = DialWs(ctx, url, std::chrono::nanoseconds::zero(), &refusal);
  if (!ws.ok()) {
    if (refusal.status != 0 && refusal.status != 101)
      return MakeStatusError(refusal.status, refusal.body.substr(0, kRefusalBodyCap));
    return ws.error();
  }

  std::shared_ptr<PTYConn> p(new PTYConn());
  p->ws_ = *ws;
  auto [cctx, cancel] = base::WithCancel(base::Context::Background());
  p->ctx_ = cctx;
  p->cancel_ = cancel;
  p->tmuxStream_ = IsTmux(mux) && !pane.empty();
  logic::AckOptions opts;
  opts.FlushBytes = kAckFlushBytes;
  opts.Trailing = kAckTrailing;
  opts.Scheduler = acks;
  std::weak_ptr<PTYConn> weak = p;
  p->acks_ = std::make_unique<logic::AckBatcher>(
      [weak](int64_t total) {
        // The acknowledgement sender ignores its own failures, so it does
        // not wait for the write: the reader goes on at once.
        auto s = weak.lock();
        if (!s) return;
        base::Result<std::string> f = json::Marshal(gw::PtyAckMessage(total));
        if (f.ok()) s->ws_->WriteAsync(std::move(*f), true, nullptr);
      },
      opts);
  if (base::Error e = p->send(gw::PtyAckMessage(0))) {
    p->Close();
    return e;
  }
  return p;
}

PTYConn::~PTYConn() { Close(); }

base::Error PTYConn::send(const gw::PtyClientMessage& m) {
  base::Result<std::string> s = json::Marshal(m);
  if (!s.ok()) return s.error();
  return ws_->Write(ctx_, std::move(*s), true);
}

base::Result<size_t> PTYConn::Read(char* buf, size_t len) {
  std::lock_guard lk(readMu_);
  if (handed_ > 0) {
    acks_->NoteParsed(handed_);
    handed_ = 0;
  }
  while (pendingOff_ >= pending_.size()) {
    base::Result<WsMessage> m = ws_->Read(ctx_);
    if (!m.ok()) {
      if (const WsCloseError* ce = base::As<WsCloseError>(m.error())) {
        std::lock_guard rl(reasonMu_);
        reason_ = ce->Reason;
      }
      return m.error();
    }
    if (m->text && tmuxStream_) {
      control(m->data);
      continue;
    }
    pending_ = std::move(m->data);
    pendingOff_ = 0;
  }
  size_t n = std::min(len, pending_.size() - pendingOff_);
  std::memcpy(buf, pending_.data() + pendingOff_, n);
  pendingOff_ += n;
  handed_ = static_cast<int64_t>(n);
  return n;
}

void PTYConn::control(const std::string& frame) {
  sizeFrame f;
  if (json::Unmarshal(frame, f)) return;
  if (f.Type == "size" && f.Cols > 0 && f.Rows > 0 && OnSize) OnSize(f.Cols, f.Rows);
}

base::Result<size_t> PTYConn::Write(std::string_view data) {
  if (base::Error e = send(gw::PtyInputMessage(std::string(data)))) return e;
  return data.size();
}

base::Error PTYConn::Resize(int64_t cols, int64_t rows) { return send(gw::PtyResizeMessage(cols, rows)); }

base::Error PTYConn::Scroll(bool up, int64_t lines) { return send(gw::PtyScrollMessage(up ? "up" : "down", lines)); }

base::Error PTYConn::Select(const std::string& pane) { return send(gw::PtySelectMessage(pane)); }

std::string PTYConn::Reason() {
  std::lock_guard lk(reasonMu_);
  return reason_;
}

base::Error PTYConn::Close() {
  std::call_once(closeOnce_, [this] {
    if (acks_) acks_->Dispose();
    if (ws_) ws_->Close(1000, "");
    if (cancel_) cancel_();
  });
  return {};
}

base::Error ConfigureHerdrSidebar(const Client& c, const base::Context& ctx, const std::string& host,
                                  const std::string& muxSession, bool hide) {
  Query q;
  q["mux"] = {"herdr"};
  q["hideSidebar"] = {hide ? "true" : "false"};
  if (!muxSession.empty()) q["muxSession"] = {muxSession};
  if (!host.empty()) q["host"] = {host};
  Client base;
  base.Addr = c.Addr;
  base.HTTP = c.HTTP;
  base::Result<Reply> r = base.do_(ctx, kSidebarTimeout, "POST", "/v1/pty", q, "", Body::None());
  if (!r.ok()) return r.error();
  if (!r->ok()) return MakeStatusError(r->status, r->body);
  return {};
}

}  // namespace nadro::gateway
