/*
 * Forwards the reviews' reads and event subscription to the one gateway::DiffApp the session
 * holds, and returns its errors unchanged. A caller that wants to show such an error can pass it
 * to KeyOf, which gives a translation key where there is one.
 */
#include "internal/wire/diff.h"

#include "internal/gateway/actions.h"

namespace nadro::wire {

base::Error DiffAppSession::State(const base::Context& ctx, const std::string& ref, const std::string& path,
                                  hook::gatewayapi::RepositoryState& out) const {
  gateway::StateOptions o;
  o.Path = path;
  return app_.State(ctx, ref, o, out);
}

base::Error DiffAppSession::SourceBlob(const base::Context& ctx, const std::string& path, bool force,
                                       hook::gatewayapi::SourceBlob& out) const {
  return app_.SourceBlob(ctx, path, force, out);
}

std::function<void()> DiffAppSession::SubscribeEvents(std::function<void(std::string)> listener) const {
  return app_.SubscribeEvents(std::move(listener));
}

std::optional<codeview::DiffSession::ErrorKey> DiffAppSession::KeyOf(const base::Error& e) const {
  auto a = base::As<gateway::ActionError>(e);
  // A message wins over a key: with both set, as with neither, the result is empty.
  if (!a || !a->Message.empty() || a->Key.empty()) return std::nullopt;
  ErrorKey k;
  k.Key = a->Key;
  for (const auto& [name, value] : a->Params) k.Params[name] = value;
  return k;
}

std::shared_ptr<const codeview::DiffSession> NewDiffSession(gateway::DiffApp app) {
  return std::make_shared<const DiffAppSession>(std::move(app));
}

}  // namespace nadro::wire
