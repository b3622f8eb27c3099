/*
 * Keeps the theme choice in memory as an explicit id plus a light and a dark member, and writes
 * changes through to key-value storage. Construction loads the custom list first, then resolves
 * the stored ids against it. Methods whose names end in Locked expect mu_ to be held, and the
 * public mutators change fields and keys together under it. Listeners are notified after the lock
 * is released, because std::mutex is not recursive and a listener may read the store again.
 */
#include "internal/screens/settings/theme_store.h"

#include "base/json/json.h"

namespace nadro::screens::settings {

namespace json = base::json;

namespace {

constexpr std::string_view kThemeKey = "nadro.theme";
constexpr std::string_view kLightKey = "nadro.theme.light";
constexpr std::string_view kDarkKey = "nadro.theme.dark";
constexpr std::string_view kCustomKey = "nadro.theme.custom";

constexpr std::string_view kDefaultDark = "nadro";
constexpr std::string_view kDefaultLight = "nadro-light";

std::string defaultOf(std::string_view mode) {
  return std::string(mode == "light" ? kDefaultLight : kDefaultDark);
}

std::vector<theme::Definition> readCustom(const logic::Storage& kv) {
  auto [text, ok] = kv.Get(kCustomKey);
  if (!ok || text.empty()) return {};
  auto v = json::Parse(text);
  if (!v.ok()) return {};
  return theme::ParseCustomThemes(*v);
}

}  // namespace

ThemeStore::ThemeStore(logic::Storage& kv, std::function<bool()> dark)
    : kv_(kv), dark_(dark ? std::move(dark) : [] { return true; }) {
  std::lock_guard lock(mu_);
  readLocked();
}

void ThemeStore::readLocked() {
  // The custom list first, so that stored custom ids are recognised.
  custom_ = std::make_shared<const std::vector<theme::Definition>>(readCustom(kv_));

  auto [stored, found] = kv_.Get(kThemeKey);
  pref_.clear();
  if (!stored.empty()) {
    // Ids are tried before the words light, system and dark, so a theme whose id equalled one of
    // them would win.
    if (findLocked(stored))
      pref_ = stored;
    else if (stored == "light")
      pref_ = kDefaultLight;
    else if (stored == "system") {
      // pref_ is just a filler here: inForceLocked() ignores it while follow_ is set, and
      // SetFollowSystem(false) overwrites it. Being non-empty, it keeps the fallback below from
      // running.
      follow_ = true;
      pref_ = kDefaultDark;
    } else if (stored == "dark")
      pref_ = kDefaultDark;
  }
  // Reached with a missing, empty or unknown id. The result stays in memory and is not written, so
  // the next construction asks for the system appearance again.
  if (pref_.empty()) pref_ = dark_() ? kDefaultDark : kDefaultLight;

  light_ = readPairLocked(kLightKey, "light");
  darkID_ = readPairLocked(kDarkKey, "dark");
}

std::string ThemeStore::readPairLocked(std::string_view key, std::string_view mode) const {
  auto [stored, ok] = kv_.Get(key);
  // The mode is checked as well as the id: dracula, a dark theme, stored under the light key is
  // passed over and the light default returned.
  if (!stored.empty())
    if (auto d = findLocked(stored); d && d->Mode == mode) return stored;
  return defaultOf(mode);
}

std::optional<theme::Definition> ThemeStore::findLocked(std::string_view id) const {
  return theme::GetThemeDefinition(id, *custom_);
}

std::string ThemeStore::inForceLocked() const {
  if (follow_) return dark_() ? darkID_ : light_;
  return pref_;
}

void ThemeStore::setPairLocked(const theme::Definition& d) {
  if (d.Mode == "light") {
    light_ = d.ID;
    kv_.Set(kLightKey, d.ID);
  } else {
    darkID_ = d.ID;
    kv_.Set(kDarkKey, d.ID);
  }
}

void ThemeStore::writeCustomLocked(std::vector<theme::Definition> list) {
  auto text = json::Marshal(list);
  // A new list replaces the pointer and the old list is left untouched, so a caller still holding
  // the result of Custom() can go on reading it without the lock.
  custom_ = std::make_shared<const std::vector<theme::Definition>>(std::move(list));
  if (text.ok()) kv_.Set(kCustomKey, *text);
}

std::string ThemeStore::Pref() const {
  std::lock_guard lock(mu_);
  return inForceLocked();
}

bool ThemeStore::FollowsSystem() const {
  std::lock_guard lock(mu_);
  return follow_;
}

std::pair<std::string, std::string> ThemeStore::Pair() const {
  std::lock_guard lock(mu_);
  return {light_, darkID_};
}

std::shared_ptr<const std::vector<theme::Definition>> ThemeStore::Custom() const {
  std::lock_guard lock(mu_);
  return custom_;
}

const theme::Theme& ThemeStore::Theme() const {
  std::lock_guard lock(mu_);
  return theme::Lookup(inForceLocked(), *custom_);
}

void ThemeStore::SetPref(std::string_view id) {
  {
    std::lock_guard lock(mu_);
    pref_ = id;
    follow_ = false;
    kv_.Set(kThemeKey, id);
  }
  listeners_.Notify();
}

void ThemeStore::Choose(std::string_view id) {
  bool following;
  {
    std::lock_guard lock(mu_);
    following = follow_;
    if (following)
      if (auto d = findLocked(id)) setPairLocked(*d);
  }
  if (following)
    listeners_.Notify();
  else
    SetPref(id);
}

void ThemeStore::SetFollowSystem(bool on) {
  {
    std::lock_guard lock(mu_);
    if (on == follow_) return;
    // Must be read before follow_ changes, since the result depends on it: turning off with dark
    // member nord on a dark system makes nord the explicit id.
    std::string current = inForceLocked();
    if (!on) {
      follow_ = false;
      pref_ = current;
      kv_.Set(kThemeKey, current);
    } else {
      if (auto d = findLocked(current)) setPairLocked(*d);
      follow_ = true;
      kv_.Set(kThemeKey, "system");
    }
  }
  listeners_.Notify();
}

std::optional<theme::Definition> ThemeStore::Import(std::string_view payload) {
  std::optional<theme::Definition> d = theme::ParseThemePayload(payload);
  if (!d) return std::nullopt;
  {
    std::lock_guard lock(mu_);
    writeCustomLocked(theme::UpsertCustomTheme(*custom_, *d));
    // A replacement of another mode cannot stay the pair member of its old
    // mode: that member goes back to its default, as it would on reading.
    if (light_ == d->ID && d->Mode != "light") {
      light_ = kDefaultLight;
      kv_.Set(kLightKey, light_);
    }
    if (darkID_ == d->ID && d->Mode == "light") {
      darkID_ = kDefaultDark;
      kv_.Set(kDarkKey, darkID_);
    }
  }
  // Choose takes mu_ itself, so the block above must have closed. It also has to come after
  // writeCustomLocked, or findLocked would not know a new id while following.
  Choose(d->ID);
  return d;
}

void ThemeStore::Delete(std::string_view id) {
  bool resetPref = false;
  std::string mode;
  {
    std::lock_guard lock(mu_);
    bool found = false;
    for (const auto& d : *custom_)
      if (d.ID == id) {
        found = true;
        mode = d.Mode;  // the last match wins
      }
    if (!found) return;
    writeCustomLocked(theme::RemoveCustomTheme(*custom_, id));
    // A pair member never names a theme that is gone: it falls back to the
    // default of its own mode.
    if (light_ == id) {
      light_ = kDefaultLight;
      kv_.Set(kLightKey, light_);
    }
    if (darkID_ == id) {
      darkID_ = kDefaultDark;
      kv_.Set(kDarkKey, darkID_);
    }
    // While following, "nadro.theme" holds "system" and must stay so; an explicit choice of the
    // removed theme is what needs replacing. SetPref does its own notification, so one deletion
    // notifies once on either branch.
    resetPref = !follow_ && pref_ == id;
  }
  if (resetPref)
    SetPref(defaultOf(mode));
  else
    listeners_.Notify();
}

std::function<void()> ThemeStore::Subscribe(std::function<void()> fn) {
  return listeners_.Subscribe(std::move(fn));
}

void ThemeStore::Notify() const { listeners_.Notify(); }

int ThemeStore::Len() const { return listeners_.Len(); }

std::unique_ptr<ThemeStore> NewThemeStore(logic::Storage& kv, std::function<bool()> dark) {
  return std::make_unique<ThemeStore>(kv, std::move(dark));
}

}  // namespace nadro::screens::settings
