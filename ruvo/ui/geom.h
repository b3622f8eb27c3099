// Public functions of transforms, direction, grid, clips, masks and scrolling.
#pragma once

namespace ruvo::ui {}  // namespace ruvo::ui
