// The user's colour theme: one explicit theme, or a light and a dark theme
// that follow the system appearance; plus the themes the user imported.
// Kept under "nadro.theme", "nadro.theme.light", "nadro.theme.dark" and
// "nadro.theme.custom".
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/callback_list.h"
#include "internal/logic/storage.h"
#include "internal/theme/custom.h"
#include "internal/theme/theme.h"

namespace nadro::screens::settings {

class ThemeStore {
 public:
  // Reads the four keys once. dark tells whether the system appearance is
  // dark; it is called under the store's lock, so it must neither block nor
  // call back into the store. Without one the system counts as dark.
  ThemeStore(logic::Storage& kv, std::function<bool()> dark);
  ThemeStore(const ThemeStore&) = delete;
  ThemeStore& operator=(const ThemeStore&) = delete;

  // The id in force: while following, the pair member of the system
  // appearance at this call; otherwise the explicit choice.
  std::string Pref() const;
  bool FollowsSystem() const;
  // (light, dark) members of the pair.
  std::pair<std::string, std::string> Pair() const;
  // The imported themes in stored order, as held (a new list replaces it on
  // every change).
  std::shared_ptr<const std::vector<theme::Definition>> Custom() const;
  // The theme of Pref() ("nadro" for an id of no theme).
  const theme::Theme& Theme() const;

  // Makes id the explicit theme (stored even when it names no theme).
  void SetPref(std::string_view id);
  // While following, makes a known theme the pair member of its mode;
  // otherwise SetPref.
  void Choose(std::string_view id);
  // Starts or stops following the system, keeping the theme on screen.
  void SetFollowSystem(bool on);
  // Adds (or replaces, by id) the theme in a pasted payload and chooses it;
  // nothing, and no change, when the payload is no theme.
  std::optional<theme::Definition> Import(std::string_view payload);
  // Removes an imported theme; built-in ids and unknown ids change nothing.
  void Delete(std::string_view id);

  // Listeners are told after every change, outside the store's lock.
  std::function<void()> Subscribe(std::function<void()> fn);
  void Notify() const;
  int Len() const;

 private:
  std::optional<theme::Definition> findLocked(std::string_view id) const;
  std::string inForceLocked() const;
  void readLocked();
  std::string readPairLocked(std::string_view key, std::string_view mode) const;
  // Makes d the pair member of its mode and writes that member's key.
  void setPairLocked(const theme::Definition& d);
  void writeCustomLocked(std::vector<theme::Definition> list);

  base::CallbackList<void()> listeners_;
  mutable std::mutex mu_;
  logic::Storage& kv_;
  std::function<bool()> dark_;
  std::string pref_;
  std::shared_ptr<const std::vector<theme::Definition>> custom_;
  bool follow_ = false;
  std::string light_;
  std::string darkID_;
};

std::unique_ptr<ThemeStore> NewThemeStore(logic::Storage& kv, std::function<bool()> dark = nullptr);

}  // namespace nadro::screens::settings
