// The set-up the multiplexers' control-mode streams share (tmux control
// mode, herdr's terminal control): the control client started here or over
// ssh on the host, with a stream slot of the host held, the client's
// WebSocket accepted and the child's error output watched.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/os/exec.h"
#include "hook/hostproxy/flow.h"
#include "hook/hostproxy/http.h"
#include "hook/hostproxy/pty.h"
#include "hook/hostproxy/ws.h"

namespace hook::hostproxy {

class Server;

// A running control client. Dropping it ends the watch, then the command,
// then the WebSocket, and last gives the stream slot back.
struct muxControlClient {
  muxControlClient(ptyStreamPool& pool, std::string host, std::unique_ptr<wsConn> ws, const std::string& path,
                   const std::vector<std::string>& argv);

  struct streamSlot {
    ptyStreamPool& pool;
    std::string host;
    ~streamSlot() { pool.release(host); }
  } slot;
  std::unique_ptr<wsConn> ws;
  base::os::Cmd cmd;  // input, output and error output on pipes
  std::optional<childWatch> child;
};

// Starts mux's control client with args: on the named host over ssh (the
// remote executable the host's daemon reports), else here at localPath()
// ("" when not installed). Answers the request itself and gives null when
// a step fails.
std::unique_ptr<muxControlClient> startMuxControlClient(Server& s, ResponseWriter& w, Request& r,
                                                        const std::string& host, const std::string& mux,
                                                        const std::function<std::string()>& localPath,
                                                        const std::vector<std::string>& args);

}  // namespace hook::hostproxy
