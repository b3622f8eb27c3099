/*
 * Copies nothing: each status gives up its strings and lists to one row by move, and an empty list
 * gives no rows.
 */
#include "internal/wire/integrations.h"

#include <utility>

namespace nadro::wire {

// Takes the list by value, so a caller that still needs its statuses keeps its own copy.
std::vector<logic::IntegrationRow> IntegrationRows(std::vector<hook::gatewayapi::IntegrationStatus> list) {
  std::vector<logic::IntegrationRow> rows;
  rows.reserve(list.size());
  for (auto& s : list)
    rows.push_back({.Target = std::move(s.Target),
                    .Status = std::move(s.Status),
                    .Path = std::move(s.Path),
                    .Missing = std::move(s.Missing),
                    .Advisories = std::move(s.Advisories),
                    .Error = std::move(s.Error),
                    .NotInstalled = s.NotInstalled});
  return rows;
}

}  // namespace nadro::wire
