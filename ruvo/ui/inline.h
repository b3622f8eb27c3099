// Inline text: text elements inside a text element flow in its paragraph.
// Their texts join the paragraph's text, their styles become spans, and
// after layout each gets the rectangles its text occupies.
#pragma once

#include <string>
#include <vector>

#include "ruvo/internal/platform/surface.h"
#include "ruvo/ui/node.h"

namespace ruvo::ui {

// The paragraph text of a text element with children: its own text, then
// each visible child's (hidden children get an empty range where they
// stand). Called when its children are built, innermost first.
void inlineText(node* n);
// The runs of the paragraph (own spans, then each visible child's, faded
// and completed from the child's style) into out.
void inlineSpans(node* n, std::vector<Span>& out);
// The span of a child's explicit text style; the returned factor (below 1
// for invisible, disabled or translucent children) fades its runs.
float spanStyle(const node* n, Span& out);
// Colours of s with alpha scaled by factor.
Span faded(Span s, float factor);
// Fields s leaves unset taken from base.
Span over(Span s, const Span& base);
// After layout: the children of the paragraph p (and theirs) get their
// text's rectangles in their own coordinates and the box around them.
void placeInline(node* p);
// The text of n with the ranges of children hidden from accessibility cut
// out; the cuts (rune ranges) of the children of n at base.
std::string accessText(const node* n);
void accessCuts(const node* n, std::vector<std::pair<int, int>>& cuts, int base);
// The styled runs of the inline children of the paragraph n, as code-point
// ranges of its accessible text (accessText): each child's explicit style
// over its parents', outermost first, so that inner runs come later.
void accessRuns(const node* n, std::vector<platform::AccessTextRun>& out);

}  // namespace ruvo::ui
