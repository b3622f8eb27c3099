// Release notes of several versions drawn as one Markdown list: each
// release a block with its version, date and an optional "new" badge above
// its notes. The caller keeps a NotesState for the list; it caches the
// parsed notes by version and language so a frame parses nothing new.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/logic/update.h"
#include "internal/markdown/markdown.h"
#include "internal/markdown/render.h"
#include "ruvo/ui/ui.h"

namespace nadro::screens::hostsheet {

namespace ui = ruvo::ui;

// The notes without a leading level-two "What's Changed" heading line, and
// without the white space around what is left.
std::string StripNotesHeading(std::string_view markdown);

struct notesDoc {
  std::string src;
  markdown::Doc doc;
};

struct NotesState {
  markdown::State md;
  // Parsed notes by key: version "/" language tag.
  std::map<std::string, notesDoc, std::less<>> docs;
  // How many times notes were parsed; a frame that finds every key cached
  // parses none.
  int Parses = 0;

  // The cached document of key when it was parsed from text, else text
  // parsed (heading stripped) and cached under key.
  const markdown::Doc& doc(const std::string& key, std::string_view text);
};

// Draws releases in the given order. A release newer than current carries
// the "NEW" badge; an empty current shows none.
void ReleaseNotesList(ui::Context& c, const std::vector<logic::ReleaseNote>& releases, std::string_view current,
                      NotesState& st);

}  // namespace nadro::screens::hostsheet
