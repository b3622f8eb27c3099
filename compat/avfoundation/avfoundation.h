// AVFoundation's speech and audio classes over our Objective-C runtime:
// AVSpeechSynthesisVoice (the voices of libespeak-ng), AVSpeechUtterance,
// AVSpeechSynthesizer (espeak-ng's speech played on a stream of the
// desktop's sound server as it is made) and AVAudioPlayer (MP3 bytes,
// played at a rate from 0.5 to 2 with the pitch kept).
//
// The framework path opens only when espeak-ng initialises (its data is
// installed); until then, and without it, the classes do not exist.
#pragma once

#include <string>
#include <string_view>

namespace compat::avfoundation {

inline constexpr const char* kAVFoundationPath =
    "/System/Library/Frameworks/AVFoundation.framework/AVFoundation";

// Makes the framework path known to the loader shim; the engine starts on
// its first open. Any thread, any number of times.
void Install();

// espeak-ng's speaking rate (words per minute) for an utterance rate:
// 0, 0.5 and 1 give 80, 175 and 450, linear between (clamped to 0..1).
int WordsPerMinute(float rate);

// A language tag in BCP 47 form: "en-us" -> "en-US", "en-gb-x-rp" ->
// "en-GB-x-rp", "cmn-latn-pinyin" -> "cmn-Latn-pinyin".
std::string BCP47(std::string_view tag);

// The language of the user's locale (LANGUAGE's first entry, else LC_ALL,
// LC_MESSAGES, LANG) in BCP 47 form; "en-US" for none, C or POSIX.
std::string CurrentLanguage();

}  // namespace compat::avfoundation
