/*
 * Checks the icon tables, their SVG sources and the drawings made from them. Most tests walk
 * Named() and Logos() together through all(), so a new icon is covered as soon as it enters the
 * tables. Some tests read the source text, for its root attributes, paints and forbidden elements;
 * others draw the icon small and inspect premultiplied RGBA pixels for colour, coverage, clipping
 * and likeness. The last test covers the lookups by name and the sharing of the parsed objects.
 */
#include "internal/icons/icons.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "internal/icons/pixels_test.h"

namespace nadro::icons {
namespace {

using icontest::AllAttributes;
using icontest::Draw;
using icontest::RootAttributes;

// Every icon and logo, named.
std::vector<Entry> all() {
  // Named icons come first, then logos. The copies stay valid because an Entry only points at the
  // static icon.
  std::vector<Entry> v(Named().begin(), Named().end());
  v.insert(v.end(), Logos().begin(), Logos().end());
  return v;
}

TEST(Icons, EverySourceParsesToItsIcon) {
  for (const Entry& e : all()) {
    SCOPED_TRACE(std::string(e.name));
    auto again = ruvo::ui::ParseSVG(e.source);
    ASSERT_TRUE(again.ok()) << again.error().Message();
    // A null icon ends the test here, before the lines below dereference it.
    ASSERT_NE(*e.icon, nullptr);
    EXPECT_EQ((*e.icon)->Size(), (*again)->Size());
    EXPECT_GT((*e.icon)->w, 0);
    EXPECT_GT((*e.icon)->h, 0);
  }
}

// The root attributes of the named icons: the standard line icon and its
// listed deviations.
TEST(Icons, RootAttributes) {
  // The expected order of Named(), compared position by position below. A new icon needs its name
  // here at the same place as in the table.
  const char* order[] = {
      "WrapText", "BrandMark", "ChevronRight", "ChevronDown", "GitBranch", "GitBranchPlus", "FolderOutline",
      "ExpandDiagonal", "Gear", "Plug", "PaintPalette", "Speaker", "Keyboard", "TerminalPrompt", "Bot", "Cpu",
      "Magnifier", "ListTree", "LayoutGrid", "Inbox", "TerminalSquare", "SideBySide", "Monitor", "MonitorPhone",
      "HardDrive", "Cloud", "Zap", "Cube", "ExternalLink", "Copy", "Tick", "RefreshArrows", "Cross", "Pencil",
      "BookOpen", "CheckSquare", "Clock", "HelpCircle", "AlertTriangle", "Plus", "Trash", "Minus", "Hash", "Pin",
      "MoreHorizontal", "Picture", "ArrowUp", "ArrowLeft", "ArrowRight", "ClipboardPlus", "Gauge",
      "ArrowDownToLine", "ArrowUpFromLine", "Globe", "Lock", "InfoCircle", "WindowTab", "SplitPane", "SplitView",
      "PanelLeft", "PanelRight", "Maximize", "Minimize", "FileCode", "FileOutline", "Quote", "MessageCircle",
      "MessageCirclePlus", "Play", "StopSquare", "HerdrLogo", "HcLogo", "VezLogo", "CubeThin", "House",
      "RotateLeft", "RotateRight", "RotateDevice", "ArrowUpRight", "ChevronUp", "PostureClosed", "PostureBook",
      "PostureOpen", "CornerDownRight", "ListCollapse", "Server", "Laptop", "DesktopMonitor", "MacMini",
      "MacStudio", "Back", "Forward", "MenuLines"};
  using Attrs = std::map<std::string, std::string>;
  // The attributes of an ordinary line icon. Each name starts with its own copy, and the
  // statements below change only the copies that differ.
  const Attrs line = {{"xmlns", "http://www.w3.org/2000/svg"},
                      {"width", "14"},
                      {"height", "14"},
                      {"viewBox", "0 0 24 24"},
                      {"fill", "none"},
                      {"stroke", "currentColor"},
                      {"stroke-width", "1.8"},
                      {"stroke-linecap", "round"},
                      {"stroke-linejoin", "round"}};
  std::map<std::string, Attrs> want;
  for (const char* n : order) want[n] = line;
  // Names must be spelled as in the order list. Indexing the map with another name would create an
  // entry that the final loop never compares.
  auto width = [&](const char* w, std::initializer_list<const char*> names) {
    for (const char* n : names) want[n]["stroke-width"] = w;
  };
  width("2", {"ExpandDiagonal", "Zap", "Cube", "ExternalLink", "Copy", "RefreshArrows", "Clock", "AlertTriangle",
              "Plus", "Minus", "Hash", "Pin", "MoreHorizontal", "ArrowLeft", "ClipboardPlus", "Gauge",
              "ArrowDownToLine", "ArrowUpFromLine", "Lock", "InfoCircle", "Play", "StopSquare"});
  width("2.2", {"Tick", "Cross"});
  width("2.4", {"ArrowUp", "ArrowRight"});
  const std::string ns = "http://www.w3.org/2000/svg";
  // These four are filled shapes, so their whole attribute set is replaced. Leaving any stroke
  // attribute in the expected map would make the comparison fail.
  want["BrandMark"] = {{"xmlns", ns}, {"width", "14"}, {"height", "14"}, {"viewBox", "53.2 72.1 34 34"},
                       {"fill", "currentColor"}};
  want["HerdrLogo"] = {{"xmlns", ns}, {"viewBox", "0 0 64 59"}, {"fill", "currentColor"}};
  want["HcLogo"] = {{"xmlns", ns}, {"viewBox", "0 -2.5 64 64"}, {"fill", "currentColor"}};
  want["VezLogo"] = {{"xmlns", ns}, {"viewBox", "1.9 2.2 20.1 19.8"}, {"fill", "currentColor"},
                     {"fill-rule", "evenodd"}};
  for (const char* n : {"PostureClosed", "PostureBook", "PostureOpen"}) {
    want[n]["width"] = "24";
    want[n]["height"] = "24";
  }
  // These icons must have no width or height at all, so the keys are erased and not set to an
  // empty value.
  for (const char* n : {"Back", "Forward", "MenuLines"}) {
    want[n].erase("width");
    want[n].erase("height");
  }

  // Checked first because the loop uses the same index for both lists.
  ASSERT_EQ(Named().size(), std::size(order));
  for (size_t i = 0; i < Named().size(); i++) {
    const Entry& e = Named()[i];
    SCOPED_TRACE(std::string(e.name));
    EXPECT_EQ(e.name, order[i]);
    // The whole maps are compared, so an unexpected extra attribute fails just as a missing one
    // does.
    EXPECT_EQ(RootAttributes(e.source), want[order[i]]);
  }
}

TEST(Icons, SpecialDrawings) {
  struct Case {
    const Icon* icon;
    const char* has;  // a piece of the source the drawing needs
  } cases[] = {
      {&HcLogo, "<clipPath"},           {&HcLogo, "r=\"32\""},
      {&PostureClosed, "fill-opacity=\"0.3\""}, {&PostureBook, "fill-opacity=\"0.3\""},
      {&PostureOpen, "fill-opacity=\"0.3\""},
  };
  for (const Case& k : cases) {
    const Entry* e = nullptr;
    // Entries are matched by the address of the icon object, which works because the table stores
    // pointers to the same globals that the cases name.
    for (const Entry& x : Named())
      if (x.icon == k.icon) e = &x;
    ASSERT_NE(e, nullptr);
    EXPECT_NE(e->source.find(k.has), std::string_view::npos) << e->name << " lacks " << k.has;
  }
  // HcLogo's clip circle: radius 32 about (32, 29.5).
  const auto* hc = &Named()[71];
  // The position is fixed, so an icon inserted before HcLogo moves it and this check stops the
  // test until the index is updated.
  ASSERT_EQ(hc->name, "HcLogo");
  // The circle sits in the middle of the view box "0 -2.5 64 64": half of 64 is 32 across, and
  // -2.5 + 32 is 29.5 down.
  EXPECT_NE(hc->source.find(R"(<circle cx="32" cy="29.5" r="32"/>)"), std::string_view::npos);
}

// The longer or the shorter side is 16 and the other follows the view box. For cursor the width is
// 16 and the height 16 * 532.09 / 466.73, about 18.24; for opencode the height is 16 and the width
// 16 * 240 / 300 = 12.8.
TEST(Icons, LogoTable) {
  struct Want {
    const char *name, *w, *h, *viewBox;
  } want[] = {
      {"claude", "16", "16", "0 0 16 16"},
      {"codex", "16", "16", "0 0 16 16"},
      {"cursor", "16", "18.240610202901035", "0 0 466.73 532.09"},
      {"opencode", "12.8", "16", "0 0 240 300"},
      {"pi", "16", "16", "165.29 165.29 469.43 469.43"},
      {"omp", "16", "15.272727272727273", "10 14 44 42"},
      {"kimi", "16", "16", "0 0 24 24"},
      {"grok", "16", "16", "48 48 416 416"},
      {"hermes", "16", "16", "0 0 24 24"},
      {"gemini", "16", "16", "0 0 24 24"},
      {"antigravity", "16", "16", "0 0 24 24"},
      {"qwen", "16", "16", "0 0 24 24"},
      {"qoder", "16", "16", "0 0 24 24"},
      {"droid", "16", "16", "92 92 321 321"},
      {"copilot", "16", "16", "0 0 24 24"},
      {"amp", "16", "16", "0 0 24 24"},
      {"devin", "16", "16", "0 0 24 24"},
      {"omo", "16", "16", "0 0 24 24"},
      {"jcode", "16", "16", "0 0 24 24"},
      {"goose", "16", "16", "0 0 24 24"},
      {"zai", "16", "16", "0 0 24 24"},
      {"minimax", "16", "16", "0 0 24 24"},
  };
  ASSERT_EQ(Logos().size(), std::size(want));
  for (size_t i = 0; i < std::size(want); i++) {
    const Entry& e = Logos()[i];
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(e.name, want[i].name);
    const auto a = RootAttributes(e.source);
    EXPECT_EQ(a.at("width"), want[i].w);
    EXPECT_EQ(a.at("height"), want[i].h);
    EXPECT_EQ(a.at("viewBox"), want[i].viewBox);
    EXPECT_EQ(a.at("fill"), "currentColor");
    // The parsed sizes are floats, so the long decimals are compared as floats and not as text.
    EXPECT_FLOAT_EQ((*e.icon)->w, std::stof(want[i].w));
    EXPECT_FLOAT_EQ((*e.icon)->h, std::stof(want[i].h));
    // Compares the pointers: the lookup must hand out the table's own object, not an equal copy.
    EXPECT_EQ(AgentLogo(want[i].name), *e.icon);
    // Only opencode paints a part at reduced opacity, its inner square.
    const bool faded = e.source.find("opacity=\"0.45\"") != std::string_view::npos;
    EXPECT_EQ(faded, std::string_view(want[i].name) == "opencode");
  }
}

// No icon carries a colour of its own: paints are the current colour, none
// or a reference; no gradients, text or style sheets.
TEST(Icons, CurrentColorOnly) {
  const std::set<std::string> painted = {"fill", "stroke", "color", "stop-color", "flood-color", "lighting-color"};
  for (const Entry& e : all()) {
    SCOPED_TRACE(std::string(e.name));
    bool current = false;
    // Looks at the attributes of every element, not just the root. A "url(#" value is allowed
    // because it refers to something inside the same document.
    for (const auto& [k, v] : AllAttributes(e.source)) {
      if (k == "style") ADD_FAILURE() << "style attribute";
      if (!painted.count(k)) continue;
      EXPECT_TRUE(v == "currentColor" || v == "none" || v.rfind("url(#", 0) == 0) << k << "=" << v;
      current |= v == "currentColor";
    }
    // An icon painted only with "none" or references would pass the check above, so at least one
    // paint must be the current colour.
    EXPECT_TRUE(current);
    // The tags are searched without their closing bracket, so elements with attributes are found
    // too.
    for (const char* tag : {"<text", "<linearGradient", "<radialGradient", "<style", "<image", "<pattern"})
      EXPECT_EQ(e.source.find(tag), std::string_view::npos) << tag;
  }
}

// Drawn in red, every icon gives red pixels only (premultiplied: R = A).
TEST(Icons, TintedRedGivesOnlyRed) {
  for (const Entry& e : all()) {
    SCOPED_TRACE(std::string(e.name));
    const auto p = Draw(**e.icon, 32, 32, {255, 0, 0, 255});
    // Without this an empty drawing would pass, since it has no wrong pixels to count.
    ASSERT_GT(p.inked(), 0);
    int64_t wrong = 0;
    // Four bytes make a pixel, in the order red, green, blue, alpha. Green and blue must be 0 and
    // red must equal alpha, at soft edges as well.
    for (size_t i = 0; i < p.pix.size(); i += 4)
      wrong += p.pix[i + 1] != 0 || p.pix[i + 2] != 0 || p.pix[i] != p.pix[i + 3];
    EXPECT_EQ(wrong, 0);
  }
  // The tick in particular: red where drawn, nothing elsewhere.
  const auto t = Draw(*Tick, 16, 16, {255, 0, 0, 255});
  // Index 1 is green at the centre and index 3 is alpha in the corner.
  EXPECT_EQ(t.at(8, 8)[1], 0);
  EXPECT_EQ(t.at(0, 0)[3], 0);
}

// At 16 px every icon has ink, within coverage bounds, and all of it inside
// the canvas: drawn with the view box widened by half on every side, no ink
// lies outside the middle.
TEST(Icons, InkInsideTheCanvasAt16) {
  for (const Entry& e : all()) {
    SCOPED_TRACE(std::string(e.name));
    const auto p = Draw(**e.icon, 16, 16);
    // 256 is the pixel count of the 16 by 16 canvas, so the bounds below allow from 11 to 230
    // inked pixels.
    const double cover = double(p.inked(127)) / 256;
    EXPECT_GE(cover, 0.04) << "too faint";
    EXPECT_LE(cover, 0.9) << "too heavy";

    auto wide = ruvo::ui::ParseSVG(icontest::Widened(e.source));
    ASSERT_TRUE(wide.ok());
    const auto [w, h] = (*wide)->Size();
    // The widened view box is twice as large each way, so a 32 px wide canvas shows the icon at
    // the scale it has at 16 px. The height follows the proportions and is rounded to the nearest
    // pixel.
    const int W = 32, H = int(32 * h / w + 0.5f);
    const auto q = Draw(**wide, W, H);
    int64_t inside = 0, outside = 0;
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++) {
        // The middle half each way is the original canvas. For a square icon that is columns and
        // rows 8 to 23 of 32. Ink beyond it would be cut off in normal use. Alpha of 8 or less is
        // ignored as edge softening.
        const bool in = x >= W / 4 && x < W - W / 4 && y >= H / 4 && y < H - H / 4;
        (in ? inside : outside) += q.at(x, y)[3] > 8;
      }
    EXPECT_GT(inside, 0);
    EXPECT_EQ(outside, 0);
  }
}

// Any two icons differ at 16 px, except the reviewed look-alikes: at least
// kApart pixels are inked in one and nearly bare in the other (a heavier or
// lighter stroke of the same drawing moves alpha by less than that).
TEST(Icons, MasksDiffer) {
  constexpr int kApart = 6;
  // Each pair is written in one order only; the lookup below tries both.
  const std::set<std::pair<std::string_view, std::string_view>> alike = {
      {"ArrowLeft", "Back"}, {"ArrowRight", "Forward"}, {"Cube", "CubeThin"}};
  const auto v = all();
  std::vector<icontest::Pixels> drawn;
  // Every icon is drawn once up front, because the loops below compare each one with all the
  // others.
  for (const Entry& e : v) drawn.push_back(Draw(**e.icon, 16, 16));
  int closest = 1 << 30;
  std::string closestPair;
  for (size_t i = 0; i < v.size(); i++)
    for (size_t j = i + 1; j < v.size(); j++) {
      const int d = icontest::StrongDifferences(drawn[i], drawn[j]);
      const bool listed = alike.count({v[i].name, v[j].name}) || alike.count({v[j].name, v[i].name});
      if (listed) {
        // A listed pair must still look alike. If one of its drawings changes enough to tell them
        // apart, the test fails until the pair is taken off the list.
        EXPECT_LT(d, kApart) << v[i].name << " and " << v[j].name << " are listed as alike";
        continue;
      }
      EXPECT_GE(d, kApart) << v[i].name << " and " << v[j].name << " look alike at 16 px";
      // Listed pairs never get here, so the printed minimum shows how much room the remaining
      // icons have above kApart.
      if (d < closest) closest = d, closestPair = std::string(v[i].name) + "/" + std::string(v[j].name);
    }
  std::printf("closest unlisted pair: %s, %d pixels apart\n", closestPair.c_str(), closest);
}

// Names match exactly, so a different case or a trailing space counts as unknown. An unknown agent
// gives null, while the other two lookups fall back to a default icon.
TEST(Icons, Lookups) {
  EXPECT_NE(AgentLogo("claude"), nullptr);
  for (const char* none : {"Claude", "", "claude ", "CODEX", "unknown"}) EXPECT_EQ(AgentLogo(none), nullptr) << none;
  EXPECT_EQ(AgentLogo("claude"), AgentLogo("claude"));

  struct Case {
    const char* in;
    const Icon* want;
  };
  const Case mux[] = {{"herdr", &HerdrLogo}, {"hc", &HcLogo},          {"vez", &VezLogo},
                      {"zellij", &CubeThin}, {"tmux", &TerminalPrompt}, {"", &TerminalPrompt},
                      {"Zellij", &TerminalPrompt}};
  // Addresses are compared, not contents: the functions return references to the global icons, so
  // a returned copy would fail.
  for (const Case& k : mux) EXPECT_EQ(&MuxLogo(k.in), k.want) << k.in;
  const Case conn[] = {{"cloud", &Cloud},        {"desktop", &DesktopMonitor}, {"macbook", &Laptop},
                       {"mac-mini", &MacMini},    {"mac-studio", &MacStudio},   {"server", &Server},
                       {"", &Server},             {"toaster", &Server},         {"Cloud", &Server}};
  for (const Case& k : conn) EXPECT_EQ(&ForConnection(k.in), k.want) << k.in;
  // Shared, never parsed again: the same objects every time.
  EXPECT_EQ(MuxLogo("hc").get(), HcLogo.get());
  // A set drops duplicates, so equal sizes mean that each table entry has its own id and no two
  // entries share a parsed document.
  std::set<uint64_t> ids;
  for (const Entry& e : all()) ids.insert((*e.icon)->id);
  EXPECT_EQ(ids.size(), all().size());
}

}  // namespace
}  // namespace nadro::icons
