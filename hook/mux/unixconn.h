// A connected Unix stream socket for the drivers' control protocols: reads
// and writes end at a deadline or when the caller's context ends, and the
// peer must run as this process's user.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

namespace hook::mux {

inline const base::Error ErrConnEOF = base::Error::New("EOF");

class UnixConn {
 public:
  using time_point = std::chrono::steady_clock::time_point;

  // Connects to path. Fails with "dial unix <path>: <why>" when the socket
  // cannot be reached, and with "socket <path> is served by uid N, not M"
  // when another user's process serves it. Reads and writes end at deadline
  // (none when nullopt) and when ctx ends.
  static base::Result<std::unique_ptr<UnixConn>> Dial(const base::Context& ctx, const std::string& path,
                                                      std::optional<time_point> deadline);
  ~UnixConn();
  UnixConn(const UnixConn&) = delete;
  UnixConn& operator=(const UnixConn&) = delete;

  base::Error Write(std::string_view data) { return WriteUntil(data, deadline_); }
  // Write with its own deadline instead of the connection's.
  base::Error WriteUntil(std::string_view data, std::optional<time_point> deadline);
  // Up to n bytes, at least one; ErrConnEOF at the end of the stream.
  base::Result<size_t> Read(char* buf, size_t n);
  void SetDeadline(std::optional<time_point> d) { deadline_ = d; }
  // Ends every read and write, now and later, also from another thread.
  void Shutdown();
  int fd() const { return fd_; }

 private:
  struct Wake;
  UnixConn(int fd, std::shared_ptr<Wake> wake, std::optional<time_point> deadline);
  // False when the deadline passed or the connection was woken.
  base::Error Wait(short events, std::optional<time_point> deadline);

  int fd_;
  std::shared_ptr<Wake> wake_;  // the context ended or Shutdown was called
  std::optional<time_point> deadline_;
  base::Context ctx_;
  std::function<bool()> stop_watch_;
};

// Whether path's folder is a real folder (not a link) of this user that no
// one else may write to, and path a socket of this user in it.
bool OwnSocket(const std::string& path);

}  // namespace hook::mux
