// The plain menu model handed to a back end: snapshots of the framework's
// live menus, built fresh each time the native side needs a menu.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ruvo::platform {

struct Color {
  uint8_t R = 0, G = 0, B = 0, A = 0;
  bool operator==(const Color&) const = default;
};

using NativeHandle = uintptr_t;

// An icon image; the native image is made once and shared by every snapshot
// that refers to this icon.
class MenuIcon {
 public:
  MenuIcon(std::vector<uint8_t> png, bool isTemplate) : PNG(std::move(png)), Template(isTemplate) {}

  std::vector<uint8_t> PNG;
  bool Template = false;

  // The first call runs make and caches its result; later calls return it.
  NativeHandle Native(const std::function<NativeHandle()>& make);

 private:
  std::mutex mu_;
  bool made_ = false;
  NativeHandle native_ = 0;
};

enum class MenuItemType : int { Normal = 0, Separator = 1, Submenu = 2, Checkbox = 3, Radio = 4 };

struct Menu;

struct MenuItem {
  int64_t ID = 0;
  MenuItemType Type = MenuItemType::Normal;
  std::string Label;
  std::string Subtitle;
  std::string Role;
  std::string Accelerator;
  bool Enabled = true;
  bool Visible = true;
  bool Checked = false;
  std::string ToolTip;
  std::shared_ptr<MenuIcon> Icon;
  std::optional<Color> IconColor;
  std::shared_ptr<Menu> Submenu;
  int64_t Native = 0;
  std::string Name;

  // Label alone, or Label + " — " + Subtitle.
  std::string LabelWithSubtitle() const;
};

struct Menu {
  std::vector<std::shared_ptr<MenuItem>> Items;
  bool RightToLeft = false;

  // Drops leading, doubled and trailing visible separators, recursively;
  // hidden items stay where they are and do not count.
  void TidySeparators();
  // Replaces every item whose ID equals item.ID by a copy of item, here and
  // in the submenus of items that do not match.
  void Apply(const MenuItem& item);
};

}  // namespace ruvo::platform
