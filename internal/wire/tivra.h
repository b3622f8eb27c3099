// The roaming-link manager as the machines screen sees it.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "internal/screens/connect/form.h"
#include "internal/tivrahost/manager.h"

namespace nadro::wire {

// Adapts a tivrahost::Manager to the connect screen's Tivra interface by forwarding each call. The
// manager is held by reference and not owned, so it must outlive this object.
class TivraFace final : public screens::connect::Tivra {
 public:
  explicit TivraFace(tivrahost::Manager& m) : m_(m) {}
  base::Error Enroll(const base::Context& ctx, const std::string& host,
                     const std::function<void(const std::string&)>& progress) override {
    return m_.Enroll(ctx, host, progress);
  }
  bool NeedsSetup(const std::string& host) override { return m_.NeedsSetup(host); }
  std::pair<screens::connect::TivraStatus, bool> Status(const std::string& host) override {
    auto [st, ok] = m_.Status(host);
    // State crosses over as a plain int, so its numbering must mean the same on both sides.
    return {{int(st.State), st.Detail, st.Carrier, st.RTT}, ok};
  }
  void Sync(const std::vector<std::string>& hosts) override { m_.Sync(hosts); }

 private:
  tivrahost::Manager& m_;
};

}  // namespace nadro::wire
