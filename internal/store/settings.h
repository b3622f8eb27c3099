// The settings store: every preference and small piece of remembered state
// of the app, one flat table of string keys to string values kept in memory
// and written back to settings.json shortly after each change.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/json/json.h"
#include "base/timers.h"
#include "internal/logic/storage.h"

namespace nadro::store {

// How long after the first unsaved change the table is written.
inline constexpr std::chrono::milliseconds kSettingsWriteDelay{300};

class Settings final : public logic::Storage {
 public:
  ~Settings() override;
  Settings(const Settings&) = delete;
  Settings& operator=(const Settings&) = delete;

  std::pair<std::string, bool> Get(std::string_view key) const override;
  // Stores the value and schedules a write, unless the key holds it already.
  void Set(std::string_view key, std::string_view value) override;
  // Removes the key and schedules a write; an absent key is a no-op.
  void Delete(std::string_view key) override;
  std::vector<std::string> Keys(std::string_view prefix) const override;

  // Decodes the key's value as JSON into target; false when the key is
  // absent or its text does not decode into the target.
  template <class T>
  bool GetJSON(std::string_view key, T& target) const {
    auto [text, ok] = Get(key);
    if (!ok) return false;
    T v{};
    if (base::json::Unmarshal(text, v)) return false;
    target = std::move(v);
    return true;
  }

  // Stores value's compact JSON text with Set; an encoding error stores
  // nothing.
  template <class T>
  base::Error SetJSON(std::string_view key, const T& value) {
    auto text = base::json::Marshal(value);
    if (!text.ok()) return text.error();
    Set(key, *text);
    return {};
  }

  // Writes the table now and cancels a pending write.
  base::Error Flush();

  // Takes over the previous edition's string settings into an empty store;
  // returns how many keys were taken over.
  base::Result<int> MigrateFromTauri(std::string_view path);

  const std::string& path() const { return path_; }

 private:
  friend base::Result<std::unique_ptr<Settings>> OpenSettings(std::string path, base::Clock& clock);
  Settings(std::string path, base::Clock& clock);
  void scheduleWriteLocked();

  const std::string path_;
  mutable std::mutex mu_;
  std::map<std::string, std::string, std::less<>> vals_;
  base::Timer timer_;  // the pending write; empty when none is pending
  // Serialises whole writes, so two flushes never interleave on the file and
  // the later table copy is always the one written last.
  std::mutex writeMu_;
  // Declared last: destroyed first, so no write callback outlives the store.
  base::Timers timers_;
};

// Opens the store for the file at path: a missing file gives an empty store.
// A file that cannot be read fails. A file whose content is damaged does not
// fail: the readable string members are kept, the damaged file is set aside
// beside it (reported on stderr) and the kept table is written back.
base::Result<std::unique_ptr<Settings>> OpenSettings(std::string path,
                                                     base::Clock& clock = base::RealClock());

// Where the previous edition kept its settings: settings.json in the folder
// named after its bundle identifier in the user's configuration folder.
std::string TauriSettingsPath();

// The bundle identifier of the previous edition (its folder's name).
inline constexpr std::string_view kTauriBundleID = "dev.nadro.desktop";

}  // namespace nadro::store
