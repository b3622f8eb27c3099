// The diff viewer of the gateway client as the reviews' diff session.
#pragma once

#include <memory>

#include "internal/gateway/diff.h"
#include "internal/screens/codeview/review.h"

namespace nadro::wire {

// Serves the reviews from one diff viewer: states of one path with file
// contents, working-tree files, the change events, and the translation key
// of keyed gateway errors.
class DiffAppSession final : public codeview::DiffSession {
 public:
  explicit DiffAppSession(gateway::DiffApp app) : app_(std::move(app)) {}

  std::string URL() const override { return app_.URL; }
  base::Error State(const base::Context& ctx, const std::string& ref, const std::string& path,
                    hook::gatewayapi::RepositoryState& out) const override;
  base::Error SourceBlob(const base::Context& ctx, const std::string& path, bool force,
                         hook::gatewayapi::SourceBlob& out) const override;
  std::function<void()> SubscribeEvents(std::function<void(std::string)> listener) const override;
  std::optional<ErrorKey> KeyOf(const base::Error& e) const override;

  const gateway::DiffApp& App() const { return app_; }

 private:
  gateway::DiffApp app_;
};

std::shared_ptr<const codeview::DiffSession> NewDiffSession(gateway::DiffApp app);

}  // namespace nadro::wire
