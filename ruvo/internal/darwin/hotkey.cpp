// System-wide hot keys through Carbon's event manager.
#include <map>

#include "base/strconv.h"
#include "ruvo/internal/accelerator/accelerator.h"
#include "ruvo/internal/darwin/app.h"
#include "ruvo/internal/darwin/cf.h"

namespace ruvo::darwin {
namespace {

constexpr uint32_t kSignature = 0x5275766f;  // 'Ruvo'
constexpr uint32_t kKeyboardClass = 0x6b657962;  // 'keyb'
constexpr uint32_t kHotKeyPressed = 5;
constexpr uint32_t kDirectObject = 0x2d2d2d2d;  // '----'
constexpr uint32_t kTypeHotKeyID = 0x686b6964;  // 'hkid'

// Carbon's virtual key codes (ANSI layout) by the parser's key names.
const std::map<std::string, uint32_t>& hotKeyCodes() {
  static const std::map<std::string, uint32_t> m = {
      {"a", 0},       {"s", 1},        {"d", 2},         {"f", 3},        {"h", 4},         {"g", 5},
      {"z", 6},       {"x", 7},        {"c", 8},         {"v", 9},        {"b", 11},        {"q", 12},
      {"w", 13},      {"e", 14},       {"r", 15},        {"y", 16},       {"t", 17},        {"1", 18},
      {"2", 19},      {"3", 20},       {"4", 21},        {"6", 22},       {"5", 23},        {"=", 24},
      {"9", 25},      {"7", 26},       {"-", 27},        {"8", 28},       {"0", 29},        {"]", 30},
      {"o", 31},      {"u", 32},       {"[", 33},        {"i", 34},       {"p", 35},        {"Enter", 36},
      {"l", 37},      {"j", 38},       {"'", 39},        {"k", 40},       {";", 41},        {"\\", 42},
      {",", 43},      {"/", 44},       {"n", 45},        {"m", 46},       {".", 47},        {"Tab", 48},
      {"Space", 49},  {"`", 50},       {"Backspace", 51}, {"Escape", 53}, {"F17", 64},      {"NumDec", 65},
      {"NumMult", 67}, {"NumAdd", 69}, {"VolumeUp", 72}, {"VolumeDown", 73}, {"VolumeMute", 74},
      {"NumDiv", 75}, {"NumSub", 78},  {"F18", 79},      {"F19", 80},     {"Num0", 82},     {"Num1", 83},
      {"Num2", 84},   {"Num3", 85},    {"Num4", 86},     {"Num5", 87},    {"Num6", 88},     {"Num7", 89},
      {"F20", 90},    {"Num8", 91},    {"Num9", 92},     {"F5", 96},      {"F6", 97},       {"F7", 98},
      {"F3", 99},     {"F8", 100},     {"F9", 101},      {"F11", 103},    {"F13", 105},     {"F16", 106},
      {"F14", 107},   {"F10", 109},    {"F12", 111},     {"F15", 113},    {"Insert", 114},  {"Home", 115},
      {"PageUp", 116}, {"Delete", 117}, {"F4", 118},     {"End", 119},    {"F2", 120},      {"PageDown", 121},
      {"F1", 122},    {"Left", 123},   {"Right", 124},   {"Down", 125},   {"Up", 126},
  };
  return m;
}

// The handler is installed once per process, whichever back end asks.
bool handlerInstalled = false;

int32_t hotKeyHandler(void*, void* event, void*) {
  eventHotKeyID hk;
  if (GetEventParameter(event, kDirectObject, kTypeHotKeyID, nullptr, sizeof hk, nullptr, &hk) != 0) return 0;
  Backend* b = currentBackend();
  if (b && b->h) b->h->HotkeyPressed(hk.ID);
  return 0;
}

}  // namespace

base::Error Backend::RegisterHotkey(int64_t id, const std::string& text) {
  auto parsed = accelerator::Parse(text, "darwin");
  if (!parsed) return parsed.error();
  accelerator::Accelerator a = *parsed;
  bool shift = a.Mods & accelerator::Shift;
  if (a.Key == "+") {
    a.Key = "=";
    shift = true;
  }
  auto code = hotKeyCodes().find(a.Key);
  if (code == hotKeyCodes().end())
    return base::Errorf("ruvo: key {} cannot be used in a global shortcut", base::Quote(a.Key));
  if (!hkInstalled && !handlerInstalled) {
    eventTypeSpec wanted{kKeyboardClass, kHotKeyPressed};
    int32_t st = InstallEventHandler(GetApplicationEventTarget(), hotKeyHandler, 1, &wanted, nullptr, nullptr);
    if (st != 0) return base::Errorf("ruvo: cannot install hot key handler ({})", st);
    handlerInstalled = true;
  }
  hkInstalled = true;
  uint32_t mods = 0;
  if (a.Mods & accelerator::Command) mods += 256;
  if (shift) mods += 512;
  if (a.Mods & accelerator::Alt) mods += 2048;
  if (a.Mods & accelerator::Control) mods += 4096;
  // A second registration of an id replaces the first instead of leaving
  // its system hot key registered and unreachable.
  UnregisterHotkey(id);
  void* ref = nullptr;
  int32_t st = RegisterEventHotKey(code->second, mods, eventHotKeyID{kSignature, static_cast<uint32_t>(id)},
                                   GetApplicationEventTarget(), 0, &ref);
  if (st != 0)
    return base::Errorf("ruvo: cannot register shortcut {}, it may be used by another application ({})", text, st);
  hotkeys[id] = ref;
  return {};
}

void Backend::UnregisterHotkey(int64_t id) {
  auto it = hotkeys.find(id);
  if (it == hotkeys.end()) return;
  UnregisterEventHotKey(it->second);
  hotkeys.erase(it);
}

}  // namespace ruvo::darwin
