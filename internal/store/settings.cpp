#include "internal/store/settings.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>

#include "base/clock.h"
#include "base/os/file.h"

namespace nadro::store {

namespace {

using Table = std::map<std::string, std::string, std::less<>>;

// The file's folder ("" when the path has none).
std::string dirOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return "";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Reads every complete string member of a damaged settings object, up to
// the point where the text stops making sense. Members whose value is not a
// string are passed over.
Table salvage(std::string_view data) {
  Table out;
  base::json::Decoder d(data);
  d.SkipSpace();
  if (d.Peek() != '{') return out;
  d.ReadObject([&](std::string_view key) {
    std::string k(key);
    if (d.Peek() == '"') {
      std::string v;
      if (!d.ReadString(v)) return false;
      out[std::move(k)] = std::move(v);
      return true;
    }
    return d.Skip();
  });
  return out;
}

// A name beside path for keeping a damaged file, not used before.
std::string asideName(const std::string& path) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                base::RealClock().WallNow().time_since_epoch())
                .count();
  std::string base = fmt::format("{}.damaged-{}", path, ms);
  std::string name = base;
  for (int i = 1; base::os::Lstat(name).ok(); ++i) name = fmt::format("{}-{}", base, i);
  return name;
}

}  // namespace

Settings::Settings(std::string path, base::Clock& clock) : path_(std::move(path)), timers_(clock) {}

Settings::~Settings() { timers_.Close(); }

std::pair<std::string, bool> Settings::Get(std::string_view key) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = vals_.find(key);
  if (it == vals_.end()) return {std::string(), false};
  return {it->second, true};
}

void Settings::Set(std::string_view key, std::string_view value) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = vals_.find(key);
  if (it != vals_.end()) {
    if (it->second == value) return;
    it->second.assign(value);
  } else {
    vals_.emplace(std::string(key), std::string(value));
  }
  scheduleWriteLocked();
}

void Settings::Delete(std::string_view key) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = vals_.find(key);
  if (it == vals_.end()) return;
  vals_.erase(it);
  scheduleWriteLocked();
}

std::vector<std::string> Settings::Keys(std::string_view prefix) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::string> out;
  for (auto it = vals_.lower_bound(prefix); it != vals_.end(); ++it) {
    if (it->first.compare(0, prefix.size(), prefix) != 0) break;
    out.push_back(it->first);
  }
  return out;
}

void Settings::scheduleWriteLocked() {
  // A pending write carries this change too; the delay is not restarted.
  if (timer_) return;
  timer_ = timers_.AfterFunc(kSettingsWriteDelay, [this] {
    // A failed timed write is dropped: the table stays in memory and the
    // next change or the shut-down flush writes it again.
    (void)Flush();
  });
}

base::Error Settings::Flush() {
  std::lock_guard<std::mutex> write(writeMu_);
  std::map<std::string, std::string> copy;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (timer_) {
      timer_.Stop();
      timer_ = base::Timer();
    }
    copy.insert(vals_.begin(), vals_.end());
  }
  auto data = base::json::MarshalIndent(copy, "", " ");
  if (!data.ok()) return data.error();
  std::string dir = dirOf(path_);
  if (!dir.empty()) {
    if (base::Error e = base::os::MkdirAll(dir, 0755)) return e;
  }
  // A new temporary file in the same folder, renamed over the file.
  return base::os::WriteFileAtomic(path_, *data, 0600);
}

base::Result<int> Settings::MigrateFromTauri(std::string_view path) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!vals_.empty()) return 0;
  }
  auto data = base::os::ReadFile(path);
  if (!data.ok()) {
    if (base::Is(data.error(), base::os::ErrNotExist)) return 0;
    return data.error();
  }
  std::map<std::string, base::json::RawMessage> raw;
  if (base::Error e = base::json::Unmarshal(*data, raw)) return e;
  int count = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& [key, value] : raw) {
      if (key.rfind("nadro.", 0) != 0 || key == "nadro.desktop.launch") continue;
      std::string s;
      std::string_view bytes = value.bytes;
      while (!bytes.empty() && (bytes.front() == ' ' || bytes.front() == '\t' ||
                                bytes.front() == '\n' || bytes.front() == '\r'))
        bytes.remove_prefix(1);
      if (bytes.empty() || bytes.front() != '"') continue;
      if (base::json::Unmarshal(bytes, s)) continue;
      vals_[key] = std::move(s);
      ++count;
    }
  }
  if (count == 0) return 0;
  if (base::Error e = Flush()) return e;
  return count;
}

base::Result<std::unique_ptr<Settings>> OpenSettings(std::string path, base::Clock& clock) {
  std::unique_ptr<Settings> s(new Settings(std::move(path), clock));
  auto data = base::os::ReadFile(s->path_);
  if (!data.ok()) {
    if (base::Is(data.error(), base::os::ErrNotExist)) return s;
    return data.error();
  }
  Table vals;
  base::Error err = base::json::Unmarshal(*data, vals);
  if (!err) {
    s->vals_ = std::move(vals);
    return s;
  }
  // A damaged file (cut short by a crash, edited by hand, written by a
  // faulty build) must not stop the program or lose what is still readable:
  // keep the readable members, set the file aside and write the kept table.
  s->vals_ = salvage(*data);
  std::string aside = asideName(s->path_);
  if (base::Error re = base::os::Rename(s->path_, aside)) {
    std::fprintf(stderr, "settings: %s is damaged (%s) and could not be set aside: %s\n",
                 s->path_.c_str(), err.Message().c_str(), re.Message().c_str());
    return s;
  }
  std::fprintf(stderr, "settings: %s is damaged (%s); kept it as %s and loaded %zu readable keys\n",
               s->path_.c_str(), err.Message().c_str(), aside.c_str(), s->vals_.size());
  if (base::Error fe = s->Flush())
    std::fprintf(stderr, "settings: writing %s: %s\n", s->path_.c_str(), fe.Message().c_str());
  return s;
}

std::string TauriSettingsPath() {
  auto dir = base::os::UserConfigDir();
  if (!dir.ok()) return "";
  return fmt::format("{}/{}/settings.json", *dir, kTauriBundleID);
}

}  // namespace nadro::store
