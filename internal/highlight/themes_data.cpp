// The embedded editor colour themes, by path.
#include "internal/highlight/theme.h"

namespace nadro::highlight {

// The path is compared whole and by case, so "pierre-dark.json" without its "themes/" prefix finds
// nothing. The result is raw JSON text that still has to go through parseTheme. It points into a
// string literal, which lives as long as the program, so callers may keep the view and must not
// free it. The view's length comes from the terminating zero of the literal, so the JSON text may
// not contain a zero byte of its own.
std::string_view embeddedTheme(std::string_view path) {
  // The raw string ends only at its closing delimiter, so quotes in the JSON need no escapes. In a
  // scope, commas separate alternatives and spaces separate nested scopes. Entry order matters
  // just for ties: "keyword.operator.new" sits in the earlier keyword entry, yet its three parts
  // beat the two of the later "keyword.operator", so it stays #ff678d. The "normal" font style on
  // attribute names is there to clear an italic inherited from an outer scope such as
  // "markup.italic"; leaving it out would let the italic through.
  if (path == "themes/pierre-dark.json") return R"json({
 "name": "pierre-dark",
 "type": "dark",
 "colors": {
  "editor.foreground": "#fafafa",
  "editor.background": "#0a0a0a",
  "editorLineNumber.foreground": "#737373"
 },
 "tokenColors": [
  {
   "scope": "comment, punctuation.definition.comment, markup.quote",
   "settings": {
    "foreground": "#737373"
   }
  },
  {
   "scope": "string, string.quoted, string.template, string.interpolated, punctuation.definition.string, markup.inline.raw",
   "settings": {
    "foreground": "#5ecc71"
   }
  },
  {
   "scope": "punctuation.definition.template-expression, punctuation.section.embedded",
   "settings": {
    "foreground": "#5ecc71"
   }
  },
  {
   "scope": "string.regexp",
   "settings": {
    "foreground": "#64d1db"
   }
  },
  {
   "scope": "constant.character.escape, constant.character.entity",
   "settings": {
    "foreground": "#61d5c0"
   }
  },
  {
   "scope": "constant, support.constant, constant.other.placeholder, constant.other.symbol",
   "settings": {
    "foreground": "#ffd452"
   }
  },
  {
   "scope": "source.python variable.parameter",
   "settings": {
    "foreground": "#ffd452"
   }
  },
  {
   "scope": "constant.numeric, constant.language, keyword.other.unit",
   "settings": {
    "foreground": "#68cdf2"
   }
  },
  {
   "scope": "variable.other.constant, constant.other.caps, variable.language, entity.name.namespace, entity.name.label",
   "settings": {
    "foreground": "#ffab16"
   }
  },
  {
   "scope": "keyword, keyword.control, keyword.other, keyword.declaration, keyword.function, keyword.package, keyword.cast, storage, storage.type, storage.modifier, keyword.operator.new, keyword.operator.expression",
   "settings": {
    "foreground": "#ff678d"
   }
  },
  {
   "scope": "keyword.operator, punctuation, meta.brace",
   "settings": {
    "foreground": "#636363"
   }
  },
  {
   "scope": "keyword.operator.logical, keyword.operator.arithmetic, keyword.operator.assignment, keyword.operator.comparison, keyword.operator.relational, keyword.operator.bitwise, keyword.operator.increment, keyword.operator.decrement, keyword.operator.ternary",
   "settings": {
    "foreground": "#08c0ef"
   }
  },
  {
   "scope": "entity.name.function, support.function, meta.function-call",
   "settings": {
    "foreground": "#9d6afb"
   }
  },
  {
   "scope": "meta.decorator, entity.name.function.decorator",
   "settings": {
    "foreground": "#69b1ff"
   }
  },
  {
   "scope": "support.type, entity.name.type, entity.name.class, support.class, entity.other.inherited-class, entity.name.tag",
   "settings": {
    "foreground": "#d568ea"
   }
  },
  {
   "scope": "entity.other.attribute-name, support.type.property-name",
   "settings": {
    "foreground": "#60d199",
    "fontStyle": "normal"
   }
  },
  {
   "scope": "entity.other.attribute-name.class",
   "settings": {
    "foreground": "#60d199",
    "fontStyle": "normal"
   }
  },
  {
   "scope": "variable, variable.other, variable.other.readwrite, meta.object-literal.key, variable.css",
   "settings": {
    "foreground": "#ffa359"
   }
  },
  {
   "scope": "variable.parameter",
   "settings": {
    "foreground": "#a3a3a3"
   }
  },
  {
   "scope": "support.variable.magic, variable.language.rust, support.variable",
   "settings": {
    "foreground": "#ff855e"
   }
  },
  {
   "scope": "meta.structure.dictionary string.quoted.double",
   "settings": {
    "foreground": "#ffa359"
   }
  },
  {
   "scope": "markup.heading, markup.bold",
   "settings": {
    "foreground": "#ff678d"
   }
  },
  {
   "scope": "markup.italic",
   "settings": {
    "foreground": "#ff855e",
    "fontStyle": "italic"
   }
  },
  {
   "scope": "markup.underline, markup.inserted",
   "settings": {
    "foreground": "#5ecc71"
   }
  },
  {
   "scope": "markup.deleted",
   "settings": {
    "foreground": "#ff678d"
   }
  },
  {
   "scope": "invalid, invalid.illegal, invalid.deprecated, message.error",
   "settings": {
    "foreground": "#fafafa"
   }
  }
 ]
})json";
  // Carries the same selectors in the same order as the dark theme, with the same font styles,
  // because the theme test compares the two rule by rule. An entry added, moved or split in one
  // has to change in the other as well, and a new foreground must also be listed in that test's
  // role set for its mode. Some colours are shared by both modes, such as #737373 for comments and
  // #08c0ef for arithmetic operators. Others merge here: parameters and punctuation are both
  // #636363, while the dark theme gives parameters #a3a3a3.
  if (path == "themes/pierre-light.json") return R"json({
 "name": "pierre-light",
 "type": "light",
 "colors": {
  "editor.foreground": "#0a0a0a",
  "editor.background": "#ffffff",
  "editorLineNumber.foreground": "#737373"
 },
 "tokenColors": [
  {
   "scope": "comment, punctuation.definition.comment, markup.quote",
   "settings": {
    "foreground": "#737373"
   }
  },
  {
   "scope": "string, string.quoted, string.template, string.interpolated, punctuation.definition.string, markup.inline.raw",
   "settings": {
    "foreground": "#199f43"
   }
  },
  {
   "scope": "punctuation.definition.template-expression, punctuation.section.embedded",
   "settings": {
    "foreground": "#199f43"
   }
  },
  {
   "scope": "string.regexp",
   "settings": {
    "foreground": "#17a5af"
   }
  },
  {
   "scope": "constant.character.escape, constant.character.entity",
   "settings": {
    "foreground": "#16a994"
   }
  },
  {
   "scope": "constant, support.constant, constant.other.placeholder, constant.other.symbol",
   "settings": {
    "foreground": "#d5a910"
   }
  },
  {
   "scope": "source.python variable.parameter",
   "settings": {
    "foreground": "#d5a910"
   }
  },
  {
   "scope": "constant.numeric, constant.language, keyword.other.unit",
   "settings": {
    "foreground": "#1ca1c7"
   }
  },
  {
   "scope": "variable.other.constant, constant.other.caps, variable.language, entity.name.namespace, entity.name.label",
   "settings": {
    "foreground": "#d5901c"
   }
  },
  {
   "scope": "keyword, keyword.control, keyword.other, keyword.declaration, keyword.function, keyword.package, keyword.cast, storage, storage.type, storage.modifier, keyword.operator.new, keyword.operator.expression",
   "settings": {
    "foreground": "#d32a61"
   }
  },
  {
   "scope": "keyword.operator, punctuation, meta.brace",
   "settings": {
    "foreground": "#636363"
   }
  },
  {
   "scope": "keyword.operator.logical, keyword.operator.arithmetic, keyword.operator.assignment, keyword.operator.comparison, keyword.operator.relational, keyword.operator.bitwise, keyword.operator.increment, keyword.operator.decrement, keyword.operator.ternary",
   "settings": {
    "foreground": "#08c0ef"
   }
  },
  {
   "scope": "entity.name.function, support.function, meta.function-call",
   "settings": {
    "foreground": "#693acf"
   }
  },
  {
   "scope": "meta.decorator, entity.name.function.decorator",
   "settings": {
    "foreground": "#1a85d4"
   }
  },
  {
   "scope": "support.type, entity.name.type, entity.name.class, support.class, entity.other.inherited-class, entity.name.tag",
   "settings": {
    "foreground": "#a631be"
   }
  },
  {
   "scope": "entity.other.attribute-name, support.type.property-name",
   "settings": {
    "foreground": "#18a46c",
    "fontStyle": "normal"
   }
  },
  {
   "scope": "entity.other.attribute-name.class",
   "settings": {
    "foreground": "#18a46c",
    "fontStyle": "normal"
   }
  },
  {
   "scope": "variable, variable.other, variable.other.readwrite, meta.object-literal.key, variable.css",
   "settings": {
    "foreground": "#d47628"
   }
  },
  {
   "scope": "variable.parameter",
   "settings": {
    "foreground": "#636363"
   }
  },
  {
   "scope": "support.variable.magic, variable.language.rust, support.variable",
   "settings": {
    "foreground": "#d5512f"
   }
  },
  {
   "scope": "meta.structure.dictionary string.quoted.double",
   "settings": {
    "foreground": "#d47628"
   }
  },
  {
   "scope": "markup.heading, markup.bold",
   "settings": {
    "foreground": "#d32a61"
   }
  },
  {
   "scope": "markup.italic",
   "settings": {
    "foreground": "#d5512f",
    "fontStyle": "italic"
   }
  },
  {
   "scope": "markup.underline, markup.inserted",
   "settings": {
    "foreground": "#199f43"
   }
  },
  {
   "scope": "markup.deleted",
   "settings": {
    "foreground": "#d32a61"
   }
  },
  {
   "scope": "invalid, invalid.illegal, invalid.deprecated, message.error",
   "settings": {
    "foreground": "#0a0a0a"
   }
  }
 ]
})json";
  // An unknown path is reported by an empty view and not by an error, so a caller has to test for
  // it before parsing. The default view has a null data pointer as well as length zero, so it must
  // not be handed to code that expects a C string. Both embedded texts are non-empty, which keeps
  // this result distinct from a found theme. A further theme needs its own path comparison above
  // this line.
  return {};
}

}  // namespace nadro::highlight
