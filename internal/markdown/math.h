// The math syntax extension: display blocks between lines of dollar signs
// and inline math between equal runs of two or more dollar signs.
#pragma once

#include "internal/markdown/parser.h"

namespace nadro::markdown {

// The node kinds "MathBlock" and "MathInline" (TeX in Literal).
NodeKind MathFlowKind();
NodeKind MathTextKind();

struct mathExt {
  // Registers the block parser (priority 650) and the inline parser (150).
  static void Extend(Parser& p);
};

}  // namespace nadro::markdown
