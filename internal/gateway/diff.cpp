/*
 * Talks to the daemon's diff viewer over HTTP and WebSocket. StartDiff posts a folder and turns
 * the path in the reply into a DiffApp, whose requests append their own paths to that URL without
 * a separator, so it has to end in a slash. Raw files are opened with a HEAD request for their
 * length and then read in ranges, while the file index falls back to a crawl by worker threads.
 * Change events arrive on a separate thread, which reconnects until the returned stop function is
 * called or its last copy is dropped.
 */
#include "internal/gateway/diff.h"

#include <algorithm>
#include <cstring>
#include <stop_token>

#include "base/thread_pool.h"

namespace nadro::gateway {

// Counts added and removed lines inside hunks. For the lines "diff --git a/f b/f", "--- a/f", "+++
// b/f", "@@ -1 +1 @@", "-x", "+y" the two file names come before the hunk marker and are passed
// over, so the result is Add 1 and Del 1.
DiffCounts CountDiffLines(std::string_view patch) {
  DiffCounts c;
  bool in_hunk = false;
  size_t start = 0;
  // The bound includes the size itself: an empty patch, or one ending in a newline, gets a last
  // round with an empty line that counts nothing.
  while (start <= patch.size()) {
    size_t nl = patch.find('\n', start);
    std::string_view line = patch.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (line.rfind("@@", 0) == 0) {
      in_hunk = true;
    } else if (line.rfind("diff ", 0) == 0) {
      // A new file's header starts: its "---"/"+++" lines are not content.
      in_hunk = false;
    } else if (in_hunk && !line.empty()) {
      // The first character alone decides, so a removed line "-- x", shown as "--- x" in the
      // patch, is still a deletion here.
      if (line[0] == '+') c.Add++;
      else if (line[0] == '-') c.Del++;
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return c;
}

}  // namespace nadro::gateway

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "base/timers.h"
#include "base/url/url.h"
#include "hook/gatewayapi/gatewayapi.h"
#include "internal/gateway/wsconn.h"

namespace nadro::gateway {

const base::Error EndOfFile = base::Error::New("EOF");

DiffApp NewDiffApp(std::string url, bool git, std::shared_ptr<const Client> c) {
  return DiffApp{std::move(url), git, std::move(c)};
}

base::Result<DiffApp> StartDiff(const Client& c, const base::Context& ctx, const std::string& folder) {
  hook::gatewayapi::DiffStartRequest req;
  req.Cwd = folder;
  base::Result<Reply> r =
      c.do_(ctx, std::chrono::seconds(8), "POST", "/v1/diff/start", {}, "application/json", Body::Json(req));
  if (!r.ok()) return unreachable();
  if (!r->ok()) return failed(r->status, r->body, "errors.diffStartFailed");
  // The decode result is not looked at; a body that sets no url is caught by the empty check,
  // which must also come before s.url[0] is read.
  struct Started {
    std::string url;
    std::optional<bool> git;
    static constexpr auto JsonMembers() {
      return base::json::Fields("diffStart", base::json::Field("url", &Started::url),
                                base::json::Field("git", &Started::git));
    }
  } s;
  (void)base::json::Unmarshal(r->body, s);
  // Only a path on this host: "//other" or "http://other" would move the
  // client's requests elsewhere.
  if (s.url.empty()) return keyed(r->status, "errors.diffStartNoUrl");
  if (s.url[0] != '/' || (s.url.size() > 1 && (s.url[1] == '/' || s.url[1] == '\\')))
    return failed(r->status, "", "errors.diffStartFailed");
  // A reply without "git" is taken as true. The app gets its own copy of the client, so it does
  // not depend on the lifetime of c.
  return NewDiffApp(c.BaseURL() + s.url, s.git.value_or(true), std::make_shared<const Client>(c));
}

std::string DiffApp::SourceRawURL(const std::string& path, int64_t version) const {
  base::url::Values v;
  v.Set("path", path);
  if (version != 0) v.Set("v", std::to_string(version));
  return URL + "api/source/raw?" + v.Encode();
}

// Only the length and type are fetched here. The length is required because ReadAt works out its
// ranges and the end of the file from Size.
base::Result<RawFile> DiffApp::OpenRaw(const base::Context& ctx, const std::string& path, int64_t version) const {
  std::string u = SourceRawURL(path, version);
  HttpRequest req;
  req.method = "HEAD";
  req.url = u;
  auto http = c->http();
  base::Result<HttpResponse> r = http->Do(ctx, req, 0);
  if (!r.ok()) return r.error();
  if (r->status < 200 || r->status > 299) return MakeStatusError(r->status, "");
  if (!r->content_length) return base::Error::New("gateway: raw file without a length");
  // Size is signed, so a larger length could not be represented after the cast below.
  if (*r->content_length > static_cast<uint64_t>(INT64_MAX)) return base::Error::New("gateway: raw file without a length");
  return RawFile{u, static_cast<int64_t>(*r->content_length), r->Get("Content-Type"), http};
}

// Reads at most len bytes with one range request. With Size 100, offset 90 and len 20, want is 10,
// the header is "bytes=90-99" because the last byte is inclusive, and the result is 10 with
// EndOfFile. With len 10 the same bytes come back without an error, and the next read at offset
// 100 gives EndOfFile.
std::pair<size_t, base::Error> RawFile::ReadAt(char* buf, size_t len, int64_t offset) const {
  if (offset < 0) return {0, base::Error::New("gateway: negative offset")};
  if (offset >= Size) return {0, EndOfFile};
  if (len == 0) return {0, {}};
  int64_t want = static_cast<int64_t>(std::min<uint64_t>(len, static_cast<uint64_t>(Size - offset)));
  int64_t end = offset + want;
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), std::chrono::seconds(30));
  HttpRequest req;
  req.url = URL;
  req.headers.push_back({"Range", "bytes=" + std::to_string(offset) + "-" + std::to_string(end - 1)});
  base::Result<HttpResponse> r = client->Do(ctx, req, static_cast<uint64_t>(want));
  cancel();
  if (!r.ok()) return {0, r.error()};
  // Only 206 says that the range was honoured; a 200 would carry the file from byte 0, the wrong
  // bytes for this offset.
  if (r->status != 206) return {0, MakeStatusError(r->status, "")};
  // A short body is still handed over, but with an error other than EndOfFile, so a cut-off reply
  // is not mistaken for the end of the file.
  if (r->body.size() < static_cast<size_t>(want)) {
    memcpy(buf, r->body.data(), r->body.size());
    return {r->body.size(), base::Error::New("unexpected EOF")};
  }
  memcpy(buf, r->body.data(), static_cast<size_t>(want));
  if (static_cast<size_t>(want) < len) return {static_cast<size_t>(want), EndOfFile};
  return {static_cast<size_t>(want), {}};
}

// Appends to what out already holds and leaves it unchanged on an error.
base::Error RawFile::CopyTo(const base::Context& ctx, std::string& out) const {
  HttpRequest req;
  req.url = URL;
  base::Result<HttpResponse> r = client->Do(ctx, req, UINT64_MAX);
  if (!r.ok()) return r.error();
  if (r->status < 200 || r->status > 299) return MakeStatusError(r->status, "");
  out += r->body;
  return {};
}

namespace api = hook::gatewayapi;

// Matches whole names exactly. The crawl asks this about folders only, so a plain file called
// "build" is still listed.
bool crawlSkips(std::string_view name) {
  static constexpr std::string_view kSkip[] = {".git", "node_modules", "vendor", "dist",
                                               "build", ".next", "target", ".cache"};
  for (std::string_view s : kSkip)
    if (s == name) return true;
  return false;
}

// Replaces the cause of a failed request with the common unreachable error and does not check the
// reply's status. A key with several values is sent once for each value.
base::Result<Reply> DiffApp::fetch(const base::Context& ctx, std::chrono::nanoseconds timeout,
                                   const std::string& path, const Query& query) const {
  std::string u = URL + path;
  if (!query.empty()) {
    base::url::Values v;
    for (const auto& [k, vals] : query)
      for (const std::string& x : vals) v.Add(k, x);
    u += "?" + v.Encode();
  }
  base::Result<Reply> r = c->doURL(ctx, timeout, "GET", u, "", Body::None());
  if (!r.ok()) return unreachable();
  return r;
}

base::Error DiffApp::malformed(int status, const std::string& subject) {
  ActionError e;
  e.Status = status;
  e.Message = subject + " failed (malformed)";
  return MakeActionError(std::move(e));
}

// An empty ref selects the working tree; otherwise ref names the commit to show.
base::Error DiffApp::State(const base::Context& ctx, const std::string& ref, const StateOptions& opts,
                           api::RepositoryState& out) const {
  Query q;
  if (ref.empty()) {
    q["source"] = {"working-tree"};
  } else {
    q["source"] = {"commit"};
    q["ref"] = {ref};
  }
  if (opts.NoContents) q["contents"] = {"0"};
  if (!opts.Path.empty()) q["path"] = {opts.Path};
  return get(ctx, std::chrono::seconds(15), "api/state", q, "diff state", out);
}

base::Result<std::vector<api::HistoryEntry>> DiffApp::History(const base::Context& ctx, int64_t limit) const {
  struct R {
    std::optional<std::vector<api::HistoryEntry>> entries;
    static constexpr auto JsonMembers() {
      return base::json::Fields("history", base::json::Field("entries", &R::entries));
    }
  } r;
  Query q{{"limit", {std::to_string(limit <= 0 ? 80 : limit)}}};
  if (base::Error e = get(ctx, std::chrono::seconds(10), "api/history", q, "history", r)) return e;
  return r.entries.value_or(std::vector<api::HistoryEntry>{});
}

// Note that out is overwritten even when an error is returned, so look at the error first.
base::Error DiffApp::Branches(const base::Context& ctx, BranchesResult& out) const {
  api::BranchList l;
  base::Error e = get(ctx, std::chrono::seconds(8), "api/branches", {}, "branches", l);
  out.Branches = l.Branches.value_or(std::vector<api::BranchInfo>{});
  out.Current = l.Current;
  out.Root = l.Root;
  return e;
}

base::Result<std::vector<api::SourceTreeEntry>> DiffApp::SourceTree(const base::Context& ctx,
                                                                    const std::string& folder) const {
  struct R {
    std::optional<std::vector<api::SourceTreeEntry>> entries;
    static constexpr auto JsonMembers() {
      return base::json::Fields("sourceTree", base::json::Field("entries", &R::entries));
    }
  } r;
  Query q{{"ref", {"working-tree"}}};
  if (!folder.empty()) q["path"] = {folder};
  if (base::Error e = get(ctx, std::chrono::seconds(8), "api/source/tree", q, "tree listing", r)) return e;
  return r.entries.value_or(std::vector<api::SourceTreeEntry>{});
}

base::Error DiffApp::SourceBlob(const base::Context& ctx, const std::string& path, bool force,
                                api::SourceBlob& out) const {
  Query q{{"ref", {"working-tree"}}, {"path", {path}}};
  if (force) q["force"] = {"1"};
  return get(ctx, std::chrono::seconds(8), "api/source/blob", q, "file read", out);
}

// When the index request fails for whatever reason, the list is built folder by folder instead.
base::Result<SourceFilesResult> DiffApp::SourceFiles(const base::Context& ctx) const {
  api::SourceFiles f;
  if (get(ctx, std::chrono::seconds(30), "api/source/files", {}, "file index", f)) return crawlSourceFiles(ctx);
  return SourceFilesResult{f.Files.value_or(std::vector<std::string>{}), f.Root, f.Truncated};
}

// Lists folders breadth-first with several workers sharing one queue. Everything declared before
// the worker is guarded by mu while they run, and the order of the files depends on which replies
// come first.
base::Result<SourceFilesResult> DiffApp::crawlSourceFiles(const base::Context& ctx) const {
  auto [cctx, cancel] = base::WithCancel(ctx);
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::string> queue{""};  // the root folder
  // Folders waiting in the queue or being listed right now. An empty queue alone does not mean the
  // end, since a listing under way may still add folders.
  size_t pending = 1;
  // Folders queued so far, the root included. It never goes down, so it caps the whole crawl and
  // not just the queue length.
  size_t queued = 1;
  bool done = false;
  SourceFilesResult out;
  base::Error rootErr;

  auto worker = [&] {
    for (;;) {
      std::string folder;
      {
        std::unique_lock lk(mu);
        cv.wait(lk, [&] { return done || !queue.empty(); });
        if (done) return;
        folder = std::move(queue.front());
        queue.pop_front();
      }
      // The request runs without the lock, which lets the workers list folders in parallel.
      base::Result<std::vector<api::SourceTreeEntry>> r = SourceTree(cctx, folder);
      std::lock_guard lk(mu);
      if (!r.ok()) {
        // An unlisted sub-folder is simply left out.
        if (folder.empty()) rootErr = r.error();
      } else {
        for (api::SourceTreeEntry& e : *r) {
          // An ignored folder is dropped here too, along with everything below it.
          if (e.Ignored) continue;
          if (e.Type != "tree") {
            if (out.Files.size() >= kCrawlMaxFiles) out.Truncated = true;
            else out.Files.push_back(std::move(e.Path));
          } else if (!crawlSkips(e.Name)) {
            if (queued >= kCrawlMaxFolders) {
              out.Truncated = true;
            } else {
              queued++;
              pending++;
              queue.push_back(std::move(e.Path));
              cv.notify_one();
            }
          }
        }
      }
      // Sub-folders were added under this same lock before their parent is taken off, so the count
      // cannot reach zero early. A root with two folders goes from 1 to 3 and then to 2; the last
      // folder finished wakes the waiting workers to leave.
      if (--pending == 0) {
        done = true;
        cv.notify_all();
      }
    }
  };
  {
    // Leaving this block joins the workers, so the results can be read below without the lock.
    std::vector<std::jthread> workers;
    for (int i = 0; i < kCrawlWorkers; i++) workers.emplace_back(worker);
  }
  cancel();
  if (rootErr) return rootErr;
  out.Root.clear();
  return out;
}

// Sorts by section, so a file with staged and unstaged parts appears in both groups, each with its
// own counts. The entries point into files, which must stay alive and unmodified as long as the
// groups are used. Sections of another kind are left out.
FileGroups GroupChangedFiles(const std::vector<api::ChangedFile>& files) {
  FileGroups g;
  for (const api::ChangedFile& f : files) {
    if (!f.Sections) continue;
    for (const api::DiffSection& s : *f.Sections) {
      FileGroupEntry e{CountDiffLines(s.Patch), &f};
      if (s.Kind == "commit") g.Commit.push_back(e);
      else if (s.Kind == "staged") g.Staged.push_back(e);
      else if (s.Kind == "unstaged") (f.Status == "untracked" ? g.Untracked : g.Unstaged).push_back(e);
    }
  }
  return g;
}

namespace {

constexpr uint64_t kEventMessageLimit = 1 << 20;
constexpr auto kEventDialTimeout = std::chrono::seconds(20);

// The "type" of an event message; "" when absent, not a text or not JSON.
std::string eventType(const std::string& msg) {
  // The raw member accepts a value of another kind, such as {"type":3}; the second decode then
  // fails and gives "".
  struct Event {
    base::json::RawMessage type;
    static constexpr auto JsonMembers() { return base::json::Fields("event", base::json::Field("type", &Event::type)); }
  } e;
  if (base::json::Unmarshal(msg, e)) return "";
  std::string t;
  if (e.type.empty() || base::json::Unmarshal(e.type.bytes, t)) return "";
  return t;
}

// The subscription's task and its stop function share this.
struct eventTask {
  std::mutex mu;
  std::condition_variable cv;
  bool ended = false;
  std::thread::id id;
};

// Owns the subscription's thread: the last copy of the stop function ends
// and joins it. Dropped on that thread itself (a listener releasing its own
// subscription), the join is left to the background pool.
struct eventThread {
  std::jthread t;
  ~eventThread() {
    // On another thread nothing more is needed: the jthread member requests the stop and joins
    // when it is destroyed.
    if (!t.joinable() || t.get_id() != std::this_thread::get_id()) return;
    t.request_stop();
    auto last = std::make_shared<std::jthread>(std::move(t));
    base::BackgroundPool().Submit([last] {});
  }
};

}  // namespace

std::function<void()> DiffApp::SubscribeEvents(std::function<void(std::string)> listener) const {
  return subscribeEvents(std::move(listener), base::RealClock());
}

// The clock is held by reference and must outlive the subscription. The thread captures task but
// not owner; otherwise it would keep its own owner alive, and dropping the stop function would not
// end it.
std::function<void()> DiffApp::subscribeEvents(std::function<void(std::string)> listener, base::Clock& clock) const {
  std::string address = "ws" + (URL.rfind("http", 0) == 0 ? URL.substr(4) : URL) + "api/events";
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  auto task = std::make_shared<eventTask>();
  auto owner = std::make_shared<eventThread>();
  owner->t = std::jthread([ctx = ctx, cancel = cancel, task, address, listener = std::move(listener),
                           &clock](std::stop_token st) {
    // Turns a stop request into a cancelled context, which is what the dial, the read and the
    // sleep below are given.
    std::stop_callback onStop(st, cancel);
    {
      // Stored before the first listener call, so a stop from inside the listener recognises its
      // own thread.
      std::lock_guard lk(task->mu);
      task->id = std::this_thread::get_id();
    }
    int attempts = 0;
    while (!ctx.Done()) {
      std::chrono::nanoseconds wait = std::chrono::seconds(1);
      base::Result<std::shared_ptr<WsConn>> c = DialWs(ctx, address, kEventDialTimeout, nullptr, kEventMessageLimit);
      if (c.ok()) {
        attempts = 0;
        for (;;) {
          base::Result<WsMessage> m = (*c)->Read(ctx);
          // The second test keeps a message that was read just as the stop came from reaching the
          // listener.
          if (!m.ok() || ctx.Done()) break;
          listener(eventType(m->data));
        }
        (*c)->Close(1000, "");
      } else {
        attempts++;
        // Failed dials in a row wait 1, 2, 4 and then 8 seconds each. A connection that opened
        // resets the count, and after it is lost the wait is 1 second.
        wait = std::chrono::seconds(1LL << std::min(attempts - 1, 3));
      }
      if (base::SleepFor(ctx, wait, clock)) break;
    }
    // Set under the lock that the stop function waits with, so its wake-up cannot be missed.
    std::lock_guard lk(task->mu);
    task->ended = true;
    task->cv.notify_all();
  });
  // Copies of the stop function share this flag, so the stop is requested once, while later calls
  // still wait for the end.
  auto once = std::make_shared<std::once_flag>();
  return [owner, task, once] {
    std::call_once(*once, [&] { owner->t.request_stop(); });
    // Every call returns once the task has ended, so no listener call
    // follows; on the task itself (a listener stopping its own
    // subscription) it returns at once.
    std::unique_lock lk(task->mu);
    if (std::this_thread::get_id() == task->id) return;
    task->cv.wait(lk, [&] { return task->ended; });
  };
}

}  // namespace nadro::gateway
