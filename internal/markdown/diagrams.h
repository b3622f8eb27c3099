// The diagram service: renders TeX formulas and Mermaid diagrams through an
// offscreen renderer, once per distinct request, caches the images within
// a budget, debounces diagrams whose source keeps changing, follows the
// display scale, and saves exported diagrams into the download folder.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>

#include "base/error.h"
#include "internal/webview/core.h"
#include "internal/webview/request.h"
#include "ruvo/ui/ui.h"

namespace nadro::markdown {

namespace ui = ruvo::ui;

// The renderer behind the service. Render calls back once with (result,
// error): before returning (a cached answer) or later, on any thread.
class Rasterizer {
 public:
  virtual ~Rasterizer() = default;
  virtual void Render(const webview::RenderRequest& req, webview::RenderCallback cb) = 0;
};

inline constexpr std::string_view kUnavailable = "math and diagram rendering is unavailable";

class Diagrams {
 public:
  // Settings, read at start.
  std::function<std::pair<std::shared_ptr<Rasterizer>, base::Error>()> New;
  std::function<std::pair<std::string, base::Error>(const std::string& name, std::span<const uint8_t> data)> Save;
  ui::Duration Debounce{};

  static constexpr ui::Duration kRetryFirst = std::chrono::seconds(1);
  static constexpr ui::Duration kRetryMost = std::chrono::seconds(60);

  // What the service needs of the build context that asks: its invalidate
  // operation (any thread), its frame time, and a frame request after a
  // delay.
  struct Frame {
    std::function<void()> invalidate;
    ui::Time now{};
    std::function<void(ui::Duration)> after;
  };
  static Frame FrameOf(ui::Context& c);

  // Whether the renderer started; starts it on first use.
  bool Available();
  // The cached or new job of a request: (result, error, done). A failure of
  // the renderer itself (timed out, page lost) is not the request's last
  // word: it stays for a pause, doubling from kRetryFirst up to kRetryMost
  // with each failure in a row, and the next frame after it asks again.
  std::tuple<webview::RenderResult, base::Error, bool> fetch(const Frame& f, webview::RenderRequest req);
  // fetch with debouncing for a diagram block: (result, error, waiting).
  std::tuple<webview::RenderResult, base::Error, bool> diagram(const Frame& f, const std::string& block,
                                                               webview::RenderRequest req);
  // Records a painted display scale; a change re-renders at the new scale.
  void noteScale(float s);
  void noteScale(const ui::Painter& p);
  // The recorded scale, else 2.
  float Scale();
  // Stores an exported file: (path, error).
  std::pair<std::string, base::Error> save(const std::string& name, std::span<const uint8_t> data);

  // Counts for tests.
  size_t jobCount();
  int64_t byteCount();
  size_t blockCount();

 private:
  struct renderJob {
    webview::RenderResult out;
    base::Error err;
    bool done = false;
    ui::Time used{};
    int64_t bytes = 0;
    // For a renderer failure: when a frame first saw it, and how many
    // failures came before it for the same request.
    std::optional<ui::Time> failed;
    int retries = 0;
  };
  struct diagramState {
    webview::RenderResult good;
    std::string want;
    ui::Time since{};
    ui::Time used{};
  };
  bool start();  // under mu
  void prune(ui::Time now);  // under mu
  std::string keyOf(webview::RenderRequest& req);  // under mu

  std::mutex mu;
  std::shared_ptr<Rasterizer> r;
  base::Error err;
  bool started = false;
  std::map<std::string, std::shared_ptr<renderJob>, std::less<>> jobs;
  int64_t bytes = 0;
  std::map<std::string, diagramState, std::less<>> blocks;
  std::function<void()> invalidate;
  float scale = 0;
};

// The offscreen web renderer as a Rasterizer.
std::pair<std::shared_ptr<Rasterizer>, base::Error> newWebRenderer();

// A new file in folder named name, else "stem (n).ext" for n = 1, 2, …:
// claimed by creating it exclusively (0644, no symlink followed). Stops at
// the first error other than "exists". The caller owns the descriptor.
struct Claimed {
  std::string path;
  int fd = -1;
};
base::Result<Claimed> freeName(const std::string& folder, const std::string& name);

// The user's download folder: XDG_DOWNLOAD_DIR of user-dirs.dirs, else
// Downloads in the home folder; made when missing.
base::Result<std::string> downloadFolder();

// A toolkit colour as "rgba(r,g,b,a)" with three decimals of alpha.
std::string cssColor(ui::Color c);

}  // namespace nadro::markdown
