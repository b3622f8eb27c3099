// The harness's AT-SPI side, in a file of its own (GLib's types stay out
// of the harness's header); its X side is testing/window.
#pragma once

#include <sys/types.h>

#include <optional>
#include <utility>
#include <string>
#include <vector>

namespace testkit::e2e::internal {

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
};
// The screen extents of the first element of pid's accessible application
// with that role name (atspi_accessible_get_role_name, e.g. "push button")
// and name; an empty role matches any.
std::optional<Rect> Find(pid_t pid, const std::string& role, const std::string& name);
// The first such element with a place on the screen (a closed menu's items
// have none).
std::optional<Rect> FindShown(pid_t pid, const std::string& role, const std::string& name);
// Every such element with a place on the screen, in tree order.
std::vector<Rect> AllShown(pid_t pid, const std::string& role, const std::string& name);
// The description (what a screen reader reads after the name) of the first
// such element; nullopt when there is none.
std::optional<std::string> Description(pid_t pid, const std::string& role, const std::string& name);
// Whether the first such element takes input (enabled and sensitive);
// nullopt when there is none.
std::optional<bool> Enabled(pid_t pid, const std::string& role, const std::string& name);
// Whether the first such element holds the keyboard; nullopt when there
// is none.
std::optional<bool> Focused(pid_t pid, const std::string& role, const std::string& name);
// The texts of the application's focused editable fields.
std::vector<std::string> FocusedFieldTexts(pid_t pid);
// Every editable field of the application, one "name = "text"" line each,
// marked when it has the focus.
std::string Fields(pid_t pid);
// The application's tree, one indented "role: name" line per element.
std::string Tree(pid_t pid);

}  // namespace testkit::e2e::internal
