// What the web-view units of the back end share: the scheme handler's
// record of response dispositions, the data store behind a session, and
// the configuration steps that tests reach directly.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "base/error.h"
#include "ruvo/internal/darwin/objc.h"
#include "ruvo/internal/platform/platform.h"
#include "ruvo/internal/platform/webview.h"

namespace ruvo::darwin {

// Absolute URL of a served app-scheme request to its response's
// Content-Disposition (empty when it had none); emptied when it holds more
// than 64 entries before a write. Main thread only.
std::map<std::string, std::string>& schemeDispositions();
// Defines RuvoSchemeHandler (scheme.cpp).
void registerSchemeHandler();
// The largest request body handed to the serving code: past it the body
// reader fails.
inline constexpr size_t kMaxSchemeBody = 16u << 20;
// A request body read from a native input stream as it arrives: the stream
// is scheduled in the main run loop and read there without waiting, at most
// 1 MiB ahead of the body's reader, whose reads wait on another thread.
// Reads fail past kMaxSchemeBody bytes, or when the stream fails. Made on
// the main thread, which must keep turning for the body to come.
std::shared_ptr<platform::Body> streamBody(id stream);

// The WKWebsiteDataStore of a store of this back end; the default one for
// none or a store of another kind (session.cpp).
id websiteDataStore(platform::DataStore* store);
// A native set of WebKit data-type names for the kinds (session.cpp).
id websiteDataTypes(platform::SiteData kinds);

// Creation steps (webview.cpp).
void setBackgroundThrottling(id config, id prefs, bool throttle, bool shared);
void setAutoplay(id config, bool autoplay, bool shared);

}  // namespace ruvo::darwin

namespace ruvo::darwin {
class Backend;
// Removes the kinds of website data of every age from the store (the
// default one for none); done runs on the main thread (session.cpp).
void removeData(Backend* b, platform::DataStore* store, platform::SiteData kinds, platform::DoneFunc done);
}  // namespace ruvo::darwin

namespace ruvo::darwin {
// The address a certificate-error report names (auth.cpp): "https://", the
// host (in brackets when it holds a colon) and ":port" unless the port is 0
// or 443.
std::string certificateURL(const std::string& host, int64_t port);
}  // namespace ruvo::darwin
