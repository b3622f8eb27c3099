/*
 * Keeps a session's folder tree in step with its host and moves files between that host and this
 * machine. The constructor restores cached listings and asks for the absolute root; sync then
 * reacts to a changed address by listing folders again and subscribing to events, whose bursts
 * pass through the debouncer back into requestTree. Work closures capture copies and the gateway,
 * while their completions write the tab's maps and its note. Changes to the host go through opFor
 * and end by listing the affected folder again. close ends the runner first, then stores the tree
 * for the next tab with the same key.
 */
#include "internal/screens/rail/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <utility>

#include <fmt/format.h>

#include "internal/i18n/i18n.h"
#include "internal/logic/sent_history.h"
#include "internal/screens/rail/unzip.h"

namespace nadro::screens::rail {

namespace {

// Bounds the root lookup and folder listings; downloads to disk, renames and deletes get kOpLimit,
// and uploads run under kNoLimit.
constexpr auto kRequestLimit = std::chrono::seconds(10);
constexpr auto kOpLimit = std::chrono::seconds(60);
constexpr auto kEventQuiet = std::chrono::milliseconds(200);
// The limit of work that has none of its own: it still ends with the rail.
constexpr auto kNoLimit = std::chrono::hours(24 * 365);

// Accepts a single path component, so joining it to a folder cannot climb out or descend. Dots
// inside a longer name are fine: "a..b" passes, ".." does not. Both listed entries and names typed
// for a rename go through here.
bool validName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// Trailing slashes are dropped first, so "/a/b/" gives "b"; the root "/" gives an empty string.
std::string baseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The folder holding an absolute host path: "/" for a top-level entry.
std::string parentPath(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

// The folder of a tree path: "" for an entry of the root.
std::string treeParent(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

// Adds a slash only where one is missing: "/" and "a" give "/a", "/x" and "a" give "/x/a". An
// empty base also gives "/a", which absolutePath relies on for a working folder of "/".
std::string join(std::string_view base, std::string_view name) {
  if (name.empty()) return std::string(base);
  if (!base.empty() && base.back() == '/') return std::string(base) + std::string(name);
  return std::string(base) + "/" + std::string(name);
}

// Takes the error number as an argument so that a caller can save errno before a cleanup call
// overwrites it.
base::Error sysError(std::string_view op, const std::string& path, int err) {
  return base::Errorf("{} {}: {}", op, path, std::strerror(err));
}

// The status a daemon failure carried; 0 for none.
int statusOf(const base::Error& err) {
  // Params holds text, so the status has to be parsed; text that is no number throws in stoi and
  // counts as no status.
  const KeyedFailure* f = base::As<KeyedFailure>(err);
  if (!f) return 0;
  auto it = f->Params.find("status");
  if (it == f->Params.end()) return 0;
  try {
    return std::stoi(it->second);
  } catch (...) {
    return 0;
  }
}

// "name: text" of a failed upload.
base::Error uploadError(const std::string& name, const base::Error& cause) {
  // Keeps the cause attached, so the failure's own type stays reachable behind the readable text.
  return base::Error::WithCause(name + ": " + localizeError(cause), cause);
}

}  // namespace

std::vector<SourceTreeEntry> validEntries(const std::string& folder, std::vector<SourceTreeEntry> entries) {
  std::vector<SourceTreeEntry> out;
  out.reserve(entries.size());
  for (auto& e : entries) {
    // Both checks are needed: a name such as "../x" could still agree with its path in the
    // comparison below.
    if (!validName(e.Name)) continue;
    if (e.Path != (folder.empty() ? e.Name : folder + "/" + e.Name)) continue;
    out.push_back(std::move(e));
  }
  return out;
}

// The last dot splits the name: "a.tar.gz" becomes "a.tar (1).gz", and a name without a dot gets
// the number at its end. The entry exists when this returns, so the caller owns it and has to fill
// or remove it.
base::Result<std::string> freeName(const std::string& folder, const std::string& name, bool dir) {
  size_t dot = name.rfind('.');
  std::string ext = dot == std::string::npos ? "" : name.substr(dot);
  std::string stem = name.substr(0, dot == std::string::npos ? name.size() : dot);
  for (int n = 0; n < 10000; n++) {
    std::string candidate = join(folder, n == 0 ? name : stem + " (" + std::to_string(n) + ")" + ext);
    // Creating the entry is itself the test for a free name, which leaves no gap between looking
    // and taking.
    if (dir) {
      if (::mkdir(candidate.c_str(), 0777) == 0) return candidate;
    } else {
      int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd >= 0) {
        ::close(fd);
        return candidate;
      }
    }
    // A name that exists (or cannot be examined as free) is taken; a folder
    // that cannot be written ends the search.
    if (errno != EEXIST && errno != EISDIR && errno != ENOTDIR) return sysError("create", candidate, errno);
  }
  return base::Errorf("no free name for {} in {}", name, folder);
}

// Runs in three stages: reserve a temporary file, stream the body into it, then rename it over
// dest. The first error is the one returned, and later stages are skipped or only clean up.
base::Error fetchTo(FilesGateway& gw, const base::Context& ctx, const std::string& url, const std::string& dest,
                    bool exclusive) {
  std::string dir = parentPath(dest);
  std::string tmp;
  int fd = -1;
  std::random_device rd;
  for (int i = 0; i < 100 && fd < 0; i++) {
    // The temporary file sits in dest's own folder because a rename works only within one
    // filesystem.
    tmp = join(dir, "." + baseName(dest) + "." + std::to_string(rd()) + ".part");
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // Only a clash of names is worth another random number; other failures would repeat.
    if (fd < 0 && errno != EEXIST) return sysError("create", tmp, errno);
  }
  if (fd < 0) return base::Errorf("create {}: no free temporary name", dest);
  int64_t length = -1, written = 0;
  base::Error err = gw.Fetch(ctx, url, length, [&](std::string_view piece) -> base::Error {
    // write may take fewer bytes than offered, so the loop goes on with the rest of the piece; an
    // interrupted call is simply repeated.
    while (!piece.empty()) {
      ssize_t n = ::write(fd, piece.data(), piece.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return sysError("write", dest, errno);
      }
      written += n;
      piece.remove_prefix(size_t(n));
    }
    return {};
  });
  // A length of -1 means none was declared, and then the end of the body is accepted as it comes.
  if (!err && length >= 0 && written != length)
    err = base::Errorf("download of {} cut short: {} of {} bytes", baseName(dest), written, length);
  // Some filesystems report a failed write only at close, so this result counts before the file is
  // put in place. An earlier error is kept.
  if (::close(fd) != 0 && !err) err = sysError("close", dest, errno);
  if (!err) {
    // With RENAME_NOREPLACE the kernel checks and renames in one step, so a file that appears at
    // dest during the download is not overwritten.
    int rc = exclusive ? ::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, dest.c_str(), RENAME_NOREPLACE)
                       : ::rename(tmp.c_str(), dest.c_str());
    if (rc != 0) err = sysError("create", dest, errno);
  }
  // After a successful rename the temporary name no longer exists; only a failure leaves something
  // to remove.
  if (err) ::unlink(tmp.c_str());
  return err;
}

std::string mediaType(std::string_view name) {
  // Built once on the first call and only read afterwards. A missing table file leaves the map
  // empty, so lookups then give "".
  static std::map<std::string, std::string>* table = [] {
    auto* m = new std::map<std::string, std::string>;
    std::ifstream in("/etc/mime.types");
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream words(line);
      std::string type, ext;
      if (!(words >> type)) continue;
      while (words >> ext) {
        for (char& ch : ext) ch = char(std::tolower(static_cast<unsigned char>(ch)));
        // emplace keeps the first type listed for an extension; later duplicates are ignored.
        m->emplace(ext, type);
      }
    }
    return m;
  }();
  std::string base = baseName(name);
  size_t dot = base.rfind('.');
  if (dot == std::string::npos) return "";
  std::string ext = base.substr(dot + 1);
  // Extensions are stored in lower case, so "photo.JPG" looks up "jpg".
  for (char& ch : ext) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  auto it = table->find(ext);
  return it == table->end() ? "" : it->second;
}

// The reader borrows the descriptor, which is closed as soon as Upload returns; the gateway must
// therefore not call it after that.
base::Error uploadOne(const base::Context& ctx, FilesGateway& gw, const std::string& host, const std::string& dir,
                      const std::string& local) {
  int fd = ::open(local.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return sysError("open", local, errno);
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    // close may change errno, so the cause is saved first.
    int e = errno;
    ::close(fd);
    return sysError("stat", local, e);
  }
  // Exactly the size read up front is sent: a file that grows meanwhile is
  // cut there, one that shrinks fails the upload.
  auto left = std::make_shared<int64_t>(st.st_size);
  // The remaining count is shared because the callback may be copied; the copies then count down
  // together. With 10 bytes left and a buffer of 4, the calls return 4, 4, 2 and then 0 for the
  // end.
  auto read = [fd, left, local](char* buf, size_t len) -> base::Result<size_t> {
    if (*left <= 0) return size_t(0);
    size_t want = size_t(std::min<int64_t>(*left, int64_t(len)));
    for (;;) {
      ssize_t n = ::read(fd, buf, want);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return sysError("read", local, errno);
      // End of file with bytes still owed means the promised size cannot be met, so it is an error
      // and not a normal end.
      if (n == 0) return base::Errorf("read {}: the file shrank while it was sent", local);
      *left -= n;
      return size_t(n);
    }
  };
  std::string name = baseName(local);
  base::Error err = gw.Upload(ctx, host, dir, name, mediaType(name), read, st.st_size);
  ::close(fd);
  return err;
}

namespace {

// rel is the path below the uploaded top folder, with slashes, and becomes the remote position;
// path is where the local file is read.
struct uploadEntry {
  std::string rel, path;
  bool dir = false;
};

// Collects the folders and regular files below folder in lexical order,
// without following links.
base::Error walk(const std::string& folder, const std::string& rel, std::vector<uploadEntry>& out) {
  std::error_code ec;
  std::vector<std::filesystem::directory_entry> items;
  // The error_code forms report a failed open or step through ec instead of throwing, and the loop
  // stops on it.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    items.push_back(*it);
  if (ec) return base::Errorf("read {}: {}", folder, ec.message());
  std::sort(items.begin(), items.end(),
            [](const auto& a, const auto& b) { return a.path().filename().string() < b.path().filename().string(); });
  for (const auto& item : items) {
    std::string name = item.path().filename().string();
    if (name == ".DS_Store") continue;
    // symlink_status describes the link itself, so a link is neither a folder nor a regular file
    // below and drops out, as do sockets and pipes.
    auto st = item.symlink_status(ec);
    if (ec) return base::Errorf("stat {}: {}", item.path().string(), ec.message());
    std::string r = rel.empty() ? name : rel + "/" + name;
    if (std::filesystem::is_directory(st)) {
      // A folder is recorded before its contents. uploadFolder replays the list in order and
      // depends on each parent being created first.
      out.push_back({r, item.path().string(), true});
      if (base::Error err = walk(item.path().string(), r, out)) return err;
    } else if (std::filesystem::is_regular_file(st)) {
      out.push_back({r, item.path().string(), false});
    }
  }
  return {};
}

}  // namespace

base::Error uploadFolder(const base::Context& ctx, FilesGateway& gw, const std::string& host, const std::string& dir,
                         const std::string& local) {
  std::error_code ec;
  // Resolving gives a usable name for paths such as "." and follows a link that was picked itself,
  // while links inside the folder are skipped by walk.
  std::string resolved = std::filesystem::canonical(local, ec).string();
  if (ec) return base::Errorf("resolve {}: {}", local, ec.message());
  std::vector<uploadEntry> items;
  // The whole local tree is listed before the first remote call, so an unreadable folder fails
  // without creating anything on the host.
  if (base::Error err = walk(resolved, "", items)) return err;
  std::string name = baseName(resolved), top;
  for (int n = 0; n < 100; n++) {
    std::string candidate = join(dir, n == 0 ? name : name + " (" + std::to_string(n) + ")");
    base::Error err = gw.Mkdir(ctx, host, candidate);
    if (!err) {
      top = candidate;
      break;
    }
    // Only a 409 leads to the next name. The last round returns its error as well, so top is set
    // whenever the loop is left without returning.
    if (statusOf(err) != 409 || n == 99) return err;
  }
  for (const auto& e : items) {
    std::string target = join(top, e.rel);
    // uploadOne takes a folder and derives the name itself. For top "/w/pics" and rel "a/b.txt"
    // the target is "/w/pics/a/b.txt", and the file is sent into "/w/pics/a". The first failure
    // ends the upload, with earlier entries staying on the host.
    base::Error err = e.dir ? gw.Mkdir(ctx, host, target) : uploadOne(ctx, gw, host, parentPath(target), e.path);
    if (err) return err;
  }
  return {};
}

// Listings cached under the same key show at once and are refreshed when sync sees an address. The
// session acquired here is released in close.
filesTab::filesTab(Rail& rail, const std::string& h, const std::string& m, const std::string& c)
    : r(rail), key(sessionKey(h, m, c)), host(h), mux(m), cwd(c), runner_(rail.scope()) {
  if (auto [e, hit] = r.filesCacheOf().Get(key); hit) {
    trees = logic::ReadyOnly(e.Trees);
    expanded = e.Expanded;
  }
  debounce_ = std::make_unique<debouncer>(r, *runner_, kEventQuiet, [this] {
    for (const auto& path : logic::LoadedPaths(trees)) requestTree(path, true);
  });
  sess = r.diffSessions().acquire(h, m, c);
  fetchRoot();
}

// close returns early when it has already run, so an explicit close followed by destruction
// releases the session once.
filesTab::~filesTab() { close(); }

// Null when there is no gateway or it does not offer file requests; callers check before using it.
FilesGateway* filesTab::gateway() const { return dynamic_cast<FilesGateway*>(r.deps().Gateway.get()); }

// Until it is known whether the folder is under Git, it is treated as if it were.
DiffAppInfo filesTab::app() const { return DiffAppInfo{sess->URL, sess->Git.value_or(true)}; }

void filesTab::unsubscribe() {
  if (!unsub_) return;
  // The member is emptied before the call, so a nested unsubscribe finds nothing to do. The
  // explicit null is needed because a moved-from std::function has no defined content.
  auto u = std::move(unsub_);
  unsub_ = nullptr;
  u();
}

void filesTab::close() {
  // The closed runner doubles as the mark that cleanup was done. Closing it comes before the tree
  // is saved, so late answers do not alter the state being stored.
  if (runner_->Closed()) return;
  (void)runner_->Close();
  debounce_->stop();
  unsubscribe();
  r.filesCacheOf().Set(key, filesCacheEntry{logic::ReadyOnly(trees), expanded});
  r.diffSessions().release(sess);
}

void filesTab::fetchRoot() {
  auto g = r.deps().Gateway;
  FilesGateway* gw = gateway();
  if (!gw) return;
  // gw is a plain pointer into the gateway; capturing g beside it keeps the object alive while the
  // request runs.
  r.start(
      *runner_, kRequestLimit,
      [g, gw, h = host, folder = cwd](const base::Context& ctx) { return gw->FilesRoot(ctx, h, folder); },
      [this](std::optional<std::string> root) {
        // Without a root, absolutePath falls back to cwd, uploadInto does nothing and remote
        // entries cannot be dragged out.
        filesRootOK = root.has_value();
        filesRoot = root.value_or("");
      });
}

// Turns a tree path into a host path: with root "/w", "src/a.c" becomes "/w/src/a.c" and ""
// becomes "/w".
std::string filesTab::absolutePath(const std::string& path) const {
  std::string base = filesRootOK ? filesRoot : cwd;
  if (!filesRootOK)
    while (!base.empty() && base.back() == '/') base.pop_back();
  if (path.empty()) return base;
  return join(base, path);
}

void filesTab::sync() {
  if (runner_->Closed()) return;
  // The rest of this block runs only when the address or the Git state has changed, so repeated
  // calls are cheap.
  if (sess->URL != watch.url || sess->Git != watch.git) {
    watch = {sess->URL, sess->Git};
    // Forgetting the pending requests makes answers from the old address stale, as requestTree's
    // completion no longer finds its number.
    requests.clear();
    unsubscribe();
    if (!sess->URL.empty()) {
      auto root = trees.find("");
      // A root that is already listed is refreshed silently along with the other loaded folders,
      // so the rows stay on screen meanwhile.
      if (root != trees.end() && root->second.Status == "ready") {
        for (const auto& path : logic::LoadedPaths(trees)) requestTree(path, true);
      } else {
        requestTree("", false);
      }
      // Folders opened before there was an address (a reveal placed
      // early) have no listing yet: list them now.
      for (const auto& [path, open] : expanded)
        if (open && !path.empty() && !trees.count(path)) requestTree(path, false);
      if (auto g = r.deps().Gateway) {
        debouncer* d = debounce_.get();
        // The callback touches the tab only inside the posted function, which the runner drops
        // once closed; the plain debouncer pointer is therefore used only while the tab owns it.
        unsub_ = g->SubscribeEvents(sess->host, app(), [this, send = runner_->Sender(), d](std::string) {
          send([this, d] {
            events++;
            d->kick();
          });
        });
      }
    }
  }
  // The nonce tells a new reveal from one already followed, even for the same path. This runs
  // without an address too, and the folders it opens are listed later by the loop above.
  if (const auto& rev = r.reveal(); rev && rev->nonce != revealNonce) {
    revealNonce = rev->nonce;
    locate(rev->path);
  }
}

void filesTab::requestTree(const std::string& path, bool silent) {
  FilesGateway* gw = gateway();
  // One request per path at a time: a second call while one is pending is ignored.
  if (runner_->Closed() || !gw || sess->URL.empty() || requests.count(path)) return;
  // Numbers are not reused. If request 1 for "src" is forgotten on an address change and request 2
  // replaces it, answer 1 finds 2 stored and is discarded.
  uint64_t seq = ++reqSeq;
  requests[path] = seq;
  // A visible load replaces the old entries with a loading state; a silent one leaves them in
  // place.
  if (!silent) trees[path] = treeLoad{"loading", "", {}};
  using listing = base::Result<std::vector<SourceTreeEntry>>;
  r.start(
      *runner_, kRequestLimit,
      [g = r.deps().Gateway, gw, h = host, a = app(), path](const base::Context& ctx) {
        return std::make_shared<listing>(gw->SourceTree(ctx, h, a, path));
      },
      [this, path, seq, silent](std::shared_ptr<listing> res) {
        auto it = requests.find(path);
        if (it == requests.end() || it->second != seq) return;
        requests.erase(it);
        if (!res->ok()) {
          // A failed silent refresh keeps the previous listing instead of replacing it with an
          // error.
          if (!silent) trees[path] = treeLoad{"error", localizeError(res->error()), {}};
          return;
        }
        trees[path] = treeLoad{"ready", "", validEntries(path, std::move(**res))};
      });
}

// Folders in the error state are asked for again; one still loading is caught by the pending check
// in requestTree.
void filesTab::loadTree(const std::string& path) {
  auto it = trees.find(path);
  if (it == trees.end() || it->second.Status != "ready") requestTree(path, false);
}

void filesTab::refreshTree(const std::string& path) {
  auto it = trees.find(path);
  // Silent only when there is a listing worth keeping on screen.
  requestTree(path, it != trees.end() && it->second.Status == "ready");
}

void filesTab::toggle(const std::string& path) {
  // A path not seen before starts as false, so its first toggle opens it. Closing also calls
  // loadTree, which does nothing for a ready folder.
  expanded[path] = !expanded[path];
  loadTree(path);
}

void filesTab::locate(const std::string& path) {
  // Opens each ancestor but not the path itself: "a/b/c.txt" opens "a" and then "a/b". The empty
  // prefix of a leading slash is skipped.
  for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    std::string folder = path.substr(0, slash);
    if (folder.empty()) continue;
    expanded[folder] = true;
    loadTree(folder);
  }
  located = path;
  scrollPending = true;
}

void filesTab::openFile(const SourceTreeEntry& e) {
  if (sess->URL.empty()) return;
  located.clear();
  if (r.deps().OpenEmbed) r.deps().OpenEmbed(Embed{"file", e.Path, sess->URL, e.Path, ""});
}

// Returns true when the click only changed the selection, and false for a plain click, which
// clears it and sets the anchor.
bool filesTab::clickSelect(const SourceTreeEntry& e, uint32_t mods) {
  // The anchor stays put here, so further shift clicks stretch or shrink the range from the same
  // row. Without an anchor, shift alone acts as a plain click.
  if ((mods & kModShift) && !anchor.empty()) {
    selectRange(anchor, e.Path);
    return true;
  }
  if (!(mods & kModCommand)) {
    selected.clear();
    anchor = e.Path;
    return false;
  }
  // erase returns how many entries it removed; zero means the row was not selected, so it is
  // added.
  if (!selected.erase(e.Path)) selected.emplace(e.Path, e);
  anchor = e.Path;
  return true;
}

void filesTab::selectRange(const std::string& from, const std::string& to) {
  auto pos = [&](const std::string& p) {
    auto it = std::find_if(visible.begin(), visible.end(), [&](const SourceTreeEntry& v) { return v.Path == p; });
    return it == visible.end() ? -1 : int64_t(it - visible.begin());
  };
  int64_t a = pos(from), b = pos(to);
  // If either end is no longer among the visible rows, the selection stays as it was.
  if (a < 0 || b < 0) return;
  selected.clear();
  // Works in both directions: an anchor at row 5 and a click on row 2 select rows 2 to 5.
  for (int64_t i = std::min(a, b); i <= std::max(a, b); i++) selected.emplace(visible[size_t(i)].Path, visible[size_t(i)]);
}

bool filesTab::insideSelectedFolder(const std::string& path) const {
  // The added slash keeps "src" from claiming "src2/x", and a folder does not count as inside
  // itself.
  for (const auto& [p, e] : selected)
    if (e.Type == "tree" && path.starts_with(p + "/")) return true;
  return false;
}

std::vector<SourceTreeEntry> filesTab::dragSet(const SourceTreeEntry& e) const {
  // Dragging a row outside the selection carries that row alone and leaves the selection
  // unchanged.
  if (!selected.count(e.Path) || selected.size() < 2) return {e};
  // Follows the order on screen. Entries below a selected folder are left out because the folder
  // already brings them.
  std::vector<SourceTreeEntry> out;
  for (const auto& v : visible)
    if (selected.count(v.Path) && !insideSelectedFolder(v.Path)) out.push_back(v);
  return out;
}

// An empty host means this machine. For a remote one the download address needs the absolute root.
bool filesTab::canDragOut() const { return host.empty() || filesRootOK; }

transfer::Data filesTab::dragOutSet(const std::vector<SourceTreeEntry>& entries) {
  std::vector<transfer::Item> items;
  if (host.empty()) {
    std::vector<std::string> paths;
    for (const auto& e : entries) paths.push_back(absolutePath(e.Path));
    auto d = transfer::FileData(paths);
    return d.ok() ? *d : transfer::Data();
  }
  FilesGateway* gw = gateway();
  if (!gw) return {};
  for (const auto& e : entries) {
    bool folder = e.Type == "tree";
    std::string url = gw->DownloadURL(host, absolutePath(e.Path));
    auto send = runner_->Sender();
    base::Context ctx = r.context();
    auto g = r.deps().Gateway;
    std::string name = e.Name;
    // The drop target may ask after the tab or the rail is gone: the
    // writer holds the gateway, ends with the rail's context and reaches
    // the tab only through the sender of its runner, which drops the post
    // once the tab has closed.
    auto write = [this, g, gw, send, ctx, url, name, folder](const std::string& dest) {
      base::Error err = ctx.Err();
      // Exclusive, because the drop target chose dest and an existing file there must survive.
      if (!err) err = folder ? fetchFolder(*gw, ctx, url, dest) : fetchTo(*gw, ctx, url, dest, true);
      if (err) {
        send([this, name, err] {
          note = rail::notice{true, name + ": " + localizeError(err)};
        });
      }
      return err;
    };
    items.push_back(transfer::NewItem({folder ? transfer::FolderPromise(name, write) : transfer::Promise(name, write)}));
  }
  return transfer::NewData(std::move(items));
}

std::string dragTileKey(const std::string& path, const theme::Theme& t, size_t count) {
  // The theme counts by its address, so switching themes leads to a new preview rather than a
  // stale one.
  return fmt::format("{}|{}|{}", path, static_cast<const void*>(&t), count);
}

void filesTab::prepareDragTile(const theme::Theme& t, const std::string& key, const std::string& name, bool folder,
                               size_t count) {
  if (dragTiles.count(key)) return;
  // The null entry marks the preview as pending, so the next frames do not queue it again.
  dragTiles.emplace(key, nullptr);
  // Themes live for the program, so the reference holds until the post.
  runner_->Send([this, &t, key, name, folder, count] {
    dragTiles[key] = std::make_shared<const transfer::Image>(renderDragTile(t, name, folder, count));
  });
}

transfer::DragOptions filesTab::dragOptions(const std::string& key) const {
  transfer::DragOptions o;
  auto it = dragTiles.find(key);
  // Covers both a key not seen and one still pending, so a drag can start before its preview is
  // ready.
  if (it == dragTiles.end() || !it->second) return o;
  o.Preview = it->second;
  o.Hotspot = kDragTileHotspot;
  o.Scale = 2;
  return o;
}

void filesTab::endRows() {
  // Swapping hands over the finished rows and keeps the old buffer for the next frame.
  visible.swap(shown);
  shown.clear();
}

void filesTab::opFor(std::chrono::nanoseconds limit,
                     std::function<base::Error(const base::Context&, FilesGateway&)> work,
                     std::function<void(base::Error)> done) {
  // Without a gateway, done is called before opFor returns, so callers must be ready for it to run
  // at once.
  FilesGateway* gw = gateway();
  if (!gw) {
    done(base::Error::New("no daemon"));
    return;
  }
  // A limit of zero stands for none and is replaced by kNoLimit.
  r.start(
      *runner_, limit.count() > 0 ? limit : std::chrono::nanoseconds(kNoLimit),
      [g = r.deps().Gateway, gw, work = std::move(work)](const base::Context& ctx) {
        return std::make_shared<base::Error>(work(ctx, *gw));
      },
      [done = std::move(done)](std::shared_ptr<base::Error> err) { done(*err); });
}

void filesTab::uploadInto(const std::string& folder, std::vector<std::string> paths) {
  if (!filesRootOK || paths.empty()) return;
  note = rail::notice{false, i18n::T("rail.uploading")};
  std::string dir = folder.empty() ? filesRoot : join(filesRoot, folder);
  opFor(
      std::chrono::nanoseconds(0),
      [h = host, dir, paths = std::move(paths)](const base::Context& ctx, FilesGateway& gw) -> base::Error {
        for (const auto& p : paths) {
          std::error_code ec;
          // A path that cannot be examined counts as a file, and uploadOne then reports why it
          // does not open.
          bool isDir = std::filesystem::is_directory(p, ec);
          base::Error err = isDir ? uploadFolder(ctx, gw, h, dir, p) : uploadOne(ctx, gw, h, dir, p);
          if (err) return uploadError(baseName(p), err);
        }
        return {};
      },
      [this, folder](base::Error err) {
        if (err) {
          note = rail::notice{true, err.Message()};
          // Paths before the failed one may have arrived, so the folder is listed again even after
          // an error.
          requestTree(folder, true);
          return;
        }
        note.reset();
        expanded[folder] = true;
        refreshTree(folder);
      });
}

void filesTab::pickUpload(const std::string& folder) {
  if (!r.deps().PickFiles) return;
  // The dialog may answer after the rail is gone.
  r.deps().PickFiles([this, send = runner_->Sender(), folder](std::vector<std::string> paths) {
    send([this, folder, paths = std::move(paths)]() mutable {
      if (paths.empty()) return;
      uploadInto(folder, std::move(paths));
    });
  });
}

namespace {

// The user's download folder: XDG_DOWNLOAD_DIR of user-dirs.dirs, else
// ~/Downloads.
std::string downloadDir() {
  const char* home = std::getenv("HOME");
  std::string h = home ? home : "";
  const char* cfg = std::getenv("XDG_CONFIG_HOME");
  // An empty XDG_CONFIG_HOME counts as unset.
  std::string file = (cfg && *cfg ? std::string(cfg) : h + "/.config") + "/user-dirs.dirs";
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("XDG_DOWNLOAD_DIR=")) continue;
    // 17 is the length of the prefix. With HOME "/home/u", the value "$HOME/Files" in quotes
    // becomes "/home/u/Files"; a result that is not absolute is passed over.
    std::string v = line.substr(17);
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    if (v.starts_with("$HOME")) v = h + v.substr(5);
    if (v.starts_with("/")) return v;
  }
  return h + "/Downloads";
}

}  // namespace

void filesTab::download(const SourceTreeEntry& e) {
  FilesGateway* gw = gateway();
  if (!gw) return;
  std::string url = gw->DownloadURL(host, absolutePath(e.Path));
  std::string suggested = e.Name + (e.Type == "tree" ? ".zip" : "");
  // reserved tells whether dest is the empty file made by freeName, which has to go on failure, or
  // a path from the save dialog, which is left alone.
  auto fetch = [this, url](std::string dest, bool reserved) {
    opFor(
        kOpLimit, [url, dest](const base::Context& ctx, FilesGateway& gw) { return fetchTo(gw, ctx, url, dest); },
        [this, dest, reserved](base::Error err) {
          if (!err) return;
          // The empty file that held the name goes with the failure.
          if (reserved) ::unlink(dest.c_str());
          note = rail::notice{true, localizeError(err)};
        });
  };
  if (r.deps().SavePath) {
    r.deps().SavePath(suggested, [send = runner_->Sender(), fetch](std::string path) {
      send([fetch, path] {
        if (path.empty()) return;
        fetch(path, false);
      });
    });
    return;
  }
  std::string dir = downloadDir();
  std::error_code ec;
  // The error is not checked here: if the folder is missing, freeName fails next and its message
  // is shown.
  std::filesystem::create_directories(dir, ec);
  auto dest = freeName(dir, suggested);
  if (!dest.ok()) {
    note = rail::notice{true, localizeError(dest.error())};
    return;
  }
  // fetchTo runs without exclusive here, since the reserved file already exists and has to be
  // replaced.
  fetch(*dest, true);
}

// The end of an operation that changed the folder `parent`: an error is
// noted, success clears the note and lists the folder again.
std::function<void(base::Error)> filesTab::treeChanged(std::string parent, std::function<void(bool)> done) {
  return [this, parent = std::move(parent), done = std::move(done)](base::Error err) {
    if (err) {
      note = rail::notice{true, localizeError(err)};
      done(false);
      return;
    }
    note.reset();
    // done(true) follows as soon as the new listing is requested, not when it has arrived.
    requestTree(parent, true);
    done(true);
  };
}

void filesTab::rename(const SourceTreeEntry& e, const std::string& name, std::function<void(bool)> done) {
  size_t b = name.find_first_not_of(" \t\r\n\v\f");
  size_t end = name.find_last_not_of(" \t\r\n\v\f");
  std::string trimmed = b == std::string::npos ? "" : name.substr(b, end - b + 1);
  // An unchanged name succeeds without asking the daemon.
  if (trimmed == e.Name) {
    done(true);
    return;
  }
  // Refused through done(false) alone, with no note set.
  if (!validName(trimmed)) {
    done(false);
    return;
  }
  std::string from = absolutePath(e.Path);
  // The trimmed name holds no slash, so the entry stays in its folder: "/w/a/x" renamed to "y"
  // becomes "/w/a/y".
  std::string to = join(parentPath(from), trimmed);
  opFor(
      kOpLimit, [h = host, from, to](const base::Context& ctx, FilesGateway& gw) { return gw.Rename(ctx, h, from, to); },
      treeChanged(treeParent(e.Path), std::move(done)));
}

// The path is worked out now, so a root that arrives later does not change what is deleted.
void filesTab::del(const SourceTreeEntry& e, std::function<void(bool)> done) {
  std::string path = absolutePath(e.Path);
  opFor(
      kOpLimit, [h = host, path](const base::Context& ctx, FilesGateway& gw) { return gw.Delete(ctx, h, {path}); },
      treeChanged(treeParent(e.Path), std::move(done)));
}

}  // namespace nadro::screens::rail
