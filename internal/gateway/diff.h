// Diff helpers of the gateway client.
#pragma once

#include <string_view>
#include <utility>

namespace nadro::gateway {

struct DiffCounts {
  int Add = 0;
  int Del = 0;
};

// Added and deleted lines of a unified diff. Only lines inside hunks (after
// the first "@@" line) count, so "+++"/"---" file headers are skipped while
// an added "++i;" or a removed "-- comment" is counted.
DiffCounts CountDiffLines(std::string_view patch);

}  // namespace nadro::gateway

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "hook/gatewayapi/gatewayapi.h"
#include "internal/gateway/client.h"

namespace nadro::gateway {

// A ranged reader of one raw source file of the diff viewer.
struct RawFile {
  std::string URL;
  int64_t Size = 0;
  std::string ContentType;
  std::shared_ptr<HttpClient> client;

  // Random-access read: bytes read, and EOF (the error EndOfFile) when the
  // read reached the end of the file.
  std::pair<size_t, base::Error> ReadAt(char* buf, size_t len, int64_t offset) const;
  // The whole file into out.
  base::Error CopyTo(const base::Context& ctx, std::string& out) const;
};

extern const base::Error EndOfFile;

struct StateOptions {
  bool NoContents = false;
  std::string Path;
};

struct BranchesResult {
  std::vector<hook::gatewayapi::BranchInfo> Branches;
  std::string Current;
  std::string Root;
};

struct SourceFilesResult {
  std::vector<std::string> Files;
  std::string Root;
  bool Truncated = false;
};

// The folder names the source-file crawl never enters.
bool crawlSkips(std::string_view name);
inline constexpr int kCrawlWorkers = 8;
inline constexpr size_t kCrawlMaxFolders = 4000;
inline constexpr size_t kCrawlMaxFiles = 50000;

struct DiffApp {
  std::string URL;
  bool Git = true;
  std::shared_ptr<const Client> c;

  // Reads of the viewer. Failures are ActionErrors: no reply, a malformed
  // 2xx ("<subject> failed (malformed)"), or the daemon's message.
  // State and SourceBlob keep what was decoded also with an error.
  base::Error State(const base::Context& ctx, const std::string& ref, const StateOptions& opts,
                    hook::gatewayapi::RepositoryState& out) const;
  base::Result<std::vector<hook::gatewayapi::HistoryEntry>> History(const base::Context& ctx, int64_t limit) const;
  base::Error Branches(const base::Context& ctx, BranchesResult& out) const;
  base::Result<std::vector<hook::gatewayapi::SourceTreeEntry>> SourceTree(const base::Context& ctx,
                                                                          const std::string& folder) const;
  base::Error SourceBlob(const base::Context& ctx, const std::string& path, bool force,
                         hook::gatewayapi::SourceBlob& out) const;
  // The viewer's file index; on any failure the folder tree is crawled.
  base::Result<SourceFilesResult> SourceFiles(const base::Context& ctx) const;
  // Lists the tree with SourceTree requests on 8 workers, up to 4,000
  // folders and 50,000 files.
  base::Result<SourceFilesResult> crawlSourceFiles(const base::Context& ctx) const;

  std::string SourceRawURL(const std::string& path, int64_t version) const;
  base::Result<RawFile> OpenRaw(const base::Context& ctx, const std::string& path, int64_t version) const;

  // Listens to the viewer's change events on a background task of its own,
  // reconnecting until stopped; the listener gets each event's "type" ("" when
  // absent, not a text or not JSON) on that task. The result cancels it once
  // and returns when the task has ended (at once when called by the listener).
  std::function<void()> SubscribeEvents(std::function<void(std::string)> listener) const;
  // The same with the reconnect waits on `clock`.
  std::function<void()> subscribeEvents(std::function<void(std::string)> listener, base::Clock& clock) const;

  template <class T>
  base::Error get(const base::Context& ctx, std::chrono::nanoseconds timeout, const std::string& path,
                  const Query& query, const std::string& subject, T& target) const {
    base::Result<Reply> r = fetch(ctx, timeout, path, query);
    if (!r.ok()) return r.error();
    if (!r->ok()) return messageFailed(r->status, r->body, subject + " failed");
    if (base::json::Unmarshal(r->body, target)) return malformed(r->status, subject);
    return {};
  }

 private:
  // The reply of a GET of URL + path (+ "?" query); no reply is unreachable.
  base::Result<Reply> fetch(const base::Context& ctx, std::chrono::nanoseconds timeout, const std::string& path,
                            const Query& query) const;
  static base::Error malformed(int status, const std::string& subject);
};

struct FileGroupEntry {
  DiffCounts Counts;
  const hook::gatewayapi::ChangedFile* File = nullptr;
};
struct FileGroups {
  std::vector<FileGroupEntry> Commit, Staged, Unstaged, Untracked;
};
// Entries point into `files`, which must outlive the groups.
FileGroups GroupChangedFiles(const std::vector<hook::gatewayapi::ChangedFile>& files);

DiffApp NewDiffApp(std::string url, bool git, std::shared_ptr<const Client> c);

// Starts the diff viewer for a folder. The daemon's "url" must be a path
// beginning with "/", so the viewer stays on the client's own host.
base::Result<DiffApp> StartDiff(const Client& c, const base::Context& ctx, const std::string& folder);

}  // namespace nadro::gateway
