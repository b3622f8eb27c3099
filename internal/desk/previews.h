// The live views of web previews in the main window.
#pragma once

#include <functional>
#include <memory>

#include "base/error.h"
#include "internal/app/app.h"
#include "internal/screens/embed/embed.h"

namespace ruvo {
class Window;
}

namespace nadro::desk {

using NewWebViewFunc =
    std::function<base::Result<std::shared_ptr<screens::embed::WebView>>(screens::embed::WebConfig)>;

// Makes each web preview's view on the main thread; downloads ask where to
// go through the save dialog of the window `window` gives at that time.
NewWebViewFunc NewWebViewMaker(std::function<ruvo::Window*()> window);

// The main window's plain web pane (HTML, files, videos and PDFs of the
// previews) over the background colour, made on the main thread; the
// error when WebKit cannot make it.
base::Result<std::unique_ptr<app::WebPane>> NewWebPane(ruvo::ui::Color background);

}  // namespace nadro::desk
