/*
 * Opens the terminal library, looks up its C functions and accepts it only when the manifest it
 * reports agrees with the sizes, offsets and enumeration values written down here. Bind does the
 * work on a caller's Binding: required symbols first, then the manifest obtained through one of
 * them, then the optional symbols. CheckManifest also reads where the packed cell's fields lie,
 * which come from the manifest and are not fixed here. Load runs Bind at most once per process
 * under a mutex and publishes a good result in detail::bound, which call, has and cellBits read
 * without a lock, so Load must succeed before anything goes through call.
 */
#include "ruvo/plugins/terminal/internal/vt/binding.h"

#include <dlfcn.h>

#include <mutex>
#include <vector>

#include "base/json/json.h"
#include "ruvo/plugins/terminal/internal/vt/images.h"

namespace ruvo::plugins::terminal::vt {
namespace detail {
// Until a Load succeeds each slot is null: has answers false, and call would jump through a null
// pointer.
Binding bound;
}

namespace {

// Expanded from the same list as Fn, so an enumerator's value is the index of its name and
// reordering the list keeps the two in step.
constexpr std::string_view kNames[] = {
#define RUVO_VT_NAME(n) #n,
    RUVO_VT_FUNCTIONS(RUVO_VT_NAME)
#undef RUVO_VT_NAME
};

struct FieldAt {
  std::string_view name;
  int64_t offset;
};
// The size covers the whole record in bytes, but fields may be a selection: GhosttyGridRef is
// checked from offset 8 on, and nothing is said about what lies before it.
struct Layout {
  std::string_view type;
  int64_t size;
  std::vector<FieldAt> fields;
};

// The records whose size and field offsets this package relies on.
const std::vector<Layout>& layouts() {
  // Built on the first call and kept for the process; the string views point at literals, so they
  // stay valid.
  static const std::vector<Layout> l = {
      {"GhosttyColorRgb", 3, {{"r", 0}, {"g", 1}, {"b", 2}}},
      {"GhosttyStyleColor", 16, {{"tag", 0}, {"value", 8}}},
      {"GhosttyStyle",
       72,
       {{"fg_color", 8},
        {"bg_color", 24},
        {"underline_color", 40},
        {"bold", 56},
        {"italic", 57},
        {"faint", 58},
        {"blink", 59},
        {"inverse", 60},
        {"invisible", 61},
        {"strikethrough", 62},
        {"overline", 63},
        {"underline", 64}}},
      {"GhosttyRenderStateCursor",
       24,
       {{"viewport_has_value", 8},
        {"viewport_x", 10},
        {"viewport_y", 12},
        {"wide_tail", 14},
        {"visible", 15},
        {"blinking", 16},
        {"password_input", 17},
        {"visual_style", 20}}},
      {"GhosttyRenderStateColors",
       792,
       {{"background", 8}, {"foreground", 11}, {"cursor", 14}, {"cursor_has_value", 17}, {"palette", 18}}},
      {"GhosttyRenderStateRowSelection", 16, {{"start_x", 8}, {"end_x", 10}}},
      {"GhosttyCellsView", 16, {{"ptr", 0}, {"len", 8}}},
      {"GhosttyString", 16, {{"ptr", 0}, {"len", 8}}},
      {"GhosttyTerminalScrollbar", 24, {{"total", 0}, {"offset", 8}, {"len", 16}}},
      {"GhosttyTerminalScrollViewport", 24, {{"tag", 0}, {"value", 8}}},
      {"GhosttyTerminalModeConfig", 4, {{"mode", 0}, {"value", 2}}},
      {"GhosttyGridRef", 24, {{"node", 8}, {"x", 16}, {"y", 18}}},
      {"GhosttyPoint", 24, {{"tag", 0}, {"value", 8}}},
      {"GhosttyPointCoordinate", 8, {{"x", 0}, {"y", 4}}},
      {"GhosttySelection", 64, {{"start", 8}, {"end", 32}, {"rectangle", 56}}},
      {"GhosttySelectionBuffer", 24, {{"ptr", 0}, {"cap", 8}, {"len", 16}}},
      {"GhosttyTerminalSelectionFormatOptions", 24, {{"emit", 8}, {"unwrap", 12}, {"trim", 13}, {"selection", 16}}},
      {"GhosttyMouseEncoderSize",
       40,
       {{"screen_width", 8},
        {"screen_height", 12},
        {"cell_width", 16},
        {"cell_height", 20},
        {"padding_top", 24},
        {"padding_left", 36}}},
      {"GhosttyMousePosition", 8, {{"x", 0}, {"y", 4}}},
      {"GhosttyKittyGraphicsPlacementRenderInfo",
       56,
       {{"pixel_width", 8},
        {"grid_rows", 20},
        {"viewport_col", 24},
        {"viewport_visible", 32},
        {"source_x", 36},
        {"source_height", 48}}},
      {"GhosttySysImage", 24, {{"width", 0}, {"height", 4}, {"data", 8}, {"data_len", 16}}},
      {"GhosttySelectionGestureGeometry",
       16,
       {{"columns", 0}, {"cell_width", 4}, {"padding_left", 8}, {"screen_height", 12}}},
      {"GhosttySurfacePosition", 16, {{"x", 0}, {"y", 8}}},
      {"GhosttySizeReportSize", 12, {{"rows", 0}, {"columns", 2}, {"cell_width", 4}, {"cell_height", 8}}},
      {"GhosttyClipboardWrite",
       72,
       {{"location", 8},
        {"contents", 16},
        {"contents_len", 24},
        {"name", 32},
        {"granted", 48},
        {"ctx", 56},
        {"reply", 64}}},
      {"GhosttyClipboardContent", 32, {{"mime", 0}, {"data", 16}}},
      {"GhosttyClipboardWriteReply", 16, {{"result", 8}, {"remember", 12}}},
      {"GhosttyClipboardRead",
       80,
       {{"location", 8},
        {"mimes", 16},
        {"mimes_len", 24},
        {"list", 32},
        {"name", 40},
        {"granted", 56},
        {"can_remember", 57},
        {"ctx", 64},
        {"reply", 72}}},
      {"GhosttyClipboardReadReply",
       56,
       {{"result", 8},
        {"contents", 16},
        {"contents_len", 24},
        {"available", 32},
        {"available_len", 40},
        {"remember", 48}}},
      {"GhosttyPaste",
       56,
       {{"location", 8}, {"source", 12}, {"mimes", 16}, {"mimes_len", 24}, {"reader", 32}, {"allow_unsafe", 48}}},
      {"GhosttyMimeReader", 16, {{"read", 0}, {"userdata", 8}}},
      {"GhosttyTerminalDesktopNotification", 40, {{"title", 8}, {"body", 24}}},
      {"GhosttyTerminalProgressReport", 16, {{"state", 8}, {"progress", 12}}},
      {"GhosttyDeviceAttributes", 160, {{"primary", 0}, {"secondary", 144}, {"tertiary", 152}}},
      {"GhosttyRenderStateRowId", 16, {{"bits", 0}}},
      {"GhosttyFormatterTerminalOptions",
       56,
       {{"emit", 8}, {"unwrap", 12}, {"trim", 13}, {"extra", 16}, {"selection", 48}}},
      {"GhosttyFormatterTerminalExtra", 32, {{"keyboard", 13}, {"screen", 16}}},
      {"GhosttyFormatterScreenExtra", 16, {{"charsets", 13}}},
  };
  return l;
}

struct EnumValue {
  std::string_view type, name;
  int64_t value;
};
// A sample of each enumeration, not the full set. Where values are numbered in sequence, one
// inserted ahead of a listed name shifts it and fails the check, while one added behind the last
// listed name goes unnoticed.
constexpr EnumValue kValues[] = {
    {"GhosttyKey", "A", 20},
    {"GhosttyKey", "ARROW_UP", 78},
    {"GhosttyKey", "ESCAPE", 120},
    {"GhosttyKey", "F1", 121},
    {"GhosttyKeyAction", "REPEAT", 2},
    {"GhosttyMouseAction", "MOTION", 2},
    {"GhosttyMouseButton", "FIVE", 5},
    {"GhosttyRenderStateCursorVisualStyle", "BLOCK_HOLLOW", 3},
    {"GhosttyRenderStateDirty", "FULL", 2},
    {"GhosttyTerminalData", "KITTY_GRAPHICS", 30},
    {"GhosttyTerminalData", "COLOR_FOREGROUND", 18},
    {"GhosttyTerminalData", "COLOR_FOREGROUND_DEFAULT", 22},
    {"GhosttyTerminalData", "KITTY_KEYBOARD_FLAGS", 8},
    {"GhosttyTerminalData", "SCROLLBACK_ROWS", 15},
    {"GhosttyTerminalData", "MOUSE_TRACKING", 11},
    {"GhosttyTerminalData", "MOUSE_SHAPE", 41},
    {"GhosttyRowData", "WRAP", 1},
    {"GhosttyRowData", "SEMANTIC_PROMPT", 6},
    {"GhosttyRowSemanticPrompt", "PROMPT_CONTINUATION", 2},
    {"GhosttyRenderStateRowData", "RAW", 2},
    {"GhosttyKittyGraphicsPlacementData", "Z", 12},
    {"GhosttyKittyGraphicsImageData", "GENERATION", 9},
    {"GhosttyKittyImageFormat", "GRAY", 4},
    {"GhosttySysOption", "DECODE_PNG", 1},
    {"GhosttyCellWide", "SPACER_HEAD", 3},
    {"GhosttyStyleColorTag", "RGB", 2},
    {"GhosttySgrUnderline", "DASHED", 5},
    {"GhosttyTerminalScrollViewportTag", "ROW", 3},
    {"GhosttyPointTag", "VIEWPORT", 1},
    {"GhosttyClipboardWriteResult", "UNSUPPORTED", 2},
    {"GhosttySelectionGestureEventType", "DRAG", 2},
    {"GhosttySearchStatus", "COMPLETE", 2},
    {"GhosttySearchOption", "SELECT_PREV", 2},
    {"GhosttySearchData", "VIEWPORT_MATCHES", 6},
    {"GhosttySearchScroll", "NONE", 1},
    {"GhosttyPointTag", "SCREEN", 2},
};

// An integer member; nullopt when absent or not an integer.
std::optional<int64_t> intOf(const base::json::Value* obj, std::string_view key) {
  // Accepting null here lets callers pass the result of a Find straight in, so a missing parent
  // reads the same as a missing member.
  if (!obj) return std::nullopt;
  const base::json::Value* v = obj->Find(key);
  if (!v || !v->is_number()) return std::nullopt;
  auto n = base::json::Number{v->number_text()}.Int64();
  if (!n) return std::nullopt;
  return *n;
}

std::optional<BitField> bitsOf(const base::json::Value* bits, std::string_view name) {
  const base::json::Value* b = bits ? bits->Find(name) : nullptr;
  auto lsb = intOf(b, "lsb"), width = intOf(b, "width");
  // A negative number would turn into a huge one when converted to unsigned, so it counts as
  // absent.
  if (!lsb || !width || *lsb < 0 || *width < 0) return std::nullopt;
  // The cap comes before the narrowing: a lowest bit of 4294967296 would otherwise become 0 and
  // look valid. At 64 BitField makes the field read 0, and a width of 64 gives the full mask.
  return BitField{unsigned(std::min<int64_t>(*lsb, 64)), unsigned(std::min<int64_t>(*width, 64))};
}

std::mutex loadMu;
// loadDone means that an attempt was made, loaded that it succeeded; after a failure they are true
// and false. loadMu guards both, and loadErr too.
bool loadDone = false;
bool loaded = false;
base::Error loadErr;

}  // namespace

// Fn::type_json gives "ghostty_type_json". kCount is not a function and has no entry in kNames.
std::string FunctionName(Fn f) { return "ghostty_" + std::string(kNames[static_cast<int>(f)]); }

base::Error ResultError(int32_t r) {
  switch (r) {
    case -1: return base::Errorf("libghostty-vt: out of memory");
    case -2: return base::Errorf("libghostty-vt: invalid value");
    case -3: return base::Errorf("libghostty-vt: out of space");
    case -4: return base::Errorf("libghostty-vt: no value");
    case -5: return base::Errorf("libghostty-vt: I/O error");
    case -6: return base::Errorf("libghostty-vt: limit exceeded");
    case -7: return base::Errorf("libghostty-vt: rejected");
  }
  // Statuses without a text of their own keep their number, positive ones included. Zero would
  // land here too, which is why Check filters it out first.
  return base::Errorf("libghostty-vt: error {}", r);
}

// Stops at the first mismatch in pointer size, records or enumerators, but gathers the absent cell
// fields into one message, a line for each. *out is written only when everything has passed.
base::Error CheckManifest(std::string_view json, CellBits* out) {
  auto doc = base::json::Parse(json);
  if (!doc) return base::Error::WithCause(fmt::format("type manifest: {}", doc.error().Message()), doc.error());
  auto ptr = intOf(doc->Find("abi"), "pointer_size");
  // Checked first because the offsets below assume 8-byte pointers, as in a ptr at 0 followed by a
  // len at 8. An absent size is reported as 0-byte.
  if (ptr.value_or(0) != 8) return base::Errorf("built for {}-byte pointers", ptr.value_or(0));
  const base::json::Value* types = doc->Find("types");
  auto type = [&](std::string_view name) { return types ? types->Find(name) : nullptr; };
  for (const Layout& l : layouts()) {
    const base::json::Value* t = type(l.type);
    if (!t) return base::Errorf("no type {}", l.type);
    // The fallback of -1 matches no listed size, so an absent size fails, though the message then
    // shows 0 bytes.
    if (auto size = intOf(t, "size"); size.value_or(-1) != l.size)
      return base::Errorf("{} is {} bytes, not {}", l.type, size.value_or(0), l.size);
    const base::json::Value* fields = t->Find("fields");
    for (const FieldAt& f : l.fields) {
      const base::json::Value* fv = fields ? fields->Find(f.name) : nullptr;
      if (!fv) return base::Errorf("{} has no field {}", l.type, f.name);
      // Offset 0 is legitimate for many first fields, so an absent offset must not default to 0 in
      // the comparison.
      if (auto off = intOf(fv, "offset"); off.value_or(-1) != f.offset)
        return base::Errorf("{}.{} is at {}, not {}", l.type, f.name, off.value_or(0), f.offset);
    }
  }
  for (const EnumValue& e : kValues) {
    const base::json::Value* t = type(e.type);
    // An empty optional never equals a plain value, so a missing type, a missing values object and
    // a missing name end in the same error as a wrong number.
    if (intOf(t ? t->Find("values") : nullptr, e.name) != e.value)
      return base::Errorf("{} {} is not {}", e.type, e.name, e.value);
  }
  const base::json::Value* cell = type("GhosttyCell");
  const base::json::Value* kind = cell ? cell->Find("kind") : nullptr;
  // The cell is later decoded with shifts on one 64-bit integer, hence the demand for 8 packed
  // bytes. Past this test cell cannot be null, since kind was found in it.
  if (!kind || !kind->is_string() || kind->string() != "packed" || intOf(cell, "size") != 8)
    return base::Errorf("GhosttyCell is not a packed 64-bit value");
  const base::json::Value* bits = cell->Find("bits");
  std::vector<std::string> missing;
  CellBits cb;
  struct Top {
    std::string_view name;
    BitField* to;
  } tops[] = {{"content_tag", &cb.tag}, {"style_id", &cb.style}, {"wide", &cb.wide}, {"hyperlink", &cb.hyperlink}};
  for (const Top& t : tops) {
    if (auto b = bitsOf(bits, t.name)) *t.to = *b;
    else missing.push_back(fmt::format("GhosttyCell has no {}", t.name));
  }
  const base::json::Value* content = bits ? bits->Find("content") : nullptr;
  // Positions inside an arm count from the start of content, so this is added to each of them:
  // with content at bit 2, an arm's field at bit 8 lies at bit 10 of the cell.
  unsigned contentLsb = unsigned(std::clamp<int64_t>(intOf(content, "lsb").value_or(0), 0, 64));
  const base::json::Value* arms = content ? content->Find("arms") : nullptr;
  struct ArmField {
    std::string_view field;
    BitField* to;
  };
  // The arms are alternative readings of the same content bits, so the fields of different arms
  // may overlap.
  struct Arm {
    std::string_view name;
    std::vector<ArmField> fields;
  } armsWanted[] = {{"CODEPOINT", {{"codepoint", &cb.codepoint}}},
                    {"BG_COLOR_PALETTE", {{"index", &cb.paletteIndex}}},
                    {"BG_COLOR_RGB", {{"r", &cb.r}, {"g", &cb.g}, {"b", &cb.b}}}};
  for (const Arm& a : armsWanted) {
    const base::json::Value* arm = arms ? arms->Find(a.name) : nullptr;
    if (!arm) {
      missing.push_back(fmt::format("GhosttyCell content has no {}", a.name));
      // A missing arm gets one line; its fields are not reported as well.
      continue;
    }
    for (const ArmField& f : a.fields) {
      // Both terms are at most 64, so the sum cannot overflow; capped at 64 it gives a field that
      // reads 0.
      if (auto b = bitsOf(arm->Find("bits"), f.field))
        *f.to = BitField{std::min(contentLsb + b->lsb, 64u), b->width};
      else
        missing.push_back(fmt::format("GhosttyCell content has no {}.{}", a.name, f.field));
    }
  }
  if (!missing.empty()) {
    std::string msg;
    for (const std::string& m : missing) msg += (msg.empty() ? "" : "\n") + m;
    return base::Errorf("{}", msg);
  }
  *out = cb;
  return {};
}

// Calls nothing by name except type_json, and that only after every required symbol was found. On
// failure *out keeps its old contents.
base::Error Bind(const std::string& path, Binding* out) {
  ::dlerror();
  // RTLD_NOW makes an unresolved function fail here instead of at its first call; RTLD_LOCAL keeps
  // the library's symbols from serving libraries opened later.
  void* lib = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* e = ::dlerror();
    return base::Errorf("loading {}: {}", path, e ? e : "unknown error");
  }
  // The library stays open for the life of the process, also after a failed
  // check: its code may already have run.
  auto notOurs = [&](const base::Error& cause) {
    return base::Error::WithCause(
        fmt::format("{} is not a libghostty-vt this package binds: {}", path, cause.Message()), cause);
  };
  Binding b;
  // Relies on the order of RUVO_VT_FUNCTIONS: indexes 0 to 92 are required and 93 to 95 optional.
  // A new required function goes before the optional ones, and kRequired grows with it.
  for (int i = 0; i < kRequired; i++) {
    std::string name = FunctionName(static_cast<Fn>(i));
    ::dlerror();
    b.slots[i] = ::dlsym(lib, name.c_str());
    if (!b.slots[i]) {
      const char* e = ::dlerror();
      return notOurs(base::Errorf("{}", e ? e : "undefined symbol: " + name));
    }
  }
  auto typeJson = reinterpret_cast<const char* (*)()>(b.slots[static_cast<int>(Fn::type_json)]);
  const char* json = typeJson();
  if (!json) return notOurs(base::Errorf("no type manifest"));
  if (base::Error e = CheckManifest(std::string(json), &b.cell)) return notOurs(e);
  // A null slot is no error here; code that uses one of these functions has to ask has first.
  for (int i = kRequired; i < kFunctions; i++) b.slots[i] = ::dlsym(lib, FunctionName(static_cast<Fn>(i)).c_str());
  *out = b;
  return {};
}

base::Error Load(const std::string& path) {
  // Held through the whole load, so a concurrent caller waits and then gets the finished outcome.
  std::lock_guard lock(loadMu);
  if (loadDone) return loadErr;
  // Set before the attempt, so a failure is final too and a later call with a good path still gets
  // the first error.
  loadDone = true;
  Binding b;
  loadErr = Bind(path, &b);
  if (!loadErr) {
    // Must precede the call below, which finds its function through bound.
    detail::bound = b;
    // PNG images are decoded by the host.
    call<int32_t>(Fn::sys_set, int32_t(1), reinterpret_cast<const void*>(&detail::DecodePNG));
    loaded = true;
  }
  return loadErr;
}

bool Loaded() {
  // Waits while a Load is under way, so the answer never describes a half-finished one.
  std::lock_guard lock(loadMu);
  return loaded;
}

}  // namespace ruvo::plugins::terminal::vt
