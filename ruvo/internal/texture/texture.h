// Textures that native code renders on its own, into IOSurfaces, and hands
// to the app frame by frame under the texture's id. A process-wide registry
// finds a texture by id without keeping it alive; the latest surface becomes
// a scene image that the GPU renderer draws straight from the surface and
// the CPU renderer reads pixel by pixel.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "ruvo/internal/scene/image.h"
#include "ruvo/ui/ui.h"

namespace ruvo::texture {

struct state;

class Texture : public ui::Frames {
 public:
  ~Texture() override;
  uint64_t ID() const { return id_; }
  // Makes surface (whose one reference the texture takes over) the pending
  // frame and wakes the watchers. Any thread; a null surface does nothing.
  void Present(void* surface);
  // The image to draw, or null before the first Present; registers (or
  // refreshes) the watcher owner, whose wake runs at every later Present.
  // The consumer's thread.
  std::shared_ptr<scene::Image> Frame(const void* owner, std::function<void()> wake) override;
  // The pending surface's size in pixels.
  std::pair<float, float> Size() const override;

 private:
  friend std::shared_ptr<Texture> New();
  Texture(uint64_t id);
  uint64_t id_;
  std::shared_ptr<state> s_;
};

// A new texture with a fresh id, entered in the registry.
std::shared_ptr<Texture> New();
// The live texture with that id, or null.
std::shared_ptr<Texture> Lookup(uint64_t id);

// The surface services (loaded once per process; each does nothing for a
// null surface or while they cannot be loaded).
bool SurfacesLoaded();
std::pair<int64_t, int64_t> SurfaceSize(const void* surface);
// The surface's pixels as RGBA rows of 4w bytes: transparent for a surface
// that is not 'BGRA'; empty for a side above 16384.
std::vector<uint8_t> ReadSurface(const void* surface);

}  // namespace ruvo::texture
