#include "internal/screens/hostsheet/notes.h"

#include <re2/re2.h>

#include "base/unicode.h"
#include "internal/i18n/i18n.h"
#include "internal/logic/links.h"
#include "internal/logic/version.h"
#include "internal/theme/fonts.h"
#include "internal/theme/theme.h"

namespace nadro::screens::hostsheet {

using i18n::T;
using theme::FS;

namespace {

// Compiled at load: a level-two "What's Changed" heading line at the very
// start of the notes.
const RE2 notesHeading(R"((?i)^##\s+What'?s Changed\s*\n)");

}  // namespace

std::string StripNotesHeading(std::string_view markdown) {
  re2::StringPiece rest(markdown.data(), markdown.size());
  RE2::Consume(&rest, notesHeading);
  return std::string(base::TrimSpace(std::string_view(rest.data(), rest.size())));
}

const std::shared_ptr<const markdown::Doc>& NotesState::doc(const std::string& key, std::string_view text) {
  auto it = docs.find(key);
  if (it != docs.end() && it->second.src == text) return it->second.doc;
  Parses++;
  notesDoc d{std::string(text),
             std::make_shared<const markdown::Doc>(markdown::ParseWith(StripNotesHeading(text), false))};
  if (it != docs.end()) {
    it->second = std::move(d);
    return it->second.doc;
  }
  return docs.emplace(key, std::move(d)).first->second.doc;
}

std::string NotesState::Text() const {
  std::string out;
  for (const auto& r : sel.rows) {
    out += r.text.Text;
    out += '\n';
  }
  return out;
}

void ReleaseNotesList(ui::Context& c, const std::vector<logic::ReleaseNote>& releases, std::string_view current,
                      NotesState& st) {
  const auto& t = theme::Of(c);
  markdown::Style style = markdown::ChatStyle(t);
  style.Size = 12;
  style.LineHeight = 1.55f;
  std::string lang = i18n::Language();
  auto svc = c.Services();
  std::vector<markdown::SelectRow> rows;
  rows.reserve(releases.size());
  for (const logic::ReleaseNote& r : releases) {
    std::string key = r.Version + "/" + lang;
    rows.push_back({key, st.doc(key, r.NotesIn(lang))});
  }
  // Links open outside only when they are web addresses.
  st.sel.Begin(
      c, [svc](const std::string& target) {
        logic::OpenExternalLink(target, [svc](std::string_view u) { svc.OpenURL(std::string(u)); });
      },
      rows);
  float width = st.sel.Width(0);
  if (width <= 0) width = 400;
  // A block more than a window's height outside the window is not built:
  // an empty box of its last height keeps the list's length. Its place is
  // checked again whenever a block moved (the list scrolled), so a block
  // that comes near is built in the next frame. A new width measures all.
  const float winH = c.Size().second;
  const bool measured = width == st.placedWidth;
  bool moved = false;
  ui::Element list = ui::Column(c).Gap(16);
  st.sel.Surface(list);
  list.Children([&] {
    for (size_t i = 0; i < releases.size(); i++) {
      const logic::ReleaseNote& r = releases[i];
      const std::string& key = rows[i].Key;
      auto block = ui::Column(c).Key(key).Gap(4);
      if (i + 1 < releases.size())
        block.Padding({0, 0, 16, 0}).BorderWidth({0, 0, 1, 0}).BorderColor(t.LineSoft);
      ui::Rect at = block.Bounds();
      auto was = st.placed.find(key);
      if (was != st.placed.end() && (was->second.Y != at.Y || was->second.H != at.H)) moved = true;
      st.placed[key] = at;
      if (measured && at.H > 0 && (at.Y + at.H < -winH || at.Y > 2 * winH)) {
        block.Height(at.H);
        continue;
      }
      block.Children([&] {
        ui::Row(c).Gap(8).AlignItems(ui::AlignCenter).Children([&] {
          // Versions and dates come from a downloaded feed: plain text.
          ui::Text(c, r.Version)
              .Font("JetBrains Mono")
              .FontSize(FS(12))
              .FontWeight(theme::FW(500))
              .TextColor(t.Ink);
          if (!r.Date.empty()) ui::Text(c, r.Date).FontSize(FS(10.5f)).TextColor(t.InkFaint);
          if (!current.empty() && logic::IsVersionBehind(current, r.Version)) {
            ui::Text(c, T("settings.newBadge"))
                .FontSize(FS(9.5f))
                .FontWeight(theme::FW(500))
                .LetterSpacing(0.24f)
                .TextColor(t.AccentDim)
                .Padding({1, 6})
                .Radius({4})
                .Background(t.Accent.Alpha(0.15f));
          }
        });
        markdown::Options o;
        o.Style = style;
        o.Key = key;
        o.State = &st.md;
        o.Width = width;
        // Images of notes are never fetched (no Image function) and visual
        // directive lines stay text (no Visual function).
        o.OpenLink = [svc](std::string_view target) {
          logic::OpenExternalLink(target, [svc](std::string_view u) { svc.OpenURL(std::string(u)); });
        };
        st.sel.Options(o);
        markdown::Render(c, *rows[i].Doc, o);
      });
    }
  });
  st.sel.End(c);
  if (moved || !measured) c.Invalidate();
  st.placedWidth = width;
}

}  // namespace nadro::screens::hostsheet
