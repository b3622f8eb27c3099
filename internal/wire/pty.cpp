/*
 * Connects the session screens to the gateway's terminal streams. NewPTYDialer makes a function
 * that opens a stream and wraps it as the socket the attach pool reads and writes;
 * NewAttachCommand makes one that asks for a command line instead. Each function holds its own
 * copy of the client, so it can outlive the caller's.
 */
#include "internal/gateway/admin.h"
#include "internal/gateway/pty.h"

#include "internal/wire/session.h"

namespace nadro::wire {

namespace ss = screens::session;

namespace {

// Shares ownership of the connection, which stays alive as long as the socket does.
class ptySocket final : public ss::ptySocket {
 public:
  explicit ptySocket(std::shared_ptr<gateway::PTYConn> c) : c_(std::move(c)) {}
  base::Error Close() override { return c_->Close(); }
  base::Result<size_t> Read(char* buf, size_t n) override { return c_->Read(buf, n); }
  std::string Reason() override { return c_->Reason(); }
  base::Error Resize(int cols, int rows) override { return c_->Resize(cols, rows); }
  base::Error Scroll(bool up, int lines) override { return c_->Scroll(up, lines); }
  base::Error Select(const std::string& pane) override { return c_->Select(pane); }
  base::Result<size_t> Write(std::string_view bytes) override { return c_->Write(bytes); }

 private:
  std::shared_ptr<gateway::PTYConn> c_;
};

}  // namespace

std::function<base::Result<std::shared_ptr<ss::ptySocket>>(const base::Context&, const ss::DialRequest&)>
NewPTYDialer(gateway::Client client) {
  return [client](const base::Context& ctx, const ss::DialRequest& r) -> base::Result<std::shared_ptr<ss::ptySocket>> {
    auto c = gateway::DialPTY(client, ctx, r.Mux, r.MuxSession, r.Pane, r.Cols, r.Rows, r.HideSidebar, r.Snapshot,
                              r.Host);
    if (c) return std::shared_ptr<ss::ptySocket>(std::make_shared<ptySocket>(*c));
    base::Error err = c.error();
    // A refusal with a status is repacked so the pool can read it without knowing gateway types: a
    // 429 arrives as DialStatus with 429 and the daemon's text. Other errors pass unchanged.
    if (const auto* st = base::As<gateway::StatusError>(err))
      return base::Error::WithPayload(ss::DialStatus{st->Status, st->DaemonError()}, err.Message(), err);
    return err;
  };
}

std::function<std::vector<std::string>(const base::Context&, const ss::DialRequest&)> NewAttachCommand(
    gateway::Client client) {
  return [client](const base::Context& ctx, const ss::DialRequest& r) -> std::vector<std::string> {
    gateway::Client c = client.For(r.Host);
    gateway::PTYStreamOptions o;
    o.Mux = r.Mux;
    o.MuxSession = r.MuxSession;
    o.HideSidebar = r.HideSidebar;
    auto res = gateway::PTYCommand(c, ctx, o);
    // Failure and lack of support both give an empty list, so callers cannot tell them apart.
    if (res.Err || !res.Supported) return {};
    return res.Argv;
  };
}

}  // namespace nadro::wire
