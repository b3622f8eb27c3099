// The service modules: thin, thread-safe fronts over the back end's shell,
// theme, network, power, global-shortcut, notification and media services.
// Each moves calls to the main thread, keeps the little state the framework
// needs, and turns the back end's callbacks into listener calls.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json/json.h"
#include "ruvo/internal/platform/platform.h"
#include "ruvo/listeners.h"

namespace ruvo {

using Remove = std::function<void()>;

class ShellModule {
 public:
  // Opens a URL outside the application; the back end's error unchanged.
  base::Error OpenExternal(const std::string& url) const;
  // Reveals a file in the file manager.
  void ShowItemInFolder(const std::string& path) const;
};

// The appearance the application asks for: "dark", "light", or anything
// else (empty) to follow the system.
using ThemeSource = std::string;

struct ThemePreferences {
  platform::Color Accent;  // straight alpha; alpha 0 means none
  bool ReduceMotion = false;
  bool ReduceTransparency = false;
  bool HighContrast = false;
  double TextScale = 0;  // 1 is the normal size
  bool operator==(const ThemePreferences&) const = default;

  // {"accent", "reduceMotion", "reduceTransparency", "highContrast", "textScale"}
  std::string MarshalJSON() const;
  base::Error UnmarshalJSON(std::string_view data);
};

class ThemeModule {
 public:
  bool IsDark();
  Remove OnUpdated(std::function<void()> f) { return onUpdated_.add(std::move(f)); }
  void SetSource(ThemeSource s);

  // ---- framework-internal ----
  // The back end's preferences, cached until the next theme change (main thread).
  ThemePreferences preferences();
  // A theme change reported by the back end (main thread).
  void changed();
  // Hands a chosen source to the back end (start-up).
  void apply();

 private:
  std::mutex mu_;
  ThemeSource source_;
  listeners<void()> onUpdated_;
  ThemePreferences prefs_;
  bool prefsOK_ = false;
};

class NetworkModule {
 public:
  // The first registration in the process starts the back end's network
  // watch once the application is ready.
  Remove OnChanged(std::function<void(NetworkStatus)> f);

  // ---- framework-internal ----
  void changed(NetworkStatus s);
  NetworkStatus last();

 private:
  std::mutex mu_;
  bool watching_ = false;
  NetworkStatus last_;
  listeners<void(NetworkStatus)> onChanged_;
};

class PowerModule {
 public:
  Remove OnSuspend(std::function<void()> f);
  Remove OnResume(std::function<void()> f);

  // ---- framework-internal ----
  // "suspend", "resume", "lock-screen", "unlock-screen"; others are ignored.
  void event(const std::string& name);

 private:
  void watch();
  std::mutex mu_;
  bool watching_ = false;
  listeners<void()> suspend_, resume_, lockScreen_, unlockScreen_;
};

class GlobalShortcutModule {
 public:
  // ---- framework-internal ----
  void pressed(int64_t id);
  // Fills the hot-key map (registration itself is the caller's).
  void setHandler(int64_t id, std::function<void()> f);

 private:
  std::mutex mu_;
  std::map<int64_t, std::function<void()>> handlers_;
};

// A shown notification with its own click listeners.
struct ShownNotification {
  std::string id;
  platform::Notification options;
  listeners<void()> onClick;
};

// The process's modules.
extern ShellModule Shell;
extern ThemeModule Theme;
extern NetworkModule Network;
extern PowerModule Power;
extern GlobalShortcutModule GlobalShortcut;

// ---- framework-internal ----

// A notification click: the notification's own listeners, then the
// application's notification-click listeners.
void notificationClicked(const std::string& id);
// Enters a shown notification in the registry (none is sent in this program).
void registerNotification(std::shared_ptr<ShownNotification> n);
// A media command goes to the handler, when one is set.
void mediaCommand(platform::MediaCommand c, platform::Duration position);
void setMediaCommandHandler(std::function<void(platform::MediaCommand, platform::Duration)> f);

// A CSS-like colour: "transparent", "#rgb", "#rgba", "#rrggbb", "#rrggbbaa",
// or rgb()/rgba() with three or four components; "ruvo: invalid color %q"
// otherwise.
base::Result<platform::Color> parseColor(std::string_view text);

// Installs the modules' receiving side in application services.
struct AppServices;
void installModules(AppServices& s);

}  // namespace ruvo

namespace base::json {

// The network status as pages receive it: {"online": bool, "metered": bool}.
template <>
struct Codec<ruvo::NetworkStatus> {
  struct Wire {
    bool online = false;
    bool metered = false;
    static constexpr auto JsonMembers() {
      return Fields("NetworkStatus", Field("online", &Wire::online), Field("metered", &Wire::metered));
    }
  };
  static constexpr std::string_view kTypeName = "ruvo.NetworkStatus";
  static bool Decode(Decoder& d, ruvo::NetworkStatus& s) {
    Wire w{s.Online, s.Metered};
    if (!detail::DecodeValue(d, w)) return false;
    s = {w.online, w.metered};
    return true;
  }
  static void Encode(Encoder& e, const ruvo::NetworkStatus& s) {
    detail::EncodeValue(e, Wire{s.Online, s.Metered});
  }
};

}  // namespace base::json
