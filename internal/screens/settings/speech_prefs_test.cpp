/*
 * Checks the speech preferences from stored text to keychain: the pure functions run over tables
 * of inputs, then the store is driven through whole runs. Tests on the SpeechStore fixture join a
 * real settings file to a recording back end, so they can look at both places a key may end up.
 * Calling openSettings again and building a new store plays the part of a later run. Two further
 * tests use in-memory storage, one with a keychain of its own and one with none, to show that work
 * called back during a write or a notification may use the store again.
 */
#include "internal/screens/settings/speech_prefs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>

#include "base/clock.h"
#include "internal/screens/settings/settings_test.h"
#include "internal/store/settings.h"
#include "ruvo/application.h"
#include "ruvo/launch.h"
#include "testing/platform/recording.h"
#include "testing/temp_dir.h"

namespace nadro::screens::settings {
namespace {

using testing::Snapshot;
using testing::WithinDeadline;

// Spelled out here, not taken from kDefaultSpeechBaseURL, so that changing the constant in the
// header makes these tests fail.
constexpr char kDefaultURL[] = "https://api.openai.com/v1";

// Starts from the defaults, so a row names only the members that differ from them; a row with {}
// expects the defaults throughout.
SpeechPrefs with(const std::function<void(SpeechPrefs&)>& change) {
  SpeechPrefs p;
  change(p);
  return p;
}

// Whole records are compared, so a row also shows that one bad member leaves the others alone.
// Out-of-range speeds are clamped (3 gives 2, -4 gives 0.5), while a speed of the wrong type gives
// the default 1. The system voice is the one text kept with its spaces.
TEST(ParseSpeechPrefs, StoredTexts) {
  const struct {
    const char* text;
    SpeechPrefs want;
  } cases[] = {
      {"", {}},
      {"null", {}},
      {"[]", {}},
      {"x", {}},
      {"{\"engine\":\"openai\"", {}},
      {"{}", {}},
      {R"({"speed":3})", with([](auto& p) { p.Speed = 2; })},
      {R"({"speed":0.1})", with([](auto& p) { p.Speed = 0.5; })},
      {R"({"speed":-4})", with([](auto& p) { p.Speed = 0.5; })},
      {R"({"speed":1.25})", with([](auto& p) { p.Speed = 1.25; })},
      {R"({"speed":"1.5"})", {}},
      {R"({"speed":null})", {}},
      {R"({"engine":"OpenAI"})", {}},
      {R"({"engine":"openai"})", with([](auto& p) { p.Engine = "openai"; })},
      {R"({"engine":true})", {}},
      {R"({"scope":"ALL"})", {}},
      {R"({"scope":"all"})", with([](auto& p) { p.Scope = "all"; })},
      {R"({"openaiModel":"   ","openaiVoice":" \t"})", {}},
      {R"({"openaiModel":" tts-1 ","openaiVoice":"\u00a0alloy\n"})", with([](auto& p) {
         // The escapes stand in a raw string, so the JSON parser decodes them; trimming then has
         // to remove a no-break space as well as ASCII blanks.
         p.OpenAIModel = "tts-1";
         p.OpenAIVoice = "alloy";
       })},
      {R"({"systemVoice":"  com.voice.Ava  "})", with([](auto& p) { p.SystemVoice = "  com.voice.Ava  "; })},
      {R"({"openaiKey":"  sk-old \n"})", with([](auto& p) { p.OpenAIKey = "sk-old"; })},
      {R"({"openaiKey":5,"openaiModel":["x"],"systemVoice":{}})", {}},
      {R"({"autoSpeak":true})", with([](auto& p) { p.AutoSpeak = true; })},
      {R"({"autoSpeak":"true"})", {}},
      {R"({"autoSpeak":1})", {}},
      {R"({"openaiBaseUrl":"  HTTP://127.0.0.1:8000//  "})",
       with([](auto& p) { p.OpenAIBaseURL = "HTTP://127.0.0.1:8000"; })},
      {R"({"openaiBaseUrl":"127.0.0.1:8000"})", {}},
      // Of repeated members the last one counts.
      {R"({"scope":"all","scope":"last","engine":"x","engine":"openai"})",
       with([](auto& p) { p.Engine = "openai"; })},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseSpeechPrefs(c.text), c.want) << c.text;
  EXPECT_EQ(SpeechPrefs().OpenAIBaseURL, kDefaultURL);
}

TEST(SpeechPrefs, NormalizeBaseURL) {
  const std::pair<const char*, const char*> cases[] = {
      {"  HTTP://localhost:8880/v1//  ", "HTTP://localhost:8880/v1"},
      {"localhost:8880/v1", kDefaultURL},
      {"", kDefaultURL},
      {"   ", kDefaultURL},
      {"https://", kDefaultURL},  // "https:" once the slashes are gone
      {"https:///", kDefaultURL},
      {"https://x", "https://x"},
      {"hTTpS://tts.example.org/", "hTTpS://tts.example.org"},
      {"ftp://tts.example.org", kDefaultURL},
      {" http:/x", kDefaultURL},
      {"\xC2\xA0http://x/\xE3\x80\x80", "http://x"},
      {"https://api.openai.com/v1/", kDefaultURL},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(NormalizeBaseURL(in), want) << in;
}

// The hosted check compares bytes, so the default address with a trailing slash does not match
// until NormalizeBaseURL has removed it.
TEST(SpeechPrefs, HostedAndReady) {
  EXPECT_TRUE(IsOpenAIHosted(kDefaultURL));
  EXPECT_FALSE(IsOpenAIHosted("HTTPS://api.openai.com/v1"));
  EXPECT_FALSE(IsOpenAIHosted("https://api.openai.com/v1/"));
  EXPECT_FALSE(IsOpenAIHosted("http://127.0.0.1:8000"));

  // Only the engine "openai" can be unready, and only with an empty key and the default address.
  // An unknown engine name counts as ready because SpeechReady tests for "openai" alone.
  const struct {
    SpeechPrefs p;
    bool ready;
  } cases[] = {
      {with([](auto& p) { p.Engine = "openai"; }), false},
      {with([](auto& p) { p.Engine = "openai", p.OpenAIKey = "sk"; }), true},
      {with([](auto& p) { p.Engine = "openai", p.OpenAIBaseURL = "http://127.0.0.1:8000"; }), true},
      {with([](auto& p) { p.Engine = "system", p.OpenAIBaseURL = kDefaultURL; }), true},
      {with([](auto& p) { p.Engine = "anything"; }), true},
  };
  for (const auto& c : cases) EXPECT_EQ(SpeechReady(c.p), c.ready) << c.p.Engine << " " << c.p.OpenAIBaseURL;
}

// The store over the real settings file and the framework's secrets module
// on the recording back end (its keychain is a map of (service, name)).
class SpeechStore : public ::testing::Test {
 protected:
  // The application is made current before a test builds a store, since the default keychain works
  // through the framework.
  SpeechStore() {
    ruvo::AppServices s;
    s.exitProcess = [this](int) { be.EndRun(); };
    app = std::make_unique<ruvo::Application>(loop, clock, std::move(s));
    app->SetName("Nadro");
    ruvo::setCurrentApp(app.get());
    openSettings();
  }
  // Runs before the members are destroyed, so the current-application pointer is cleared while app
  // still exists.
  ~SpeechStore() override { ruvo::setCurrentApp(nullptr); }

  // Drops the old object before opening the same file again. A store built earlier keeps a
  // reference to the dropped object, so afterwards it may be read with Get but must not be changed
  // with Set.
  void openSettings() {
    settings.reset();
    auto opened = store::OpenSettings(dir.Path("settings.json").string(), clock);
    // Throws because the constructor calls this, and GoogleTest's fatal assertions cannot be used
    // in a constructor.
    if (!opened.ok()) throw std::runtime_error(opened.error().Message());
    settings = std::move(*opened);
  }
  // The settings file's bytes after a flush.
  std::string file() {
    EXPECT_FALSE(settings->Flush());
    std::ifstream in(dir.Path("settings.json"));
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // The keychain item of the key, if any.
  std::optional<std::string> keychainKey() {
    // Looks straight into the back end's map, past the store and past any error set by
    // failKeychain, so it shows what was really written.
    auto& sv = be.services();
    std::lock_guard lock(sv.mu);
    auto it = sv.secrets.find({ruvo::appID(), kSpeechKeySecret});
    if (it == sv.secrets.end()) return std::nullopt;
    return std::string(it->second.begin(), it->second.end());
  }
  // An empty key stores an item with no bytes, not a missing item; the store's constructor treats
  // both as no key.
  void setKeychainKey(const std::string& key) {
    auto& sv = be.services();
    std::lock_guard lock(sv.mu);
    sv.secrets[{ruvo::appID(), kSpeechKeySecret}] = ruvo::platform::Bytes(key.begin(), key.end());
  }
  void failKeychain(bool fail) {
    auto& sv = be.services();
    std::lock_guard lock(sv.mu);
    sv.secretErr = fail ? base::Error::New("keychain locked") : base::Error();
  }

  // Members are destroyed in reverse order: settings go before their directory, and app before the
  // loop, clock and back end it was built on.
  testkit::platform::RecordingBackend be;
  ruvo::MainLoop loop{[this]() -> ruvo::platform::Backend& { return be; }};
  base::FakeClock clock;
  std::unique_ptr<ruvo::Application> app;
  testkit::TempDir dir{"speech-prefs"};
  std::unique_ptr<store::Settings> settings;
};

TEST_F(SpeechStore, KeyLivesInTheKeychainOnly) {
  auto s = NewSpeechPrefsStore(*settings);
  // The keychain write happens on this thread before Set returns, so the checks below need no
  // waiting.
  s->Set([](SpeechPrefs& p) {
    p.Engine = "openai";
    p.OpenAIKey = "sk-secret-123";
    p.OpenAIVoice = "sage";
  });
  EXPECT_EQ(s->Get().OpenAIKey, "sk-secret-123");
  EXPECT_EQ(keychainKey(), "sk-secret-123");
  std::string text = file();
  EXPECT_EQ(text.find("sk-secret-123"), std::string::npos) << text;
  // The exact text fixes the member order of JsonMembers and shows that the key's member stays,
  // but empty.
  EXPECT_EQ(settings->Get("nadro.speech").first,
            R"({"engine":"openai","systemVoice":"","openaiBaseUrl":"https://api.openai.com/v1","openaiKey":"",)"
            R"("openaiModel":"gpt-4o-mini-tts","openaiVoice":"sage","autoSpeak":false,"scope":"last","speed":1})");

  // A later run reads the key back from the keychain.
  openSettings();
  auto again = NewSpeechPrefsStore(*settings);
  EXPECT_EQ(again->Get(), s->Get());

  // Clearing the key removes the keychain item.
  again->Set([](SpeechPrefs& p) { p.OpenAIKey.clear(); });
  // An empty key goes to Delete rather than Set, so the item is gone instead of blank.
  EXPECT_EQ(keychainKey(), std::nullopt);
  openSettings();
  EXPECT_EQ(NewSpeechPrefsStore(*settings)->Get().OpenAIKey, "");
}

TEST_F(SpeechStore, KeyFromAnOlderStoredValueMovesToTheKeychainAtStart) {
  settings->Set("nadro.speech", R"({"engine":"openai","openaiKey":" sk-old ","speed":1.5})");
  auto s = NewSpeechPrefsStore(*settings);
  EXPECT_EQ(s->Get().OpenAIKey, "sk-old");
  // Moved before any change: in the keychain, gone from the file.
  EXPECT_EQ(keychainKey(), "sk-old");
  EXPECT_EQ(file().find("sk-old"), std::string::npos);
  // The expected record has no key, yet engine and speed survive: the constructor rewrites the
  // text from the parsed record with only the key cleared.
  EXPECT_EQ(ParseSpeechPrefs(settings->Get("nadro.speech").first),
            with([](auto& p) { p.Engine = "openai", p.Speed = 1.5; }));
  openSettings();
  EXPECT_EQ(NewSpeechPrefsStore(*settings)->Get().OpenAIKey, "sk-old");
}

TEST_F(SpeechStore, KeychainKeyWinsOverAStoredOne) {
  struct Case {
    std::string keychain;  // "" holds no key
    std::string want;      // the key in use
    std::optional<std::string> after;  // the keychain item afterwards
  };
  for (const Case& c : std::vector<Case>{
           {"sk-new", "sk-new", "sk-new"},
           {"", "sk-old", "sk-old"},
       }) {
    // Puts the old key back for each row, since the store of the row before has removed it from
    // the text.
    settings->Set("nadro.speech", R"({"openaiKey":"sk-old"})");
    setKeychainKey(c.keychain);
    EXPECT_EQ(NewSpeechPrefsStore(*settings)->Get().OpenAIKey, c.want) << c.keychain;
    EXPECT_EQ(keychainKey(), c.after) << c.keychain;
    EXPECT_EQ(file().find("sk-old"), std::string::npos) << c.keychain;
  }
}

TEST_F(SpeechStore, OldKeyLeavesTheFileEvenWhenTheKeychainRefusesIt) {
  settings->Set("nadro.speech", R"({"openaiKey":"sk-old"})");
  failKeychain(true);  // unreadable and unwritable
  auto s = NewSpeechPrefsStore(*settings);
  EXPECT_EQ(s->Get().OpenAIKey, "sk-old");  // kept for this run
  EXPECT_EQ(file().find("sk-old"), std::string::npos);
  failKeychain(false);
  // An unrelated change is enough. After the refusal queuedKey_ fell back to the empty savedKey_,
  // so the key in memory differs from it and is queued again.
  s->Set([](SpeechPrefs& p) { p.Scope = "all"; });
  EXPECT_EQ(keychainKey(), "sk-old");
}

TEST_F(SpeechStore, RefusedKeyStaysInMemoryAndIsTriedAgain) {
  auto s = NewSpeechPrefsStore(*settings);
  failKeychain(true);
  ::testing::internal::CaptureStderr();
  s->Set([](SpeechPrefs& p) { p.OpenAIKey = "sk-refused"; });
  s->Set([](SpeechPrefs& p) { p.AutoSpeak = true; });  // refused again
  std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << logged;  // one line for the run
  EXPECT_EQ(logged.find("sk-refused"), std::string::npos) << logged;
  EXPECT_EQ(s->Get().OpenAIKey, "sk-refused");
  EXPECT_EQ(file().find("sk-refused"), std::string::npos);
  failKeychain(false);
  // A keychain that works again is not noticed by itself; the retry waits for the next Set.
  EXPECT_EQ(keychainKey(), std::nullopt);
  s->Set([](SpeechPrefs& p) { p.Scope = "all"; });
  EXPECT_EQ(keychainKey(), "sk-refused");
}

// The constructor writes the text only when it holds a key to move out, so these values stay byte
// for byte and the defaults live in memory alone.
TEST_F(SpeechStore, UnusableStoredValueIsNotRewritten) {
  for (const char* text : {"x", "null", R"({"speed":"fast"})"}) {
    settings->Set("nadro.speech", text);
    auto s = NewSpeechPrefsStore(*settings);
    EXPECT_EQ(s->Get().Speed, 1);
    EXPECT_EQ(settings->Get("nadro.speech").first, text);
  }
}

// Values that are not finite become 1 before clamping, so infinity gives 1 and not 2.
TEST_F(SpeechStore, SetBringsTheSpeedIntoRange) {
  auto s = NewSpeechPrefsStore(*settings);
  const std::pair<double, double> cases[] = {
      {std::nan(""), 1}, {std::numeric_limits<double>::infinity(), 1}, {-std::numeric_limits<double>::infinity(), 1},
      {5, 2},            {0, 0.5},                                     {1.75, 1.75},
  };
  for (const auto& [in, want] : cases) {
    s->Set([in = in](SpeechPrefs& p) { p.Speed = in; });
    EXPECT_EQ(s->Get().Speed, want) << in;
    EXPECT_EQ(ParseSpeechPrefs(settings->Get("nadro.speech").first).Speed, want) << in;
  }
}

// A keychain that, while it writes, lets the caller's event loop run other
// work: here that work reads the store and changes it again.
class ReentrantKeychain final : public Keychain {
 public:
  base::Result<std::string> Get(const std::string&) override { return base::Error::New("not found"); }
  base::Error Set(const std::string& name, const std::string& value) override {
    EXPECT_EQ(name, kSpeechKeySecret);
    written.push_back(value);
    if (during) {
      // Moved out and cleared before the call, so the work runs once even if it leads back here.
      // The explicit null is needed because a moved-from std::function has an unspecified value.
      auto work = std::move(during);
      during = nullptr;
      work();
    }
    return {};
  }
  // Recorded as an empty string, so a removal would show up in written as well.
  base::Error Delete(const std::string& name) override { return Set(name, ""); }
  std::function<void()> during;
  std::vector<std::string> written;
};

TEST(SpeechPrefsStore, WorkDuringAKeychainWriteMayUseTheStore) {
  logic::MemoryStorage kv;
  auto keychain = std::make_shared<ReentrantKeychain>();
  auto s = NewSpeechPrefsStore(kv, keychain);
  std::string seen;
  keychain->during = [&] {
    seen = s->Get().OpenAIKey;
    s->Set([](SpeechPrefs& p) { p.OpenAIKey = "second"; });
  };
  // The nested Set finds writing_ true and only queues "second"; the outer storeKeys loop writes
  // it after "first". Holding the store's mutex across the keychain call would lock it twice on
  // one thread and could hang, hence the deadline.
  WithinDeadline("speech store keychain write", [&] { s->Set([](SpeechPrefs& p) { p.OpenAIKey = "first"; }); });
  EXPECT_EQ(seen, "first");
  EXPECT_EQ(keychain->written, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(s->Get().OpenAIKey, "second");
  // Setting the key the keychain already holds writes nothing.
  s->Set([](SpeechPrefs& p) { p.Speed = 2; });
  EXPECT_EQ(keychain->written.size(), 2u);
}

TEST(SpeechPrefsStore, ListenersMayUseTheStore) {
  logic::MemoryStorage kv;
  auto s = NewSpeechPrefsStore(kv, nullptr);
  std::vector<std::string> seen;
  auto off = s->Subscribe([&] {
    SpeechPrefs p = s->Get();
    seen.push_back(p.Scope);
    // The condition ends the recursion: "all" triggers one nested Set, whose own notification sees
    // "last" and stops.
    if (p.Scope == "all") s->Set([](SpeechPrefs& q) { q.Scope = "last"; });
  });
  WithinDeadline("speech store notification", [&] { s->Set([](SpeechPrefs& p) { p.Scope = "all"; }); });
  EXPECT_EQ(seen, (std::vector<std::string>{"all", "last"}));
  EXPECT_EQ(s->Len(), 1);
  off();
  EXPECT_EQ(s->Len(), 0);
}

// Changes from several threads apply one at a time, each on the latest
// record, while other threads read; the stored text and the keychain end
// with the last record.
TEST_F(SpeechStore, ConcurrentChangesApplyOneAtATime) {
  auto s = NewSpeechPrefsStore(*settings);
  constexpr int kThreads = 4, kSteps = 100;
  // Atomic because listeners run on whichever thread called Set.
  std::atomic<int> told{0};
  auto off = s->Subscribe([&] { ++told; });
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop) {
      SpeechPrefs p = s->Get();
      // Voice and key change together, so a copy taken at any moment must match: "vvv" goes with
      // "key-3". A mismatch would mean Get saw a half-applied change.
      EXPECT_EQ(p.OpenAIKey, p.SystemVoice.empty() ? "" : "key-" + std::to_string(p.SystemVoice.size()));
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([&] {
      for (int i = 0; i < kSteps; ++i)
        s->Set([](SpeechPrefs& p) {
          p.SystemVoice += "v";
          p.OpenAIKey = "key-" + std::to_string(p.SystemVoice.size());
        });
    });
  for (auto& w : writers) w.join();
  // Set only after the writers are done, so reading can overlap all of their changes.
  stop = true;
  reader.join();

  SpeechPrefs last = s->Get();
  // Each change adds one letter to the latest record, so 4 threads of 100 steps give 400; a lost
  // update would leave fewer.
  EXPECT_EQ(last.SystemVoice.size(), size_t(kThreads * kSteps));
  EXPECT_EQ(told, kThreads * kSteps);
  // Keys in between may be skipped, but the thread that writes loops until nothing is queued, so
  // the last key is stored once all writers have joined.
  EXPECT_EQ(keychainKey(), last.OpenAIKey);
  SpeechPrefs stored = ParseSpeechPrefs(settings->Get("nadro.speech").first);
  EXPECT_EQ(stored.OpenAIKey, "");
  stored.OpenAIKey = last.OpenAIKey;
  EXPECT_EQ(stored, last);
}

}  // namespace
}  // namespace nadro::screens::settings
