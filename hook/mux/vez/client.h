// The Vez control protocol "vez.control.v1": a WebSocket on the server's
// Unix socket, one shared connection per socket that numbers requests and
// routes each response back to its caller, attaches sessions once per
// connection, fans server events out to watchers, closes itself when idle
// and is dialled anew after it was lost.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json/json.h"
#include "base/queue.h"

namespace hook::mux::vez {

// An error the server reported.
struct Error {
  std::string Code, Message;
  int64_t Status = 0;
  // "vez: <code>: <message>".
  std::string Text() const { return "vez: " + Code + ": " + Message; }
  static constexpr auto JsonMembers() {
    return base::json::Fields("Error", base::json::Field("code", &Error::Code),
                              base::json::Field("message", &Error::Message),
                              base::json::Field("status", &Error::Status));
  }
};
// The error value of a server error: Error as payload, text Text(), and
// ErrPaneNotFound as cause for "not_found" and "session_not_found".
base::Error serverError(Error e);

// Marks failures that happened before the server could have seen a request.
inline const base::Error errRequestNotSent = base::Error::New("vez: request not sent");

struct Event {
  std::string Type, Session, Block, Name;
  std::string Payload;  // raw JSON
};
using EventQueue = base::BoundedQueue<Event>;

// The event message's payload as an Event, or nullopt.
std::optional<Event> parseEvent(std::string_view payload);

// Largest perform requests kept per connection.
inline constexpr size_t kMaxPerformRequests = 64;
// Largest "max_message_bytes" taken from a welcome.
inline constexpr int64_t kMaxMessageLimit = 64 << 20;
// The bound on dial, hello and welcome.
inline constexpr std::chrono::seconds kDialTimeout{5};

class conn;

// One request of a batch: method and parameters (absent: none).
struct Request {
  std::string method;
  std::optional<base::json::Value> params;
};

class Client {
 public:
  explicit Client(base::Clock& clock = base::RealClock(), std::string clientName = "nadro-hook");
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends method in session (attached first when not empty); gives the
  // response payload. Retried once over a fresh connection when it was not
  // sent, and once with a fresh attach after a "conflict".
  base::Result<std::string> Call(const base::Context& ctx, const std::string& socket, const std::string& session,
                                 const std::string& method, const std::optional<base::json::Value>& params);
  // Sends every request before waiting for the first response; the results
  // in order. Requests that fail to be sent or meet a "conflict" are retried
  // one by one through Call.
  std::vector<base::Result<std::string>> CallMany(const base::Context& ctx, const std::string& socket,
                                                  const std::string& session, const std::vector<Request>& reqs);
  // Feeds the connection's events into `events` until ctx ends or the
  // connection is lost; then `events` is closed (also when Watch fails).
  base::Error Watch(const base::Context& ctx, const std::string& socket, const std::string& session,
                    const std::string& scope, std::shared_ptr<EventQueue> events);

  // The live connection for socket, dialled when there is none.
  base::Result<std::shared_ptr<conn>> get(const base::Context& ctx, const std::string& socket);

 private:
  struct Dial;
  struct Shared;
  std::shared_ptr<Shared> s_;
};

// The client every driver without its own transport uses.
Client& sharedClient();

// Opens a connection: WebSocket handshake, hello, welcome; bounded by
// deadline.
base::Result<std::shared_ptr<conn>> dialControl(const std::string& socket, const std::string& clientName,
                                                base::Clock& clock, std::chrono::steady_clock::time_point deadline);

// For tests: the open connection's state.
struct ConnState {
  bool failed = false;
  std::string err;
  size_t pending = 0, watchers = 0, requests = 0;
  int64_t maxBytes = 0;
  std::vector<std::string> attached;
};
ConnState stateOf(const std::shared_ptr<conn>& c);

}  // namespace hook::mux::vez
