// The local terminal manager's starter: a shell on a pseudo-terminal in the
// session's folder, or, with -mux, a terminal stream from the local daemon.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "internal/screens/session/pool.h"
#include "internal/theme/theme.h"
#include "internal/session/plugin.h"

namespace nadro::desk {

struct StarterOptions {
  // The theme whose terminal palette new terminals take.
  std::function<const theme::Theme&()> Theme;
  // With Mux set: the local daemon's terminal streams, dialled for Mux on
  // Host instead of starting a shell.
  std::string Mux, Host;
  std::function<base::Result<std::shared_ptr<screens::session::ptySocket>>(const base::Context&,
                                                                           const screens::session::DialRequest&)>
      Dial;
  // Makes the terminal; absent: the plug-in's Terminal::New.
  std::function<base::Result<std::shared_ptr<ruvo::plugins::terminal::Terminal>>(ruvo::plugins::terminal::Options)>
      New;
};

session::Starter NewTerminalStarter(StarterOptions o);

}  // namespace nadro::desk
