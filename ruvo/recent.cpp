#include "ruvo/recent.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/json/json.h"
#include "base/os/random.h"
#include "base/thread_pool.h"
#include "ruvo/application.h"
#include "ruvo/internal/l10n/l10n.h"

namespace ruvo {

namespace {

std::mutex recentMu;
std::vector<std::string> recentList;
bool recentLoaded = false;

base::Error errnoError(const std::string& op, const std::string& path, int err) {
  return base::Errorf("{} {}: {}", op, path, std::strerror(err));
}

void loadRecentLocked() {
  if (recentLoaded) return;
  recentLoaded = true;
  auto path = recentFile();
  if (!path.ok()) return;
  std::FILE* f = std::fopen(path->c_str(), "rb");
  if (!f) return;
  std::string data;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
  bool bad = std::ferror(f);
  std::fclose(f);
  if (bad) return;
  std::vector<std::string> list;
  if (base::json::Unmarshal(data, list)) return;
  recentList = std::move(list);
}

base::Error saveRecentLocked() {
  currentApp().loop().post(updateRecentMenus);
  auto path = recentFile();
  if (!path.ok()) return path.error();
  auto text = base::json::Marshal(recentList);
  if (!text.ok()) return text.error();
  return writeAppFile(*path, [&](FileSink& f) { return f.Write(*text); });
}

}  // namespace

base::Error FileSink::Write(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Errorf("write: {}", std::strerror(errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

base::Result<std::pair<int, std::string>> createSibling(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  for (int attempt = 0; attempt < 10; attempt++) {
    unsigned char rnd[8];
    if (base::Error e = base::os::ReadRandom(rnd, sizeof rnd)) return e;
    std::string suffix;
    for (unsigned char c : rnd) suffix.push_back(kAlphabet[c & 31]);
    std::string tmp = dir + "." + name + "." + suffix + ".tmp";
    int fd = ::open(tmp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
    if (fd >= 0) return std::make_pair(fd, tmp);
    if (errno != EEXIST) return errnoError("open", tmp, errno);
  }
  return base::Error::New("ruvo: cannot create a temporary file next to " + path);
}

base::Error writeAndSync(FileSink& f, const std::function<base::Error(FileSink&)>& write) {
  if (base::Error e = write(f)) return e;
  if (::fsync(f.fd()) != 0) return base::Errorf("sync: {}", std::strerror(errno));
  return {};
}

base::Error writeAppFile(const std::string& path,
                         const std::function<base::Error(FileSink&)>& write) {
  auto sib = createSibling(path);
  if (!sib.ok()) return sib.error();
  auto [fd, tmp] = *sib;
  FileSink sink(fd);
  base::Error err = writeAndSync(sink, write);
  if (::close(fd) != 0 && !err) err = errnoError("close", tmp, errno);
  if (!err && ::rename(tmp.c_str(), path.c_str()) != 0) err = errnoError("rename", tmp, errno);
  if (err) ::unlink(tmp.c_str());
  return err;
}

base::Result<std::string> recentFile() {
  auto dir = currentApp().Path("userData");
  if (!dir.ok()) return dir.error();
  return *dir + "/recent-documents.json";
}

std::vector<std::string> RecentDocuments() {
  std::vector<std::string> list;
  {
    std::lock_guard lock(recentMu);
    loadRecentLocked();
    list = recentList;
  }
  std::vector<std::string> out;
  for (auto& p : list) {
    struct stat st;
    if (::stat(p.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) continue;
    out.push_back(std::move(p));
  }
  return out;
}

base::Error ClearRecentDocuments() {
  needsApp("App.ClearRecentDocuments");
  base::Error saveErr;
  {
    std::lock_guard lock(recentMu);
    recentLoaded = true;
    recentList.clear();
    saveErr = saveRecentLocked();
  }
  Application& app = currentApp();
  base::Error beErr =
      app.loop().onMainValue([&app] { return app.loop().backend().App().ClearRecentDocuments(); });
  return base::Join({saveErr, beErr});
}

void resetRecentForTest() {
  std::lock_guard lock(recentMu);
  recentLoaded = false;
  recentList.clear();
}

void openRecentDocument(const std::string& path) {
  if (auto docs = linkedDocuments(); docs && docs->second) {
    base::BackgroundPool().Submit([open = docs->second, path] { open(path); });
    return;
  }
  currentApp().onOpenFile.fire(path);
}

std::vector<MenuItemPtr> recentMenuItems() {
  std::vector<std::string> paths = RecentDocuments();
  std::vector<MenuItemPtr> out;
  for (const auto& p : paths) {
    auto it = std::make_shared<MenuItem>();
    size_t slash = p.rfind('/');
    it->Label = slash == std::string::npos ? p : p.substr(slash + 1);
    it->ToolTip = p;
    it->Click = [p](MenuItem&, ruvo::Window*) { openRecentDocument(p); };
    out.push_back(it);
  }
  if (!paths.empty()) {
    auto sep = std::make_shared<MenuItem>();
    sep->Type = "separator";
    out.push_back(sep);
  }
  auto clear = std::make_shared<MenuItem>();
  clear->Label = l10n::Catalog().Format(shownLocaleTag(), "menuClearRecent");
  clear->Disabled = paths.empty();
  clear->Click = [](MenuItem&, ruvo::Window*) {
    base::BackgroundPool().Submit([] {
      if (base::Error e = ClearRecentDocuments())
        std::fprintf(stderr, "ruvo: recent documents: %s\n", e.Message().c_str());
    });
  };
  out.push_back(clear);
  return out;
}

void walkMenu(const MenuPtr& m, const std::function<void(const MenuItemPtr&)>& visit) {
  if (!m) return;
  for (const auto& it : m->Items()) {
    visit(it);
    walkMenu(builtSubmenu(it), visit);
  }
}

void updateRecentMenus() {
  Application& app = currentApp();
  if (!app.IsReady()) return;
  std::vector<MenuPtr> menus{app.Menu()};
  if (app.services().windows)
    for (const auto& w : app.services().windows()) menus.push_back(w->menu());
  bool rebuilt = false;
  for (const auto& m : menus) {
    walkMenu(m, [&](const MenuItemPtr& it) {
      if (it->Role != "openRecent") return;  // Role is fixed once placed
      installSubmenu(it, recentMenuItems());
      rebuilt = true;
    });
  }
  if (rebuilt) refreshMenus();
}

}  // namespace ruvo
