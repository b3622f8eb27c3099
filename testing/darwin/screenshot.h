// With NADRO_SCREENSHOT_DIR set, tests save the screen there as PNG for a
// person to look at.
#pragma once

#include <gdk/gdk.h>

#include <cstdlib>
#include <string>

namespace testkit::darwin {

// Saves the whole screen as `name`.png in NADRO_SCREENSHOT_DIR, if set.
inline void SaveScreen(const std::string& name) {
  const char* dir = std::getenv("NADRO_SCREENSHOT_DIR");
  if (!dir) return;
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* pb = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
  if (!pb) return;
  gdk_pixbuf_save(pb, (std::string(dir) + "/" + name + ".png").c_str(), "png", nullptr, nullptr);
  g_object_unref(pb);
}

}  // namespace testkit::darwin
