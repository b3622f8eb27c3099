/*
 * Builds the process-wide Application on first use, wiring the menu, clipboard, file-watch,
 * relaunch and update functions into its service table, and lets another instance stand in for it.
 */
#include "ruvo/application.h"
#include "ruvo/client.h"
#include "ruvo/clipboard.h"
#include "ruvo/filewatch.h"
#include "ruvo/locale.h"
#include "ruvo/menu.h"
#include "ruvo/modules.h"
#include "ruvo/single_instance.h"
#include "ruvo/updater.h"
#include "ruvo/window.h"

namespace ruvo {

Application& App() {
  // Never deleted, so no destructor runs at exit. Code called from this initializer must not call
  // App(), which would re-enter it.
  static Application* app = [] {
    AppServices s;
    s.watchSignals = quitOnSignals;
    s.snapshotMenu = [](const std::shared_ptr<Menu>& m) { return snapshot(m); };
    s.defaultMenu = defaultMenu;
    s.menuItemClicked = menuItemClicked;
    s.stopFileWatches = stopFileWatches;
    s.flushClipboard = flushClipboard;
    s.closeClipboard = closeClipboard;
    s.relaunchNow = relaunchNow;
    s.cleanUpdateLeftovers = cleanUpdateLeftovers;
    s.writeClient = writeClient;
    installModules(s);
    installWindows(s);
    auto* a = new Application(mainLoop(), base::RealClock(), std::move(s));
    installLocale(*a);
    return a;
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

// Not owned: the object must outlive its use here; null brings App() back.
void setCurrentApp(Application* app) { installed = app; }

}  // namespace ruvo
