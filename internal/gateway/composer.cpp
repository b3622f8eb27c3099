/*
 * Asks the daemon for composer suggestions and session options, each request bounded to six
 * seconds, and reduces the options to the model and effort in use. The two requests stand alone.
 * CurrentOf works on what SessionOptionsFor returned, so an absent result can be passed straight
 * on.
 */
#include "internal/gateway/composer.h"

namespace nadro::gateway {

namespace api = hook::gatewayapi;

base::Result<std::vector<api::ComposerSuggestion>> SessionSuggestions(const Client& c, const base::Context& ctx,
                                                                      const std::string& source,
                                                                      const std::string& sessionID,
                                                                      const std::string& kind,
                                                                      const std::string& query, int64_t limit) {
  auto [tctx, cancel] = base::WithTimeout(ctx, std::chrono::seconds(6));
  Query q{{"source", {source}}, {"session", {sessionID}}, {"kind", {kind}},
          {"limit", {std::to_string(limit <= 0 ? 20 : limit)}}};
  // An empty text is left out of the request instead of being sent as an empty "query" parameter.
  if (!query.empty()) q["query"] = {query};
  api::ComposerSuggestions s;
  base::Error e = c.getJSON(tctx, "/v1/composer/suggestions", q, s);
  cancel();
  if (e) {
    if (const StatusError* se = base::As<StatusError>(e); se && se->Status == 404)
      return std::vector<api::ComposerSuggestion>{};
    return e;
  }
  return s.Items.value_or(std::vector<api::ComposerSuggestion>{});
}

base::Result<std::optional<api::SessionOptions>> SessionOptionsFor(const Client& c, const base::Context& ctx,
                                                                   const std::string& source,
                                                                   const std::string& sessionID) {
  auto [tctx, cancel] = base::WithTimeout(ctx, std::chrono::seconds(6));
  api::SessionOptions o;
  base::Error e = c.getJSON(tctx, "/v1/session/options", {{"source", {source}}, {"session", {sessionID}}}, o);
  cancel();
  if (e) return e;
  // An empty "models" list still counts as present. Unlike suggestions, a 404 was already returned
  // as an error above.
  if (!o.Models) return std::optional<api::SessionOptions>();
  return std::optional<api::SessionOptions>(std::move(o));
}

std::optional<SessionCurrent> CurrentOf(const std::optional<api::SessionOptions>& o) {
  if (!o || !o->Supported) return std::nullopt;
  SessionCurrent cur;
  // Values that are not strings are skipped, so {"model":"m1","effort":3} gives Model "m1" and an
  // empty Effort.
  if (auto it = o->Current.find("model"); it != o->Current.end() && it->second.is_string())
    cur.Model = it->second.string();
  if (auto it = o->Current.find("effort"); it != o->Current.end() && it->second.is_string())
    cur.Effort = it->second.string();
  if (cur.Model.empty() && cur.Effort.empty()) return std::nullopt;
  return cur;
}

// An empty type also counts as a change; the event subscription passes one when a message has no
// readable type.
bool IsGitDiffEvent(std::string_view type) { return type != "tree"; }

}  // namespace nadro::gateway
