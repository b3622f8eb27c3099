// Forms inside the engine: label columns and baseline rows, called by the
// layout.
#pragma once

#include <tuple>

#include "ruvo/ui/node.h"

namespace ruvo::text {
struct Line;
}

namespace ruvo::ui {

// The theme in force at n: the nearest themed ancestor's, else the pass's.
const Theme& themeAt(const node* n);

// Gives every label of the form the width of the widest one that shows,
// once per build.
void alignLabels(formBuild& f);
// Moves the children of a row so their first baselines line up.
void alignBaselines(node* row);
// The first text line of e, or null.
const text::Line* firstLine(const node* e);
// Whether e has a first baseline, and its offset from e's top.
std::pair<bool, float> firstBaseline(const node* e);
// The baseline offset of e in a row whose reference line has the ascent
// and descent: (from text, found, offset from e's top).
std::tuple<bool, bool, float> anchor(const node* e, float ascent, float descent);

}  // namespace ruvo::ui
