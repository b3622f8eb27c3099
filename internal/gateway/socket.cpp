#include "internal/gateway/socket.h"


#include "base/context.h"
#include "base/json/json.h"
#include "internal/gateway/wsconn.h"

namespace nadro::gateway {

namespace {

constexpr auto kDialTimeout = std::chrono::seconds(20);

// The socket made by DialWebSocket. It dials and reads on the shared
// WebSocket I/O service, which makes every callback; writes go through the
// connection's ordered queue.
class wsSocket final : public Socket, public std::enable_shared_from_this<wsSocket> {
 public:
  wsSocket() {
    auto [c, cancel] = base::WithCancel(base::Context::Background());
    ctx_ = c;
    cancel_ = cancel;
  }

  void Close() override { cancel_(); }

  void Send(std::string bytes) override {
    std::lock_guard lk(mu_);
    if (ended_) return;
    if (!conn_) {
      out_.push_back(std::move(bytes));
      return;
    }
    writeLocked(std::move(bytes));
  }

  // Until the connection ends, its callbacks hold the socket.
  void start(const std::string& address, SocketHandler handler) {
    auto h = std::make_shared<const SocketHandler>(std::move(handler));
    std::shared_ptr<wsSocket> self = shared_from_this();
    DialWsAsync(ctx_, address, kDialTimeout, kMaxWsMessage,
                [self, h](base::Result<std::shared_ptr<WsConn>> c, WsRefusal refusal) {
                  if (c.ok()) self->opened(*c, h);
                  else self->failed(refusal, *h);
                });
  }

 private:
  void failed(const WsRefusal& refusal, const SocketHandler& h) {
    end();
    if (h.OnRejected) {
      std::string text = rejectedUpgradeError(refusal.status, refusal.body);
      if (!text.empty()) h.OnRejected(text);
    }
    // The close is the last thing the socket does: a caller waiting for it
    // may tear everything down at once.
    cancel_();
    h.OnClose();
  }

  void opened(const std::shared_ptr<WsConn>& conn, const std::shared_ptr<const SocketHandler>& h) {
    h->OnOpen();
    {
      std::lock_guard lk(mu_);
      conn_ = conn;
      for (std::string& m : out_) writeLocked(std::move(m));
      out_.clear();
    }
    // Close (or a failed write) ends the context: the connection then says
    // goodbye with 1000 and the reads end.
    auto stop = std::make_shared<std::function<bool()>>(ctx_.AfterDone([conn] { conn->Close(1000, ""); }));
    std::shared_ptr<wsSocket> self = shared_from_this();
    conn->ReadEach([self, h, stop](base::Result<WsMessage> m) {
      if (m.ok()) {
        h->OnMessage(std::move(m->data));
        return;
      }
      self->end();
      self->cancel_();
      (*stop)();
      h->OnClose();
    });
  }

 private:
  void writeLocked(std::string bytes) {
    std::weak_ptr<wsSocket> weak = weak_from_this();
    conn_->WriteAsync(std::move(bytes), true, [weak](base::Error e) {
      if (!e) return;
      if (auto s = weak.lock()) s->cancel_();
    });
  }
  void end() {
    std::lock_guard lk(mu_);
    ended_ = true;
    out_.clear();
  }

  base::Context ctx_;
  base::CancelFunc cancel_;
  std::mutex mu_;
  std::vector<std::string> out_;
  std::shared_ptr<WsConn> conn_;
  bool ended_ = false;
};

}  // namespace

std::shared_ptr<Socket> DialWebSocket(const std::string& address, SocketHandler handler) {
  auto s = std::make_shared<wsSocket>();
  s->start(address, std::move(handler));
  return s;
}

std::string rejectedUpgradeError(int status, std::string_view body) {
  if (status < 400 || body.empty()) return "";
  base::json::Decoder d(body);
  d.SkipSpace();
  std::string_view raw;
  if (!d.ReadRaw(raw)) return "";
  struct ErrBody {
    std::string Error;
    static constexpr auto JsonMembers() {
      return base::json::Fields("ErrBody", base::json::Field("error", &ErrBody::Error));
    }
  } e;
  if (base::json::Unmarshal(raw, e)) return "";
  return e.Error;
}

}  // namespace nadro::gateway
