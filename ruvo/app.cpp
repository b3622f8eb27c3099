#include "ruvo/application.h"
#include "ruvo/clipboard.h"
#include "ruvo/filewatch.h"
#include "ruvo/menu.h"
#include "ruvo/single_instance.h"

namespace ruvo {

Application& App() {
  static Application* app = [] {
    AppServices s;
    s.watchSignals = quitOnSignals;
    s.snapshotMenu = [](const std::shared_ptr<Menu>& m) { return snapshot(m); };
    s.defaultMenu = defaultMenu;
    s.menuItemClicked = menuItemClicked;
    s.stopFileWatches = stopFileWatches;
    s.flushClipboard = flushClipboard;
    s.closeClipboard = closeClipboard;
    return new Application(mainLoop(), base::RealClock(), std::move(s));
  }();
  return *app;
}

namespace {
std::atomic<Application*> installed{nullptr};
}  // namespace

Application& currentApp() {
  if (Application* a = installed.load()) return *a;
  return App();
}

void setCurrentApp(Application* app) { installed = app; }

}  // namespace ruvo
