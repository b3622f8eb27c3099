// The sidebar's search: a flat list of the tree's rows whose labels match a
// query, one row per agent session, most urgent first.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/logic/tree.h"

namespace nadro::logic {

// (session id, node id) -> an extra searchable label for the node.
using AgentLabelFunc = std::function<std::string(const std::string&, const std::string&)>;

std::vector<WorkspaceStatusRow> SearchWorkspaceRows(const std::vector<WorkspaceGroup>& groups,
                                                    std::string_view query,
                                                    const AgentLabelFunc& agentLabel = nullptr);

}  // namespace nadro::logic
