// herdr-core's control socket: where each session's socket lives, one-shot
// JSON-RPC calls (one line each way, one connection per call), the framed
// mode used to type into a terminal, and the mode scan of terminal output.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json/json.h"

namespace hook::mux::hc {

// Largest frame payload read or written.
inline constexpr size_t kMaxFrame = 16u << 20;
// Largest reply line read in line mode.
inline constexpr size_t kMaxLine = 64u << 20;
// Output payloads kept, in all, while an attach waits for its reply.
inline constexpr size_t kMaxKept = 16u << 20;

using Getenv = std::function<std::string(std::string_view)>;

// At most one member is set; precedence in declaration order.
struct Endpoints {
  std::string Socket, PipePrefix, RuntimeDir, StateDir;
};

Endpoints endpointsFor(std::string_view platform, const Getenv& env);
Endpoints windowsEndpoints(const Getenv& env);
// The top-level "socket" key of herdr-core's config.toml, "" when none.
std::string configSocket(const std::string& path);
std::vector<std::string> pipeSessions(const std::vector<std::string>& pipes, std::string_view prefix);
bool isDir(const std::string& path);
// The socket of an endpoint set for a session ("" = "default").
std::string socketFor(const Endpoints& e, const std::string& session);

// The session's socket (HC_SESSION when session is ""), "" when unresolved.
std::string SocketPath(const std::string& session);
// Sessions that have a socket, sorted.
std::vector<std::string> SessionNames();

// An error reply. Its text is "hc: msg" or "hc kind: msg".
struct RPCError {
  int64_t Code = 0;
  std::string Kind, Message;
  std::string Text() const;
};

struct rpcErrorData {
  std::string kind;
  static constexpr auto JsonMembers() { return base::json::Fields("rpcErrorData", base::json::Field("kind", &rpcErrorData::kind)); }
};
struct rpcErrorBody {
  int64_t code = 0;
  std::string message;
  rpcErrorData data;
  static constexpr auto JsonMembers() {
    return base::json::Fields("rpcErrorBody", base::json::Field("code", &rpcErrorBody::code),
                              base::json::Field("message", &rpcErrorBody::message),
                              base::json::Field("data", &rpcErrorBody::data));
  }
};
struct rpcResponse {
  base::json::RawMessage ID, Result;
  std::optional<rpcErrorBody> Error;
  static constexpr auto JsonMembers() {
    return base::json::Fields("rpcResponse", base::json::Field("id", &rpcResponse::ID),
                              base::json::Field("result", &rpcResponse::Result),
                              base::json::Field("error", &rpcResponse::Error));
  }
  // Nil without an error member; a not_found or finished kind wraps
  // ErrPaneNotFound (and is no RPCError), any other is the RPCError.
  base::Error err() const;
};

base::Result<std::string> request(int64_t id, std::string_view method, const std::optional<base::json::Value>& params);

// One connection with a deadline over the whole exchange.
class Conn {
 public:
  Conn(int fd, std::chrono::steady_clock::time_point deadline) : fd_(fd), deadline_(deadline) {}
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
  ~Conn();
  base::Error Write(std::string_view data);
  // Up to n bytes; at least one, or an error (ErrEOF at the end).
  base::Result<size_t> Read(char* buf, size_t n);
  int fd() const { return fd_; }
  void SetDeadline(std::chrono::steady_clock::time_point d) { deadline_ = d; }

 private:
  bool Wait(short events);
  int fd_;
  std::chrono::steady_clock::time_point deadline_;
};

inline const base::Error ErrEOF = base::Error::New("EOF");
inline const base::Error ErrUnexpectedEOF = base::Error::New("unexpected EOF");

// A reader with a 4096-byte buffer over any byte source.
class BufReader {
 public:
  using Source = std::function<base::Result<size_t>(char*, size_t)>;
  explicit BufReader(Source src) : src_(std::move(src)) {}
  // Up to and including the first '\n' (at most max bytes). An error comes
  // with whatever was read before it.
  base::Error ReadLine(std::string& out, size_t max = kMaxLine);
  // Exactly n bytes, or ErrEOF (nothing read) / ErrUnexpectedEOF.
  base::Error ReadFull(char* out, size_t n);

 private:
  base::Error Fill();
  Source src_;
  char buf_[4096];
  size_t r_ = 0, w_ = 0;
};

using Writer = std::function<base::Error(std::string_view)>;

base::Result<std::unique_ptr<Conn>> dial(const base::Context& ctx, const std::string& socket);
base::Result<std::string> Call(const base::Context& ctx, const std::string& socket, std::string_view method,
                               const std::optional<base::json::Value>& params);

base::Error writeFrame(const Writer& w, uint32_t channel, uint8_t type, std::string_view payload);
struct Frame {
  uint32_t channel = 0;
  uint8_t type = 0;
  std::string payload;
};
base::Result<Frame> readFrame(BufReader& r);

struct Modes {
  bool appCursor = false, bracketedPaste = false;
  bool operator==(const Modes&) const = default;
};
Modes ParseModes(std::string_view output);

using Encoder = std::function<std::string(Modes)>;
base::Error typeInto(const base::Context& ctx, const std::string& socket, const std::string& terminal, int64_t cols,
                     int64_t rows, const Encoder& enc);
base::Error finishTyping(Conn& c, BufReader& r, uint32_t channel, std::string_view input);

}  // namespace hook::mux::hc
