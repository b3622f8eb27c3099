/*
 * Builds small row marks from theme colours, with a tooltip where the mark alone does not give the
 * full wording. No state is kept: each result follows from the arguments and the theme. StatusAge
 * shows one moment twice, as a short age relative to now and as the exact stamp from LocalStamp.
 */
#include "internal/kit/row_glyphs.h"

#include <cmath>
#include <ctime>

#include "internal/icons/icons.h"
#include "internal/kit/settings.h"
#include "internal/kit/tip.h"
#include "internal/logic/focus.h"
#include "internal/theme/fonts.h"

namespace nadro::kit {

Element TerminalGlyph(Context& c, std::string_view command, float size) {
  const auto& t = theme::Of(c);
  if (size == 0) size = 12;
  if (command.empty()) return Icon(c, icons::TerminalSquare, size, t.InkDim);
  Element row = ui::Row(c).Shrink(0).Center();
  row.Children([&] {
    Icon(c, icons::TerminalSquare, size, t.InkMid);
    // Absolute placement keeps the dot out of the row's layout, so the glyph takes the same room
    // running as idle.
    ui::Box(c).Absolute().Right(-2).Top(-2).Size(5, 5).Radius({2.5f}).Background(t.Accent);
  });
  return TooltipKeys(c, row, "Running: " + std::string(command), {});
}

Element AgentBadge(Context& c, std::string_view agent) {
  const auto& t = theme::Of(c);
  Color colour = t.AgentColor(agent);
  if (icons::Icon logo = icons::AgentLogo(agent)) {
    Element row = ui::Row(c).Shrink(0).Center();
    row.Children([&] { Icon(c, logo, 12, colour); });
    return TooltipKeys(c, row, agent, {});
  }
  return ui::Text(c, upperCase(agent))
      .FontSize(theme::FS(9.5f))
      .FontWeight(theme::FW(500))
      .LetterSpacing(0.24f)
      .TextColor(colour)
      .Background(colour.Alpha(0.12f))
      .Padding({1, 5})
      .Radius({4})
      .SingleLine()
      .Shrink(0);
}

std::string LocalStamp(double since) {
  double ms = std::trunc(since * 1000);
  // Written as a negated "less than" so that NaN, for which every comparison is false, is turned
  // away too.
  if (!(std::fabs(ms) < 9.0e15)) return {};  // no date a time_t can hold
  // floor, not a bare cast, keeps times before 1970 in the right second: -0.5 gives ms -500 and
  // secs -1, where a cast would give 0.
  std::time_t secs = std::time_t(std::floor(ms / 1000));
  std::tm tm{};
  localtime_r(&secs, &tm);
  int hour = tm.tm_hour % 12;
  if (hour == 0) hour = 12;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%d/%d/%d, %d:%02d:%02d %s", tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900, hour,
                tm.tm_min, tm.tm_sec, tm.tm_hour < 12 ? "AM" : "PM");
  return buf;
}

void StatusAge(Context& c, bool approximate, base::Time now, double since) {
  if (since == 0) return;
  std::string label = logic::FormatStatusAge(approximate, since, double(now.UnixMilli()));
  if (label.empty()) return;
  Element e = Mono(c, label, 10.5f, theme::Of(c).InkDim).Shrink(0);
  TooltipKeys(c, e, LocalStamp(since), {});
}

}  // namespace nadro::kit
