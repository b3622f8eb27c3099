// Keychain generic passwords through the Security framework: one item per
// service and account, labelled with the service.
#pragma once

#include "ruvo/internal/platform/platform.h"

namespace ruvo::darwin {

class secrets final : public platform::Secrets {
 public:
  base::Error DeleteSecret(const std::string& service, const std::string& account) override;
  base::Result<platform::Bytes> Secret(const std::string& service, const std::string& account) override;
  base::Error SetSecret(const std::string& service, const std::string& account, const platform::Bytes& value) override;
};

}  // namespace ruvo::darwin
