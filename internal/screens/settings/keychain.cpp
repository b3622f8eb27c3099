#include "internal/screens/settings/speech_prefs.h"
#include "ruvo/secrets.h"

#include <cstdio>

namespace nadro::screens::settings {

namespace {

class appKeychain final : public Keychain {
 public:
  base::Result<std::string> Get(const std::string& name) override {
    auto got = secrets_.Get(name);
    if (!got.ok()) {
      // A missing item is usual; a keychain that cannot be read leaves the
      // app without the secret for the run, so that is said, naming the
      // item and the failure, never a value.
      if (!base::Is(got.error(), ruvo::ErrSecretNotFound()))
        std::fprintf(stderr, "settings: the keychain item %s could not be read: %s\n", name.c_str(),
                     got.error().Message().c_str());
      return got.error();
    }
    return std::string(got->begin(), got->end());
  }
  base::Error Set(const std::string& name, const std::string& value) override {
    return secrets_.Set(name, ruvo::platform::Bytes(value.begin(), value.end()));
  }
  base::Error Delete(const std::string& name) override { return secrets_.Delete(name); }

 private:
  ruvo::SecretsModule secrets_;  // the application's own service
};

}  // namespace

std::shared_ptr<Keychain> AppKeychain() { return std::make_shared<appKeychain>(); }

}  // namespace nadro::screens::settings
