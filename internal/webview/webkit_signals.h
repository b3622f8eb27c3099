// The WebKitGTK signal handlers the package's web views share: every view
// refuses new views and permission requests the same way, and reads a
// navigation or a script message the same way. Included only by the .cpp
// files that make the views on WebKitGTK.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace nadro::webview {

// "create": no view ever opens another; the refusal is counted in the
// cancelled member of the view's state S, the signal's data.
template <class S>
GtkWidget* refuseNewView(WebKitWebView*, WebKitNavigationAction*, gpointer data) {
  ++static_cast<S*>(data)->cancelled;
  return nullptr;
}

// "permission-request": every request is denied.
gboolean denyPermission(WebKitWebView*, WebKitPermissionRequest* r, gpointer);

// "download-started" of a context whose views download nothing.
void cancelDownload(WebKitWebContext*, WebKitDownload* d, gpointer);

// A navigation's action and its address ("" when the request has none),
// from a navigation or new-window decision.
struct navigationRequest {
  WebKitNavigationAction* action;
  std::string uri;
};
navigationRequest navigationOf(WebKitPolicyDecision* d);

// Whether the engine can show the response of a response decision.
bool responseShown(WebKitPolicyDecision* d);

// The value a page posted to a script message handler (null when none).
JSCValue* messageValue(WebKitJavascriptResult* result);

}  // namespace nadro::webview
