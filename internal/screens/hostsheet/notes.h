// Release notes of several versions drawn as one Markdown list: each
// release a block with its version, date and an optional "new" badge above
// its notes. The caller keeps a NotesState for the list; it caches the
// parsed notes by version and language so a frame parses nothing new.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/logic/update.h"
#include "internal/markdown/markdown.h"
#include "internal/markdown/render.h"
#include "internal/markdown/selectable.h"
#include "ruvo/ui/ui.h"

namespace nadro::screens::hostsheet {

namespace ui = ruvo::ui;

// The notes without a leading level-two "What's Changed" heading line, and
// without the white space around what is left.
std::string StripNotesHeading(std::string_view markdown);

struct notesDoc {
  std::string src;
  std::shared_ptr<const markdown::Doc> doc;
};

struct NotesState {
  markdown::State md;
  // One selection over every release of the list.
  markdown::Selecting sel;
  // Parsed notes by key: version "/" language tag.
  std::map<std::string, notesDoc, std::less<>> docs;
  // How many times notes were parsed; a frame that finds every key cached
  // parses none.
  int Parses = 0;
  // Where each release's block was last laid out (window points), and the
  // notes width of that layout: blocks far outside the window are kept as
  // empty boxes of their measured height instead of being built.
  std::map<std::string, ui::Rect, std::less<>> placed;
  float placedWidth = 0;

  // The cached document of key when it was parsed from text, else text
  // parsed (heading stripped) and cached under key.
  const std::shared_ptr<const markdown::Doc>& doc(const std::string& key, std::string_view text);
  // The whole list as plain text: every release's notes, each followed by a
  // line break.
  std::string Text() const;
};

// Draws releases in the given order. A release newer than current carries
// the "NEW" badge; an empty current shows none.
void ReleaseNotesList(ui::Context& c, const std::vector<logic::ReleaseNote>& releases, std::string_view current,
                      NotesState& st);

}  // namespace nadro::screens::hostsheet
