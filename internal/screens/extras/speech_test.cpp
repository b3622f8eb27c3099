/*
 * Tests the read-aloud engine with a fake back end, service, transcript and clock, while its tasks
 * run on the real background pool. Sounds and fetches block until a test lets them go, so each
 * state can be held and examined. Because work happens on other threads, tests poll for a state
 * before they act on it, and move the clock only once the timers they mean to fire exist. The
 * later tests add a fake transcript session to drive the capture of finished turns, and the chat
 * adapter on top of the engine.
 */
#include "internal/screens/extras/speech.h"

#include <gtest/gtest.h>

#include "base/runner.h"
#include "base/thread_pool.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <set>

#include "base/clock.h"
#include "internal/logic/speech.h"
#include "internal/logic/memory_storage.h"
#include "internal/screens/extras/speech_test.h"
#include "testing/eventually.h"

namespace nadro::screens::extras {
namespace {

using namespace std::chrono_literals;
namespace tr = hook::transcript;

// A speech back end whose sounds last until the test ends them (or their
// context ends). Every call is recorded.
class FakeBackend : public speech::Backend {
 public:
  // The rate is cut to three characters: 1.5 prints as "1.500000" and is recorded as "@1.5".
  base::Error PlayAudio(const base::Context& ctx, std::string_view audio, double rate) override {
    return sound(ctx, "play " + std::string(audio) + " @" + std::to_string(rate).substr(0, 3));
  }
  // With no voice chosen the ID is empty, which gives lines such as "say [en-GB/] text".
  base::Error Speak(const base::Context& ctx, const speech::Utterance& u) override {
    return sound(ctx, "say [" + u.Lang + "/" + u.VoiceID + "] " + u.Text);
  }
  // Counts the calls so that a test can show the engine asks for the list once.
  std::vector<speech::Voice> Voices() override {
    voiceCalls++;
    return voices;
  }

  // Ends the sound now playing, with err.
  void Finish(base::Error err = {}) {
    // Results queue up: one given before any sound starts is kept and ends the next sound at once.
    // Tests that care which sound is ended wait for it to be heard first.
    std::lock_guard lock(mu_);
    results_.push_back(std::move(err));
    cv_.notify_all();
  }
  std::vector<std::string> Heard() {
    std::lock_guard lock(mu_);
    return heard_;
  }
  bool Playing() {
    std::lock_guard lock(mu_);
    return playing_;
  }

  std::vector<speech::Voice> voices;
  std::atomic<int> voiceCalls{0};

 private:
  // Both kinds of sound end up here, block, and return the result that Finish supplied.
  base::Error sound(const base::Context& ctx, std::string what) {
    // Wakes the wait below on cancellation; it locks mu_ so the wake-up cannot slip in before the
    // wait begins.
    auto stop = ctx.AfterDone([this] {
      std::lock_guard lock(mu_);
      cv_.notify_all();
    });
    std::unique_lock lock(mu_);
    heard_.push_back(std::move(what));
    playing_ = true;
    cv_.wait(lock, [&] { return !results_.empty() || ctx.Done(); });
    playing_ = false;
    base::Error out;
    // A cancelled sound takes no result and returns no error, so a result still queued is left for
    // the next sound.
    if (!ctx.Done()) {
      out = std::move(results_.front());
      results_.pop_front();
    }
    // Released before stop(), since the callback locks mu_ too.
    lock.unlock();
    stop();
    return out;
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> heard_;
  std::deque<base::Error> results_;
  bool playing_ = false;
};

// Holds what an engine borrows: preferences, clock, runner and the state its callbacks capture
// through this. Each test keeps its engine in a local variable, so the engine is closed before any
// of these go away.
class SpeechTest : public ::testing::Test {
 protected:
  SpeechTest() : prefs(kv, std::make_shared<testing::NoKeychain>()) {}

  // Every engine built in one test shares the same preferences, back end and clock.
  std::unique_ptr<Speech> engine(bool withBackend = true) {
    SpeechOptions o;
    o.Prefs = &prefs;
    if (withBackend) o.Backend = backend;
    // The prefix shows in the expected texts that a string went through translation, and with
    // which key.
    o.T = [](std::string_view key) { return "T-" + std::string(key); };
    o.Lang = [] { return std::string("en-GB"); };
    o.OnChange = [this] { changes++; };
    // Timers move only when a test advances this clock, so the 6 s and 600 ms defaults cost no
    // real time.
    o.Clock = &clock;
    o.Runner = &runner;
    o.Fetch = [this](const base::Context& ctx, const ruvo::netproxy::Client*, const speech::OpenAIRequest& req,
                     std::string_view text) -> base::Result<std::string> { return fetch(ctx, req, text); };
    o.Active = [this] { return active; };
    o.Turns = [this](const std::string& host, const std::string& mux, const std::string& source,
                     const std::string& id) -> std::shared_ptr<TurnSession> {
      asked.push_back(host + "|" + mux + "|" + source + "|" + id);
      return turns;
    };
    return std::make_unique<Speech>(std::move(o));
  }

  // The service: answers "mp3:<text>" once the test lets that text through.
  base::Result<std::string> fetch(const base::Context& ctx, const speech::OpenAIRequest& req, std::string_view text) {
    // Waiting releases fetchMu, so several fetches can hang side by side. The context is ignored,
    // so cancelling does not end a held fetch: a test must allow its text before the engine can
    // close. An allowed text stays allowed.
    std::unique_lock lock(fetchMu);
    fetched.push_back(req.Model + ":" + std::string(text));
    fetchCv.notify_all();
    fetchCv.wait(lock, [&] { return fetchAllowed.count(std::string(text)) || fetchAll; });
    (void)ctx;
    if (fetchFails) return base::Error::New("HTTP 401");
    return "mp3:" + std::string(text);
  }
  void allowFetch(const std::string& text) {
    std::lock_guard lock(fetchMu);
    fetchAllowed.insert(text);
    fetchCv.notify_all();
  }
  std::vector<std::string> fetchedNow() {
    std::lock_guard lock(fetchMu);
    return fetched;
  }

  // The label is derived from the key, so "a" is shown as "title a".
  static Job job(std::string key, std::vector<std::string> blocks = {"Hello there."}) {
    return Job{key, "title " + key, std::move(blocks)};
  }
  static bool Eventually(const std::function<bool()>& f) { return testkit::Eventually(f); }
  // Polls, because the record changes on a pool thread some time after the call that caused it.
  bool status(std::string_view want, Speech& e) {
    return Eventually([&] { return e.Current().Status == want; });
  }
  void setPrefs(const std::function<void(settings::SpeechPrefs&)>& f) { prefs.Set(f); }
  // The record says "playing" just before the sound starts: wait for it.
  bool heard(size_t n) {
    return Eventually([&] { return backend->Heard().size() == n; });
  }

  logic::MemoryStorage kv;
  // Built from kv, so it has to be declared after it.
  settings::SpeechPrefsStore prefs;
  // Work on the background pool; nothing is posted back.
  base::Runner runner{base::BackgroundPool(), nullptr};
  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
  base::FakeClock clock;
  std::atomic<int> changes{0};
  logic::SoundTarget active{"box", "tmux"};
  // Null until a test sets it, which stands for a host without a session.
  std::shared_ptr<TurnSession> turns;
  std::vector<std::string> asked;

  std::mutex fetchMu;
  std::condition_variable fetchCv;
  std::vector<std::string> fetched;
  std::set<std::string> fetchAllowed;
  // Set these before an engine starts fetching; fetchAll lets every text through and fetchFails
  // turns the answers into errors.
  bool fetchAll = false, fetchFails = false;
};

// Walks three jobs through the queue, ending each sound by hand.
TEST_F(SpeechTest, QueueKeepsOneJobAndDropsDuplicates) {
  auto e = engine();
  EXPECT_EQ(e->Current(), Playback{});
  e->Enqueue(job("a"));
  ASSERT_TRUE(status(kPlaying, *e));
  EXPECT_EQ(e->Current().Key, "a");
  EXPECT_EQ(e->Current().Label, "title a");
  e->Enqueue(job("a"));  // playing
  e->Enqueue(job("b"));
  e->Enqueue(job("b"));  // queued
  e->Enqueue(job("c"));
  // Five calls leave a playing with b and c behind it; the second a and the second b are not
  // counted.
  EXPECT_EQ(e->Current().Queued, 2);
  backend->Finish();
  ASSERT_TRUE(Eventually([&] { return e->Current().Key == "b"; }));
  EXPECT_EQ(e->Current().Queued, 1);
  backend->Finish();
  ASSERT_TRUE(Eventually([&] { return e->Current().Key == "c"; }));
  EXPECT_EQ(e->Current().Queued, 0);
  backend->Finish();
  ASSERT_TRUE(status(kIdle, *e));
  EXPECT_EQ(e->Current(), Playback{});
  // Three sounds for five calls: the duplicates were never spoken.
  EXPECT_EQ(backend->Heard().size(), 3u);
  // Only checks that changes were reported at all, as the exact number is not the point here.
  EXPECT_GT(changes.load(), 0);
}

TEST_F(SpeechTest, SpeakNowTogglesOrReplaces) {
  auto e = engine();
  e->Enqueue(job("a"));
  e->Enqueue(job("b"));
  ASSERT_TRUE(status(kPlaying, *e));
  // The record turns to playing before the back end is called, so a replacement made now could
  // cancel a before it is heard and upset the counts below.
  ASSERT_TRUE(heard(1));
  // Another key replaces the playing job and drops the queue.
  e->SpeakNow(job("c"));
  ASSERT_TRUE(Eventually([&] { return e->Current().Key == "c" && e->Current().Status == kPlaying; }));
  EXPECT_EQ(e->Current().Queued, 0);
  ASSERT_TRUE(heard(2));
  // The playing key again stops it.
  e->SpeakNow(job("c"));
  EXPECT_EQ(e->Current(), Playback{});
  // The record is idle as soon as SpeakNow returns, but the sound itself ends on its own thread.
  ASSERT_TRUE(Eventually([&] { return !backend->Playing(); }));
  // Nothing of a, b or c comes back.
  EXPECT_EQ(e->Current(), Playback{});
  std::vector<std::string> heard = backend->Heard();
  // Only a and c sounded; b was dropped from the queue when c took over.
  EXPECT_EQ(heard.size(), 2u);
}

// Neither block gives a chunk, so the job counts as a success without reaching the back end, and
// the single Finish leads from a past the empty job to b.
TEST_F(SpeechTest, NothingSpeakableEndsAtOnce) {
  auto e = engine();
  e->Enqueue(job("a"));
  ASSERT_TRUE(status(kPlaying, *e));
  e->Enqueue(job("empty", {"", "   "}));
  e->Enqueue(job("b"));
  backend->Finish();
  // The empty job starts and ends without a sound; b follows.
  ASSERT_TRUE(Eventually([&] { return e->Current().Key == "b" && e->Current().Status == kPlaying; }));
  backend->Finish();
  ASSERT_TRUE(status(kIdle, *e));
  EXPECT_EQ(backend->Heard().size(), 2u);
}

TEST_F(SpeechTest, AFailureShowsForItsTimeAndANewJobEndsIt) {
  auto e = engine();
  e->SpeakNow(job("a"));
  ASSERT_TRUE(status(kPlaying, *e));
  backend->Finish(base::Error::New("audio playback failed"));
  ASSERT_TRUE(status(kError, *e));
  // The failed job's key and label stay in the record beside the message, so the pill can tell
  // what failed.
  EXPECT_EQ(e->Current(), (Playback{"error", "a", "title a", "audio playback failed", 0}));
  // 5900 ms is still within the default 6 s; the next 100 ms reach it exactly and clear the
  // record.
  clock.Advance(5900ms);
  EXPECT_EQ(e->Current().Status, kError);
  clock.Advance(100ms);
  EXPECT_EQ(e->Current(), Playback{});

  // A new job within the time: starts at once, and the old timer does not
  // clear anything later.
  e->SpeakNow(job("b"));
  ASSERT_TRUE(status(kPlaying, *e));
  backend->Finish(base::Error::New("HTTP 500"));
  ASSERT_TRUE(status(kError, *e));
  // b's error timer has 3 s left when c starts. The 4 s advance below passes that point, and c
  // must keep playing.
  clock.Advance(3s);
  e->SpeakNow(job("c"));
  ASSERT_TRUE(Eventually([&] { return e->Current().Key == "c" && e->Current().Status == kPlaying; }));
  clock.Advance(4s);  // past the first error's 6 s
  EXPECT_EQ(e->Current().Key, "c");
  EXPECT_EQ(e->Current().Status, kPlaying);
  // A queued job starts at once after a failure.
  e->Enqueue(job("d"));
  backend->Finish(base::Error::New("HTTP 500"));
  ASSERT_TRUE(Eventually([&] { return e->Current().Key == "d" && e->Current().Status == kPlaying; }));
  // d starts from a fresh record, so nothing of c's failure carries over.
  EXPECT_EQ(e->Current().Error, "");
}

TEST_F(SpeechTest, AStoppedJobReportsNothing) {
  auto e = engine();
  e->SpeakNow(job("a"));
  ASSERT_TRUE(status(kPlaying, *e));
  e->Stop();
  // Its sound ends by cancellation; the record stays idle.
  ASSERT_TRUE(Eventually([&] { return !backend->Playing(); }));
  // No sound is left to take this result and the job is cancelled, so it must not turn up as an
  // error.
  backend->Finish(base::Error::New("late"));
  EXPECT_EQ(e->Current(), Playback{});
}

// Even without a back end the request is not ignored: the job starts, fails with the translated
// text and shows it like any other error.
TEST_F(SpeechTest, NoBackendFailsWithTheUnsupportedText) {
  auto e = engine(false);
  EXPECT_FALSE(e->Ready());
  EXPECT_TRUE(e->Voices().empty());
  e->SpeakNow(job("a"));
  ASSERT_TRUE(status(kError, *e));
  EXPECT_EQ(e->Current().Error, "T-speech.unsupported");
}

// For the system voice readiness depends on the back end, for the service on the key and address.
// An address other than the hosted one needs no key.
TEST_F(SpeechTest, ReadyFollowsTheEngine) {
  struct Case {
    const char* engine;
    const char* base;
    const char* key;
    bool backend, ready;
  } cases[] = {
      {"system", settings::kDefaultSpeechBaseURL, "", true, true},
      {"system", settings::kDefaultSpeechBaseURL, "", false, false},
      {"openai", settings::kDefaultSpeechBaseURL, "", true, false},
      {"openai", settings::kDefaultSpeechBaseURL, "sk-1", false, true},
      {"openai", "http://127.0.0.1:8000/v1", "", true, true},  // a server of the user's own
  };
  for (const auto& c : cases) {
    setPrefs([&](settings::SpeechPrefs& p) {
      p.Engine = c.engine;
      p.OpenAIBaseURL = c.base;
      p.OpenAIKey = c.key;
    });
    // The engine lives only for this check, so each case starts with its own preferences already
    // set.
    EXPECT_EQ(engine(c.backend)->Ready(), c.ready) << c.engine << " " << c.base << " " << c.key;
  }
}

TEST_F(SpeechTest, TheSystemVoiceSpeaksEachChunkWithItsVoice) {
  // Two Japanese voices, the second being the Default, show that Default beats list order; the
  // single English one is taken although it is not a Default.
  backend->voices = {{"en-1", "Alan", "en-GB", false}, {"ja-1", "Kyoko", "ja-JP", false},
                     {"ja-2", "Otoya", "ja", true}, {"de-1", "Anna", "de-DE", true}};
  setPrefs([](settings::SpeechPrefs& p) { p.Speed = 1.5; });
  auto e = engine();
  e->SpeakNow(job("a", {"Hello **world**.", "```\ncode\n```", "こんにちは。"}));
  // Waits for each sound before ending it, so the three chunks are stepped through one by one.
  for (int i = 0; i < 3; i++) {
    ASSERT_TRUE(Eventually([&] { return backend->Heard().size() == size_t(i + 1); }));
    backend->Finish();
  }
  ASSERT_TRUE(status(kIdle, *e));
  EXPECT_EQ(backend->Heard(), (std::vector<std::string>{"say [en-GB/en-1] Hello world.",
                                                       "say [en-GB/en-1] T-speech.codeOmitted",
                                                       "say [ja/ja-2] こんにちは。"}));
  // A chosen voice speaks every language; the voice list was asked once.
  setPrefs([](settings::SpeechPrefs& p) { p.SystemVoice = "de-1"; });
  e->SpeakNow(job("b", {"こんにちは。"}));
  ASSERT_TRUE(Eventually([&] { return backend->Heard().size() == 4; }));
  // The utterance takes the chosen voice's language, de-DE, and not the one detected in the text.
  EXPECT_EQ(backend->Heard().back(), "say [de-DE/de-1] こんにちは。");
  backend->Finish();
  // Two jobs used the voices, yet the back end was asked once.
  EXPECT_EQ(backend->voiceCalls.load(), 1);
}

// Holds each answer in turn to see how far ahead the engine asks.
TEST_F(SpeechTest, TheServiceFetchesOneChunkAhead) {
  setPrefs([](settings::SpeechPrefs& p) {
    p.Engine = "openai";
    p.OpenAIKey = "sk-1";
  });
  auto e = engine();
  e->SpeakNow(job("a", {"First.", "Second.", "Third."}));
  // Stable without polling, since the first fetch is held and nothing can move the record on.
  EXPECT_EQ(e->Current().Status, kLoading);
  // Just one request while the first answer is missing; the second goes out when it arrives.
  ASSERT_TRUE(Eventually([&] { return fetchedNow().size() == 1; }));
  allowFetch("First.");
  // Chunk 0 plays while chunk 1 is fetched.
  ASSERT_TRUE(Eventually([&] { return backend->Playing() && fetchedNow().size() == 2; }));
  EXPECT_EQ(e->Current().Status, kPlaying);
  EXPECT_EQ(backend->Heard(), (std::vector<std::string>{"play mp3:First. @1.0"}));
  allowFetch("Second.");
  backend->Finish();
  ASSERT_TRUE(Eventually([&] { return backend->Heard().size() == 2 && fetchedNow().size() == 3; }));
  // Cancelled while the last fetch hangs: the late answer blocks nothing.
  e->Stop();
  EXPECT_EQ(e->Current(), Playback{});
  // The fake fetch ignores cancellation, so without this the Close below would wait for ever.
  allowFetch("Third.");
  e->Close();  // joins every task, the fetch included
  // Each chunk was requested once and in order, with the default model.
  EXPECT_EQ(fetchedNow(), (std::vector<std::string>{"gpt-4o-mini-tts:First.", "gpt-4o-mini-tts:Second.",
                                                    "gpt-4o-mini-tts:Third."}));
}

TEST_F(SpeechTest, AServiceFailureShowsItsText) {
  setPrefs([](settings::SpeechPrefs& p) {
    p.Engine = "openai";
    p.OpenAIKey = "sk-1";
  });
  // Answers at once, and with an error, so the job fails before any audio exists.
  fetchAll = fetchFails = true;
  auto e = engine();
  e->SpeakNow(job("a"));
  ASSERT_TRUE(status(kError, *e));
  EXPECT_EQ(e->Current().Error, "HTTP 401");
  // The failure comes from the fetch; the back end must not have been called.
  EXPECT_TRUE(backend->Heard().empty());
}

TEST_F(SpeechTest, TurnJobFollowsTheScope) {
  auto e = engine();
  EXPECT_TRUE(e->TurnJob("k", "t", {}).Blocks.empty());
  // The default scope keeps just the last block.
  EXPECT_EQ(e->TurnJob("k", "t", {"a", "b", "c"}).Blocks, std::vector<std::string>{"c"});
  setPrefs([](settings::SpeechPrefs& p) { p.Scope = "all"; });
  EXPECT_EQ(e->TurnJob("k", "t", {"a", "b", "c"}).Blocks, (std::vector<std::string>{"a", "b", "c"}));
  // The test phrase toggles.
  e->SpeakTest();
  ASSERT_TRUE(status(kPlaying, *e));
  EXPECT_EQ(e->Current().Key, "speech-test");
  ASSERT_TRUE(heard(1));
  // The fake has no voices here, so the ID is empty and the language falls back to the interface's
  // en-GB.
  EXPECT_EQ(backend->Heard(), std::vector<std::string>{"say [en-GB/] T-speech.testPhrase"});
  e->SpeakTest();
  EXPECT_EQ(e->Current(), Playback{});
}

TEST(SpeechChunks, LimitsAndLanguages) {
  std::string longText;
  // About 1670 ASCII characters, more than either limit: the service needs at least two chunks and
  // the system voice at least eight.
  for (int i = 0; i < 60; i++) longText += "Sentence number " + std::to_string(i) + " is here. ";
  auto system = Chunks({longText}, "Code omitted.", "de", false);
  auto service = Chunks({longText}, "Code omitted.", "de", true);
  EXPECT_GT(system.size(), service.size());
  for (const auto& c : system) {
    EXPECT_LE(c.Text.size(), 220u);
    // Nothing is detected in this text, so the language passed in is used.
    EXPECT_EQ(c.Lang, "de");
  }
  for (const auto& c : service) EXPECT_LE(c.Text.size(), 1500u);
  // The limits count UTF-16 units, not bytes: Cyrillic chunks fill up to
  // the limit although each letter takes two bytes.
  auto units = [](const std::string& s) {
    size_t n = 0;
    // Continuation bytes count nothing, a lead byte from 0xF0 up counts two for its surrogate
    // pair, and any other byte one. "П" is two bytes but one unit.
    for (unsigned char b : s) n += (b & 0xC0) != 0x80 ? (b >= 0xF0 ? 2 : 1) : 0;
    return n;
  };
  std::string cyrillic;
  // Roughly 3370 units, enough to fill several chunks even at the service's limit.
  for (int i = 0; i < 120; i++) cyrillic += "Предложение номер " + std::to_string(i) + " здесь. ";
  for (auto [service, limit] : {std::pair{false, 220u}, std::pair{true, 1500u}}) {
    size_t longest = 0;
    for (const auto& c : Chunks({cyrillic}, "Code omitted.", "", service)) {
      EXPECT_LE(units(c.Text), limit) << c.Text;
      EXPECT_EQ(c.Lang, "ru");
      longest = std::max(longest, units(c.Text));
    }
    // Asks for more than three quarters of the limit: over 165 units of 220, or 1125 of 1500. A
    // splitter counting bytes would stop near 125 and 860 in this text.
    EXPECT_GT(longest * 2, limit + limit / 2) << "chunks are cut well before the limit";
  }
  // The language is found once per block; without one the given one holds,
  // then "en".
  auto mixed = Chunks({"Привет, мир.", "Hello.", "", "```\nx\n```"}, "Code omitted.", "", false);
  // Four blocks give three chunks, as the empty one is skipped, and the code block becomes the
  // spoken replacement.
  EXPECT_EQ(mixed, (std::vector<Chunk>{{"Привет, мир.", "ru"}, {"Hello.", "en"}, {"Code omitted.", "en"}}));
}

TEST(SpeechVoices, PickVoice) {
  // Mixes separators and case ("en_GB", "JA") to check that only the lower-cased base of a tag is
  // compared.
  std::vector<speech::Voice> voices = {{"a", "A", "en-US", false}, {"b", "B", "en_GB", true},
                                       {"c", "C", "ja-JP", false}, {"d", "D", "JA", true}};
  struct Case {
    const char* id;
    const char* lang;
    const char* want;  // "" for none
  } cases[] = {
      {"", "en", "b"},       // the Default one first
      {"", "EN-au", "b"},    // base, in any case
      {"", "ja", "d"},       // Default over the first
      {"c", "en", "c"},      // an existing ID, whatever its language
      {"zz", "en-US", "b"},  // an unknown ID falls back
      {"", "fr", ""},
  };
  for (const auto& c : cases) {
    auto v = PickVoice(voices, c.id, c.lang);
    // A missing voice is compared as an empty string, which no voice in the table has as its ID.
    EXPECT_EQ(v ? v->ID : "", c.want) << c.id << " " << c.lang;
  }
}

// ---- automatic speaking ----

class FakeTurns : public TurnSession {
 public:
  // The count tells a test how often the capture has looked, and so whether it has taken in the
  // latest change.
  logic::TranscriptResult Snapshot() override {
    std::lock_guard lock(mu_);
    snapshots_++;
    return r_;
  }
  int Snapshots() {
    std::lock_guard lock(mu_);
    return snapshots_;
  }
  // Keeps one listener; subscribing again replaces it, and the returned function clears it whoever
  // set it.
  std::function<void()> Subscribe(std::function<void()> fn) override {
    std::lock_guard lock(mu_);
    listener_ = std::move(fn);
    subscribed_++;
    return [this] {
      std::lock_guard lock(mu_);
      listener_ = nullptr;
    };
  }
  // Replaces the whole transcript with a new shared vector, so a snapshot taken earlier keeps its
  // rows. The listener is called after unlocking, since one that reads a snapshot would otherwise
  // deadlock.
  void Set(std::vector<tr::TranscriptMessagePtr> rows, std::string status = "live") {
    std::function<void()> l;
    {
      std::lock_guard lock(mu_);
      r_.Messages = std::make_shared<const std::vector<tr::TranscriptMessagePtr>>(std::move(rows));
      r_.Status = std::move(status);
      l = listener_;
    }
    if (l) l();
  }
  bool Subscribed() {
    std::lock_guard lock(mu_);
    return listener_ != nullptr;
  }

 private:
  std::mutex mu_;
  logic::TranscriptResult r_;
  std::function<void()> listener_;
  int subscribed_ = 0;
  int snapshots_ = 0;
};

tr::TranscriptMessagePtr user(std::string id, std::string text) {
  auto m = std::make_shared<tr::TranscriptUserTextMessage>();
  m->ID = std::move(id);
  m->Text = std::move(text);
  return m;
}
// With thinking set, the row at the end of a transcript keeps the capture from seeing a finished
// reply.
tr::TranscriptMessagePtr agent(std::string id, std::string text, bool thinking = false) {
  auto m = std::make_shared<tr::TranscriptAgentTextMessage>();
  m->ID = std::move(id);
  m->Text = std::move(text);
  m->IsThinking = thinking;
  return m;
}

class AutoSpeak : public SpeechTest {
 protected:
  void SetUp() override {
    setPrefs([](settings::SpeechPrefs& p) { p.AutoSpeak = true; });
    turns = session;
  }
  // The capture has looked at the transcript n times and holds its timers
  // (the wait, and the quiet time when the reply looked finished).
  bool armed(int n, size_t timers) {
    // One pending timer is the overall wait; two mean the settle timer runs as well. Advancing the
    // clock before they exist would give them a later deadline than the test expects.
    return Eventually([&] { return session->Snapshots() == n && clock.PendingTimers() == timers; });
  }
  logic::SoundNode node{"n1", "s1", "claude", "done", "Fix the build"};
  std::shared_ptr<FakeTurns> session = std::make_shared<FakeTurns>();
};

TEST_F(AutoSpeak, OnlyTheActiveHostsFinishedAgents) {
  auto e = engine();
  struct Case {
    const char* what;
    logic::SoundTarget target;
    logic::SoundNode node;
  } cases[] = {
      {"another host", {"other", "tmux"}, node},
      {"another multiplexer", {"box", "herdr"}, node},
      {"no session", {"box", "tmux"}, {"n1", "", "claude", "done", "t"}},
      {"no agent", {"box", "tmux"}, {"n1", "s1", "", "done", "t"}},
  };
  for (const auto& c : cases) EXPECT_FALSE(e->OnAgentDone(c.target, c.node)) << c.what;
  setPrefs([](settings::SpeechPrefs& p) { p.AutoSpeak = false; });
  EXPECT_FALSE(e->OnAgentDone({"box", "tmux"}, node)) << "off";
  setPrefs([](settings::SpeechPrefs& p) {
    p.AutoSpeak = true;
    p.Engine = "openai";  // no key, the service's own address: not ready
  });
  EXPECT_FALSE(e->OnAgentDone({"box", "tmux"}, node)) << "not ready";
  // Every refusal came before a session was requested, so no capture had begun.
  EXPECT_TRUE(asked.empty());
}

TEST_F(AutoSpeak, AReplyIsReadOnceItSettles) {
  session->Set({user("u1", "go"), agent("a1", "Working on it."), agent("a2", "thinking", true)});
  auto e = engine();
  ASSERT_TRUE(e->OnAgentDone({"box", "tmux"}, node));
  // The last row is thinking: no settle timer yet.
  ASSERT_TRUE(armed(1, 1));
  EXPECT_EQ(asked, std::vector<std::string>{"box|tmux|claude|s1"});
  // Well short of the 6 s wait, and with thinking last there is no quiet time to run out.
  clock.Advance(1s);
  EXPECT_EQ(e->Current(), Playback{});
  session->Set({user("u1", "go"), agent("a1", "Working on it."), agent("a3", "All **done**.")});
  ASSERT_TRUE(armed(2, 2));
  // The settle timer was set at 1 s and would end at 1.6 s; at 1.5 s nothing may be spoken yet.
  clock.Advance(500ms);
  EXPECT_EQ(e->Current(), Playback{});
  // A change restarts the quiet time.
  session->Set({user("u1", "go"), agent("a1", "Working on it."), agent("a3", "All **done**. Bye.")});
  // The change came at 1.5 s, so the quiet time now ends at 2.1 s. The advances below reach 2.0 s
  // and then 2.1 s.
  ASSERT_TRUE(armed(3, 2));
  clock.Advance(500ms);
  EXPECT_EQ(e->Current(), Playback{});
  clock.Advance(100ms);
  ASSERT_TRUE(status(kPlaying, *e));
  // The key names the last reply, a3, which is what lets the chat's button find it below.
  EXPECT_EQ(e->Current().Key, logic::SpeechReplyKey("box", "tmux", "claude", "s1", "a3"));
  EXPECT_EQ(e->Current().Label, "Fix the build");
  ASSERT_TRUE(heard(1));
  // The scope is the last block, so the earlier a1 is left out, and the Markdown stars are gone.
  EXPECT_EQ(backend->Heard(), std::vector<std::string>{"say [en-GB/] All done. Bye."});
  EXPECT_FALSE(session->Subscribed());

  // The chat's play button on that reply shows it playing, and stops it.
  ChatSpeech chat(*e, [] { return ChatScope{"box", "tmux", "claude", "s1", "Fix the build"}; });
  EXPECT_EQ(chat.State("a3"), std::make_pair(true, false));
  EXPECT_EQ(chat.State("a1"), std::make_pair(false, false));
  // The adapter builds the same key as the capture did, so SpeakNow sees the current job and stops
  // it.
  chat.Play("a3", {"All done. Bye."});
  EXPECT_EQ(e->Current(), Playback{});
}

TEST_F(AutoSpeak, AtTheLatestAfterTheWait) {
  // Neither the status nor the last row allows a settle timer, so only the 6 s wait can end this
  // capture.
  session->Set({user("u1", "go"), agent("a1", "Partial reply"), agent("t", "hmm", true)}, "connecting");
  auto e = engine();
  ASSERT_TRUE(e->OnAgentDone({"box", "tmux"}, node));
  ASSERT_TRUE(armed(1, 1));
  clock.Advance(5900ms);
  EXPECT_EQ(e->Current(), Playback{});
  clock.Advance(100ms);
  ASSERT_TRUE(status(kPlaying, *e));
  ASSERT_TRUE(heard(1));
  // What there is gets spoken when the wait runs out, without the thinking row.
  EXPECT_EQ(backend->Heard(), std::vector<std::string>{"say [en-GB/] Partial reply"});
}

TEST_F(AutoSpeak, NothingToSayAndSwitchingOffSpeakNothing) {
  auto e = engine();
  // No reply after the last prompt.
  session->Set({user("u1", "go")});
  ASSERT_TRUE(e->OnAgentDone({"box", "tmux"}, node));
  ASSERT_TRUE(armed(1, 1));
  clock.Advance(6s);
  // Unsubscribing comes after the capture's wait, so this shows the wait is over.
  ASSERT_TRUE(Eventually([&] { return !session->Subscribed(); }));
  // Switched off while waiting: the capture ends.
  session->Set({user("u1", "go"), agent("a1", "reply"), agent("t", "hmm", true)});
  ASSERT_TRUE(e->OnAgentDone({"box", "tmux"}, node));
  ASSERT_TRUE(Eventually([&] { return session->Subscribed(); }));
  setPrefs([](settings::SpeechPrefs& p) { p.AutoSpeak = false; });
  // Happens without the clock moving: the preference change itself cancelled the capture.
  ASSERT_TRUE(Eventually([&] { return !session->Subscribed(); }));
  clock.Advance(10s);
  // Joins all tasks, so the checks below cannot miss a late sound.
  e->Close();
  EXPECT_TRUE(backend->Heard().empty());
  EXPECT_EQ(e->Current(), Playback{});
  // No session: nothing either.
  turns = nullptr;
  auto e2 = engine();
  setPrefs([](settings::SpeechPrefs& p) { p.AutoSpeak = true; });
  // Still true, because the missing session is noticed only inside the task.
  EXPECT_TRUE(e2->OnAgentDone({"box", "tmux"}, node));
  e2->Close();
  EXPECT_TRUE(backend->Heard().empty());
}

TEST_F(SpeechTest, TheChatAdapterSpeaksSelections) {
  auto e = engine();
  EXPECT_EQ(NewChatSpeech(nullptr, [] { return ChatScope{}; }), nullptr);
  auto chat = NewChatSpeech(e.get(), [] { return ChatScope{"box", "tmux", "codex", "s9", "Chat"}; });
  ASSERT_NE(chat, nullptr);
  EXPECT_EQ(chat->key("m1"), logic::SpeechReplyKey("box", "tmux", "codex", "s9", "m1"));
  EXPECT_FALSE(chat->Speaking());
  chat->SpeakText("picked words");
  // The key carries the whole selected text, so another selection is another job while the same
  // one toggles.
  EXPECT_EQ(e->Current().Key, chat->key("#selection") + std::string(1, '\0') + "picked words");
  EXPECT_EQ(e->Current().Label, "Chat");
  EXPECT_TRUE(chat->Speaking());
  // A selection playing does not light up a reply's button in the same chat.
  EXPECT_EQ(chat->State("m1"), std::make_pair(false, false));
  chat->StopText();
  EXPECT_EQ(e->Current(), Playback{});
  // A reply being loaded shows as loading (the service holds its audio).
  setPrefs([](settings::SpeechPrefs& p) {
    p.Engine = "openai";
    p.OpenAIKey = "sk-1";
  });
  chat->Play("m1", {"one", "two"});
  // The fetch for "two" is held, so the reply is active and loading at once.
  EXPECT_EQ(chat->State("m1"), std::make_pair(true, true));
  allowFetch("two");  // scope "last"
  ASSERT_TRUE(Eventually([&] { return chat->State("m1") == std::make_pair(true, false); }));
  // The record says "playing" just before the sound starts.
  EXPECT_TRUE(Eventually([&] {
    auto h = backend->Heard();
    return !h.empty() && h.back() == "play mp3:two @1.0";
  }));
  chat->StopText();  // not a selection: keeps playing
  // The engine is destroyed with this sound still playing; closing it cancels the sound, so no
  // Finish is needed.
  EXPECT_EQ(e->Current().Status, kPlaying);
}

}  // namespace
}  // namespace nadro::screens::extras
