// Pieces of the Diff tab's view that are plain functions of their input.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "hook/gatewayapi/gatewayapi.h"

namespace nadro::screens::rail {

// An RFC 3339 time ("2024-03-07T01:05:02Z", "…+02:00", with or without a
// fraction) in the local time zone as "2024/3/7 09:05:02"; none when it does
// not read.
std::optional<std::string> localCommitTime(std::string_view rfc3339);
// A commit row's hover text: subject, a line feed and the author, then
// " · " and the local time when the commit time reads.
std::string commitHoverText(const hook::gatewayapi::HistoryEntry& e);
// A commit message as shown: control characters other than white space
// removed, at most 64 KiB.
std::string messageText(std::string_view message);
// The message on one line: every run of white space holding a line feed
// becomes one space.
std::string messageSummary(std::string_view message);

}  // namespace nadro::screens::rail
