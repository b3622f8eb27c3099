// Steady playback allocates nothing: operator new is counted on the player's
// stream task while it reads, decodes and delivers the frames of a long
// ffmpeg clip and the view side keeps taking them.
#include <pthread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstdlib>
#include <new>
#include <thread>

#include "internal/simplayer/clips_test.h"
#include "internal/simplayer/player.h"
#include "testing/clock.h"
#include "testing/daemon/daemon.h"

namespace {
std::atomic<bool> watching{false};
std::atomic<pthread_t> watched{};
std::atomic<size_t> counted{0};
}  // namespace

void* operator new(std::size_t n) {
  if (watching.load(std::memory_order_relaxed) && pthread_equal(pthread_self(), watched.load())) ++counted;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return operator new(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace nadro::simplayer {
namespace {

using namespace std::chrono_literals;

std::string chunk(uint8_t type, const testclips::Bytes& payload) {
  const uint32_t n = uint32_t(payload.size() + 1);
  std::string out{char(n >> 24), char(n >> 16), char(n >> 8), char(n), char(type)};
  out.append(payload.begin(), payload.end());
  return out;
}

class Allocations : public testkit::FakeClockTest {};

TEST_F(Allocations, SteadyPlaybackAllocatesNothingOnTheStreamTask) {
  constexpr size_t kFrames = 150, kFrom = 40, kTo = 140;
  testkit::TempDir dir;
  const testclips::Clip clip = testclips::makeClip(dir, 300, 600, int(kFrames), 30);
  ASSERT_EQ(clip.frames.size(), kFrames);
  std::string body = chunk(1, clip.avcc);
  for (size_t i = 0; i < clip.frames.size(); i++) body += chunk(clip.key[i] ? 2 : 3, clip.frames[i]);

  testkit::daemon::Daemon d;
  d.Script("/sim/A1/stream.avcc", testkit::daemon::Reply::Text(200, body, "application/octet-stream"));
  d.Script("/sim/A1/ws", testkit::daemon::Reply::Text(404, ""));
  Endpoints e{"http://" + d.addr() + "/sim/A1/stream.avcc", "http://" + d.addr() + "/sim/A1/stream.mjpeg",
              "ws://" + d.addr() + "/sim/A1/ws"};

  // Without a posting function the "playing" work runs at once on the
  // stream task, so every delivery after the first asks for a repaint from
  // it: the repaints mark the counted stretch of frames. Each repaint waits
  // until the view side took the frame, as a view taking every frame does.
  std::atomic<size_t> repaints{0};
  std::mutex mu;
  std::condition_variable cv;
  size_t shownUpTo = 0;
  Options o;
  o.Clock = &clock;
  // The stream task plays the UI thread's part: the state changes run where
  // they are made, so only the stream task's own allocations are counted.
  o.Post = [](std::function<void()> f) { f(); };
  o.Repaint = [&] {
    const size_t n = ++repaints;
    if (n == 1) watched = pthread_self();
    if (n == kFrom) watching = true;
    if (n == kTo) watching = false;
    std::unique_lock l(mu);
    cv.notify_all();
    cv.wait_for(l, 30s, [&] { return shownUpTo >= n; });
  };
  auto p = Player::New(e, std::move(o));
  p->Start();
  std::unique_ptr<Frame> shown;
  size_t taken = 0;
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (shownUpTo < kTo && std::chrono::steady_clock::now() < end) {
    // Frames are delivered before their repaint: the frame taken is at
    // least the one of the repaint seen before the take.
    const size_t seen = repaints.load();
    const bool took = p->TakeFrame(shown);
    taken += took;
    std::unique_lock l(mu);
    if (took) {
      shownUpTo = std::max(seen, shownUpTo);
      cv.notify_all();
    } else {
      cv.wait_for(l, 1ms);
    }
  }
  watching = false;
  {
    std::lock_guard l(mu);
    shownUpTo = SIZE_MAX;
  }
  cv.notify_all();
  p->Close();
  ASSERT_GE(repaints.load(), kTo) << "the clip was not played through";
  EXPECT_GT(taken, 1u);
  EXPECT_EQ(counted.load(), 0u) << "allocations on the stream task while frames " << kFrom << " to " << kTo
                                << " played";
}

}  // namespace
}  // namespace nadro::simplayer
