// The session screen's host interfaces over the gateway client and the
// transcript runtime. The screen may not reach the gateway itself; the app
// hands it these.
#pragma once

#include <memory>

#include "internal/gateway/client.h"
#include "internal/gateway/transcripts.h"
#include "internal/screens/session/host.h"

namespace nadro::sessiongw {

// The daemon client as the session screen's Gateway; For copies it with
// another host.
std::shared_ptr<screens::session::Gateway> NewGateway(gateway::Client client);

// A transcript runtime as the screen's Transcripts. `rt` must outlive the
// result.
std::shared_ptr<screens::session::Transcripts> NewTranscripts(gateway::TranscriptSessions& rt);

}  // namespace nadro::sessiongw
