// The rail's Files tab: the session folder on its host as a tree loaded one
// folder at a time, with selection, file operations and uploads.
//
// Listings come from the session's diff viewer; file operations go to the
// daemon's file endpoints with absolute host paths. All state lives on the
// UI thread; requests run on the rail's runner and come back through post.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/screens/rail/rail.h"
#include "ruvo/transfer/transfer.h"

namespace nadro::theme {
class Theme;
}

namespace nadro::screens::rail {

using hook::gatewayapi::SourceTreeEntry;
namespace transfer = ruvo::transfer;

// The daemon's file requests. A rail gateway that can reach them offers
// this interface too (found with dynamic_cast).
class FilesGateway {
 public:
  virtual ~FilesGateway() = default;
  // One folder of the diff viewer's working tree ("" for its root).
  virtual base::Result<std::vector<SourceTreeEntry>> SourceTree(const base::Context& ctx, const std::string& host,
                                                                const DiffAppInfo& app,
                                                                const std::string& folder) = 0;
  // The absolute folder the session's tree paths are relative to; nullopt
  // when the daemon cannot tell.
  virtual std::optional<std::string> FilesRoot(const base::Context& ctx, const std::string& host,
                                               const std::string& folder) = 0;
  virtual base::Error Mkdir(const base::Context& ctx, const std::string& host, const std::string& path) = 0;
  virtual base::Error Rename(const base::Context& ctx, const std::string& host, const std::string& from,
                             const std::string& to) = 0;
  virtual base::Error Delete(const base::Context& ctx, const std::string& host,
                             const std::vector<std::string>& paths) = 0;
  // Sends exactly size bytes from read into the host folder under name; the
  // daemon picks another name on a clash.
  virtual base::Error Upload(const base::Context& ctx, const std::string& host, const std::string& dir,
                             const std::string& name, const std::string& contentType,
                             std::function<base::Result<size_t>(char*, size_t)> read, int64_t size) = 0;
  // The address a host file downloads from (a folder comes as a zip).
  virtual std::string DownloadURL(const std::string& host, const std::string& path) = 0;
  // GETs the address and hands the body to sink in order. A status outside
  // 2xx fails with the key "errors.filesFailedStatus"; length gets the
  // declared body length (-1 for none) before the first piece.
  virtual base::Error Fetch(const base::Context& ctx, const std::string& url, int64_t& length,
                            const std::function<base::Error(std::string_view)>& sink) = 0;
};

// The load state of one folder.
struct treeLoad {
  std::string Status;  // "loading", "ready" or "error"
  std::string Message;
  std::vector<SourceTreeEntry> Entries;
  std::string LoadStatus() const { return Status; }
  bool operator==(const treeLoad&) const = default;

  static constexpr auto JsonMembers() {
    namespace json = base::json;
    return json::Fields("treeLoad", json::Field("status", &treeLoad::Status),
                        json::Field("message", &treeLoad::Message, json::omitempty),
                        json::Field("entries", &treeLoad::Entries, json::omitempty));
  }
};

// What a Files tab leaves behind for its session key.
struct filesCacheEntry {
  std::map<std::string, treeLoad> Trees;
  std::map<std::string, bool> Expanded;

  static constexpr auto JsonMembers() {
    namespace json = base::json;
    return json::Fields("filesCacheEntry", json::Field("trees", &filesCacheEntry::Trees),
                        json::Field("expanded", &filesCacheEntry::Expanded));
  }
};

inline constexpr int kFilesCacheEntries = 12;
inline constexpr int64_t kFilesCacheBytes = 8'388'608;

struct filesCache : logic::BoundedCache<std::string, filesCacheEntry> {
  filesCache() : BoundedCache(kFilesCacheEntries, kFilesCacheBytes) {}
};

// The one status line above the tree.
struct notice {
  bool err = false;
  std::string text;
};

// Modifier bits of a click as the selection reads them.
inline constexpr uint32_t kModShift = 1, kModCommand = 8;

// The entries of a listing of folder that can be trusted: the name is a
// valid file name and the path is the folder's path, "/" and the name (the
// name alone at the root). Others are dropped, so no operation reaches
// outside the listed folder.
std::vector<SourceTreeEntry> validEntries(const std::string& folder, std::vector<SourceTreeEntry> entries);

// A name in folder that does not exist yet: the name, else the stem with
// " (n)" before the extension, n from 1. The file is created exclusively
// (mode 0666 before the mask) so that two downloads cannot take the same
// name; a directory is reserved with dir set. Fails after 10,000 tries or
// when the folder cannot be written.
base::Result<std::string> freeName(const std::string& folder, const std::string& name, bool dir = false);

// Fetches the address into dest: the body goes to a new temporary file
// beside it, which replaces dest only once the whole body (as long as the
// declared length) is in. On failure dest is untouched and nothing is left.
// With exclusive set an existing dest fails instead of being replaced (a
// drop target names the path, which may be any file).
base::Error fetchTo(FilesGateway& gw, const base::Context& ctx, const std::string& url, const std::string& dest,
                    bool exclusive = false);

// The media type of a file name from the system's table (the part from the
// last "."); "" when unknown.
std::string mediaType(std::string_view name);

// The drag preview of a row: 120 × 120 points at scale 2 (240 × 240
// pixels, premultiplied RGBA, transparent around): the entry's icon, from
// two entries a badge with the count, and the name cut to one line.
transfer::Image renderDragTile(const theme::Theme& t, const std::string& name, bool folder, size_t count);
// The key a row's preview is kept under: its path, the theme and the
// number of entries the drag would carry.
std::string dragTileKey(const std::string& path, const theme::Theme& t, size_t count);
// The pixel of a drag preview under the pointer: the middle of its icon.
inline constexpr transfer::Point kDragTileHotspot{120, 88};

class filesTab {
 public:
  filesTab(Rail& r, const std::string& host, const std::string& mux, const std::string& cwd);
  ~filesTab();
  filesTab(const filesTab&) = delete;
  filesTab& operator=(const filesTab&) = delete;

  void close();
  // Follows the session's address; reveals a new locate request.
  void sync();
  void requestTree(const std::string& path, bool silent);
  void loadTree(const std::string& path);
  void refreshTree(const std::string& path);
  void toggle(const std::string& path);
  void locate(const std::string& path);
  void openFile(const SourceTreeEntry& e);
  std::string absolutePath(const std::string& path) const;
  void fetchRoot();

  // Selection.
  bool clickSelect(const SourceTreeEntry& e, uint32_t mods);
  void selectRange(const std::string& anchor, const std::string& clicked);
  std::vector<SourceTreeEntry> dragSet(const SourceTreeEntry& e) const;
  bool insideSelectedFolder(const std::string& path) const;
  bool canDragOut() const;
  // What a drag of the entries out of the app carries: this machine's files
  // themselves, a remote host's files as promises fetched at the drop.
  transfer::Data dragOutSet(const std::vector<SourceTreeEntry>& entries);
  // Ends a frame's rows: they become the rows ranges and drags follow.
  void endRows();
  // Renders the preview for key in a later UI turn, once per key.
  void prepareDragTile(const theme::Theme& t, const std::string& key, const std::string& name, bool folder,
                       size_t count);
  // The options of a drag from a row: its preview once rendered, else the
  // platform's own look.
  transfer::DragOptions dragOptions(const std::string& key) const;

  // Operations.
  void opFor(std::chrono::nanoseconds limit, std::function<base::Error(const base::Context&, FilesGateway&)> work,
             std::function<void(base::Error)> done);
  std::function<void(base::Error)> treeChanged(std::string parent, std::function<void(bool)> done);
  void uploadInto(const std::string& folder, std::vector<std::string> paths);
  void pickUpload(const std::string& folder);
  void download(const SourceTreeEntry& e);
  void rename(const SourceTreeEntry& e, const std::string& name, std::function<void(bool)> done);
  void del(const SourceTreeEntry& e, std::function<void(bool)> done);

  FilesGateway* gateway() const;
  DiffAppInfo app() const;
  bool isClosed() const { return runner_->Closed(); }

  Rail& r;
  std::string key, host, mux, cwd;
  sessionPtr sess;
  sessionWatch watch;
  bool watched = false;
  std::map<std::string, treeLoad> trees;
  std::map<std::string, bool> expanded;
  std::string located;
  bool scrollPending = false;
  uint64_t revealNonce = 0;
  std::map<std::string, uint64_t> requests;
  uint64_t reqSeq = 0;
  std::string filesRoot;
  bool filesRootOK = false;
  std::optional<rail::notice> note;
  std::map<std::string, SourceTreeEntry> selected;
  std::string anchor;
  std::vector<SourceTreeEntry> visible, shown;
  // Rendered drag previews by key; null while one is being rendered.
  std::map<std::string, std::shared_ptr<const transfer::Image>> dragTiles;
  uint64_t events = 0;  // diff-viewer events seen

 private:
  void unsubscribe();
  std::function<void()> unsub_;
  std::unique_ptr<debouncer> debounce_;
  // The tab's requests, event deliveries and dialog answers: closed with
  // the tab, so nothing of them reaches it after.
  std::unique_ptr<base::Runner> runner_;
};

// One local file sent into a host folder under its base name.
base::Error uploadOne(const base::Context& ctx, FilesGateway& gw, const std::string& host, const std::string& dir,
                      const std::string& local);
// A local folder: its top folder is created under its name (or with " (n)"
// after it while the daemon reports a clash), then its folders and regular
// files, skipping ".DS_Store" and links.
base::Error uploadFolder(const base::Context& ctx, FilesGateway& gw, const std::string& host, const std::string& dir,
                         const std::string& local);

}  // namespace nadro::screens::rail
