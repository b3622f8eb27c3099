#include "ruvo/secrets.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "ruvo/application.h"
#include "testing/platform/recording.h"

namespace ruvo {
namespace {

class SecretsTest : public ::testing::Test {
 protected:
  SecretsTest() {
    AppServices s;
    s.exitProcess = [this](int) { be.EndRun(); };
    app = std::make_unique<Application>(loop, clock, std::move(s));
    app->SetName("Nadro");
    setCurrentApp(app.get());
  }
  ~SecretsTest() override { setCurrentApp(nullptr); }

  testkit::platform::RecordingBackend be;
  MainLoop loop{[this]() -> platform::Backend& { return be; }};
  base::FakeClock clock;
  std::unique_ptr<Application> app;
};

TEST_F(SecretsTest, NameAndSizeChecks) {
  SecretsModule s("svc");
  const std::pair<std::string, std::string> bad[] = {
      {"", "ruvo: empty secret key"},
      {std::string(257, 'k'), "ruvo: secret key has 257 bytes, more than 256"},
      {std::string("a\0b", 3), "ruvo: secret key \"a\\x00b\" contains NUL"},
      // Length is checked before NUL.
      {std::string(299, 'k') + '\0', "ruvo: secret key has 300 bytes, more than 256"},
  };
  for (const auto& [key, msg] : bad) {
    EXPECT_EQ(s.Set(key, {}).Message(), msg);
    EXPECT_EQ(s.Get(key).error().Message(), msg);
    EXPECT_EQ(s.Delete(key).Message(), msg);
  }
  EXPECT_FALSE(s.Set(std::string(256, 'k'), {}));

  EXPECT_FALSE(s.Set("big", platform::Bytes(2560, 7)));
  EXPECT_EQ(s.Set("bigger", platform::Bytes(2561, 7)).Message(),
            "ruvo: secret \"bigger\" has 2561 bytes, more than MaxSecretSize (2560)");
  EXPECT_EQ(be.services().secrets.count({"svc", "bigger"}), 0u);  // the keychain untouched
  EXPECT_FALSE(s.Set("empty", {}));

  EXPECT_EQ(SecretsModule(std::string(257, 's')).Set("k", {}).Message(),
            "ruvo: secret service has 257 bytes, more than 256");
}

TEST_F(SecretsTest, StoreReadAndErrors) {
  SecretsModule mine;  // the application's identifier
  ASSERT_FALSE(mine.Set("token", {1, 2, 3}));
  auto got = mine.Get("token");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, (platform::Bytes{1, 2, 3}));
  EXPECT_EQ(be.services().secrets.begin()->first.first, appID());

  auto missing = mine.Get("nope");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), ErrSecretNotFound());  // unwrapped

  ASSERT_FALSE(mine.Delete("token"));
  EXPECT_EQ(mine.Get("token").error(), ErrSecretNotFound());
  EXPECT_FALSE(mine.Delete("token"));  // already gone

  base::Error other = wrapSecretErr(base::Error::New("locked"));
  EXPECT_EQ(other.Message(), "ruvo: secrets: locked");
  EXPECT_FALSE(wrapSecretErr({}));
}

// Keychain work never runs on the main thread once the application runs;
// other threads, and the main thread before Run, do it themselves.
TEST_F(SecretsTest, MainThreadWorkRunsOffTheMainThreadWhileRunning) {
  auto threads = [&] {
    std::lock_guard lock(be.services().mu);
    auto t = be.services().secretThreads;
    be.services().secretThreads.clear();
    return t;
  };
  const auto main = std::this_thread::get_id();
  SecretsModule s("svc");
  EXPECT_FALSE(s.Set("early", {1}));
  EXPECT_EQ(threads(), std::vector<std::thread::id>{main});
  platform::Bytes got;
  std::vector<std::thread::id> onMain, fromWorker;
  std::thread::id worker;
  app->WhenReady([&] {
    EXPECT_FALSE(s.Set("k", {9}));
    got = *s.Get("k");
    onMain = threads();
    std::thread w([&] {
      worker = std::this_thread::get_id();
      EXPECT_FALSE(s.Set("w", {2}));
    });
    w.join();
    fromWorker = threads();
    {
      std::lock_guard lock(be.services().mu);
      be.services().secretErr = base::Error::New("keychain locked");
    }
    EXPECT_EQ(s.Set("k", {3}).Message(), "ruvo: secrets: keychain locked");
    EXPECT_EQ(s.Get("k").error().Message(), "ruvo: secrets: keychain locked");
    app->Quit();
  });
  ASSERT_FALSE(app->Run());
  EXPECT_EQ(got, platform::Bytes{9});
  ASSERT_EQ(onMain.size(), 2u);
  for (auto t : onMain) EXPECT_NE(t, main);
  EXPECT_EQ(fromWorker, std::vector<std::thread::id>{worker});
}

// A quit that comes while a keychain write is under way (the main thread
// turning the loop until the worker is done) ends the process only once
// the write is done, or once the keychain has hung for the whole extra
// grace: a secret the user entered just before quitting is kept.
TEST(SecretsQuit, AForcedStopWaitsForAWriteUnderWay) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    bool remove;  // Delete instead of Set
    bool hangs;   // the write never ends within the extra grace
  };
  const Case cases[] = {
      {"a slow store", false, false},
      {"a slow removal", true, false},
      {"a store that hangs", false, true},
      {"a removal that hangs", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::platform::RecordingBackend be;
    MainLoop loop{[&]() -> platform::Backend& { return be; }};
    base::FakeClock clock;
    std::mutex mu;
    std::condition_variable cv;
    bool open = false, exited = false;
    std::atomic<bool> held{false}, heldAtExit{false};
    AppServices services;
    services.exitProcess = [&](int) {
      heldAtExit = held.load();
      {
        std::lock_guard lock(mu);
        exited = true;
      }
      cv.notify_all();
      be.EndRun();
    };
    Application app(loop, clock, std::move(services));
    app.SetName("Nadro");
    setCurrentApp(&app);
    be.services().secrets[{"svc", "k"}] = {1};
    be.services().secretWriteHook = [&] {
      held = true;
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return open; });
      held = false;
    };
    base::Error err;
    app.WhenReady([&] {
      SecretsModule s("svc");
      app.Quit();  // taken while the write below is under way
      err = c.remove ? s.Delete("k") : s.Set("k", {7});
    });
    std::thread keeper([&] {
      // The write is under way (its worker is in the keychain) before the
      // quit's grace runs out; a loaded machine may start the worker late.
      const auto until = std::chrono::steady_clock::now() + 30s;
      while (!held && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
      EXPECT_TRUE(held) << "the write never reached the keychain";
      EXPECT_TRUE(clock.WaitForTimers(1));  // the quit's grace
      clock.Advance(Application::kQuitGrace);
      // The forced stop waits: it arms the extra grace.
      EXPECT_TRUE(clock.WaitForTimers(1));
      if (c.hangs) {
        clock.Advance(Application::kSecretWriteGrace - 1ms);
        {
          std::lock_guard lock(mu);
          EXPECT_FALSE(exited);
        }
        clock.Advance(1ms);
        std::unique_lock lock(mu);
        EXPECT_TRUE(cv.wait_for(lock, 30s, [&] { return exited; }));
      }
      {
        std::lock_guard lock(mu);
        open = true;
      }
      cv.notify_all();
    });
    EXPECT_FALSE(app.Run());
    keeper.join();
    setCurrentApp(nullptr);
    if (c.hangs) {
      EXPECT_TRUE(exited);
      EXPECT_TRUE(heldAtExit);  // the process ended without it
      continue;
    }
    EXPECT_FALSE(heldAtExit);
    EXPECT_FALSE(err) << err.Message();
    std::lock_guard lock(be.services().mu);
    auto it = be.services().secrets.find({"svc", "k"});
    if (c.remove)
      EXPECT_TRUE(it == be.services().secrets.end());
    else
      EXPECT_TRUE(it != be.services().secrets.end() && it->second == platform::Bytes{7});
  }
}

}  // namespace
}  // namespace ruvo
