// The send path of the chat surface: composed messages (typed text, pasted
// text blocks, images), slash commands that reset or open the terminal,
// uploads, suggestions and model options, each addressed to a copy of the
// chat target taken when the handlers were built.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "internal/logic/file_index.h"
#include "internal/screens/composer/composer.h"
#include "internal/screens/session/host.h"

namespace nadro::screens::session {

// The payload of an error raised by this screen: its translation key.
struct ErrText {
  std::string Key;
};

// The address of everything the chat surface sends.
struct chatTarget {
  std::shared_ptr<Gateway> client;  // aimed at the active host; none: nothing is sent
  std::string source, sessionID, mux;
  std::optional<PaneTarget> pane;
  std::vector<logic::ChatCommand> commands;
  std::shared_ptr<Transcript> ts;
  std::string reset;  // the command of a local reset in progress
  std::string agent;  // the open subagent
  bool promptImages = false;
  bool files = false;  // the host serves file downloads
};

// What a send does on the UI thread; each is run through update.
struct sendHooks {
  std::function<void(std::function<void()>)> update;
  std::function<void()> glide;  // scroll the chat to its end
  std::function<void(const std::string& session, const std::string& command)> setReset;
  std::function<void(const std::string& session)> clearReset;
  std::function<void()> openTerminal;
  std::function<void(const chatTarget&)> interrupt;  // UI thread
};

// The echo of a message: the pasted blocks, then the typed text, empty
// parts left out, joined by a blank line.
std::string echoText(const std::string& text, const std::vector<std::string>& pasted);

// Sends one message (background thread); the error is the gateway's.
base::Error send(const base::Context& ctx, const std::string& text, const std::vector<PromptImage>& images,
                 const std::vector<std::string>& pasted, bool now, const chatTarget& t, const sendHooks& h);

// The composer's handlers for a target; absent ones switch features off.
composer::Handlers handlers(const chatTarget& t, const sendHooks& h);

// Presses Escape in the session (background thread).
base::Error pressEscape(const base::Context& ctx, const chatTarget& t);

}  // namespace nadro::screens::session
