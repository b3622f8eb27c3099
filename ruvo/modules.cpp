#include "ruvo/modules.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "base/json/json.h"
#include "base/strconv.h"
#include "ruvo/application.h"
#include "ruvo/menu.h"

namespace ruvo {

ShellModule Shell;
ThemeModule Theme;
NetworkModule Network;
PowerModule Power;
GlobalShortcutModule GlobalShortcut;

namespace {

platform::Backend& be() { return currentApp().loop().backend(); }

}  // namespace

// ---- shell ----

base::Error ShellModule::OpenExternal(const std::string& url) const {
  needsApp("Shell.OpenExternal");
  return currentApp().loop().onMainValue([&] { return be().Shell().OpenExternal(url); });
}

void ShellModule::ShowItemInFolder(const std::string& path) const {
  needsApp("Shell.ShowItemInFolder");
  currentApp().loop().onMain([&] { be().Shell().ShowItemInFolder(path); });
}

// ---- theme ----

bool ThemeModule::IsDark() {
  needsApp("Theme.IsDark");
  return currentApp().loop().onMainValue([] { return be().Theme().IsDark(); });
}

void ThemeModule::SetSource(ThemeSource s) {
  std::lock_guard lock(mu_);
  source_ = std::move(s);
}

ThemePreferences ThemeModule::preferences() {
  if (!prefsOK_) {
    platform::Preferences p = be().Theme().Preferences();
    prefs_.Accent = p.Accent;
    prefs_.ReduceMotion = p.ReduceMotion;
    prefs_.ReduceTransparency = p.ReduceTransparency;
    prefs_.HighContrast = p.HighContrast;
    prefs_.TextScale = p.TextScale > 0 ? p.TextScale : 1;
    prefsOK_ = true;
  }
  return prefs_;
}

void ThemeModule::changed() {
  prefs_ = {};
  prefsOK_ = false;
  onUpdated_.fire();
}

void ThemeModule::apply() {
  ThemeSource s;
  {
    std::lock_guard lock(mu_);
    s = source_;
  }
  if (!s.empty()) be().Theme().SetSource(s);
}

namespace {

void appendHex(std::string& out, uint8_t b) {
  static const char digits[] = "0123456789abcdef";
  out += digits[b >> 4];
  out += digits[b & 15];
}

const char* kindName(const base::json::Value& v) {
  using K = base::json::Value::Kind;
  switch (v.kind()) {
    case K::kNull: return "null";
    case K::kBool: return "bool";
    case K::kNumber: return "number";
    case K::kString: return "string";
    case K::kArray: return "array";
    case K::kObject: return "object";
  }
  return "value";
}

base::Error typeError(const base::json::Value& v, std::string_view field, std::string_view type) {
  if (field.empty())
    return base::Errorf("json: cannot unmarshal {} into Go value of type ruvo.ThemePreferences",
                        kindName(v));
  return base::Errorf("json: cannot unmarshal {} into Go struct field ThemePreferences.{} of type {}",
                      kindName(v), field, type);
}

}  // namespace

std::string ThemePreferences::MarshalJSON() const {
  std::string out = "{\"accent\":";
  if (Accent.A == 0) {
    out += "null";
  } else {
    out += "\"#";
    appendHex(out, Accent.R);
    appendHex(out, Accent.G);
    appendHex(out, Accent.B);
    if (Accent.A != 255) appendHex(out, Accent.A);
    out += '"';
  }
  auto flag = [&](const char* name, bool v) {
    out += ",\"";
    out += name;
    out += "\":";
    out += v ? "true" : "false";
  };
  flag("reduceMotion", ReduceMotion);
  flag("reduceTransparency", ReduceTransparency);
  flag("highContrast", HighContrast);
  out += ",\"textScale\":";
  base::json::AppendFloat(out, TextScale);
  out += '}';
  return out;
}

base::Error ThemePreferences::UnmarshalJSON(std::string_view data) {
  auto parsed = base::json::Parse(data);
  if (!parsed.ok()) return parsed.error();
  const base::json::Value& v = *parsed;
  // null decodes as an empty object.
  if (!v.is_object() && !v.is_null()) return typeError(v, "", "");
  // Decode every member first: a decoding error stores nothing.
  ThemePreferences next = *this;
  bool* flags[] = {&next.ReduceMotion, &next.ReduceTransparency, &next.HighContrast};
  const char* names[] = {"reduceMotion", "reduceTransparency", "highContrast"};
  for (int i = 0; i < 3; ++i) {
    *flags[i] = false;
    if (const auto* m = v.Find(names[i]); m && !m->is_null()) {
      if (!m->is_bool()) return typeError(*m, names[i], "bool");
      *flags[i] = m->bool_value();
    }
  }
  next.TextScale = 0;
  if (const auto* m = v.Find("textScale"); m && !m->is_null()) {
    if (!m->is_number()) return typeError(*m, "textScale", "float64");
    next.TextScale = m->number();
  }
  const auto* accent = v.Find("accent");
  if (accent && !accent->is_null() && !accent->is_string()) return typeError(*accent, "accent", "string");
  next.Accent = {};
  *this = next;
  if (accent && accent->is_string()) {
    auto c = parseColor(accent->string());
    if (!c.ok()) return c.error();
    Accent = *c;
  }
  return {};
}

// ---- colours ----

// parseColor: window_color.cpp

// ---- network ----

Remove NetworkModule::OnChanged(std::function<void(NetworkStatus)> f) {
  Remove rm = onChanged_.add(std::move(f));
  bool start = false;
  {
    std::lock_guard lock(mu_);
    if (!watching_) start = watching_ = true;
  }
  if (start) {
    currentApp().WhenReady([this] {
      platform::Network& n = be().Network();
      n.Watch();
      NetworkStatus s = n.Status();
      std::lock_guard lock(mu_);
      last_ = s;
    });
  }
  return rm;
}

void NetworkModule::changed(NetworkStatus s) {
  {
    std::lock_guard lock(mu_);
    if (s == last_) return;
    last_ = s;
  }
  onChanged_.fire(s);
}

NetworkStatus NetworkModule::last() {
  std::lock_guard lock(mu_);
  return last_;
}

// ---- power ----

void PowerModule::watch() {
  {
    std::lock_guard lock(mu_);
    if (watching_) return;
    watching_ = true;
  }
  currentApp().WhenReady([] { be().Power().Watch(); });
}

Remove PowerModule::OnSuspend(std::function<void()> f) {
  Remove rm = suspend_.add(std::move(f));
  watch();
  return rm;
}

Remove PowerModule::OnResume(std::function<void()> f) {
  Remove rm = resume_.add(std::move(f));
  watch();
  return rm;
}

void PowerModule::event(const std::string& name) {
  if (name == "suspend")
    suspend_.fire();
  else if (name == "resume")
    resume_.fire();
  else if (name == "lock-screen")
    lockScreen_.fire();
  else if (name == "unlock-screen")
    unlockScreen_.fire();
}

// ---- global shortcuts ----

void GlobalShortcutModule::pressed(int64_t id) {
  std::function<void()> h;
  {
    std::lock_guard lock(mu_);
    auto it = handlers_.find(id);
    if (it == handlers_.end()) return;
    h = it->second;
  }
  if (h) h();
}

void GlobalShortcutModule::setHandler(int64_t id, std::function<void()> f) {
  std::lock_guard lock(mu_);
  if (f)
    handlers_[id] = std::move(f);
  else
    handlers_.erase(id);
}

// ---- notifications and media commands ----

namespace {

struct NotificationRegistry {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<ShownNotification>> shown;
};

NotificationRegistry& notifications() {
  static auto* r = new NotificationRegistry;
  return *r;
}

std::mutex mediaMu;
std::function<void(platform::MediaCommand, platform::Duration)> mediaHandler;

}  // namespace

void registerNotification(std::shared_ptr<ShownNotification> n) {
  NotificationRegistry& r = notifications();
  std::lock_guard lock(r.mu);
  r.shown[n->id] = std::move(n);
}

void notificationClicked(const std::string& id) {
  std::shared_ptr<ShownNotification> n;
  {
    NotificationRegistry& r = notifications();
    std::lock_guard lock(r.mu);
    auto it = r.shown.find(id);
    if (it != r.shown.end()) n = it->second;
  }
  if (n) n->onClick.fire();
  currentApp().onNotificationClick.fire(id);
}

void setMediaCommandHandler(std::function<void(platform::MediaCommand, platform::Duration)> f) {
  std::lock_guard lock(mediaMu);
  mediaHandler = std::move(f);
}

void mediaCommand(platform::MediaCommand c, platform::Duration position) {
  std::function<void(platform::MediaCommand, platform::Duration)> h;
  {
    std::lock_guard lock(mediaMu);
    h = mediaHandler;
  }
  if (h) h(c, position);
}

void installModules(AppServices& s) {
  s.applyThemeSource = [] { Theme.apply(); };
  s.themeChanged = [] { Theme.changed(); };
  s.powerEvent = [](const std::string& name) { Power.event(name); };
  s.hotkeyPressed = [](int64_t id) { GlobalShortcut.pressed(id); };
  s.notificationClicked = notificationClicked;
  s.networkChanged = [](NetworkStatus st) { Network.changed(st); };
  s.mediaCommand = mediaCommand;
}

}  // namespace ruvo
