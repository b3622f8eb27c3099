/*
 * Finds an embedded MP3 by kind and variant and plays it through NSSound, reached by Objective-C
 * runtime calls after AppKit is opened at run time. NewPlayer attaches a native player only if
 * Available succeeds. Player::Play then gets the bytes from Data and passes them on with the name
 * under which the decoded sound is cached.
 */
#include "internal/platform/sound/sound.h"

#include <fmt/format.h>

#include "ruvo/internal/darwin/loader.h"
#include "ruvo/internal/darwin/objc.h"

extern "C" {
// Declares the first byte and the end of one embedded file; C linkage keeps the symbol names
// unmangled.
#define NADRO_SOUND(sym) extern const char sym[], sym##_end[];
NADRO_SOUND(nadro_sound_done_chime)
NADRO_SOUND(nadro_sound_done_classic)
NADRO_SOUND(nadro_sound_done_ding)
NADRO_SOUND(nadro_sound_done_strum)
NADRO_SOUND(nadro_sound_request_classic)
NADRO_SOUND(nadro_sound_request_knock)
NADRO_SOUND(nadro_sound_request_pluck)
NADRO_SOUND(nadro_sound_request_rise)
#undef NADRO_SOUND
}

namespace nadro::platform::sound {
namespace {

namespace dw = ruvo::darwin;

constexpr const char* kAppKitPath = "/System/Library/Frameworks/AppKit.framework/AppKit";
constexpr int kOpenNowGlobal = 10;  // RTLD_NOW | RTLD_GLOBAL

struct File {
  std::string_view path;
  const char* begin;
  const char* end;
};

// The literals join at compile time, and the result must equal the path that Data formats, such as
// "sounds/done-chime.mp3".
#define NADRO_FILE(name, sym) File{"sounds/" name ".mp3", sym, sym##_end}
const File kFiles[] = {
    NADRO_FILE("done-chime", nadro_sound_done_chime),
    NADRO_FILE("done-classic", nadro_sound_done_classic),
    NADRO_FILE("done-ding", nadro_sound_done_ding),
    NADRO_FILE("done-strum", nadro_sound_done_strum),
    NADRO_FILE("request-classic", nadro_sound_request_classic),
    NADRO_FILE("request-knock", nadro_sound_request_knock),
    NADRO_FILE("request-pluck", nadro_sound_request_pluck),
    NADRO_FILE("request-rise", nadro_sound_request_rise),
};
#undef NADRO_FILE

}  // namespace

base::Result<std::string_view> Data(std::string_view kind, std::string_view variant) {
  const std::string path = fmt::format("sounds/{}-{}.mp3", kind, variant);
  // The view points into the program's own data, so it stays valid for the whole run and is not
  // freed.
  for (const File& f : kFiles)
    if (f.path == path) return std::string_view(f.begin, static_cast<size_t>(f.end - f.begin));
  return base::Errorf("open {}: file does not exist", path);
}

nsSoundPlayer::~nsSoundPlayer() {
  dw::withPool([&] {
    for (auto& [name, snd] : sounds_) dw::release(snd);
  });
}

void nsSoundPlayer::play(const std::string& name, std::string_view bytes) {
  if (bytes.empty()) return;
  // Held over lookup, decoding and start, so two threads cannot decode the same sound twice.
  std::lock_guard lk(mu_);
  dw::withPool([&] {
    auto it = sounds_.find(name);
    if (it == sounds_.end()) {
      // The NSData is autoreleased and goes with the pool; the sound comes from alloc, so it is
      // owned here until the destructor releases it.
      id data = dw::sendID(reinterpret_cast<id>(dw::objcClass("NSData")), "dataWithBytes:length:",
                           static_cast<const void*>(bytes.data()), bytes.size());
      id made = dw::sendID(dw::sendID(reinterpret_cast<id>(dw::objcClass("NSSound")), "alloc"), "initWithData:", data);
      // Kept even when nil: undecodable bytes are tried once per run.
      it = sounds_.emplace(name, made).first;
    }
    id snd = it->second;
    if (!snd) return;
    // NSSound ignores play while it is already playing, so the sound is stopped and rewound first.
    dw::send(snd, "stop");
    dw::sendTyped<void, double>(snd, dw::sel("setCurrentTime:"), 0.0);
    dw::send(snd, "play");
  });
}

void Player::Play(std::string_view kind, std::string_view variant) {
  if (!native_) return;
  auto bytes = Data(kind, variant);
  if (!bytes) return;
  native_->play(fmt::format("{}-{}", kind, variant), *bytes);
}

bool Available() {
  static const bool ok = [] {
    dw::load();
    // The NSSound class is registered only once AppKit is loaded, so the framework is opened
    // before the class is looked up.
    return dw::loaderOpen(kAppKitPath, kOpenNowGlobal) != nullptr && dw::hasClass("NSSound");
  }();
  return ok;
}

std::unique_ptr<Player> NewPlayer() {
  if (!Available()) return std::make_unique<Player>(nullptr);
  return std::make_unique<Player>(std::make_shared<nsSoundPlayer>());
}

}  // namespace nadro::platform::sound
