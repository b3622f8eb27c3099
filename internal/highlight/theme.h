// Editor colour themes: the two embedded themes ("pierre-dark" and
// "pierre-light"), turning a scope path into a colour with italic and bold.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "ruvo/ui/color.h"

namespace nadro::highlight {

struct Style {
  ruvo::ui::Color Color;
  bool Italic = false;
  bool Bold = false;
  friend bool operator==(const Style&, const Style&) = default;
};

// One selector of one theme entry.
struct rule {
  std::vector<std::string> last;                  // parts of the innermost scope
  std::vector<std::vector<std::string>> parents;  // parts of each outer scope, outermost first
  int index = 0;                                  // entry position in "tokenColors"
  ruvo::ui::Color fg;
  bool hasFg = false;
  int8_t italic = -1, bold = -1;  // -1 not set, 0 off, 1 on
};

class Theme {
 public:
  std::string Name;
  bool Dark = false;
  ruvo::ui::Color Fg, Bg, LineNumber;

  Theme() = default;
  Theme(const Theme&) = delete;
  Theme& operator=(const Theme&) = delete;

  // The style of a scope path, outermost first.
  Style Resolve(const std::vector<std::string>& scopes) const;
  // The style of a scope id of the scope table, cached per theme.
  Style styleByID(uint32_t id) const;
  // A re-tinted copy: rules whose foreground ("#rrggbb", lower case) is a
  // key of remap take the mapped colour; this theme is left unchanged.
  std::shared_ptr<Theme> Recolor(std::string name, ruvo::ui::Color fg,
                                 const std::map<std::string, ruvo::ui::Color>& remap) const;

  const std::vector<rule>& rules() const { return rules_; }

 private:
  friend base::Result<std::shared_ptr<Theme>> parseTheme(std::string_view path, std::string_view data);

  std::vector<rule> rules_;
  mutable std::mutex mu_;
  mutable std::vector<Style> byID_;
  mutable std::vector<bool> byIDSet_;
};

// The best rule for a scope path (innermost last), or null.
const rule* match(const std::vector<rule>& rules, const std::vector<std::string>& scopes);

// A theme from its colour-theme JSON; path names it in errors.
base::Result<std::shared_ptr<Theme>> parseTheme(std::string_view path, std::string_view data);
// A theme from the embedded file at path ("themes/pierre-dark.json").
base::Result<std::shared_ptr<Theme>> loadTheme(std::string_view path);
// The embedded file at path; empty when there is none.
std::string_view embeddedTheme(std::string_view path);

// The embedded theme for the mode; both load on the first call, and a broken
// embedded theme stops the program.
const std::shared_ptr<Theme>& ForMode(bool dark);

}  // namespace nadro::highlight
