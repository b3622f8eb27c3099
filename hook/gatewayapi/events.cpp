/*
 * Answers exact, case-sensitive questions about agent status and capabilities, and compiles the
 * record codecs that events.h declares extern from the same list, so a record added to that list
 * gets both its declaration and its definition.
 */
#include "hook/gatewayapi/events.h"

#include <algorithm>

namespace hook::gatewayapi {

bool IsKnownAgentStatus(std::string_view status) {
  return status == kStatusWorking || status == kStatusIdle || status == kStatusBlocked ||
         status == kStatusDone;
}

bool GatewayInfo::HasCapability(std::string_view name) const {
  const std::vector<std::string>& caps = ListOf(Capabilities);
  return std::find(caps.begin(), caps.end(), name) != caps.end();
}

bool HostHasCapability(const GatewayInfo* info, std::string_view name) {
  return info != nullptr && info->HasCapability(name);
}

}  // namespace hook::gatewayapi

#define HOOK_GATEWAYAPI_DEFINE(T) BASE_JSON_DEFINE_RECORD(hook::gatewayapi::T)
HOOK_GATEWAYAPI_EVENT_RECORDS(HOOK_GATEWAYAPI_DEFINE)
#undef HOOK_GATEWAYAPI_DEFINE
