// The web views of the chat's HTML visuals in the main window.
#pragma once

#include "internal/screens/chat/chat.h"

namespace nadro::desk {

// Makes each visual a locked-down visual page embedded in the window where
// the chat places its card (or the full-screen view). The pages are made,
// fed and closed on the main thread.
chat::NewVisualFunc NewVisualMaker();

}  // namespace nadro::desk
