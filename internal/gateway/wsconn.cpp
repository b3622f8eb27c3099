// WebSocket client over Boost.Beast. Every connection runs on one strand of
// the process's WebSocket I/O service (one io_context, a fixed number of
// worker threads joined at exit), so reads, writes and closes requested from
// different threads never overlap on the stream, and the number of threads
// does not grow with the connections. Blocking calls wait for their
// operation's completion.
#include "internal/gateway/wsconn.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "base/url/url.h"
#include "hook/localguard/owner.h"
#include "internal/gateway/client.h"

namespace nadro::gateway {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using gsock = asio::generic::stream_protocol::socket;

namespace {

constexpr auto kCloseWait = std::chrono::seconds(5);
constexpr size_t kReadAhead = 1 << 20;

// A one-shot result that a blocking caller waits for.
template <class T>
struct Slot {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<T> v;
  void Set(T x) {
    std::lock_guard lk(mu);
    if (v) return;
    v = std::move(x);
    cv.notify_all();
  }
  T Wait() {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return v.has_value(); });
    return std::move(*v);
  }
};

base::Error FromEc(std::string_view what, const boost::system::error_code& ec) {
  return base::Error::New(std::string(what) + ": " + ec.message());
}

constexpr int kIoThreads = 4;

// The io_context every connection runs on and its workers. At exit the
// workers are stopped and joined; the io_context itself is kept, since a
// connection still held elsewhere may be destroyed later in the exit.
class IoService {
 public:
  IoService() : ioc_(new asio::io_context(kIoThreads)), work_(ioc_->get_executor()) {
    for (int i = 0; i < kIoThreads; i++) workers_.emplace_back([ioc = ioc_] { ioc->run(); });
  }
  ~IoService() {
    work_.reset();
    ioc_->stop();
    for (auto& w : workers_) w.join();
  }
  asio::io_context& ioc() { return *ioc_; }

 private:
  asio::io_context* ioc_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> workers_;
};

asio::io_context& SharedIo() {
  static IoService service;
  return service.ioc();
}

using Strand = asio::strand<asio::io_context::executor_type>;

struct Impl : std::enable_shared_from_this<Impl> {
  // Every operation and completion of this connection runs on the strand.
  Strand strand{asio::make_strand(SharedIo())};
  websocket::stream<gsock> ws{strand};
  tcp::resolver resolver{strand};
  asio::steady_timer timer{strand};
  beast::flat_buffer rbuf;

  struct Out {
    bool close = false;
    bool text = true;
    std::string data;
    uint16_t code = 0;
    std::function<void(base::Error)> done;
  };
  // On the strand only.
  std::deque<Out> outq;
  std::optional<Out> cur;
  bool closing = false;
  bool reading = false;
  std::atomic<bool> dead{false};

  std::mutex info_mu;
  uint16_t peer_code = 0;
  std::string peer_reason;

  // Messages read ahead of the reader, up to kReadAhead bytes (at least
  // one message), so the reader rarely waits for this thread.
  std::mutex in_mu;
  std::condition_variable in_cv;
  std::deque<WsMessage> inbox;
  size_t in_bytes = 0;
  std::optional<base::Error> in_err;

  // ReadEach's callback (set under in_mu, then only called): it takes the
  // read-ahead's messages, then the error ending the reads, from a delivery
  // task on the shared I/O service, off the strand, so reading ahead goes
  // on while it runs. One delivery task at a time keeps the order.
  std::function<void(base::Result<WsMessage>)> sink;
  bool delivering = false;  // guarded by in_mu
  bool sink_ended = false;  // guarded by in_mu

  void Fail(base::Error e) {
    std::lock_guard lk(in_mu);
    if (!in_err) in_err = std::move(e);
    in_cv.notify_all();
    KickLocked();
  }

  // With in_mu held: starts a delivery task when there is something to hand
  // to the sink and none runs.
  void KickLocked() {
    if (!sink || delivering || sink_ended || (inbox.empty() && !in_err)) return;
    delivering = true;
    asio::post(SharedIo(), [self = shared_from_this()] { self->Deliver(); });
  }

  void Deliver() {
    std::unique_lock lk(in_mu);
    for (;;) {
      if (!inbox.empty()) {
        bool was_full = in_bytes >= kReadAhead;
        WsMessage m = std::move(inbox.front());
        inbox.pop_front();
        in_bytes -= m.data.size();
        lk.unlock();
        if (was_full) asio::post(strand, [self = shared_from_this()] { self->Pump(); });
        sink(std::move(m));
        lk.lock();
        continue;
      }
      if (in_err && !sink_ended) {
        sink_ended = true;
        auto last = std::move(sink);
        sink = nullptr;
        base::Error e = *in_err;
        delivering = false;
        lk.unlock();
        last(std::move(e));
        return;
      }
      delivering = false;
      return;
    }
  }

  // On the strand: keeps one read outstanding while the read-ahead has room
  // (or, with a sink, until the reads end).
  void Pump() {
    if (reading) return;
    if (dead) {
      Fail(base::Error::New("websocket: connection closed"));
      return;
    }
    {
      std::lock_guard lk(in_mu);
      if (in_err || in_bytes >= kReadAhead) return;
    }
    reading = true;
    ws.async_read(rbuf, [self = shared_from_this()](boost::system::error_code ec, size_t) {
      self->reading = false;
      if (ec) {
        if (ec == websocket::error::closed) {
          WsCloseError ce{static_cast<uint16_t>(self->ws.reason().code),
                          std::string(self->ws.reason().reason.c_str())};
          {
            std::lock_guard lk(self->info_mu);
            self->peer_code = ce.Code;
            self->peer_reason = ce.Reason;
          }
          std::string text = "websocket: closed with status " + std::to_string(ce.Code);
          if (!ce.Reason.empty()) text += " and reason \"" + ce.Reason + "\"";
          self->Fail(base::Error::WithPayload(std::move(ce), std::move(text)));
        } else {
          self->Fail(FromEc("websocket: read", ec));
        }
        self->Teardown();
        return;
      }
      WsMessage m;
      m.text = self->ws.got_text();
      m.data = beast::buffers_to_string(self->rbuf.data());
      self->rbuf.consume(self->rbuf.size());
      {
        std::lock_guard lk(self->in_mu);
        self->in_bytes += m.data.size();
        self->inbox.push_back(std::move(m));
        self->in_cv.notify_all();
        self->KickLocked();
      }
      self->Pump();
    });
  }

  // Ends the connection at once: the socket is closed, pending operations
  // fail, queued writes are reported failed.
  void Teardown() {
    if (dead.exchange(true)) return;
    boost::system::error_code ec;
    timer.cancel();
    resolver.cancel();
    beast::get_lowest_layer(ws).close(ec);
    if (!reading) Fail(base::Error::New("websocket: connection closed"));
    std::deque<Out> q;
    q.swap(outq);
    for (Out& o : q)
      if (o.done) o.done(base::Error::New("websocket: connection closed"));
  }

  void PostTeardown() {
    asio::post(strand, [self = shared_from_this()] { self->Teardown(); });
  }

  void NextWrite() {
    if (cur || outq.empty()) return;
    if (dead) {
      Teardown();
      return;
    }
    cur = std::move(outq.front());
    outq.pop_front();
    if (cur->close) {
      closing = true;
      timer.expires_after(kCloseWait);
      timer.async_wait([self = shared_from_this()](boost::system::error_code ec) {
        if (!ec) self->Teardown();
      });
      ws.async_close(websocket::close_reason(static_cast<websocket::close_code>(cur->code), cur->data),
                     [self = shared_from_this()](boost::system::error_code) {
                       self->cur.reset();
                       self->Teardown();
                     });
      return;
    }
    ws.text(cur->text);
    ws.async_write(asio::buffer(cur->data), [self = shared_from_this()](boost::system::error_code ec, size_t) {
      std::function<void(base::Error)> done = std::move(self->cur->done);
      self->cur.reset();
      if (ec) {
        if (done) done(FromEc("websocket: write", ec));
        self->Teardown();
        return;
      }
      if (done) done({});
      self->NextWrite();
    });
  }
};

class Conn final : public WsConn {
 public:
  explicit Conn(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  ~Conn() override {
    asio::post(impl_->strand, [self = impl_] { self->Teardown(); });
  }

  base::Result<WsMessage> Read(const base::Context& ctx) override {
    std::shared_ptr<Impl> self = impl_;
    if (ctx.Done()) return ctx.Err();
    auto cancelled = std::make_shared<bool>(false);
    // The end of ctx ends the wait at once; the connection is torn down
    // unless a close handshake is under way (it ends the read itself).
    std::function<bool()> stop = ctx.AfterDone([self, cancelled] {
      {
        std::lock_guard lk(self->in_mu);
        *cancelled = true;
        self->in_cv.notify_all();
      }
      asio::post(self->strand, [self] {
        if (!self->closing) self->Teardown();
      });
    });
    asio::post(self->strand, [self] { self->Pump(); });
    std::optional<base::Result<WsMessage>> r;
    {
      std::unique_lock lk(self->in_mu);
      self->in_cv.wait(lk, [&] { return !self->inbox.empty() || self->in_err || *cancelled; });
      if (*cancelled) {
        r = ctx.Err();
      } else if (!self->inbox.empty()) {
        self->in_bytes -= self->inbox.front().data.size();
        r = std::move(self->inbox.front());
        self->inbox.pop_front();
      } else {
        r = *self->in_err;
      }
    }
    stop();
    if (r->ok()) asio::post(self->strand, [self] { self->Pump(); });
    if (!r->ok() && ctx.Done()) return ctx.Err();
    return std::move(*r);
  }

  void WriteAsync(std::string data, bool text, std::function<void(base::Error)> done) override {
    asio::post(impl_->strand, [self = impl_, data = std::move(data), text, done = std::move(done)]() mutable {
      if (self->dead || self->closing) {
        if (done) done(base::Error::New("websocket: connection closed"));
        return;
      }
      Impl::Out o;
      o.text = text;
      o.data = std::move(data);
      o.done = std::move(done);
      self->outq.push_back(std::move(o));
      self->NextWrite();
    });
  }

  void Close(uint16_t code, std::string reason) override {
    asio::post(impl_->strand, [self = impl_, code, reason = std::move(reason)]() mutable {
      if (self->dead || self->closing) return;
      Impl::Out o;
      o.close = true;
      o.code = code;
      o.data = std::move(reason);
      self->outq.push_back(std::move(o));
      self->NextWrite();
    });
  }

  void ReadEach(std::function<void(base::Result<WsMessage>)> each) override {
    {
      std::lock_guard lk(impl_->in_mu);
      impl_->sink = std::move(each);
      impl_->KickLocked();
    }
    asio::post(impl_->strand, [self = impl_] { self->Pump(); });
  }

  std::string PeerCloseReason() override {
    std::lock_guard lk(impl_->info_mu);
    return impl_->peer_reason;
  }
  uint16_t PeerCloseCode() override {
    std::lock_guard lk(impl_->info_mu);
    return impl_->peer_code;
  }

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace

base::Error WsConn::Write(const base::Context& ctx, std::string data, bool text) {
  if (ctx.Done()) return ctx.Err();
  auto slot = std::make_shared<Slot<base::Error>>();
  std::function<bool()> stop = ctx.AfterDone([slot] { slot->Set(base::Canceled); });
  WriteAsync(std::move(data), text, [slot](base::Error e) { slot->Set(std::move(e)); });
  base::Error e = slot->Wait();
  stop();
  if (e && ctx.Done()) {
    Close(1000, "");
    return ctx.Err();
  }
  return e;
}

void DialWsAsync(const base::Context& ctx, const std::string& url, std::chrono::nanoseconds timeout,
                 uint64_t max_message, WsDialDone done) {
  auto impl = std::make_shared<Impl>();
  // The outcome, reported once, on the connection's strand.
  struct Outcome {
    std::atomic<bool> set{false};
    WsDialDone done;
    std::function<bool()> stop;  // ends the watch on ctx
  };
  auto once = std::make_shared<Outcome>();
  once->done = std::move(done);
  auto finish = [impl, once](base::Error err, int status, std::string body) {
    if (once->set.exchange(true)) return;
    if (once->stop) once->stop();
    WsRefusal refusal;
    if (err) {
      if (status != 0 && status != 101) {
        refusal.status = status;
        refusal.body = std::move(body);
      }
      impl->Teardown();
      once->done(err, std::move(refusal));
    } else {
      impl->timer.cancel();  // the dial timer is done with
      once->done(std::shared_ptr<WsConn>(std::make_shared<Conn>(impl)), std::move(refusal));
    }
    once->done = nullptr;
  };

  base::Result<base::url::URL> u = base::url::URL::Parse(url);
  base::Error early;
  if (!u.ok()) early = u.error();
  else if (u->Scheme != "ws") early = base::Error::New("websocket: unsupported scheme \"" + u->Scheme + "\"");
  else if (u->Host.empty()) early = base::Error::New("websocket: no host in " + url);
  else if (ctx.Done()) early = ctx.Err();
  if (early) {
    asio::post(impl->strand, [finish, early] { finish(early, 0, ""); });
    return;
  }
  std::string addr = u->Host;
  if (u->Port().empty()) addr += ":80";
  std::string target = u->RequestURI();
  std::string host_header = u->Host;

  auto res = std::make_shared<websocket::response_type>();
  auto handshake = [impl, finish, res, host_header, target, max_message] {
    websocket::stream_base::timeout opt{};
    opt.handshake_timeout = std::chrono::seconds(20);
    opt.idle_timeout = websocket::stream_base::none();
    opt.keep_alive_pings = false;
    impl->ws.set_option(opt);
    impl->ws.set_option(websocket::stream_base::decorator(
        [](websocket::request_type& req) { req.set(beast::http::field::user_agent, "nadro-desk"); }));
    impl->ws.read_message_max(max_message);
    impl->ws.auto_fragment(false);
    impl->ws.async_handshake(*res, host_header, target, [impl, finish, res](boost::system::error_code ec) {
      if (ec) {
        finish(FromEc("websocket: handshake", ec), static_cast<int>(res->result_int()),
               res->body().substr(0, 64 * 1024));
        return;
      }
      if (impl->dead) {
        finish(base::Error::New("websocket: connection closed"), 0, "");
        return;
      }
      finish({}, 0, "");
    });
  };

  asio::post(impl->strand, [impl, finish, once, ctx, timeout, addr, handshake] {
    if (once->set) return;
    if (timeout > std::chrono::nanoseconds::zero()) {
      impl->timer.expires_after(timeout);
      impl->timer.async_wait([finish](boost::system::error_code ec) {
        if (ec) return;
        finish(base::Error::New("websocket: dial timed out"), 0, "");
      });
    }
    once->stop = ctx.AfterDone([impl, finish, ctx] {
      asio::post(impl->strand, [finish, ctx] { finish(ctx.Err(), 0, ""); });
    });

    // The connected socket: the in-process bridge's, or TCP's.
    if (std::optional<base::Result<int>> in = dialInProcess(ctx, addr)) {
      if (!in->ok()) {
        finish(in->error(), 0, "");
        return;
      }
      int fd = **in;
      boost::system::error_code ec;
      beast::get_lowest_layer(impl->ws).assign(asio::generic::stream_protocol(AF_UNIX, SOCK_STREAM), fd, ec);
      if (ec) {
        ::close(fd);
        finish(FromEc("websocket: dial", ec), 0, "");
        return;
      }
      if (impl->dead || once->set) {
        beast::get_lowest_layer(impl->ws).close(ec);
        return;
      }
      handshake();
      return;
    }
    size_t colon = addr.rfind(':');
    std::string h = addr.substr(0, colon), port = addr.substr(colon + 1);
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    if (impl->dead) return;
    impl->resolver.async_resolve(
        h, port, [impl, finish, addr, handshake](boost::system::error_code ec, tcp::resolver::results_type rs) {
          if (ec || impl->dead) {
            finish(FromEc("dial tcp " + addr, ec ? ec : asio::error::operation_aborted), 0, "");
            return;
          }
          auto eps = std::make_shared<std::vector<asio::generic::stream_protocol::endpoint>>();
          for (const auto& e : rs) eps->emplace_back(e.endpoint());
          asio::async_connect(beast::get_lowest_layer(impl->ws), *eps,
                              [impl, finish, addr, handshake, eps](boost::system::error_code ec,
                                                                   const asio::generic::stream_protocol::endpoint&) {
                                if (ec || impl->dead) {
                                  finish(FromEc("dial tcp " + addr, ec ? ec : asio::error::operation_aborted), 0,
                                         "");
                                  return;
                                }
                                int one = 1;
                                int fd = beast::get_lowest_layer(impl->ws).native_handle();
                                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                                // Nothing goes to a loopback listener of another user.
                                if (base::Error e = hook::localguard::CheckPeerOwner(fd)) {
                                  beast::get_lowest_layer(impl->ws).close(ec);
                                  finish(e, 0, "");
                                  return;
                                }
                                handshake();
                              });
        });
  });
}

base::Result<std::shared_ptr<WsConn>> DialWs(const base::Context& ctx, const std::string& url,
                                             std::chrono::nanoseconds timeout, WsRefusal* refusal,
                                             uint64_t max_message) {
  struct Out {
    base::Result<std::shared_ptr<WsConn>> conn = base::Error::New("websocket: dial not done");
    WsRefusal refusal;
  };
  auto slot = std::make_shared<Slot<Out>>();
  DialWsAsync(ctx, url, timeout, max_message, [slot](base::Result<std::shared_ptr<WsConn>> c, WsRefusal r) {
    slot->Set(Out{std::move(c), std::move(r)});
  });
  Out out = slot->Wait();
  if (!out.conn.ok() && refusal && out.refusal.status != 0) *refusal = std::move(out.refusal);
  return std::move(out.conn);
}

}  // namespace nadro::gateway
