// Web views the app makes on WebKitGTK itself (its own page, scripts and
// policies) and embeds in framework windows: the page stays with its maker,
// the framework sees a native view. The app reaches the web layer through
// this header only.
#pragma once

#include "ruvo/internal/platform/menu.h"

namespace ruvo::darwin {

// The native view of a WebKitWebView (a GtkWidget*), retained (+1): give it
// back with ReleaseNativeView. The widget's maker keeps the page's policies,
// windows and downloads, and destroys the widget. Makes the web layer ready
// first. 0 for anything but a WebKitWebView, or without a display.
platform::NativeHandle AdoptWebView(void* widget);

// Sends the wheel over the page to the view's container instead of to the
// page, for an owner that scrolls the page itself. Off unless set.
void SetWheelToContainer(platform::NativeHandle view, bool on);

// Gives back a view AdoptWebView returned; 0 does nothing.
void ReleaseNativeView(platform::NativeHandle view);

}  // namespace ruvo::darwin
