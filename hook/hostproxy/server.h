// The bridge's server: its route table over the host registry, the
// "/hosts/" proxy route and the multiplexer executable lookup (this
// machine's answer and the remote request).
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "hook/gatewayapi/requests.h"
#include "hook/hostproxy/forwards.h"
#include "hook/hostproxy/http.h"
#include "hook/hostproxy/pty.h"
#include "hook/hostproxy/registry.h"
#include "hook/mux/mux.h"

namespace hook::hostproxy {

// The program's multiplexer drivers (built once, at first use).
std::shared_ptr<mux::Registry> Drivers();

class Server {
 public:
  explicit Server(std::string controlDir);
  ~Server();

  // The handler of a path, or none.
  hostproxy::Handler Handler(std::string_view path);
  // Closes the host registry under ctx.
  void Close(const base::Context& ctx);
  hostRegistry& hosts() { return *hosts_; }

  void handleHostProxy(ResponseWriter& w, Request& r);
  void handleMuxBinary(ResponseWriter& w, Request& r);
  // "/v1/pty" and "/v1/pty/command": terminal streams and attach commands.
  void handlePTY(ResponseWriter& w, Request& r);
  ptyStreamPool& ptyStreams() { return ptyStreams_; }
  // "/v1/hosts/forward", "/v1/hosts/forwards", "/v1/hosts/unforward".
  void handleHostForward(ResponseWriter& w, Request& r);
  void handleHostForwards(ResponseWriter& w, Request& r);
  void handleHostUnforward(ResponseWriter& w, Request& r);
  std::vector<gatewayapi::HostForward> tunnelSnapshot(const base::Context& ctx);
  // The tunnel-name resolver (the shared one unless a test gives its own).
  tunnelNameResolver& names() { return nameResolver ? *nameResolver : tunnelNames(); }
  tunnelNameResolver* nameResolver = nullptr;
  // The herdr sidebar mode: POST "/v1/herdr/sidebar" here, and the same
  // asked of a remote daemon.
  void handleHerdrSidebar(ResponseWriter& w, Request& r);
  base::Error applyRemoteHerdrSidebar(const base::Context& ctx, const std::string& host, const std::string& mode,
                                      const std::string& session);
  // A herdr pane streamed through herdr's terminal control command.
  void handleHerdrControl(ResponseWriter& w, Request& r, const std::string& host, const std::string& session,
                          const std::string& pane);
  // A tmux pane streamed through tmux's control mode.
  void handleTmuxControl(ResponseWriter& w, Request& r, const std::string& host,
                         const std::vector<std::string>& serverArgs, const std::string& session,
                         const std::string& pane);

  struct MuxBinary {
    std::string path, os;
  };
  // The executable the remote daemon reports for a multiplexer; empty
  // when unknown or when the path holds a character a shell reads.
  MuxBinary resolveRemoteMuxBinary(const base::Context& ctx, const std::string& host, const std::string& mux);
  // The remote words that run a multiplexer's client with args: the
  // executable the remote daemon reports, else name on the remote PATH.
  // ssh joins the words for the remote shell, so each is quoted there
  // ("x>f" stays one argument).
  std::vector<std::string> remoteMuxWords(const base::Context& ctx, const std::string& host, const std::string& mux,
                                          const std::string& name, const std::vector<std::string>& args);

  bool retireWedgedMaster(const base::Context& ctx, hostBridge& b);

  // The remote executable lookup's time limit.
  std::chrono::milliseconds muxBinaryTimeout{15000};
  // The streams' flow-control clock.
  base::Clock* clock = &base::RealClock();

 private:
  std::unique_ptr<hostRegistry> hosts_;
  ptyStreamPool ptyStreams_;
};

// "herdr", "tmux" and the kinds of the drivers that can attach, in order.
std::string attachableMuxList();

// herdr's config.toml text with [ui] sidebar_collapsed_mode set to mode.
std::string setHerdrSidebarMode(std::string_view text, std::string_view mode);
// Checks herdr's configuration, writes the mode when it changes, reloads.
base::Error applyHerdrSidebar(const base::Context& ctx, const std::string& herdr, const std::string& mode,
                              const std::string& session);
// The string member "error" of a JSON object, or "".
std::string jsonErrorMessage(std::string_view body);

// The herdr executable lookup (replaceable by a host platform).
extern std::function<std::string()> resolveHerdr;

}  // namespace hook::hostproxy
