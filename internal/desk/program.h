// The long-lived objects of the nadro-desk process, made in a fixed order by
// the start-up sequence (startup.cpp) and closed in order by the quit
// handler; the window builder (window.cpp) reads them and fills the window.
#pragma once

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "internal/desk/flags.h"
#include "internal/desk/remote.h"
#include "internal/desk/update.h"
#include "internal/app/app.h"
#include "internal/gateway/client.h"
#include "internal/gateway/hub.h"
#include "internal/gateway/transcripts.h"
#include "internal/live/store.h"
#include "internal/logic/sent_history.h"
#include "internal/logic/shortcuts.h"
#include "internal/logic/terminal_prefs.h"
#include "internal/logic/update.h"
#include "base/runner.h"
#include "base/timers.h"
#include "internal/platform/analytics/analytics.h"
#include "internal/platform/boot/boot.h"
#include "internal/platform/feeds/feeds.h"
#include "internal/platform/menu/menu.h"
#include "internal/platform/sound/sound.h"
#include "internal/screens/extras/speech.h"
#include "internal/screens/session/block.h"
#include "internal/screens/session/pool.h"
#include "internal/screens/settings/speech_prefs.h"
#include "internal/shell/shell.h"
#include "internal/store/fonts.h"
#include "internal/store/sentdb/sentdb.h"
#include "internal/store/settings.h"
#include "internal/tivrahost/manager.h"
#include "internal/session/session.h"
#include "internal/workspace/workspace.h"
#include "ruvo/application.h"
#include "ruvo/window.h"

namespace nadro::desk {

// The application's display name and its version (from the build).
inline constexpr char kAppName[] = "Nadro Desk";
std::string AppVersion();

// How long the quit waits for the background runner's work under way before
// it goes on without it.
inline constexpr std::chrono::seconds kQuitWait{2};

struct Program {
  explicit Program(ruvo::Application& a) : app(a), update(a.loop()) {}

  ruvo::Application& app;
  Flags flags;
  workspace::Workspace workspace;
  std::string userData;
  std::string theme;  // NADRO_THEME

  std::unique_ptr<store::Settings> settings;
  std::shared_ptr<logic::SentHistory> history;
  std::shared_ptr<store::sentdb::DB> historyDB;  // empty when the history is in memory
  std::unique_ptr<store::ImportedFonts> fonts;   // empty when the store did not open
  // The history's opening (and the move of old lists into it), under way
  // beside the rest of the start-up; AwaitHistory fills the two cells above.
  std::future<void> historyOpening;
  std::unique_ptr<platform::analytics::Tracker> analytics;
  std::shared_ptr<platform::boot::Writer> shellLog;
  std::unique_ptr<platform::boot::Booter> booter;
  std::unique_ptr<RemoteOnly> remoteOnly;
  gateway::Client client;
  std::shared_ptr<gateway::Hub> hub;
  std::unique_ptr<gateway::TranscriptSessions> transcripts;
  std::unique_ptr<platform::sound::Player> sound;
  std::unique_ptr<live::Store> live;
  std::unique_ptr<tivrahost::Manager> tivra;
  bool tivraLoaded = false;
  std::shared_ptr<platform::feeds::Fetcher> feeds;
  std::unique_ptr<logic::UpdateCheck> hookFeed;
  std::unique_ptr<logic::DesktopUpdate> desktopUpdate;
  // The installed AppStream metainfo file; empty when there is none.
  std::string metainfo;
  std::unique_ptr<screens::settings::SpeechPrefsStore> speechPrefs;  // made when the framework is ready
  std::unique_ptr<screens::extras::Speech> speech;  // made when the framework is ready
  // Under way beside the rest of the start-up until read-aloud speech is
  // made: the speech engine's availability test with its back end, and the
  // speech preferences (their service key is read from the keychain).
  std::future<std::unique_ptr<platform::speech::Backend>> speechBackend;
  std::future<std::unique_ptr<screens::settings::SpeechPrefsStore>> speechPrefsOpening;
  // The embedded translations' decoding, started early for their first use.
  std::future<void> catalogsDecoding;
  std::unique_ptr<logic::Shortcuts> shortcuts;
  std::unique_ptr<logic::TerminalPrefsStore> terminalPrefs;
  std::unique_ptr<platform::menu::Sync> menu;

  // The cells the window builder fills.
  UIUpdate update;
  // The one runner of background work whose results come back to the UI
  // thread; closed at quit after the screens that start work on it. Shared
  // with the quit's wait for its work, which may outlive the quit.
  std::shared_ptr<base::Runner> runner;
  // The session screen of the centre and its terminal attach pool.
  std::shared_ptr<screens::session::pool> pool;
  std::unique_ptr<screens::session::Block> session;
  std::unique_ptr<session::Manager> sessions;
  std::unique_ptr<app::App> main;  // the App
  std::unique_ptr<shell::App> mainFace;  // the App as the shell router sees it
  std::unique_ptr<screens::connect::Hosts> hosts;  // the live store as the machines screen's hosts
  std::unique_ptr<screens::connect::Tivra> tivraFace;  // empty without the roaming library
  std::unique_ptr<shell::Shell> shell;
  ruvo::WindowPtr window;
  std::atomic<bool> focused{true};
  std::atomic<bool> glass{false};
  // The demo stepper's timers, closed at quit.
  std::unique_ptr<base::Timers> demo;

  // Starts the live store and then the daemon update feed; once, on the UI
  // thread (the shell router's OnBooted).
  void OnBooted();
  // The quit handler at the framework's before-quit event.
  void Quit();
  // Waits for the history's opening to end, once; the history cells are
  // read only after it.
  void AwaitHistory();
  // Waits for every task the start-up left running beside it.
  void AwaitStartupTasks();

 private:
  bool booted_ = false;
};

// The window builder, run once when the framework is ready.
void BuildWindow(Program& p);
// Makes the program's one runner unless it is made: its work on the
// background pool, its results through the UI update step. UI thread, once
// the framework is ready.
void MakeRunner(Program& p);

// The whole program: the start-up sequence, the run loop, the end. Returns
// the process's exit status.
int Main(int argc, char** argv);

}  // namespace nadro::desk
