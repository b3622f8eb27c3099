// The headless window and memory storage shared by this package's tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "internal/i18n/i18n.h"
#include "internal/kit/kit_test_fixture.h"
#include "internal/logic/storage.h"

namespace nadro::screens::hostsheet::testing {

// Gives the tests a key-value store held in a map behind one mutex, an English language setup
// built on it, and lookups over a window's accessibility nodes. English lends its MemKV to i18n by
// pointer, so an English object must outlive the frames that draw text. The node helpers read the
// window as it stands, so a test settles it before asking.
class MemKV final : public logic::Storage {
 public:
  void Delete(std::string_view key) override {
    std::lock_guard lock(mu);
    m.erase(std::string(key));
  }
  std::pair<std::string, bool> Get(std::string_view key) const override {
    std::lock_guard lock(mu);
    auto it = m.find(std::string(key));
    // The flag tells a missing key from one stored with an empty value.
    if (it == m.end()) return {"", false};
    return {it->second, true};
  }
  void Set(std::string_view key, std::string_view value) override {
    std::lock_guard lock(mu);
    m[std::string(key)] = std::string(value);
  }
  std::vector<std::string> Keys(std::string_view prefix) const override {
    std::lock_guard lock(mu);
    std::vector<std::string> out;
    for (const auto& [k, v] : m)
      if (k.starts_with(prefix)) out.push_back(k);
    return out;
  }
  mutable std::mutex mu;
  std::map<std::string, std::string> m;
};

inline base::Result<std::vector<std::string>> englishSystem() { return std::vector<std::string>{"en-US"}; }

// English texts for every test, restored afterwards.
struct English {
  MemKV prefs;
  English() { i18n::Init(&prefs, englishSystem); }
  ~English() {
    i18n::SetLanguagePref("auto");
    // Runs before prefs is destroyed, so i18n is not left with a pointer to a dead store.
    i18n::Init(nullptr, englishSystem);
  }
};

// The labels of a role's accessibility nodes, top to bottom.
inline std::vector<std::string> Labels(kit::Win& w, ui::Role role) {
  auto ns = w.nodes(role);
  // Stable, so nodes at the same height keep the order the window gave them.
  std::stable_sort(ns.begin(), ns.end(), [](const auto& a, const auto& b) { return a.Bounds.Y < b.Bounds.Y; });
  std::vector<std::string> out;
  for (const auto& n : ns) out.push_back(n.Label);
  return out;
}

// Clicks the middle of the first node of that label, whatever its role.
inline void ClickLabel(kit::Win& w, const std::string& label) {
  // A fatal assertion leaves this helper but not the calling test.
  ASSERT_TRUE(w.host().access) << "no accessibility tree";
  for (const auto& n : w.host().access->Nodes)
    if (n.Label == label) {
      w.click(float(n.Bounds.X + n.Bounds.W / 2), float(n.Bounds.Y + n.Bounds.H / 2));
      return;
    }
  FAIL() << "no node labelled " << label;
}

inline bool HasText(kit::Win& w, const std::string& text) { return w.node(ui::RoleText, text).has_value(); }

}  // namespace nadro::screens::hostsheet::testing
