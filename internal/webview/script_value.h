// Small helpers shared by the pages that talk to their scripts: the
// per-load token a page's reports must carry, members of the objects those
// reports arrive as, and the teardown of a page's view.
#pragma once

#include <string>

typedef struct _JSCValue JSCValue;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace nadro::webview {

// 32 random hex digits; empty when no random bytes could be had, so every
// report is dropped.
std::string NewToken();

// The member's text when it is a string, else empty.
std::string StringProp(JSCValue* obj, const char* name);

// Whether the member is the boolean true.
bool BoolProp(JSCValue* obj, const char* name);

// Disconnects the signals connected with data, unregisters the script
// message handler of world, takes the view out of its parent, destroys it
// and drops the page's references to view and content.
void ReleaseView(WebKitWebView* view, WebKitUserContentManager* content, void* data, const char* handler,
                 const char* world);

}  // namespace nadro::webview
