// Secrets in the system keychain, named by a service and a key.
#pragma once

#include <string>

#include "base/error.h"
#include "ruvo/internal/platform/platform.h"

namespace ruvo {

class SecretsModule {
 public:
  // The largest value stored, in bytes.
  static constexpr size_t MaxSecretSize = 2560;
  // The longest service or key name, in bytes.
  static constexpr size_t MaxNameSize = 256;

  SecretsModule() = default;
  // An empty service means the application's identifier.
  explicit SecretsModule(std::string service) : service_(std::move(service)) {}

  base::Error Set(const std::string& key, const platform::Bytes& value) const;
  base::Result<platform::Bytes> Get(const std::string& key) const;
  // Removes the item; a missing one is no error.
  base::Error Delete(const std::string& key) const;

  // ---- framework-internal ----
  base::Result<std::string> serviceName() const;
  base::Result<std::string> check(const std::string& key) const;

 private:
  std::string service_;
};

// "ruvo: secret not found": what the back end returns for a missing item.
inline const base::Error& ErrSecretNotFound() { return platform::ErrSecretNotFound(); }

base::Error checkSecretName(const std::string& kind, const std::string& name);
base::Error wrapSecretErr(const base::Error& err);

}  // namespace ruvo
