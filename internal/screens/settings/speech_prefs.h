// How agent replies are read aloud: the engine (the system's voices or an
// HTTP text-to-speech service), voices, the service's address, key and
// model, automatic speaking, scope and rate. Stored as JSON under
// "nadro.speech"; the service key lives in the keychain only.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/callback_list.h"
#include "base/error.h"
#include "base/json/json.h"
#include "internal/logic/storage.h"

namespace nadro::screens::settings {

// The service's own API base URL.
inline constexpr char kDefaultSpeechBaseURL[] = "https://api.openai.com/v1";

struct SpeechPrefs {
  std::string Engine = "system";  // "system" or "openai"
  std::string SystemVoice;
  std::string OpenAIBaseURL = kDefaultSpeechBaseURL;  // without trailing "/"
  std::string OpenAIKey;
  std::string OpenAIModel = "gpt-4o-mini-tts";
  std::string OpenAIVoice = "coral";
  bool AutoSpeak = false;
  std::string Scope = "last";  // "last" or "all"
  double Speed = 1;            // 0.5 to 2

  static constexpr auto JsonMembers() {
    namespace j = base::json;
    using T = SpeechPrefs;
    return j::Fields("SpeechPrefs", j::Field("engine", &T::Engine), j::Field("systemVoice", &T::SystemVoice),
                     j::Field("openaiBaseUrl", &T::OpenAIBaseURL), j::Field("openaiKey", &T::OpenAIKey),
                     j::Field("openaiModel", &T::OpenAIModel), j::Field("openaiVoice", &T::OpenAIVoice),
                     j::Field("autoSpeak", &T::AutoSpeak), j::Field("scope", &T::Scope),
                     j::Field("speed", &T::Speed));
  }
  bool operator==(const SpeechPrefs&) const = default;
};

// The preferences in a stored text; the defaults for anything unusable.
// Never fails.
SpeechPrefs ParseSpeechPrefs(std::string_view text);
// Trimmed, without trailing "/"; the default base URL unless it then begins
// with "http://" or "https://" (scheme in any case).
std::string NormalizeBaseURL(std::string_view text);
// Whether url is the service's own default address, byte for byte.
bool IsOpenAIHosted(std::string_view url);
// Whether the chosen engine can speak: the service needs a key unless it is
// a server of the user's own.
bool SpeechReady(const SpeechPrefs& p);

// The secure store the service key is kept in.
class Keychain {
 public:
  virtual ~Keychain() = default;
  // The stored value; an error when there is none or it cannot be read.
  virtual base::Result<std::string> Get(const std::string& name) = 0;
  // Stores the value, replacing an earlier one.
  virtual base::Error Set(const std::string& name, const std::string& value) = 0;
  // Removes the item; a missing one is no error.
  virtual base::Error Delete(const std::string& name) = 0;
};

// The framework's secrets module under the application's own service name.
std::shared_ptr<Keychain> AppKeychain();

// The keychain item of the service key.
inline constexpr char kSpeechKeySecret[] = "speech.openaiKey";

class SpeechPrefsStore {
 public:
  // Reads "nadro.speech" and the keychain once. A key found only in the
  // stored text (an older version kept it there) is used and moved at once:
  // into the keychain, and out of the stored text.
  SpeechPrefsStore(logic::Storage& kv, std::shared_ptr<Keychain> keychain);
  SpeechPrefsStore(const SpeechPrefsStore&) = delete;
  SpeechPrefsStore& operator=(const SpeechPrefsStore&) = delete;

  // A copy of the current preferences, key included.
  SpeechPrefs Get() const;
  // Applies change to a copy of the latest record (change must not call
  // back into the store), brings the speed into range, keeps a changed key
  // in the keychain and writes the record without the key; then tells the
  // listeners on this thread. Sets are applied one at a time. A key the
  // keychain refuses stays in memory only (and is tried again at the next
  // Set). An emptied key removes the keychain item.
  void Set(const std::function<void(SpeechPrefs&)>& change);

  std::function<void()> Subscribe(std::function<void()> fn);
  void Notify() const;
  int Len() const;

 private:
  void storeKeys();

  base::CallbackList<void()> listeners_;
  mutable std::mutex mu_;
  logic::Storage& kv_;
  std::shared_ptr<Keychain> keychain_;
  SpeechPrefs prefs_;
  // Keychain writes run without the lock held (the framework's secrets
  // module may turn the event loop while it waits, and the loop may read
  // this store). One caller at a time writes, always the latest key.
  std::string savedKey_;   // what the keychain holds, as far as known
  std::string queuedKey_;  // what it will hold once the pending write is done
  bool keyDirty_ = false;  // queuedKey_ is still to be written
  bool writing_ = false;   // a caller is writing keys
  bool refusalLogged_ = false;  // a refused write has been logged
};

std::unique_ptr<SpeechPrefsStore> NewSpeechPrefsStore(logic::Storage& kv,
                                                      std::shared_ptr<Keychain> keychain = AppKeychain());

}  // namespace nadro::screens::settings
