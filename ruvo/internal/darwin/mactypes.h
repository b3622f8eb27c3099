// Pasteboard types for MIME-type formats and back, and the modifier bits of
// an event: what the clipboard, drags and dialogs share.
#pragma once

#include <cstdint>
#include <string>

#include "ruvo/internal/darwin/objc.h"

namespace ruvo::darwin {

// The pasteboard type that carries a format. Types made here are cached
// both ways for the life of the process.
std::string macType(const std::string& format);
// The format a pasteboard type carries.
std::string macFormat(const std::string& type);

// The event's modifier keys: 1 Shift, 2 Control, 4 Option, 8 Command.
uint32_t eventMods(id event);

}  // namespace ruvo::darwin
