/*
 * Does the work behind the menu snapshots: native icons made once, joined labels, and two
 * recursive walks over Items, which skip null entries, to tidy separators and to swap in a changed
 * item.
 */
#include "ruvo/internal/platform/menu.h"

namespace ruvo::platform {

NativeHandle MenuIcon::Native(const std::function<NativeHandle()>& make) {
  std::lock_guard lock(mu_);
  // A separate flag lets a result of 0 be cached too. make runs under the lock, so it must not
  // call Native on the same icon.
  if (!made_) {
    native_ = make();
    made_ = true;
  }
  return native_;
}

std::string MenuItem::LabelWithSubtitle() const {
  if (Subtitle.empty()) return Label;
  return Label + " \u2014 " + Subtitle;
}

void Menu::TidySeparators() {
  std::vector<std::shared_ptr<MenuItem>> kept;
  kept.reserve(Items.size());
  const MenuItem* lastVisible = nullptr;
  for (auto& it : Items) {
    if (!it) continue;
    if (it->Submenu) it->Submenu->TidySeparators();
    if (!it->Visible) {
      kept.push_back(it);
      continue;
    }
    if (it->Type == MenuItemType::Separator &&
        (lastVisible == nullptr || lastVisible->Type == MenuItemType::Separator))
      continue;
    kept.push_back(it);
    lastVisible = it.get();
  }
  if (lastVisible && lastVisible->Type == MenuItemType::Separator) {
    // Hidden items may follow the last visible one, so the separator need not be the last element.
    for (auto i = kept.size(); i-- > 0;) {
      if (kept[i].get() == lastVisible) {
        kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
    }
  }
  Items = std::move(kept);
}

void Menu::Apply(const MenuItem& item) {
  for (auto& it : Items) {
    if (!it) continue;
    if (it->ID == item.ID) {
      it = std::make_shared<MenuItem>(item);
    } else if (it->Submenu) {
      it->Submenu->Apply(item);
    }
  }
}

}  // namespace ruvo::platform
