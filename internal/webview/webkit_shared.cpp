/*
 * Sets up the limits the web views run under and reads what WebKit hands their signal handlers.
 * Settings and contexts are new objects that the caller owns. The action from navigationOf and the
 * value from messageValue are borrowed from the argument, so a caller that keeps one longer must
 * take its own reference.
 */
#include "internal/webview/webkit_shared.h"

namespace nadro::webview {

WebKitSettings* newLockedSettings(bool inspectable) {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, inspectable);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  return settings;
}

WebKitWebContext* newEphemeralContext() {
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(data);
  // The context holds its own reference, so this drops only the one from creation.
  g_object_unref(data);
  return ctx;
}

gboolean denyPermission(WebKitWebView*, WebKitPermissionRequest* r, gpointer) {
  webkit_permission_request_deny(r);
  // TRUE marks the request as handled, which keeps WebKit's default handler from running.
  return TRUE;
}

void cancelDownload(WebKitWebContext*, WebKitDownload* d, gpointer) { webkit_download_cancel(d); }

navigationRequest navigationOf(WebKitPolicyDecision* d) {
  WebKitNavigationAction* a =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
  WebKitURIRequest* req = webkit_navigation_action_get_request(a);
  const char* uri = webkit_uri_request_get_uri(req);
  return {a, uri ? uri : ""};
}

bool responseShown(WebKitPolicyDecision* d) {
  return webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(d));
}

JSCValue* messageValue(WebKitJavascriptResult* result) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  JSCValue* v = webkit_javascript_result_get_js_value(result);
  G_GNUC_END_IGNORE_DEPRECATIONS
  return v;
}

}  // namespace nadro::webview
