// Content-blocking rule lists are not offered by this back end.
#include "ruvo/internal/darwin/app.h"

namespace ruvo::darwin {

void appController::CompileContentRules(const std::string&, const std::string&, const std::string&,
                                        std::function<void(std::shared_ptr<void>, base::Error)> done) {
  done(nullptr, platform::Unsupported());
}

}  // namespace ruvo::darwin
