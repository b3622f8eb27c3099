// Inside the AVFoundation layer: the class families and the engine start.
#pragma once

namespace compat::avfoundation::detail {

// espeak-ng initialises (its data is installed).
bool startSpeech();
void defineSpeechClasses();
void definePlayerClass();

}  // namespace compat::avfoundation::detail
