// Preview of an image, video or PDF of a host's workspace: a HEAD request
// asks whether the file is there and of the expected type; an image is then
// fetched and drawn (fitted, or at actual size on a checkerboard), a video or
// PDF downloaded through the caller and handed to its viewer. Change events
// probe again; only a new Last-Modified fetches again.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/runner.h"
#include "internal/logic/links.h"
#include "internal/screens/mdpreview/mdpreview.h"
#include "ruvo/netproxy/http.h"
#include "ruvo/ui/ui.h"

namespace nadro::mdpreview {

// (path, version) → the address at which the host serves the file; version 0
// means none.
using RawURLFunc = std::function<std::string(const std::string& path, int64_t version)>;
// (cancellable context, path, version) → a local copy of the file.
using DownloadFunc =
    std::function<base::Result<std::string>(const base::Context& ctx, const std::string& path, int64_t version)>;
// Draws a local file (a video or PDF).
using FileViewer = std::function<ui::Element(ui::Context&, const std::string& file)>;

class MediaState;

struct MediaOptions {
  logic::MediaPreviewKind Kind;  // "image", "video", "pdf"; empty = by the path's name
  RawURLFunc RawURL;
  MediaState* State = nullptr;  // required
  std::shared_ptr<const ruvo::netproxy::Client> Client;  // none = a plain client
  // The window's runner: the state's probes, fetches and download run on a
  // scope of it that the state owns. None: the file shows as unavailable.
  base::Runner* Runner = nullptr;
  DownloadFunc Download;
  FileViewer Viewer;
};

// 0 loading, 1 unavailable, 2 ready.
enum mediaStatus : int { mediaLoading = 0, mediaUnavailable = 1, mediaReady = 2 };

// What a HEAD request learned.
struct probeResult {
  base::Error err;
  int status = 0;
  std::string contentType, lastModified;
};

inline constexpr auto kProbeTimeout = std::chrono::seconds(8);
inline constexpr auto kMediaFetchTimeout = std::chrono::seconds(30);
inline constexpr auto kReloadDelay = std::chrono::milliseconds(200);

// One previewed media file, owned by the caller. Its work runs on its scope
// of the window's runner, so results arriving after the state is closed or
// gone are dropped.
class MediaState {
 public:
  explicit MediaState(base::Clock& clock = base::RealClock());
  ~MediaState();
  MediaState(const MediaState&) = delete;
  MediaState& operator=(const MediaState&) = delete;

  // The file may have changed: probe again 200 ms after the last of a burst.
  void OnDiffEvent();
  // Probe the file again now.
  void Reload();
  // Stops everything: work under way is cancelled, later results are
  // dropped.
  void Close();

  // What is shown: for the owner's tests and accessibility.
  mediaStatus status() const;
  int64_t version() const;
  std::string file() const;
  std::pair<float, float> imageSize() const;  // (0, 0) without an image
  bool actual() const;

  struct core;

 private:
  friend ui::Element Media(ui::Context& c, const std::string& path, const MediaOptions& o);
  std::shared_ptr<core> s_;
  // Last: its end waits for the work under way.
  base::Runner* from_ = nullptr;
  std::unique_ptr<base::Runner> tasks_;
};

// The preview of path. A missing State is a programming error and throws.
ui::Element Media(ui::Context& c, const std::string& path, const MediaOptions& o);

// The HEAD request behind a probe (8 s limit), ended early with ctx.
probeResult headProbe(const base::Context& ctx, const std::shared_ptr<const ruvo::netproxy::Client>& client,
                      const std::string& url);
// The image at url: SVG by its content type or the path's name, else decoded
// as a bitmap; its intrinsic size comes with it. 30 s limit, ended early
// with ctx.
struct fetchedImage {
  std::shared_ptr<ui::ImageSource> src;
  float w = 0, h = 0;
};
base::Result<fetchedImage> fetchImage(const base::Context& ctx,
                                      const std::shared_ptr<const ruvo::netproxy::Client>& client,
                                      const std::string& url, const std::string& path);

// The size at which an image of w × h is drawn in a box of boxW × boxH:
// shrunk to leave 16 points on each side, never enlarged.
std::pair<float, float> fittedSize(float w, float h, float boxW, float boxH);

}  // namespace nadro::mdpreview
