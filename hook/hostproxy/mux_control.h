// The set-up the multiplexers' control-mode streams share (tmux control
// mode, herdr's terminal control): the control client started here or over
// ssh on the host, with a stream slot of the host held, the client's
// WebSocket accepted and the child's error output watched.
#pragma once

#include <atomic>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/os/exec.h"
#include "hook/gatewayapi/streams.h"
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

  // The command's input, written by whichever thread has a command line;
  // once closed, writes fail. A write under way when the close is asked
  // for (a child that stopped reading) is not waited for: the input closes
  // when it returns.
  base::Error writeStdin(std::string_view line);
  void closeStdin();
  // Set by the output reader when the control client says why it ends.
  void setCloseReason(std::string reason);

  // The stream's end, once ctx is done: the writer stops first, then the
  // WebSocket is closed with the client's reason (else, if the child
  // exited, its error output), the cancels run and the client reader is
  // joined, the child's input closes and it has 2 s to exit before it is
  // killed, and last the output reader and the child are waited for.
  void finish(const base::Context& ctx, std::thread& writer, std::thread& client, std::thread& reader,
              std::initializer_list<base::CancelFunc> cancels);

 private:
  // Closes the input if that was asked for and no write holds it.
  void closeStdinIfAsked();

  std::mutex stdinMu_;
  std::atomic<bool> stdinClosing_{false};
  std::mutex reasonMu_;
  std::string reason_;
};

// The client reader of a control stream: reads the client's messages until
// ctx or the connection ends or handle returns true. Acknowledgements go to
// fc, every other message that decodes to handle.
void readPtyClientMessages(const base::Context& ctx, wsConn& ws, ptyFlowControl& fc,
                           const std::function<bool(const gatewayapi::PtyClientMessage&)>& handle);

// Reads fd to its end a line at a time (without the line feed) until line
// returns true.
void readMuxControlLines(int fd, const std::function<bool(std::string_view)>& line);

// Starts mux's control client with args: on the named host over ssh (the
// remote executable the host's daemon reports), else here at localPath()
// ("" when not installed). Answers the request itself and gives null when
// a step fails.
std::unique_ptr<muxControlClient> startMuxControlClient(Server& s, ResponseWriter& w, Request& r,
                                                        const std::string& host, const std::string& mux,
                                                        const std::function<std::string()>& localPath,
                                                        const std::vector<std::string>& args);

}  // namespace hook::hostproxy
