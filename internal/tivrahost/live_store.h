// The live store's host settings as the manager's Store.
#pragma once

#include "internal/live/store.h"
#include "internal/tivrahost/manager.h"

namespace nadro::tivrahost {

// Forwards each call to the live store and keeps nothing itself, so a setting changed there shows
// in the next call. The store is held by reference and must outlive this object.
class LiveStore final : public Store {
 public:
  explicit LiveStore(live::Store& s) : s_(s) {}
  std::string HostTransport(const std::string& host) override { return s_.HostTransport(host); }
  std::pair<logic::TivraEnrollment, bool> TivraEnrollment(const std::string& host) override {
    return s_.TivraEnrollment(host);
  }
  bool TivraUseServerIP(const std::string& host) override { return s_.TivraUseServerIP(host); }
  void SaveTivraEnrollment(const std::string& host, const logic::TivraEnrollment& e) override {
    s_.SaveTivraEnrollment(host, e);
  }

 private:
  live::Store& s_;
};

}  // namespace nadro::tivrahost
