// What the package's web views share on WebKitGTK: their locked-down
// settings and ephemeral contexts, and the signal handlers that refuse new
// views, permissions and downloads and read a navigation, a response or a
// script message alike. Included only by the .cpp files that make the
// views.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace nadro::webview {

// New settings for a view of outside content: no developer tools unless
// inspectable, no windows opened by script, no file access beyond the file.
WebKitSettings* newLockedSettings(bool inspectable);
// A new context whose website data lives only as long as the process.
WebKitWebContext* newEphemeralContext();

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
