// WebKit's web views over WebKitGTK 4.1: WKWebView (an NSView whose page is
// a WebKitWebView shown in its window above the window's drawing area),
// its configuration, preferences, user content, navigation and UI
// delegates, app-scheme handlers, website data stores and the cookie store.
// Every object is touched on the main thread.
#pragma once

#include <string>

#include "compat/objc/runtime.h"

namespace compat::webkit {

inline constexpr const char* kWebKitPath = "/System/Library/Frameworks/WebKit.framework/WebKit";

// Defines the classes and enters WebKit's constants into the loader shim;
// installs AppKit first. Any number of times.
void Install();

// The WebKitWebView (a GtkWidget*) of a WKWebView, null for anything else.
void* WebViewWidget(id webView);

// A WKWebView showing a WebKitWebView (a GtkWidget*) made elsewhere: it is
// placed in its window, shaped and given input as a view's own page is;
// the page's policies, windows and downloads stay with its maker, which
// also destroys the widget. Retained (+1); nil for anything but a
// WebKitWebView or without a display.
id AdoptWebView(void* widget);

// Sends the wheel over the page to the view's container (the first view up
// its chain that takes scrollWheel:) instead of to the page, for an owner
// that scrolls the page itself. Off unless set.
void SetWheelToContainer(id webView, bool on);

// Where the user data of persistent website data stores lives (a folder per
// store identifier); $XDG_DATA_HOME/<program>/websites unless set.
void SetWebsiteDataFolder(const std::string& path);

// Where client identities live: one PEM file per identity (its certificate
// chain and private key), private to the user; files others may read are
// skipped. $XDG_CONFIG_HOME/<program>/client-certificates unless set.
void SetClientCertificateFolder(const std::string& path);

}  // namespace compat::webkit
