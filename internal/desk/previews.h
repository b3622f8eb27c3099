// The live views of web previews in the main window.
#pragma once

#include <functional>
#include <memory>

#include "base/error.h"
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

}  // namespace nadro::desk
