// The tuios driver: one JSON request line and one reply line per connection
// to the per-user tuios daemon's socket, for capture, keys, text, pastes,
// window listing and health; and the command line that attaches a terminal
// client to a session, with its reverse, MatchClient.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json/json.h"
#include "hook/mux/mux.h"

namespace hook::mux::tuios {

// An error the daemon reported.
struct APIError {
  std::string Code, Message;
  // "tuios <code>: <message>".
  std::string Text() const;
  static constexpr auto JsonMembers() {
    return base::json::Fields("APIError", base::json::Field("code", &APIError::Code),
                              base::json::Field("message", &APIError::Message));
  }
};

// The error value of a daemon error: APIError as payload, text Text(), and
// ErrPaneNotFound as cause for the codes of a missing window, terminal or
// session.
base::Error apiError(APIError e);

// Longest reply line read.
inline constexpr size_t kMaxReplyLine = 64u << 20;

// One request: the socket, the verb and its params (an object); gives the
// raw JSON of the result.
using Caller = std::function<base::Result<std::string>(const base::Context&, const std::string& socket,
                                                       const std::string& verb, const base::json::Value& params)>;

// The built-in transport: one connection per request, 3 s when ctx has no
// deadline, the peer checked to be this user.
base::Result<std::string> Call(const base::Context& ctx, const std::string& socket, const std::string& verb,
                               const base::json::Value& params);

// The daemon socket paths to try, in order.
std::vector<std::string> socketCandidates(std::string_view runtimeDir, std::string_view goos, uid_t uid);
// The first candidate that is a socket of ours in a folder only we may write
// to; else the first candidate; "" when there is none.
std::string DefaultSocketPath();

class Driver : public mux::Driver, public Attacher {
 public:
  Driver() = default;
  explicit Driver(Caller c) : Call(std::move(c)) {}

  // Replaces the built-in transport when set.
  Caller Call;

  std::string Kind() const override { return "tuios"; }
  std::vector<std::string> EnvKeys() const override {
    return {"TUIOS_ENV", "TUIOS_PANE_ID", "TUIOS_WINDOW_ID", "TUIOS_SESSION", "TUIOS_SOCKET"};
  }
  std::pair<Location, bool> Detect(const EnvLookup& env) override;
  bool Exists(const base::Context& ctx, const Location& loc) override;
  base::Result<std::string> Capture(const base::Context& ctx, const Location& loc, CaptureMode mode) override;
  base::Error SendKeys(const base::Context& ctx, const Location& loc, const std::vector<std::string>& keys) override;
  base::Error SendText(const base::Context& ctx, const Location& loc, const std::string& text) override;
  base::Error Paste(const base::Context& ctx, const Location& loc, const std::string& text);
  base::Result<std::vector<Pane>> ListPanes(const base::Context& ctx, const Location& loc);
  mux::Health Health(const base::Context& ctx);

  std::vector<std::string> AttachArgs(const std::string& session) const override {
    if (session.empty()) return {"attach"};
    return {"attach", "-c", "--", session};
  }
  // ResolveTUIOS's executable, "" when none.
  std::string Binary() const override;

  // Whether a process with these arguments and environment is a tuios client
  // showing a local session, and which.
  std::pair<Location, bool> MatchClient(const std::vector<std::string>& args, const EnvLookup& env) const;

 private:
  base::Result<std::string> call(const base::Context& ctx, const Location& loc, const std::string& verb,
                                 base::json::Value params);
};

}  // namespace hook::mux::tuios
