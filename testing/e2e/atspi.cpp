/*
 * Answers questions about a running process's accessibility tree, looking elements up by exact
 * name and optional role and returning plain values to the tests. The lookups search afresh on
 * each call and keep no state here, so a caller can poll them while the window changes.
 * Single-element queries return nullopt when nothing matches, which keeps "absent" apart from
 * "present but false or empty". The editable-field queries share one collector and select by
 * state, not by name.
 */
#include "testing/atspi/atspi.h"
#include "testing/e2e/internal.h"

namespace testkit::e2e::internal {

std::optional<Rect> Find(pid_t pid, const std::string& role, const std::string& name) {
  atspi::Ref a = atspi::First(pid, [&](AtspiAccessible* a) {
    // An empty role matches any role: ("", "Save") accepts a button or a label named "Save", while
    // ("label", "Save") accepts just the label.
    return atspi::Name(a) == name && (role.empty() || atspi::RoleName(a) == role);
  });
  if (!a) return std::nullopt;
  atspi::Box b = atspi::Extents(a.get());
  // The box is returned without asking found(), unlike in FindShown, so a result here means the
  // element exists, not that it is shown.
  return Rect{b.x, b.y, b.w, b.h};
}

std::optional<Rect> FindShown(pid_t pid, const std::string& role, const std::string& name) {
  for (const atspi::Ref& a : atspi::All(pid, [&](AtspiAccessible* a) {
         return atspi::Name(a) == name && (role.empty() || atspi::RoleName(a) == role);
       })) {
    atspi::Box b = atspi::Extents(a.get());
    // Matches without a box are passed over, so a hidden duplicate earlier in the list does not
    // mask a shown one.
    if (b.found()) return Rect{b.x, b.y, b.w, b.h};
  }
  return std::nullopt;
}

std::vector<Rect> AllShown(pid_t pid, const std::string& role, const std::string& name) {
  std::vector<Rect> out;
  for (const atspi::Ref& a : atspi::All(pid, [&](AtspiAccessible* a) {
         return atspi::Name(a) == name && (role.empty() || atspi::RoleName(a) == role);
       })) {
    atspi::Box b = atspi::Extents(a.get());
    if (b.found()) out.push_back(Rect{b.x, b.y, b.w, b.h});
  }
  return out;
}

std::optional<std::string> Description(pid_t pid, const std::string& role, const std::string& name) {
  atspi::Ref a = atspi::First(pid, [&](AtspiAccessible* a) {
    return atspi::Name(a) == name && (role.empty() || atspi::RoleName(a) == role);
  });
  if (!a) return std::nullopt;
  gchar* d = atspi_accessible_get_description(a.get(), nullptr);
  // A std::string cannot be built from null, so a null description becomes empty text; g_free
  // accepts null.
  std::string out = d ? d : "";
  g_free(d);
  return out;
}

std::optional<bool> Focused(pid_t pid, const std::string& role, const std::string& name) {
  atspi::Ref a = atspi::First(pid, [&](AtspiAccessible* a) {
    return atspi::Name(a) == name && (role.empty() || atspi::RoleName(a) == role);
  });
  if (!a) return std::nullopt;
  return atspi::HasState(a.get(), ATSPI_STATE_FOCUSED);
}

std::optional<bool> Enabled(pid_t pid, const std::string& role, const std::string& name) {
  atspi::Ref a = atspi::First(pid, [&](AtspiAccessible* a) {
    return atspi::Name(a) == name && (role.empty() || atspi::RoleName(a) == role);
  });
  if (!a) return std::nullopt;
  // Both states must be set: enabled but not sensitive gives false.
  return atspi::HasState(a.get(), ATSPI_STATE_ENABLED) && atspi::HasState(a.get(), ATSPI_STATE_SENSITIVE);
}

namespace {
// The text of every editable field, with whether it has the focus.
std::vector<std::pair<atspi::Ref, std::string>> fields(pid_t pid, bool focusedOnly) {
  std::vector<std::pair<atspi::Ref, std::string>> out;
  for (atspi::Ref& r : atspi::All(pid, [&](AtspiAccessible* a) {
         return atspi::HasState(a, ATSPI_STATE_EDITABLE) && (!focusedOnly || atspi::HasState(a, ATSPI_STATE_FOCUSED));
       })) {
    AtspiText* text = atspi_accessible_get_text_iface(r.get());
    if (!text) continue;
    // The end offset -1 means up to the last character.
    gchar* t = atspi_text_get_text(text, 0, -1, nullptr);
    std::string s = t ? t : "";
    g_free(t);
    g_object_unref(text);
    out.emplace_back(std::move(r), std::move(s));
  }
  return out;
}
}  // namespace

std::vector<std::string> FocusedFieldTexts(pid_t pid) {
  std::vector<std::string> out;
  for (auto& [r, text] : fields(pid, true)) out.push_back(std::move(text));
  return out;
}

std::string Fields(pid_t pid) {
  std::string out;
  for (auto& [r, text] : fields(pid, false))
    out += "  " + atspi::Name(r.get()) + " = \"" + text + "\"" +
           (atspi::HasState(r.get(), ATSPI_STATE_FOCUSED) ? " (focused)" : "") + "\n";
  return out.empty() ? "  (no editable field)\n" : out;
}

std::string Tree(pid_t pid) { return atspi::Tree(pid); }

}  // namespace testkit::e2e::internal
