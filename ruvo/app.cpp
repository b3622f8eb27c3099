#include "ruvo/application.h"
#include "ruvo/single_instance.h"

namespace ruvo {

Application& App() {
  static Application* app = [] {
    AppServices s;
    s.watchSignals = quitOnSignals;
    return new Application(mainLoop(), base::RealClock(), std::move(s));
  }();
  return *app;
}

}  // namespace ruvo
