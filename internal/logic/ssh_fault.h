// SSH faults: the error text of a failed attempt to reach a host (the last
// error line of ssh or of the desktop bridge) as one fault code, and the
// translated message that tells the user what to fix.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace nadro::logic {

// "forwardingBlocked", "noListener", "hostKey", "auth", "unknownHost",
// "timeout", "sshRefused", or "unknown" (also for an empty text).
std::string ClassifySSHFault(std::string_view text);

// The message key of each fault code.
const std::map<std::string, std::string, std::less<>>& sshFaultKeys();

// The app's translation: a message key and named parameters.
using Translate =
    std::function<std::string(std::string_view key, const std::map<std::string, std::string>& params)>;

// The translation of the fault's key with "host" (the SSH target of the
// host target), "addr" (its gateway address) and "sshTarget" (the target as
// the arguments of an ssh command line, SSHCommandTarget).
std::string SSHFaultMessage(const Translate& t, std::string_view host, std::string_view errorText);

}  // namespace nadro::logic
