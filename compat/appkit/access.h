// NSAccessibilityElement published over ATK: every element is an AtkObject
// whose answers come from the element's accessibility methods (so that a
// subclass's overrides hold), the posted accessibility notifications become
// ATK signals, and a window's drawing area answers its views' accessibility
// children. GTK's bridge carries all of it to AT-SPI.
#pragma once

#include <functional>
#include <string>

#include "compat/objc/runtime.h"

namespace compat::appkit {

// Sees every notification posted with NSAccessibilityPostNotification or
// NSAccessibilityPostNotificationWithUserInfo (object, name, user info), as
// it is posted; null to stop.
void SetAccessNoteMonitor(std::function<void(id object, const std::string& name, id userInfo)> monitor);

// Answers the AtkObject* of a view of another toolkit (a web view's page)
// when it is an element's accessibility child; null for any other object.
void SetViewAccessibles(std::function<void*(id view)> lookup);

// The AtkObject* standing for an accessibility element, made on first use;
// null for anything that is not one.
void* AccessibleOf(id element);
// The AtkObject* of an NSWindow's drawing area (its views' accessibility
// children are its children); null without a display.
void* WindowAccessible(id window);
// Turns the changes collected since the last time into ATK signals now
// (otherwise done when the main loop is next idle).
void FlushAccessibility();

}  // namespace compat::appkit
