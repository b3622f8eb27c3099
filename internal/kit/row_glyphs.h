// Small marks beside the sidebar's panes and agents: whether a terminal runs
// a command, which agent a session belongs to, and how long ago an agent's
// status changed.
#pragma once

#include <string>
#include <string_view>

#include "base/time.h"
#include "internal/kit/basic.h"

namespace nadro::kit {

// The terminal icon at size points (12 at 0): dim while idle; with a running
// command a dot over its top-right corner and the tooltip "Running: <command>".
Element TerminalGlyph(Context& c, std::string_view command, float size);
// The agent's logo in its colour with the name as tooltip, or the name in
// capitals on a tint of its colour when there is no logo for that spelling.
Element AgentBadge(Context& c, std::string_view agent);
// The age at now (wall time) of a status change (since: Unix seconds, 0 when
// unknown) in monospace with the exact local time as tooltip; nothing when
// the label is empty. approximate marks since as a lower bound ("≥").
void StatusAge(Context& c, bool approximate, base::Time now, double since);

// since as the local date and time "3/7/2026, 9:05:02 PM" (since × 1000 cut
// to whole milliseconds; the machine's time zone).
std::string LocalStamp(double since);

}  // namespace nadro::kit
