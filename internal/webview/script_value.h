// Small helpers shared by the pages that talk to their scripts: the
// per-load token a page's reports must carry, and members of the objects
// those reports arrive as.
#pragma once

#include <string>

typedef struct _JSCValue JSCValue;

namespace nadro::webview {

// 32 random hex digits; empty when no random bytes could be had, so every
// report is dropped.
std::string NewToken();

// The member's text when it is a string, else empty.
std::string StringProp(JSCValue* obj, const char* name);

// Whether the member is the boolean true.
bool BoolProp(JSCValue* obj, const char* name);

}  // namespace nadro::webview
