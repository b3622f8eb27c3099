// The interface's line icons and the coding agents' logos: SVG documents
// carried in the program and parsed once at start-up. Strokes and fills use
// the current colour, so an icon takes the colour of the element showing it.
// The icons never change after start-up and are shared by every window and
// thread without locks.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "ruvo/ui/ui.h"

namespace nadro::icons {

using Icon = std::shared_ptr<const ruvo::ui::SVG>;

// The named icons, parsed during static initialisation of this package (in
// this order), so they are ready before main runs.
extern const Icon WrapText, BrandMark, ChevronRight, ChevronDown, GitBranch, GitBranchPlus, FolderOutline,
    ExpandDiagonal, Gear, Plug, PaintPalette, Speaker, Keyboard, TerminalPrompt, Bot, Cpu, Magnifier, ListTree,
    LayoutGrid, Inbox, TerminalSquare, SideBySide, Monitor, MonitorPhone, HardDrive, Cloud, Zap, Cube,
    ExternalLink, Copy, Tick, RefreshArrows, Cross, Pencil, BookOpen, CheckSquare, Clock, HelpCircle,
    AlertTriangle, Plus, Trash, Minus, Hash, Pin, MoreHorizontal, Picture, ArrowUp, ArrowLeft, ArrowRight,
    ClipboardPlus, Gauge, ArrowDownToLine, ArrowUpFromLine, Globe, Lock, InfoCircle, WindowTab, SplitPane,
    SplitView, PanelLeft, PanelRight, Maximize, Minimize, FileCode, FileOutline, Quote, MessageCircle,
    MessageCirclePlus, Play, StopSquare, HerdrLogo, HcLogo, VezLogo, CubeThin, House, RotateLeft, RotateRight,
    RotateDevice, ArrowUpRight, ChevronUp, PostureClosed, PostureBook, PostureOpen, CornerDownRight,
    ListCollapse, Server, Laptop, DesktopMonitor, MacMini, MacStudio, Back, Forward, MenuLines;

// The logo of a coding agent by its exact name ("claude", "codex", ...);
// null for a name the table does not have.
Icon AgentLogo(std::string_view agent);
// The icon of a terminal multiplexer kind: herdr, hc, vez and zellij have
// their own; tmux and every other kind show TerminalPrompt.
const Icon& MuxLogo(std::string_view kind);
// The icon a user picked for a machine; Server for "server", "" and any
// name not known.
const Icon& ForConnection(std::string_view name);

// One icon's name, SVG text and parsed form, for tests, benchmarks and
// contact sheets.
struct Entry {
  std::string_view name;
  std::string_view source;
  const Icon* icon;
};
// The named icons in their order.
std::span<const Entry> Named();
// The agent logos in the table's order.
std::span<const Entry> Logos();

}  // namespace nadro::icons
