// Internal to the package (http.cpp, proxy.cpp): a blocking byte stream
// over file descriptors in the shape the HTTP library's synchronous
// reads and writes take, with an optional read deadline.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string_view>

#include "base/error.h"

namespace hook::hostproxy {

inline constexpr uint64_t kMaxRequestBody = 64ull << 20;

class FdStream {
 public:
  // own: close the fds when destroyed. rfd may equal wfd (a socket).
  FdStream(int rfd, int wfd, bool own) : rfd_(rfd), wfd_(wfd), own_(own) {
    struct stat st;
    sock_ = ::fstat(wfd_, &st) == 0 && S_ISSOCK(st.st_mode);
  }
  ~FdStream() { CloseFds(); }
  FdStream(const FdStream&) = delete;
  FdStream& operator=(const FdStream&) = delete;

  void SetReadDeadline(std::optional<std::chrono::steady_clock::time_point> d) { deadline_ = d; }
  bool TimedOut() const { return timed_out_; }
  // Reads give up (operation_aborted) once this socket's peer has gone.
  void SetWatch(int fd) { watch_ = fd; }

  template <class MutableBuffers>
  size_t read_some(const MutableBuffers& bufs, boost::system::error_code& ec) {
    ec = {};
    auto it = boost::asio::buffer_sequence_begin(bufs);
    auto end = boost::asio::buffer_sequence_end(bufs);
    for (; it != end; ++it) {
      boost::asio::mutable_buffer b(*it);
      if (b.size() == 0) continue;
      if (deadline_ || watch_ >= 0) {
        while (true) {
          int wait_ms = 1000;
          if (deadline_) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
              timed_out_ = true;
              ec = boost::asio::error::timed_out;
              return 0;
            }
            wait_ms = static_cast<int>(std::min<int64_t>(left.count() + 1, 1000));
          }
          pollfd p[2] = {{rfd_, POLLIN, 0}, {watch_, POLLRDHUP, 0}};
          int n = ::poll(p, watch_ >= 0 ? 2 : 1, wait_ms);
          if (n < 0 && errno != EINTR) {
            ec = boost::system::error_code(errno, boost::system::system_category());
            return 0;
          }
          if (n > 0 && watch_ >= 0 && (p[1].revents & (POLLRDHUP | POLLHUP | POLLERR))) {
            ec = boost::asio::error::operation_aborted;
            return 0;
          }
          if (n > 0 && p[0].revents) break;
        }
      }
      ssize_t n;
      do n = ::read(rfd_, b.data(), b.size());
      while (n < 0 && errno == EINTR);
      if (n < 0) {
        ec = boost::system::error_code(errno, boost::system::system_category());
        return 0;
      }
      if (n == 0) {
        ec = boost::asio::error::eof;
        return 0;
      }
      bytes_read_ += static_cast<size_t>(n);
      return static_cast<size_t>(n);
    }
    return 0;
  }
  template <class MutableBuffers>
  size_t read_some(const MutableBuffers& bufs) {
    boost::system::error_code ec;
    size_t n = read_some(bufs, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  template <class ConstBuffers>
  size_t write_some(const ConstBuffers& bufs, boost::system::error_code& ec) {
    ec = {};
    size_t total = 0;
    for (auto it = boost::asio::buffer_sequence_begin(bufs); it != boost::asio::buffer_sequence_end(bufs); ++it) {
      boost::asio::const_buffer b(*it);
      if (base::Error e = WriteAll(std::string_view(static_cast<const char*>(b.data()), b.size()))) {
        ec = boost::asio::error::broken_pipe;
        return total;
      }
      total += b.size();
    }
    return total;
  }
  template <class ConstBuffers>
  size_t write_some(const ConstBuffers& bufs) {
    boost::system::error_code ec;
    size_t n = write_some(bufs, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  // Writes every byte; a peer that went away gives an error, never SIGPIPE
  // (the write side is a socket).
  base::Error WriteAll(std::string_view d) {
    while (!d.empty()) {
      ssize_t n = sock_ ? ::send(wfd_, d.data(), d.size(), MSG_NOSIGNAL) : ::write(wfd_, d.data(), d.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return base::Errorf("write: {}", strerror(errno));
      d.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }

  // Gives up the fds without closing them (rfd; equal to wfd for a socket).
  int Release() {
    own_ = false;
    return rfd_;
  }
  size_t bytes_read() const { return bytes_read_; }
  int rfd() const { return rfd_; }
  int wfd() const { return wfd_; }

 private:
  void CloseFds() {
    if (!own_) return;
    own_ = false;
    ::close(rfd_);
    if (wfd_ != rfd_) ::close(wfd_);
  }

  int rfd_, wfd_;
  bool own_;
  bool sock_ = false;
  bool timed_out_ = false;
  size_t bytes_read_ = 0;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  int watch_ = -1;
};

}  // namespace hook::hostproxy
