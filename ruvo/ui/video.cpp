// Videos off screen: the engine's sweep at the end of each frame and the
// hold of a video.
#include "ruvo/ui/video.h"

#include "ruvo/ui/internal.h"

namespace ruvo::ui {

void videoEngine::setPaused(bool p) {
  std::lock_guard l(mu);
  paused = p;
  if (closed) return;
  if (p)
    e->Pause();
  else if (!held)
    e->Play();
}

void videoEngine::setMuted(bool m) {
  std::lock_guard l(mu);
  muted = m;
  if (!closed) e->SetMuted(m);
}

void videoEngine::hold(bool h) {
  std::lock_guard l(mu);
  if (closed || held == h) return;
  held = h;
  if (paused) return;
  if (h) {
    e->Pause();
    return;
  }
  uint8_t s = e->State();
  if (s != kMediaEnded && s != kMediaFailed) e->Play();
}

void videoEngine::close() {
  std::lock_guard l(mu);
  if (closed) return;
  closed = true;
  e->Close();
}

bool videoEngine::isHeld() {
  std::lock_guard l(mu);
  return held;
}

bool videoEngine::isPaused() {
  std::lock_guard l(mu);
  return paused;
}

void showVideo(engine& rt, const std::shared_ptr<videoEngine>& v) {
  if (!v) return;
  bool again;
  {
    std::lock_guard l(v->mu);
    again = v->rt == &rt && v->frame == rt.frame;
    v->rt = &rt;
    v->frame = rt.frame;
  }
  if (!again) rt.videos.push_back(v);
  v->hold(false);
}

void engine::sweepVideos() {
  if (videoSweep == frame) return;
  videoSweep = frame;
  for (const auto& v : shownVideos) {
    bool gone;
    {
      std::lock_guard l(v->mu);
      gone = v->muted && (v->rt != this || v->frame != frame);
    }
    if (gone) v->hold(true);
  }
  // This frame's videos are the next sweep's previous ones; the list's
  // storage is kept for the next frame.
  std::swap(shownVideos, videos);
  videos.clear();
}

void engine::releaseVideos() {
  for (const auto& v : shownVideos) v->hold(true);
  for (const auto& v : videos) v->hold(true);
  shownVideos.clear();
  videos.clear();
}

}  // namespace ruvo::ui
