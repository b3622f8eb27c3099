// The renderer's queue core: everything that does not touch the window.
// Requests are completed, keyed and answered from the cache, or queued and
// sent to the page one at a time through four page hooks (script call,
// capture, grow, closed) plus the page's load and process control.
//
// One thread (the UI thread) calls every operation and every hook, and the
// hooks deliver on it. Timers of the injected clock hop to that thread
// through `post`.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "internal/webview/request.h"

namespace nadro::webview {

using RenderResult = std::shared_ptr<const Rendered>;
using RenderCallback = std::function<void(RenderResult, base::Error)>;

// An LRU cache of results bounded by entry count and bytes.
class renderCache {
 public:
  renderCache(size_t max = 256, int64_t maxBytes = int64_t{128} << 20) : max(max), maxBytes(maxBytes) {}
  // Stores or replaces v under key at the front, then evicts from the back
  // while over the count, or over the bytes with at least two entries.
  void put(const std::string& key, RenderResult v);
  // The stored value, moved to the front; null when absent.
  RenderResult get(const std::string& key);
  size_t size() const { return vals.size(); }
  int64_t bytesHeld() const { return bytes; }

  size_t max;
  int64_t maxBytes;

 private:
  int64_t bytes = 0;
  std::list<std::string> order;  // most recent first
  std::map<std::string, std::pair<std::list<std::string>::iterator, RenderResult>, std::less<>> vals;
};

struct PageHooks {
  // Evaluates a script in the page; delivers its string result or an error.
  std::function<void(const std::string& script, std::function<void(base::Result<std::string>)>)> call;
  // Captures width × height points at a scale; delivers PNG bytes or an error.
  std::function<void(double w, double h, double scale, std::function<void(base::Result<std::vector<uint8_t>>)>)>
      snapshot;
  // Makes the window cover width × height points.
  std::function<void(double w, double h)> grow;
  // Whether the renderer has been closed.
  std::function<bool()> closed;
  // Loads the page text (again); a finished load is reported to loaded().
  std::function<void()> load;
  // Ends the page's web process; its loss is then reported to gone().
  std::function<void()> terminate;
};

// Per-job and per-load limits. A job gets `deadline` from the start of its
// run; a load gets `loadDeadline`; after `maxFailedLoads` failed loads in a
// row jobs fail at once until a load succeeds.
struct Limits {
  base::Clock::duration deadline = std::chrono::seconds(10);
  base::Clock::duration loadDeadline = std::chrono::seconds(30);
  int maxFailedLoads = 3;
  double maxPoints = 4096;                  // a result larger in either direction is refused
  int64_t maxImageBytes = int64_t{64} << 20;  // so is one whose image would be larger
};

inline constexpr std::string_view kTimedOut = "render timed out";
inline constexpr std::string_view kNotLoaded = "math and diagram page did not load";
inline constexpr std::string_view kTooLarge = "result too large";

class rendererCore : public std::enable_shared_from_this<rendererCore> {
 public:
  static std::shared_ptr<rendererCore> Make(base::Clock& clock, std::function<void(std::function<void()>)> post,
                                            PageHooks hooks, Limits limits = {});
  ~rendererCore();

  // Loads the page for the first time.
  void Start();

  bool Ready() const { return ready; }
  void WhenReady(std::function<void()> f);
  // Calls back exactly once unless closed first: before returning for a
  // cached result (on a copy marked Cached), else when the page answered.
  void Render(const RenderRequest& req, RenderCallback cb);
  // The stored result (its Cached flag false) and whether there was one.
  std::pair<RenderResult, bool> Cached(const RenderRequest& req);

  // The page listener's reports: a load finished; the page's process is gone.
  void loaded();
  void gone();

  base::Clock::duration Warm{};
  renderCache cache;

 private:
  rendererCore(base::Clock& clock, std::function<void(std::function<void()>)> post, PageHooks hooks, Limits limits);
  struct job {
    RenderRequest req;
    std::string key;
    RenderCallback cb;
  };
  void next();
  void run(job j);
  void deliver(uint64_t n, RenderResult r, base::Error e);
  void expire(uint64_t n);
  void startLoad();
  void loadExpired(uint64_t n);
  void failQueued();
  // A timer whose callback runs on the UI thread while the core lives.
  base::Timer after(base::Clock::duration d, std::function<void(rendererCore&)> f);

  base::Clock& clock;
  std::function<void(std::function<void()>)> post;
  PageHooks hooks;
  Limits limits;
  base::Clock::time_point created;

  bool ready = false;
  std::vector<std::function<void()>> waiting;
  std::list<job> queue;
  bool busy = false;
  uint64_t running = 0;  // number of the job in flight
  uint64_t jobs = 0;
  job current;
  base::Timer deadline;

  bool loading = false;
  uint64_t loads = 0;
  int failedLoads = 0;
  base::Timer loadTimer;
};

}  // namespace nadro::webview
