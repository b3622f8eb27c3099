// User notifications over the desktop's notification server: the
// UserNotifications classes (notifications.cpp).
#pragma once

namespace compat::system {

// Defines the classes and makes the framework path openable; called by
// Install.
void InstallNotifications();

}  // namespace compat::system
