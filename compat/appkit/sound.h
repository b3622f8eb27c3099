// NSSound over compat/audio: a sound made from MP3 bytes in an NSData
// (initWithData:, decoded once; nil when they hold no audio) that plays on
// its own stream of the desktop's sound server, so different sounds mix
// and play restarts a sound that is still playing.
#pragma once

namespace compat::appkit {

// Defines NSSound (once; any thread, any number of times).
void InstallSound();

}  // namespace compat::appkit
