// The native menu bar: checks an AppMenuSpec against fixed limits, turns it
// into the framework's menu items, and keeps the installed menu in step with
// the shortcut bindings, the language, the host tabs and a suspend switch.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "internal/logic/app_menu.h"
#include "internal/logic/shortcuts.h"
#include "ruvo/menu.h"

namespace nadro::platform::menu {

struct Options {
  std::string AppName{};
  std::vector<ruvo::MenuItemPtr> AppItems{};  // after Settings in the application menu
  std::function<void(const std::string&)> OnAction{};
  bool NoKeys = false;
};

bool ValidID(std::string_view id);
bool ValidEntry(const logic::AppMenuEntry& e);
// "Invalid menu labels", "Too many menu sections" or "Invalid menu section".
base::Error Validate(const logic::AppMenuSpec& bar);
// The accelerator in the framework's key names (ArrowUp as Up, + as Plus).
std::string NativeAccelerator(std::string_view accel);
base::Result<std::vector<ruvo::MenuItemPtr>> Build(const logic::AppMenuSpec& bar, const Options& opts);

using Apply = std::function<void(std::vector<ruvo::MenuItemPtr>)>;

class Sync {
 public:
  ~Sync();
  void SetHostTabs(std::optional<std::vector<std::string>> titles);
  void SetTranslator(logic::Translate t);
  void Suspend(bool on);
  void Refresh();
  void Stop();

 private:
  friend std::unique_ptr<Sync> StartSync(logic::Shortcuts&, logic::Translate, Options, Apply);
  Sync(logic::Shortcuts& s, logic::Translate t, Options o, Apply a)
      : shortcuts(s), t(std::move(t)), opts(std::move(o)), apply(std::move(a)) {}

  std::mutex mu;
  logic::Shortcuts& shortcuts;
  logic::Translate t;
  Options opts;
  std::optional<std::vector<std::string>> tabs;
  std::string last;
  Apply apply;
  std::function<void()> unsub;
  // Builds are numbered under mu and installed in that order: an install
  // that finds a newer build already installed is dropped, so a refresh that
  // lost the race never puts back an older menu.
  uint64_t built = 0;
  std::mutex applyMu;
  uint64_t applied = 0;
};

// Installs the first menu and follows binding changes. apply installs the
// items as the application's menu; none uses the framework's application.
std::unique_ptr<Sync> StartSync(logic::Shortcuts& shortcuts, logic::Translate t, Options opts, Apply apply = nullptr);

}  // namespace nadro::platform::menu
