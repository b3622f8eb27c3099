// Composer requests of an agent session: suggestions and model options.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "hook/gatewayapi/gatewayapi.h"
#include "internal/gateway/client.h"

namespace nadro::gateway {

struct SessionCurrent {
  std::string Model;
  std::string Effort;
};

// A daemon without the endpoint (404) gives an empty list.
base::Result<std::vector<hook::gatewayapi::ComposerSuggestion>> SessionSuggestions(
    const Client& c, const base::Context& ctx, const std::string& source, const std::string& sessionID,
    const std::string& kind, const std::string& query, int64_t limit);
// nullopt (and no error) when the reply has no "models".
base::Result<std::optional<hook::gatewayapi::SessionOptions>> SessionOptionsFor(
    const Client& c, const base::Context& ctx, const std::string& source, const std::string& sessionID);
std::optional<SessionCurrent> CurrentOf(const std::optional<hook::gatewayapi::SessionOptions>& o);

// Every viewer event but "tree" changes the diff state.
bool IsGitDiffEvent(std::string_view type);

}  // namespace nadro::gateway
