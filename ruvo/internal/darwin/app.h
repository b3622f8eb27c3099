// The back end's lifecycle: the record, Init (native classes, NSApp, the
// application delegate, the run-loop source of the main-thread queue, the
// observers), the event loop (Run, Step, Wake, Quit) and the queue that
// carries work from other threads to the main thread.
//
// The operations of the application-level services (menus, clipboard,
// dialogs, notifications, ...) are added by their own files; until then
// this class leaves them to a subclass.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "ruvo/internal/darwin/objc.h"
#include "ruvo/internal/darwin/window.h"
#include "ruvo/internal/platform/platform.h"

namespace ruvo::darwin {

// The subtype of the application-defined event that Wake posts and Step drops.
inline constexpr int16_t kWakeSubtype = 29302;
inline constexpr uint64_t kEventTypeApplicationDefined = 15;

class Backend : public platform::Backend {
 public:
  // Loads the bridge; the maps start empty.
  Backend();
  // Gives back what Init made: the delegate (first taken from the
  // application and the notification centres) and the run-loop source.
  ~Backend() override;

  base::Error Init(platform::AppHandler* handler, const platform::AppOptions& options) override;
  bool IsMainThread() override;
  std::string Name() override;
  void Quit() override;
  base::Error Run() override;
  void Signal() override;
  void Step() override;
  void Wake() override;

  // Runs fn now on the main thread, else posts it.
  void runOnMain(std::function<void()> fn);
  // Appends fn to the main-thread queue and signals. Any thread.
  void post(std::function<void()> fn);
  // Posts an application-defined event with this subtype at the front.
  void postEvent(int16_t subtype);
  // Gives the windows' system-drawn parts the application's appearance.
  void refreshSystemBackings();

  // The record.
  platform::AppHandler* h = nullptr;
  id app = nullptr;
  id delegate = nullptr;
  void* source = nullptr;
  void* mainLoop = nullptr;
  bool background = false;
  std::map<id, window*> byDelegate, byWebView, byNSWindow;
  std::map<id, surface*> bySurface;
  std::map<id, accessibilityElement*> byAccess;
  bool quitAfterModal = false;
  bool orderingChildren = false;
  bool openedAtLogin = false;
  id dockMenu = nullptr;

  // Each drain runs at most the functions queued when it began, plus those
  // that the running functions post on the main thread; later posts from
  // other threads wait for the next turn, so a steady producer cannot keep
  // the loop from its events. Off: drain until the queue is empty.
  bool boundDrain = true;
};

// The back end that Init ran on.
Backend* currentBackend();

// Defines the native classes once per process.
void registerClasses();
void registerAppDelegate();

// The name of the notification of a change of the current locale.
id currentLocaleDidChange();

}  // namespace ruvo::darwin
