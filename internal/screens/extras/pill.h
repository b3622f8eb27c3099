// The speech pill: while the read-aloud engine loads, plays or shows a
// failure, a small floating button near the top of the window says what is
// read and stops it with one click. It keeps no state of its own.
#pragma once

#include <string>

#include "internal/screens/extras/speech.h"
#include "internal/theme/theme.h"
#include "ruvo/ui/ui.h"

namespace nadro::screens::extras {

// Builds nothing without an engine or while it is idle.
void SpeechPill(ruvo::ui::Context& c, Speech* engine);

// The pill's label for a playback record.
std::string pillText(const Playback& p);
// The floating pill's two-layer drop shadow, by the theme's mode.
void composerShadow(const theme::Theme& t, const ruvo::ui::Element& e);

}  // namespace nadro::screens::extras
