// Shared by this package's tests.
#pragma once

#include <string>

#include "internal/screens/settings/speech_prefs.h"

namespace nadro::screens::extras::testing {

// A keychain that holds nothing and accepts every change.
class NoKeychain : public settings::Keychain {
 public:
  base::Result<std::string> Get(const std::string&) override { return base::Error::New("none"); }
  base::Error Set(const std::string&, const std::string&) override { return {}; }
  base::Error Delete(const std::string&) override { return {}; }
};

}  // namespace nadro::screens::extras::testing
