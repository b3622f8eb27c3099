// WebSocket server side of the test daemon over Boost.Beast. Each peer runs
// its network operations on an io thread of its own, so the handler can
// block in Read while other threads Send.
#include "testing/daemon/ws.h"

#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

namespace testkit::daemon {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using gsock = asio::generic::stream_protocol::socket;

// Shared by the handler's threads and one io thread. Outgoing messages are posted to the io thread
// and queued in outq; incoming ones collect in inbox under mu until Read takes them. Completion
// handlers hold shared_from_this(), so the state outlives a pending operation.
struct WsPeer::Impl : std::enable_shared_from_this<WsPeer::Impl> {
  asio::io_context ioc;
  // Keeps ioc.run() from returning while no operation is pending; the destructor resets it so that
  // the io thread can finish.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{ioc.get_executor()};
  websocket::stream<gsock> ws{ioc};
  std::thread io;
  beast::flat_buffer rbuf;
  // Owned here until Accept gives it to ws and sets it to -1.
  int fd = -1;
  bool accepted = false;  // handler thread
  bool refused = false;

  std::mutex mu;
  std::condition_variable cv;
  std::deque<WsMessage> inbox;
  // Set when reading or the handshake fails. Messages already in inbox are still delivered first.
  bool ended = false;
  uint16_t peer_code = 0;
  std::string peer_reason;

  // io thread only: writes run one at a time.
  struct Out {
    // One entry per frame of a message. For a close, parts[0] is the reason, so the list must
    // never be empty.
    std::vector<std::string> parts;
    bool text = true;
    bool close = false;
    uint16_t code = 0;
    std::shared_ptr<std::promise<bool>> done;
  };
  std::deque<Out> outq;
  bool writing = false;
  size_t part = 0;

  void End() {
    std::lock_guard lk(mu);
    ended = true;
    cv.notify_all();
  }

  // Each completed read starts the next, so one read is pending at a time, whether or not the
  // handler is in Read. The first error ends the loop.
  void ReadLoop() {
    ws.async_read(rbuf, [self = shared_from_this()](boost::system::error_code ec, size_t) {
      if (ec) {
        {
          std::lock_guard lk(self->mu);
          // Other errors, such as a dropped connection, leave peer_code at 0.
          if (ec == websocket::error::closed) {
            self->peer_code = static_cast<uint16_t>(self->ws.reason().code);
            self->peer_reason = std::string(self->ws.reason().reason.c_str());
          }
        }
        self->End();
        return;
      }
      WsMessage m{self->ws.got_text(), beast::buffers_to_string(self->rbuf.data())};
      // Without this the next message would be appended to the bytes of this one.
      self->rbuf.consume(self->rbuf.size());
      {
        std::lock_guard lk(self->mu);
        self->inbox.push_back(std::move(m));
        self->cv.notify_all();
      }
      self->ReadLoop();
    });
  }

  // Does nothing while a write is under way; Done calls it again, which keeps the queue moving in
  // order.
  void Next() {
    if (writing || outq.empty()) return;
    writing = true;
    part = 0;
    Out& o = outq.front();
    if (o.close) {
      ws.async_close(websocket::close_reason(static_cast<websocket::close_code>(o.code), o.parts[0]),
                     [self = shared_from_this()](boost::system::error_code ec) { self->Done(!ec); });
      return;
    }
    ws.text(o.text);
    WritePart();
  }
  void WritePart() {
    Out& o = outq.front();
    // With three parts, part 0 and 1 give false and part 2 gives true (2 + 1 >= 3). The buffer
    // points into outq.front(), which stays in place until Done pops it, even if more entries are
    // pushed meanwhile.
    bool fin = part + 1 >= o.parts.size();
    ws.async_write_some(fin, asio::buffer(o.parts[part]),
                        [self = shared_from_this(), fin](boost::system::error_code ec, size_t) {
                          if (ec || fin) {
                            self->Done(!ec);
                            return;
                          }
                          self->part++;
                          self->WritePart();
                        });
  }
  void Done(bool ok) {
    Out o = std::move(outq.front());
    outq.pop_front();
    writing = false;
    o.done->set_value(ok);
    Next();
  }

  // With wait, blocks up to ten seconds for the result; a timeout returns false, yet the entry
  // stays queued and may still go out. Without wait, true means only that it was queued. Waiting
  // on the io thread would block the very thread that must do the write.
  bool Enqueue(Out o, bool wait = true) {
    auto p = std::make_shared<std::promise<bool>>();
    std::future<bool> f = p->get_future();
    o.done = p;
    // Posting leaves outq, writing and part to the io thread alone, so they need no lock.
    asio::post(ioc, [self = shared_from_this(), o = std::move(o)]() mutable {
      self->outq.push_back(std::move(o));
      self->Next();
    });
    if (!wait) return true;
    if (f.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return false;
    return f.get();
  }
};

WsPeer::WsPeer(int fd, Request req) : req_(std::move(req)), impl_(std::make_shared<Impl>()) { impl_->fd = fd; }

WsPeer::~WsPeer() {
  Impl& d = *impl_;
  if (d.io.joinable()) {
    // Closing the socket makes pending operations complete with an error, and run() returns once
    // they have. The reference to d holds because the join below waits for this.
    asio::post(d.ioc, [&d] {
      boost::system::error_code ec;
      beast::get_lowest_layer(d.ws).close(ec);
      d.work.reset();
    });
    d.io.join();
  } else if (d.fd >= 0) {
    ::close(d.fd);
  }
}

// Answers with plain HTTP on the raw descriptor, so it works only before Accept. Afterwards
// Accept, and with it Send and Read, returns false.
void WsPeer::Refuse(const Reply& r) {
  Impl& d = *impl_;
  if (d.accepted || d.refused) return;
  d.refused = true;
  auto reason = http::obsolete_reason(static_cast<http::status>(r.status));
  std::string head = "HTTP/1.1 " + std::to_string(r.status) + " " + std::string(reason) + "\r\n";
  if (!r.content_type.empty()) head += "Content-Type: " + r.content_type + "\r\n";
  for (const auto& [k, v] : r.headers) head += k + ": " + v + "\r\n";
  head += "Content-Length: " + std::to_string(r.body.size()) + "\r\nConnection: close\r\n\r\n" + r.body;
  size_t off = 0;
  while (off < head.size()) {
    // send may take only some of the bytes, hence the loop. MSG_NOSIGNAL turns a vanished client
    // into an error instead of a SIGPIPE that would end the process.
    ssize_t n = ::send(d.fd, head.data() + off, head.size() - off, MSG_NOSIGNAL);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  ::shutdown(d.fd, SHUT_WR);
}

// Send, Read and Close call this first, so a handler need not. The first call blocks until the
// handshake is over.
bool WsPeer::Accept() {
  Impl& d = *impl_;
  if (d.refused) return false;
  if (d.accepted) return true;
  d.accepted = true;
  boost::system::error_code ec;
  int domain = AF_INET;
  socklen_t len = sizeof domain;
  ::getsockopt(d.fd, SOL_SOCKET, SO_DOMAIN, &domain, &len);
  beast::get_lowest_layer(d.ws).assign(asio::generic::stream_protocol(domain, SOCK_STREAM), d.fd, ec);
  if (ec) return false;
  d.fd = -1;
  // The upgrade request has already been read from the socket, so it is rebuilt from req_ for the
  // handshake.
  http::request<http::empty_body> req;
  req.method_string(req_.method);
  req.target(req_.target);
  req.version(11);
  for (const auto& [k, v] : req_.headers) req.insert(k, v);
  websocket::stream_base::timeout opt{};
  opt.handshake_timeout = std::chrono::seconds(5);
  opt.idle_timeout = websocket::stream_base::none();
  opt.keep_alive_pings = false;
  d.ws.set_option(opt);
  // Keeps each part in a single frame, so SendFragments controls where a message is split.
  d.ws.auto_fragment(false);
  d.ws.read_message_max(512ull << 20);
  auto p = std::make_shared<std::promise<bool>>();
  std::future<bool> f = p->get_future();
  d.ws.async_accept(req, [self = impl_, p](boost::system::error_code e) {
    if (!e) self->ReadLoop();
    else self->End();
    p->set_value(!e);
  });
  d.io = std::thread([self = impl_] { self->ioc.run(); });
  return f.get();
}

bool WsPeer::Send(std::string_view data, bool text) {
  if (!Accept()) return false;
  Impl::Out o;
  o.parts.emplace_back(data);
  o.text = text;
  return impl_->Enqueue(std::move(o));
}

bool WsPeer::SendAsync(std::string_view data, bool text) {
  if (!Accept()) return false;
  Impl::Out o;
  o.parts.emplace_back(data);
  o.text = text;
  return impl_->Enqueue(std::move(o), false);
}

bool WsPeer::SendFragments(const std::vector<std::string>& parts, bool text) {
  if (!Accept()) return false;
  Impl::Out o;
  o.parts = parts;
  // WritePart reads parts[0]; an empty list is sent as one empty message.
  if (o.parts.empty()) o.parts.emplace_back();
  o.text = text;
  return impl_->Enqueue(std::move(o));
}

// Blocks without a time limit; nullopt means the connection has ended and inbox is drained.
std::optional<WsMessage> WsPeer::Read() {
  if (!Accept()) return std::nullopt;
  Impl& d = *impl_;
  std::unique_lock lk(d.mu);
  d.cv.wait(lk, [&] { return !d.inbox.empty() || d.ended; });
  if (d.inbox.empty()) return std::nullopt;
  WsMessage m = std::move(d.inbox.front());
  d.inbox.pop_front();
  return m;
}

// Queued behind earlier sends, which therefore go out first.
void WsPeer::Close(uint16_t code, std::string_view reason) {
  if (!Accept()) return;
  Impl::Out o;
  o.close = true;
  o.code = code;
  o.parts.emplace_back(reason);
  // The client answers only while it reads: do not wait for the handshake.
  impl_->Enqueue(std::move(o), false);
}

void WsPeer::CloseAndWait() {
  {
    std::lock_guard lk(impl_->mu);
    if (!impl_->accepted || impl_->ended) return;
  }
  Impl::Out o;
  o.close = true;
  o.code = 1000;
  o.parts.emplace_back();
  impl_->Enqueue(std::move(o), true);
}

// Ends the connection without a close frame. Once accepted, the work is posted, so this can return
// before the socket is closed.
void WsPeer::Drop() {
  Impl& d = *impl_;
  if (!d.accepted) {
    ::shutdown(d.fd, SHUT_RDWR);
    return;
  }
  asio::post(d.ioc, [&d] {
    boost::system::error_code ec;
    beast::get_lowest_layer(d.ws).shutdown(asio::socket_base::shutdown_both, ec);
    beast::get_lowest_layer(d.ws).close(ec);
  });
}

uint16_t WsPeer::PeerCloseCode() {
  std::lock_guard lk(impl_->mu);
  return impl_->peer_code;
}
std::string WsPeer::PeerCloseReason() {
  std::lock_guard lk(impl_->mu);
  return impl_->peer_reason;
}

void ServeWebSocket(int fd, const Request& req, const WsHandler& h) {
  // The peer closes its own descriptor, so it gets a duplicate and the caller's fd stays open.
  int own = ::dup(fd);
  if (own < 0) return;
  WsPeer peer(own, req);
  h(peer);
  // A handler that returns while the connection is up ends it normally and
  // waits (briefly) for the client's answer.
  peer.CloseAndWait();
}

}  // namespace testkit::daemon
