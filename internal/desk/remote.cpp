/*
 * Starts a bridge front on demand and points the gateway client's in-process transport at it. Call
 * stores the front and passes on its Dial; Close and Started read that stored front under the same
 * mutex.
 */
#include "internal/desk/remote.h"

#include "internal/gateway/client.h"
#include "internal/platform/bridge/bridge.h"

namespace nadro::desk {

RemoteOnly::RemoteOnly(RemoteOnlyDeps deps) : deps_(std::move(deps)) {
  if (!deps_.Start) deps_.Start = StartBridgeFront;
  if (!deps_.UseInProcess) deps_.UseInProcess = [](auto dial) { gateway::UseInProcess(std::move(dial)); };
  if (!deps_.Now) deps_.Now = [] { return base::Time::Now(); };
}

void RemoteOnly::logLine(const std::string& message) {
  if (deps_.Log) deps_.Log->Write(platform::boot::FormatLogLine(deps_.Now(), message));
}

base::Error RemoteOnly::Call() {
  std::lock_guard lock(mu_);
  // A failed start leaves front_ empty, so the next Call tries again.
  if (front_) return {};
  auto front = deps_.Start();
  if (!front) {
    logLine(front.error().Message());
    return front.error();
  }
  logLine("continuing with remote-only desktop mode through the in-process SSH bridge");
  front_ = std::move(*front);
  deps_.UseInProcess(front_->Dial);
  return {};
}

void RemoteOnly::Close() {
  std::lock_guard lock(mu_);
  // front_ stays set, so Started remains true and a later Call starts nothing.
  if (front_ && front_->Close) (void)front_->Close();
}

bool RemoteOnly::Started() {
  std::lock_guard lock(mu_);
  return front_.has_value();
}

base::Result<BridgeFront> StartBridgeFront() {
  auto f = platform::bridge::Start(std::string(platform::bridge::kDaemonAddr));
  if (!f) return f.error();
  // Both closures share ownership, keeping the front alive while a copy of either exists.
  std::shared_ptr<platform::bridge::Front> front = std::move(*f);
  return BridgeFront{[front](const base::Context& ctx) { return front->Dial(ctx); },
                     [front] { return front->Close(); }};
}

}  // namespace nadro::desk
