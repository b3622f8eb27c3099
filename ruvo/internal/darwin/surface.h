// The drawing surface of a native-content window: the RuvoSurfaceView, the
// pacing of frames against the display (a display link, one-shot timers, a
// posted draw, and a run-loop pass counter that keeps two frames out of one
// pass), software frames shown as the view layer's image, and the input and
// text-input state the view's event methods keep.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/clock.h"
#include "ruvo/internal/darwin/access.h"
#include "ruvo/internal/darwin/surface_drag.h"
#include "ruvo/internal/darwin/window.h"
#include "ruvo/internal/platform/surface.h"

namespace ruvo::darwin {

struct surface final : platform::Surface,
                       platform::FirstFrameSurface,
                       platform::DamageSurface,
                       platform::FrameMemorySurface,
                       platform::FrameRateSurface,
                       platform::PacedSurface,
                       platform::OccludableSurface,
                       platform::WideGamutSurface,
                       platform::MaterialSurface,
                       platform::ViewSurface,
                       platform::KeyboardSurface {
  struct window* w = nullptr;
  id view = nullptr;      // the RuvoSurfaceView (retained)
  id tracking = nullptr;  // its NSTrackingArea (retained)
  id link = nullptr;      // its display link (retained), or nil
  bool linkRunning = false;
  bool due = false;
  bool deferred = false;
  bool timing = false;
  bool soon = false;
  bool drawn = false;
  bool resized = false;
  // False once destroyed: a frame's handler may close the window, which
  // deletes this surface before the event returns.
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
  bool inFrame = false;       // a frame event is being handled
  bool askedInFrame = false;  // and its content asked for the next one
  base::Clock::time_point lastFrame{};  // when the last frame began
  base::Clock::time_point frameEnd{};   // when the last frame event returned
  base::Clock::time_point soonAfter{};
  uint64_t framePass = 0;
  // Pointer state.
  platform::Cursor cursor = 0;
  bool inside = false;
  bool secondaryClick = false;
  // Pointer buttons held (bit per button number) and the click counter.
  uint32_t buttons = 0;
  platform::ClickCounter clicks;
  // Text input.
  platform::TextInputState input;
  std::string marked;  // the composition shown, empty when none
  platform::TextRange markedSel;
  bool keyDown = false;   // a key event is with the input method
  std::optional<platform::SurfaceEvent> withheldEvent;  // a key-down held back while composing
  bool refused = false;
  // Software frames: the last one presented, in memory of the surface's
  // own that the layer's images share (a data provider over it), so that
  // a frame changed in a few rectangles copies only those. The memory is
  // an IOSurface's where one can be made (frameSurface, owned by the
  // provider): what shows the layer reads it where it is, and it is
  // locked while written.
  void* frameProvider = nullptr;
  void* frameSurface = nullptr;
  uint8_t* frame = nullptr;
  int64_t frameStride = 0, frameWidth = 0, frameHeight = 0;
  // Every pixel of the frame has alpha 255 (its images are made without
  // alpha: 32-bit little-endian, alpha skipped).
  bool frameOpaque = false;
  // The frame's memory is lent to be drawn into (DrawingMemory), and
  // nothing else has written it since; it is locked for that drawing
  // until the frame drawn is presented.
  bool frameLent = false;
  bool frameLocked = false;
  // Accessibility (access.cpp).
  bool accessOn = false;
  // The tree last published, announcements and alerts emptied: its nodes
  // are the elements' (in order), held here as well only when an ID repeats.
  platform::AccessTree access;
  std::vector<accessibilityElement*> order;  // the element of each node of that tree
  // That tree's revision when the next may be applied as a change from it
  // (its IDs unique, its nodes in pre-order), else 0; the elements whose
  // node names a web view, and those whose node controls others.
  uint64_t revision = 0;
  size_t webNodes = 0;
  std::unordered_set<accessibilityElement*> controlling;
  uint64_t changesApplied = 0;  // publications applied as a change
  std::unordered_map<uint64_t, accessibilityElement*> elements;
  id topLevel = nullptr;  // retained array of the top-level elements, or nil
  bool updating = false;
  uint64_t publications = 0;  // counts publications, to find the elements a tree no longer holds
  // Data drags.
  std::shared_ptr<macDataSource> dataDrag;  // the running drag this surface started
  transfer::Operation dragOperation = 0;    // the content's answer to the last drag over it

  // platform::Surface
  void CancelDataDrag() override;
  platform::SurfaceNative Native() override;
  base::Result<std::shared_ptr<platform::WebView>> NewWebView(const platform::WindowOptions& options,
                                                              platform::WindowHandler* handler) override;
  void PlaceWebViews(const std::vector<platform::WebViewPlacement>& placements) override;
  void PresentPixels(const uint8_t* pixels, size_t len, int64_t stride, int64_t width, int64_t height) override;
  void PresentDamage(const uint8_t* pixels, size_t len, int64_t stride, int64_t width, int64_t height,
                     const std::vector<platform::Rect>& changed) override;
  platform::FrameMemory DrawingMemory(int64_t width, int64_t height) override;
  void PresentDrawn(const std::vector<platform::Rect>& changed, bool opaque) override;
  double RefreshRate() override;
  void RequestFrame() override;
  void SetCursor(platform::Cursor c) override;
  void SetDropFormats(const std::vector<std::string>& formats) override;
  void SetTextInput(const platform::TextInputState& state) override;
  SizeInfo Size() override;
  void StartDataDrag(const platform::DragRequest& request) override;
  void UpdateAccessibility(const platform::AccessTree& tree) override { updateAccessibility(this, tree); }
  // Extensions.
  void FirstFrame() override { drawn = true; }
  void SetFrameRate(double fps) override;
  void FrameNow() override;
  bool Occluded() override;
  bool WideGamut() override;
  bool ShowsMaterial() override;
  base::Result<std::shared_ptr<platform::WebView>> EmbedView(platform::NativeHandle view) override;
  void TakeKeyboard() override;

  // Embedded web views (webview_embed.cpp): the latest placements in the
  // order given; the topmost open embedded view of this window whose
  // placement holds a surface point, or null.
  std::vector<platform::WebViewPlacement> placed;
  window* webViewAt(double x, double y);

  double scale();
  // The rate RefreshRate last read from the window's screen, and the
  // screensMoved count then (0: not read yet).
  double rateRead = 0;
  uint64_t rateAt = 0;
  base::Clock::duration refresh();
  void frameSoon();
  void drawSoon();
  void frameNow(bool paced);
  bool presentsWithTransaction();
  // Makes the frame's memory width × height pixels in rows of stride bytes
  // (bytes in all); false when none can be had.
  bool newFrame(int64_t width, int64_t height, int64_t stride, uint64_t bytes);
  void lockFrame();
  void unlockFrame();
  // PresentDamage, told (known) whether the pixels changed are opaque
  // when they were drawn in the frame's own memory.
  void present(const uint8_t* pixels, size_t len, int64_t stride, int64_t width, int64_t height,
               const std::vector<platform::Rect>& changed, std::optional<bool> opaque);
  id metalLayer();
  void destroy();
  // Sends an event to the window's handler unless the window is closed.
  bool send(const platform::SurfaceEvent& e);
};

// Makes the surface of a window and its view.
void createSurface(window* w, double x, double y, double width, double height);
// The registered surface of a view; null when the view is not registered
// or its window is closed.
surface* surfaceOf(id view);
// Defines RuvoSurfaceView once.
void registerSurfaceClass();

// The clock frames are paced by (the real one unless a test sets another).
void setSurfaceClock(base::Clock* c);
// The window's screen or the displays changed: what surfaces keep of their
// screen's refresh rate is read again. Main thread.
void screensMoved();
// The run-loop pass counter.
uint64_t passCounter();

// Input (surface_input.cpp): the view's event methods.
std::vector<MethodDef> surfaceInputMethods();
// Text input (surface_input.cpp): the NSTextInputClient methods.
std::vector<MethodDef> textInputMethods();
// Gives back the surface's input state (its input context).
void destroyInput(surface* s);
// What a native event says, as the surface reads it (surface_input.cpp).
platform::Key keyOfEvent(id e);
platform::Key physicalKeyOfEvent(id e);
platform::Modifiers modsOfEvent(id e);
std::pair<double, double> locationInSurface(surface* s, id e);

}  // namespace ruvo::darwin
