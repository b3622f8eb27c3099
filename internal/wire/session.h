// The session screen's host interfaces over the gateway client and the
// transcript runtime. The screen may not reach the gateway itself; the app
// hands it these.
#pragma once

#include <functional>
#include <memory>

#include "internal/gateway/client.h"
#include "internal/gateway/transcripts.h"
#include "internal/screens/session/host.h"
#include "internal/screens/session/pool.h"

namespace nadro::wire {

// The daemon client as the session screen's Gateway; For copies it with
// another host.
std::shared_ptr<screens::session::Gateway> NewSessionGateway(gateway::Client client);

// A transcript runtime as the screen's Transcripts. `rt` must outlive the
// result.
std::shared_ptr<screens::session::Transcripts> NewSessionTranscripts(gateway::TranscriptSessions& rt);

// The daemon's terminal streams as the attach pool's dialer: each socket is
// a "/v1/pty" WebSocket; a refused upgrade carries its status and the
// daemon's error text (DialStatus).
std::function<base::Result<std::shared_ptr<screens::session::ptySocket>>(const base::Context&,
                                                                         const screens::session::DialRequest&)>
NewPTYDialer(gateway::Client client);

// The host daemon's command that attaches a terminal to a multiplexer
// session, for a roaming link to run; empty on any error or when the daemon
// has none (the pool then dials the daemon's stream).
std::function<std::vector<std::string>(const base::Context&, const screens::session::DialRequest&)>
NewAttachCommand(gateway::Client client);

}  // namespace nadro::wire
