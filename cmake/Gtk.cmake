# PkgConfig::GTK3 (GTK 3 with GDK's X11 backend and Xlib), defined once for
# the compat layers that use it.
if(NOT TARGET PkgConfig::GTK3)
  pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET GLOBAL gtk+-3.0 gdk-x11-3.0 x11 xrandr dbusmenu-glib-0.4)
endif()
