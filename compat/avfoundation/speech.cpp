// The speech classes over libespeak-ng.
#include <espeak-ng/espeak_ng.h>
#include <espeak-ng/speak_lib.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "compat/audio/audio.h"
#include "compat/avfoundation/avfoundation.h"
#include "compat/avfoundation/internal.h"
#include "compat/foundation/foundation.h"
#include "compat/foundation/object.h"

namespace compat::avfoundation {

int WordsPerMinute(float rate) {
  // NaN and the infinities count as the middle rate, 175 words per minute, rather than reaching
  // lround.
  float r = std::isfinite(rate) ? std::clamp(rate, 0.0f, 1.0f) : 0.5f;
  // Two straight lines that meet at 0.5: 0.25 gives 80 + 95 * 0.5 = 127.5, rounded to 128, and
  // 0.75 gives 175 + 275 * 0.5 = 312.5, rounded to 313.
  float wpm = r <= 0.5f ? 80.0f + (175.0f - 80.0f) * (r / 0.5f) : 175.0f + (450.0f - 175.0f) * ((r - 0.5f) / 0.5f);
  return static_cast<int>(std::lround(wpm));
}

std::string BCP47(std::string_view tag) {
  std::string out;
  bool first = true, privateUse = false;
  size_t i = 0;
  // The bound includes tag.size() so that the last part is handled too; it sets i to size + 1,
  // which ends the loop. An empty tag gives one empty part and so an empty result.
  while (i <= tag.size()) {
    size_t j = tag.find_first_of("-_", i);
    if (j == std::string_view::npos) j = tag.size();
    std::string part(tag.substr(i, j - i));
    for (char& c : part) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!first && !privateUse) {
      // Two letters after the first part are a region (upper case), four are a script
      // (capitalised). The first part stays lower case, so "de" is not taken for a region, and the
      // letter test leaves parts that begin with a digit alone.
      if (part.size() == 2 && std::isalpha(static_cast<unsigned char>(part[0])))
        for (char& c : part) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      else if (part.size() == 4 && std::isalpha(static_cast<unsigned char>(part[0])))
        part[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(part[0])));
    }
    // Set after this part's own casing, so it affects what follows: in "en-gb-x-rp" gb becomes GB,
    // but rp after the x stays lower case.
    if (part == "x") privateUse = true;
    if (!first) out += '-';
    out += part;
    first = false;
    i = j + 1;
  }
  return out;
}

std::string CurrentLanguage() {
  std::string v;
  if (const char* l = std::getenv("LANGUAGE"); l && *l) {
    v = l;
    // Keeps the first entry of the list, "de_AT" from "de_AT:en". A value that starts with a colon
    // leaves v empty, and the loop below then goes on to the locale variables.
    v = v.substr(0, v.find(':'));
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (!v.empty()) break;
    if (const char* l = std::getenv(name); l && *l) v = l;
  }
  // Cuts the encoding and the modifier before the comparison below, so "C.UTF-8" counts as C, and
  // "it_IT.UTF-8@euro" becomes "it_IT".
  v = v.substr(0, v.find_first_of(".@"));
  if (v.empty() || v == "C" || v == "POSIX") return "en-US";
  return BCP47(v);
}

namespace {

using foundation::Impl;
using foundation::method;

// espeak-ng keeps global state: every call goes through this lock.
std::mutex engineMu;
// Replaced by the engine's own rate in startEngine, before the classes that read it are defined.
int sampleRate = 22050;

struct VoiceInfo {
  std::string id, name, lang;
  std::vector<std::string> languages;  // every language, lower case, best first
};

// Copies a null-terminated espeak-ng list into strings of our own; a null list gives none. With
// mbrola set, voices whose database is not installed are left out, since listing them would offer
// voices that cannot speak.
std::vector<VoiceInfo> languagesOf(const espeak_VOICE* const* list, bool mbrola) {
  std::vector<VoiceInfo> out;
  for (; list && *list; ++list) {
    const espeak_VOICE* v = *list;
    if (!v->identifier || !v->name || !v->languages) continue;
    VoiceInfo info;
    info.id = v->identifier;
    if (mbrola) {
      // "mb/mb-de1" and "mb/mb-de1-en" use the database "de1".
      std::string db = info.id.substr(info.id.find('/') + 1);
      if (db.rfind("mb-", 0) == 0) db = db.substr(3);
      db = db.substr(0, db.find('-'));
      // Two layouts are accepted: for "de1" either the file /usr/share/mbrola/de1/de1 or a plain
      // file /usr/share/mbrola/de1. The checks take an error code, so an unreadable directory
      // counts as absent instead of throwing.
      const std::filesystem::path dir = std::filesystem::path("/usr/share/mbrola") / db;
      std::error_code ec;
      if (!std::filesystem::exists(dir / db, ec) && !std::filesystem::is_regular_file(dir, ec)) continue;
    }
    info.name = v->name;
    std::replace(info.name.begin(), info.name.end(), '_', ' ');
    // The field is a run of entries, each a priority byte and a zero-terminated name, closed by a
    // zero byte. For 5 "en" 0 0 the first step reads "en" and moves 3 bytes on, to the zero that
    // ends the loop.
    for (const char* p = v->languages; *p;) {
      ++p;  // the priority byte
      std::string lang = p;
      p += lang.size() + 1;
      info.languages.push_back(lang);
    }
    if (info.languages.empty()) continue;
    info.lang = BCP47(info.languages.front());
    out.push_back(std::move(info));
  }
  return out;
}

const std::vector<VoiceInfo>& voices() {
  // Built on the first call and never freed: voice objects and utterances keep plain pointers into
  // this list, so it must not be changed or destroyed while the process runs.
  static const std::vector<VoiceInfo>* v = [] {
    std::lock_guard lk(engineMu);
    auto* out = new std::vector<VoiceInfo>(languagesOf(espeak_ListVoices(nullptr), false));
    espeak_VOICE wanted{};
    wanted.languages = "mb";
    auto mb = languagesOf(espeak_ListVoices(&wanted), true);
    // Appended after the ordinary voices, so the searches below, which take the first match,
    // prefer an ordinary voice to an MBROLA one of equal standing.
    out->insert(out->end(), mb.begin(), mb.end());
    return out;
  }();
  return *v;
}

bool iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The voice for a language: its own, else one that also speaks it, else
// one of the same base language.
const VoiceInfo* voiceForLanguage(std::string_view tag) {
  // Normalised so that "en_us" and "en-US" search alike. The comparisons still ignore case,
  // because only a voice's first language went through BCP47; the others are as espeak-ng gave
  // them.
  std::string want = BCP47(tag);
  for (const auto& v : voices())
    if (iequal(v.lang, want)) return &v;
  for (const auto& v : voices())
    for (const auto& l : v.languages)
      if (iequal(l, want)) return &v;
  // The last resort drops everything after the first part: "de-AT" without a match of its own is
  // searched as "de", and a voice for "de" or for another German region will do.
  std::string base = want.substr(0, want.find('-'));
  for (const auto& v : voices())
    if (iequal(v.lang.substr(0, v.lang.find('-')), base)) return &v;
  return nullptr;
}

const VoiceInfo* voiceWithID(std::string_view id) {
  for (const auto& v : voices())
    if (v.id == id) return &v;
  return nullptr;
}

// ---- AVSpeechSynthesisVoice ----

struct VoiceImpl : Impl {
  const VoiceInfo* info;
  explicit VoiceImpl(const VoiceInfo* i) : info(i) {}
};

Class voiceClass = nullptr, utteranceClass = nullptr;

// Null in gives nil out, so asking for an unknown language or identifier returns nil rather than a
// voice object without data.
id newVoice(const VoiceInfo* info) {
  return info ? objc_autorelease(foundation::makeObject(voiceClass, new VoiceImpl(info))) : nullptr;
}

const VoiceInfo* infoOf(id voice) {
  auto* v = voice ? dynamic_cast<VoiceImpl*>(foundation::implOf(voice)) : nullptr;
  return v ? v->info : nullptr;
}

id str(const std::string& s) { return objc_autorelease(foundation::NewString(s)); }

id currentLanguageCode(id, SEL) { return str(CurrentLanguage()); }
id voiceWithLanguage(id, SEL, id lang) {
  return lang ? newVoice(voiceForLanguage(foundation::StringText(lang))) : nullptr;
}
id voiceWithIdentifier(id, SEL, id ident) {
  return ident ? newVoice(voiceWithID(foundation::StringText(ident))) : nullptr;
}
id speechVoices(id, SEL) {
  id arr = foundation::send<id>(reinterpret_cast<id>(objc_getClass("NSMutableArray")),
                                sel_registerName("arrayWithCapacity:"), static_cast<unsigned long>(voices().size()));
  for (const auto& v : voices()) foundation::send<void>(arr, sel_registerName("addObject:"), newVoice(&v));
  return arr;
}
id voiceIdentifier(id self, SEL) { return infoOf(self) ? str(infoOf(self)->id) : nullptr; }
id voiceName(id self, SEL) { return infoOf(self) ? str(infoOf(self)->name) : nullptr; }
id voiceLanguage(id self, SEL) { return infoOf(self) ? str(infoOf(self)->lang) : nullptr; }

// ---- AVSpeechUtterance ----

struct UtteranceImpl : Impl {
  std::string text;
  // Null until a voice is set, and again after setVoice: with nil. speakUtterance passes it on as
  // an empty name, and the worker then picks a voice for the user's language.
  const VoiceInfo* voice = nullptr;
  float rate = 0.5f;
};

UtteranceImpl* utteranceOf(id u) { return u ? dynamic_cast<UtteranceImpl*>(foundation::implOf(u)) : nullptr; }

id utteranceWithString(id, SEL, id text) {
  auto* u = new UtteranceImpl;
  if (text) u->text = foundation::StringText(text);
  return objc_autorelease(foundation::makeObject(utteranceClass, u));
}
void utteranceSetVoice(id self, SEL, id voice) {
  if (auto* u = utteranceOf(self)) u->voice = infoOf(voice);
}
void utteranceSetRate(id self, SEL, float rate) {
  // Stored as given; the limits are applied by WordsPerMinute when the utterance is spoken.
  if (auto* u = utteranceOf(self)) u->rate = rate;
}

// ---- AVSpeechSynthesizer ----

// One worker per synthesiser speaks its utterances in turn; espeak-ng's
// audio goes to the stream chunk by chunk as it is made.
struct SynthImpl : Impl {
  struct Job {
    std::string text;
    std::string voice;
    int wpm;
  };
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Job> pending;
  bool busy = false;  // a job is being synthesised
  bool quit = false;
  // Atomic because the audio callback reads it without holding mu, in the middle of a synthesis.
  std::atomic<bool> abort{false};
  audio::Stream stream{sampleRate, 1};
  // Declared last: members are constructed in order, and the thread starts using the mutex, the
  // condition and the stream at once.
  std::thread worker;

  SynthImpl() : worker([this] { run(); }) {}
  ~SynthImpl() override {
    {
      std::lock_guard lk(mu);
      // quit is set under mu and abort after it. The worker clears abort under the same lock and
      // only when quit is unset, so it cannot wipe out the abort that makes the join below short.
      quit = true;
      pending.reset();
    }
    abort = true;
    cv.notify_all();
    worker.join();
    stream.Stop();
  }

  void run() {
    std::unique_lock lk(mu);
    for (;;) {
      cv.wait(lk, [&] { return quit || pending; });
      if (quit) return;
      Job job = std::move(*pending);
      pending.reset();
      // pending turns into busy within one hold of the lock, so isSpeaking never sees a moment in
      // which the job is neither.
      busy = true;
      abort = false;
      // Released for the whole synthesis, so that speakUtterance, stopSpeaking and isSpeaking do
      // not wait for the speech to be made.
      lk.unlock();
      speak(job);
      lk.lock();
      busy = false;
    }
  }

  // Called by espeak-ng from within espeak_Synth, on the worker's thread. user_data is the
  // synthesiser handed to that call. Returning 1 ends the synthesis, so an abort takes effect at
  // the next chunk; a call without samples adds nothing.
  static int onAudio(short* wav, int n, espeak_EVENT* events) {
    auto* self = static_cast<SynthImpl*>(events ? events->user_data : nullptr);
    if (!self) return 0;
    if (self->abort) return 1;
    if (wav && n > 0) self->stream.Append(reinterpret_cast<const int16_t*>(wav), static_cast<size_t>(n));
    return 0;
  }

  void speak(const Job& job) {
    stream.Start();
    {
      std::lock_guard lk(engineMu);
      espeak_SetSynthCallback(onAudio);
      if (job.voice.empty() || espeak_SetVoiceByName(job.voice.c_str()) != EE_OK) {
        const VoiceInfo* v = voiceForLanguage(CurrentLanguage());
        espeak_SetVoiceByName(v ? v->id.c_str() : "en");
      }
      espeak_SetParameter(espeakRATE, job.wpm, 0);
      // The size counts the terminating zero. In synchronous mode the call returns after the last
      // chunk was handed to onAudio, so the engine's lock covers the whole synthesis and
      // synthesisers take turns at it.
      espeak_Synth(job.text.c_str(), job.text.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr, this);
    }
    // After an abort the stream is left to the one who set it: stopSpeaking and the destructor
    // both call Stop themselves.
    if (!abort) stream.End();
  }
};

SynthImpl* synthOf(id s) { return s ? dynamic_cast<SynthImpl*>(foundation::implOf(s)) : nullptr; }

Class synthClass = nullptr;

id synthInit(id self, SEL) {
  reinterpret_cast<foundation::Box*>(self)->impl = new SynthImpl;
  return self;
}

void speakUtterance(id self, SEL, id utterance) {
  SynthImpl* s = synthOf(self);
  UtteranceImpl* u = utteranceOf(utterance);
  if (!s || !u) return;
  {
    std::lock_guard lk(s->mu);
    // The job holds copies of the text, the voice's id and the speed, so the utterance may be
    // changed or released while the worker speaks.
    s->pending = SynthImpl::Job{u->text, u->voice ? u->voice->id : "", WordsPerMinute(u->rate)};
  }
  s->cv.notify_all();
}

bool stopSpeaking(id self, SEL, long) {
  SynthImpl* s = synthOf(self);
  if (!s) return false;
  bool was;
  {
    std::lock_guard lk(s->mu);
    // Read before pending is cleared, since the answer tells whether there was speech to stop. The
    // boundary argument is not used: speech is cut at once.
    was = s->busy || s->pending || s->stream.Playing();
    s->pending.reset();
  }
  // May be set with no job running; the worker clears it when it takes the next job, so a later
  // utterance is not cut off by this stop.
  s->abort = true;
  s->stream.Stop();
  return was;
}

bool isSpeaking(id self, SEL) {
  SynthImpl* s = synthOf(self);
  if (!s) return false;
  std::lock_guard lk(s->mu);
  // Three stages of one utterance: waiting for the worker, being synthesised, and playing out what
  // the stream still holds after the synthesis has finished.
  return s->busy || s->pending || s->stream.Playing();
}

// espeak-ng's initialise sets the process's LC_CTYPE to a UTF-8 locale of
// its choice; the process keeps the locale it had (the toolkit's, set from
// the environment), so the locale does not change behind its back.
class keepLocale {
 public:
  keepLocale() {
    // Copied, because the string setlocale returns may be overwritten by the next call to it. For
    // LC_ALL it describes every category, so a mixed locale such as C with a UTF-8 LC_CTYPE is
    // restored exactly.
    if (const char* now = std::setlocale(LC_ALL, nullptr)) saved_ = now;
  }
  ~keepLocale() {
    if (!saved_.empty()) std::setlocale(LC_ALL, saved_.c_str());
  }
  keepLocale(const keepLocale&) = delete;
  keepLocale& operator=(const keepLocale&) = delete;

 private:
  std::string saved_;
};

bool startEngine() {
  std::lock_guard lk(engineMu);
  espeak_ng_InitializePath(nullptr);
  espeak_ng_ERROR_CONTEXT ctx = nullptr;
  espeak_ng_STATUS started;
  {
    // The inner scope puts the locale back as soon as the initialise returns, on failure as well
    // as on success.
    keepLocale keep;
    started = espeak_ng_Initialize(&ctx);
  }
  if (started != ENS_OK) {
    espeak_ng_ClearErrorContext(&ctx);
    return false;
  }
  // Synchronous: the audio comes to the callback in chunks of 40 ms.
  if (espeak_ng_InitializeOutput(ENOUTPUT_MODE_SYNCHRONOUS, 40, nullptr) != ENS_OK) return false;
  // Known only once the engine has loaded its data. A rate of 0 or less counts as a failed start,
  // as a stream could not be made with it.
  sampleRate = espeak_ng_GetSampleRate();
  return sampleRate > 0;
}

}  // namespace

namespace detail {

// Runs after the engine has started. The strings are Objective-C type encodings with argument
// offsets: in "v20@0:8f16" the result is void, self is at 0, the selector at 8 and a float at 16,
// 20 bytes in all. They must match the C++ signatures, and a changed parameter needs a changed
// string.
void defineSpeechClasses() {
  Class root = objc_getClass("NSObject");
  voiceClass = foundation::defineClass("AVSpeechSynthesisVoice", root);
  method(voiceClass, "currentLanguageCode", currentLanguageCode, "@16@0:8", true);
  method(voiceClass, "voiceWithLanguage:", voiceWithLanguage, "@24@0:8@16", true);
  method(voiceClass, "voiceWithIdentifier:", voiceWithIdentifier, "@24@0:8@16", true);
  method(voiceClass, "speechVoices", speechVoices, "@16@0:8", true);
  method(voiceClass, "identifier", voiceIdentifier, "@16@0:8");
  method(voiceClass, "name", voiceName, "@16@0:8");
  method(voiceClass, "language", voiceLanguage, "@16@0:8");
  objc_registerClassPair(voiceClass);

  utteranceClass = foundation::defineClass("AVSpeechUtterance", root);
  method(utteranceClass, "speechUtteranceWithString:", utteranceWithString, "@24@0:8@16", true);
  method(utteranceClass, "setVoice:", utteranceSetVoice, "v24@0:8@16");
  method(utteranceClass, "setRate:", utteranceSetRate, "v20@0:8f16");
  objc_registerClassPair(utteranceClass);

  synthClass = foundation::defineClass("AVSpeechSynthesizer", root);
  method(synthClass, "init", synthInit, "@16@0:8");
  method(synthClass, "speakUtterance:", speakUtterance, "v24@0:8@16");
  method(synthClass, "stopSpeakingAtBoundary:", stopSpeaking, "c24@0:8q16");
  method(synthClass, "isSpeaking", isSpeaking, "c16@0:8");
  objc_registerClassPair(synthClass);
}

bool startSpeech() { return startEngine(); }

}  // namespace detail
}  // namespace compat::avfoundation
