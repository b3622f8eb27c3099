/*
 * Builds a function that opens one terminal per call, from options captured once. An empty Mux
 * gives a shell in dir; otherwise a stream is dialled first and handed to the terminal as its
 * connection. A failure at either step is returned as the error.
 */
#include "internal/desk/terminal.h"

#include <chrono>

#include "internal/screens/session/stream.h"

namespace nadro::desk {

namespace term = ruvo::plugins::terminal;

namespace {
// How long a stream from the daemon may take to open.
constexpr std::chrono::seconds kDialLimit{10};
}  // namespace

session::Starter NewTerminalStarter(StarterOptions so) {
  return [so = std::move(so)](const std::string& dir) -> base::Result<std::shared_ptr<session::Terminal>> {
    term::Options o;
    o.Dir = dir;
    o.Font.Family = session::kTerminalFont;
    o.Font.Size = 13;
    // The theme is looked up on each call, so a terminal takes the palette current at its
    // creation.
    o.Theme = o.DarkTheme = screens::session::terminalTheme(so.Theme ? so.Theme() : theme::Lookup("nadro"));
    if (!so.Mux.empty()) {
      if (!so.Dial) return base::Error::New("no daemon to attach the terminal through");
      auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), kDialLimit);
      screens::session::DialRequest req;
      req.Mux = so.Mux;
      req.Host = so.Host;
      auto sock = so.Dial(ctx, req);
      // The time limit covers just the dial; cancelling before the check releases the context on
      // failure too.
      cancel();
      if (!sock.ok()) return sock.error();
      auto conn = std::make_shared<screens::session::streamConn>(screens::session::streamConn::Options{});
      conn->install(*sock);
      o.Conn = conn;
    } else {
      // Prompt marks, the prompt-aware resize and the reported folder.
      o.ShellIntegration = true;
    }
    auto t = so.New ? so.New(std::move(o)) : term::Terminal::New(std::move(o));
    if (!t.ok()) return t.error();
    return std::shared_ptr<session::Terminal>(std::make_shared<session::PluginTerminal>(*t));
  };
}

}  // namespace nadro::desk
