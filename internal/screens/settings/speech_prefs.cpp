#include "internal/screens/settings/speech_prefs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/ascii.h"
#include "base/unicode.h"

namespace nadro::screens::settings {

namespace json = base::json;

namespace {

constexpr std::string_view kSpeechKey = "nadro.speech";

// The member's value as a decoded object holds it; of repeated members the
// last counts, as when the text is decoded into a map.
const json::Value* member(const json::Value& obj, std::string_view key) {
  const json::Value* found = nullptr;
  for (const auto& [k, v] : obj.object())
    if (k == key) found = &v;
  return found;
}

std::string stringOf(const json::Value& obj, std::string_view key) {
  const json::Value* v = member(obj, key);
  return v && v->is_string() ? v->string() : std::string();
}

std::string trimmed(std::string_view s) { return std::string(base::TrimSpace(s)); }

double speedOf(double v) {
  if (!std::isfinite(v)) return 1;
  return std::clamp(v, 0.5, 2.0);
}

bool hasHTTPScheme(std::string_view s) {
  for (std::string_view scheme : {"http://", "https://"})
    if (s.size() >= scheme.size() && base::EqualFoldASCII(s.substr(0, scheme.size()), scheme)) return true;
  return false;
}

}  // namespace

SpeechPrefs ParseSpeechPrefs(std::string_view text) {
  if (text.empty()) return {};
  auto parsed = json::Parse(text);
  if (!parsed.ok() || !parsed->is_object()) return {};
  const json::Value& o = *parsed;
  SpeechPrefs p;
  p.Engine = stringOf(o, "engine") == "openai" ? "openai" : "system";
  p.SystemVoice = stringOf(o, "systemVoice");
  p.OpenAIBaseURL = NormalizeBaseURL(stringOf(o, "openaiBaseUrl"));
  p.OpenAIKey = trimmed(stringOf(o, "openaiKey"));
  p.OpenAIModel = trimmed(stringOf(o, "openaiModel"));
  if (p.OpenAIModel.empty()) p.OpenAIModel = "gpt-4o-mini-tts";
  p.OpenAIVoice = trimmed(stringOf(o, "openaiVoice"));
  if (p.OpenAIVoice.empty()) p.OpenAIVoice = "coral";
  const json::Value* auto_speak = member(o, "autoSpeak");
  p.AutoSpeak = auto_speak && auto_speak->is_bool() && auto_speak->bool_value();
  p.Scope = stringOf(o, "scope") == "all" ? "all" : "last";
  const json::Value* speed = member(o, "speed");
  p.Speed = speed && speed->is_number() ? speedOf(speed->number()) : 1;
  return p;
}

std::string NormalizeBaseURL(std::string_view text) {
  std::string_view s = base::TrimSpace(text);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  if (hasHTTPScheme(s)) return std::string(s);
  return kDefaultSpeechBaseURL;
}

bool IsOpenAIHosted(std::string_view url) { return url == kDefaultSpeechBaseURL; }

bool SpeechReady(const SpeechPrefs& p) {
  if (p.Engine != "openai") return true;
  return !p.OpenAIKey.empty() || !IsOpenAIHosted(p.OpenAIBaseURL);
}

SpeechPrefsStore::SpeechPrefsStore(logic::Storage& kv, std::shared_ptr<Keychain> keychain)
    : kv_(kv), keychain_(std::move(keychain)) {
  bool write = false;
  // A keychain without the item, or one that cannot be read, holds no key.
  // Read with no lock held: it is a round trip to the secret service, whose
  // client takes GLib's locks.
  std::string saved;
  if (keychain_) {
    auto stored = keychain_->Get(kSpeechKeySecret);
    if (stored.ok() && !stored->empty()) saved = *stored;
  }
  {
    std::lock_guard lock(mu_);
    prefs_ = ParseSpeechPrefs(kv_.Get(kSpeechKey).first);
    savedKey_ = std::move(saved);
    queuedKey_ = savedKey_;
    // A key an older version kept in the stored text leaves it now, not at
    // the next change: the settings file must not keep holding it.
    if (!prefs_.OpenAIKey.empty() && keychain_) {
      SpeechPrefs out = prefs_;
      out.OpenAIKey.clear();
      if (auto text = json::Marshal(out); text.ok()) kv_.Set(kSpeechKey, *text);
      if (savedKey_.empty()) {
        queuedKey_ = prefs_.OpenAIKey;
        keyDirty_ = writing_ = write = true;
      }
    }
    if (!savedKey_.empty()) prefs_.OpenAIKey = savedKey_;
  }
  if (write) storeKeys();
}

SpeechPrefs SpeechPrefsStore::Get() const {
  std::lock_guard lock(mu_);
  return prefs_;
}

void SpeechPrefsStore::Set(const std::function<void(SpeechPrefs&)>& change) {
  bool write = false;
  {
    std::lock_guard lock(mu_);
    SpeechPrefs next = prefs_;
    if (change) change(next);
    next.Speed = speedOf(next.Speed);
    prefs_ = next;
    if (keychain_ && next.OpenAIKey != queuedKey_) {
      queuedKey_ = next.OpenAIKey;
      keyDirty_ = true;
    }
    next.OpenAIKey.clear();
    if (auto text = json::Marshal(next); text.ok()) kv_.Set(kSpeechKey, *text);
    if (keyDirty_ && !writing_) write = writing_ = true;
  }
  if (write) storeKeys();
  listeners_.Notify();
}

// Writes queued keys until none is left; a Set that comes meanwhile (also
// one made from the event loop this thread turns while it waits) only
// queues its key.
void SpeechPrefsStore::storeKeys() {
  for (;;) {
    std::string key;
    {
      std::lock_guard lock(mu_);
      if (!keyDirty_) {
        writing_ = false;
        return;
      }
      key = queuedKey_;
      keyDirty_ = false;
    }
    base::Error err = key.empty() ? keychain_->Delete(kSpeechKeySecret) : keychain_->Set(kSpeechKeySecret, key);
    std::lock_guard lock(mu_);
    if (!err) {
      savedKey_ = key;
    } else {
      // The key stays in memory; the next Set tries again. One line for
      // the run, naming the failure, never the key.
      if (!refusalLogged_) {
        refusalLogged_ = true;
        std::fprintf(stderr, "settings: the speech service key was not stored in the keychain: %s\n",
                     err.Message().c_str());
      }
      if (!keyDirty_) queuedKey_ = savedKey_;
    }
  }
}

std::function<void()> SpeechPrefsStore::Subscribe(std::function<void()> fn) {
  return listeners_.Subscribe(std::move(fn));
}

void SpeechPrefsStore::Notify() const { listeners_.Notify(); }

int SpeechPrefsStore::Len() const { return listeners_.Len(); }

std::unique_ptr<SpeechPrefsStore> NewSpeechPrefsStore(logic::Storage& kv, std::shared_ptr<Keychain> keychain) {
  return std::make_unique<SpeechPrefsStore>(kv, std::move(keychain));
}

}  // namespace nadro::screens::settings
