# PkgConfig::GTK3 (GTK 3 with GDK's X11 backend and Xlib), defined once for
# the compat layers that use it. -pthread would define _REENTRANT and turn
# off the shared precompiled header; the threads library is linked anyway.
if(NOT TARGET PkgConfig::GTK3)
  pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET GLOBAL gtk+-3.0 gdk-x11-3.0 x11 xrandr dbusmenu-glib-0.4)
  get_target_property(_gtk_opts PkgConfig::GTK3 INTERFACE_COMPILE_OPTIONS)
  list(REMOVE_ITEM _gtk_opts "-pthread")
  set_target_properties(PkgConfig::GTK3 PROPERTIES INTERFACE_COMPILE_OPTIONS "${_gtk_opts}")
endif()
