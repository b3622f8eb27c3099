/*
 * Turns key, mouse, focus and paste input into the bytes a program expects, by way of calls into
 * the terminal library. The key and mouse encoders each own two library handles, the encoder
 * itself and one event that is refilled for each call. Sync copies a terminal's current modes into
 * the encoder and has to run again after they change; Encode then fills the event and returns a
 * view into the encoder's own buffer. Focus and paste need no handle. The Terminal methods at the
 * end announce a paste to the program and report keyboard modes.
 */
#include "ruvo/plugins/terminal/internal/vt/encoders.h"

#include <algorithm>
#include <vector>

#include "ruvo/plugins/terminal/internal/vt/binding.h"
#include "ruvo/plugins/terminal/internal/vt/records.h"

namespace ruvo::plugins::terminal::vt {
namespace {

// Read by the library through a pointer, so field order and widths are part of the interface.
struct MouseEncoderSize {
  size_t size;
  uint32_t screen_width, screen_height, cell_width, cell_height;
  uint32_t padding_top, padding_bottom, padding_right, padding_left;
};
// 8 bytes of size and eight 4-byte fields make 40, with the last field at 36.
static_assert(sizeof(MouseEncoderSize) == 40 && offsetof(MouseEncoderSize, padding_left) == 36);
struct MousePosition {
  float x, y;
};

}  // namespace

// The object owns each handle as soon as it is made. If the event can't be created, returning the
// error destroys k, which frees the encoder handle.
base::Result<std::unique_ptr<KeyEncoder>> KeyEncoder::New() {
  std::unique_ptr<KeyEncoder> k(new KeyEncoder);
  if (auto r = call<int32_t>(Fn::key_encoder_new, (const void*)nullptr, &k->h_)) return ResultError(r);
  if (auto r = call<int32_t>(Fn::key_event_new, (const void*)nullptr, &k->ev_)) return ResultError(r);
  return k;
}

KeyEncoder::~KeyEncoder() { Free(); }

// Clearing the handles lets this run twice, as it does when the destructor follows an explicit
// call. After it the encoder can't be used again.
void KeyEncoder::Free() {
  if (ev_) call<void>(Fn::key_event_free, ev_);
  if (h_) call<void>(Fn::key_encoder_free, h_);
  ev_ = h_ = nullptr;
  big_.clear();
}

void KeyEncoder::Sync(const Terminal& t, bool optionAsAlt) {
  call<int32_t>(Fn::key_encoder_setopt_from_terminal, h_, t.Handle());
  // Set after the terminal's settings are copied, so the caller's choice is the last one written.
  int32_t v = optionAsAlt ? 1 : 0;
  call<int32_t>(Fn::key_encoder_setopt, h_, int32_t(6), (const void*)&v);
}

// The event is reused, so every field is set on each call and nothing carries over from the
// previous key.
std::string_view KeyEncoder::Encode(const KeyEvent& e) {
  call<void>(Fn::key_event_set_action, ev_, e.Action);
  call<void>(Fn::key_event_set_key, ev_, e.Key);
  call<void>(Fn::key_event_set_mods, ev_, e.Mods);
  call<void>(Fn::key_event_set_consumed_mods, ev_, e.Consumed);
  call<void>(Fn::key_event_set_composing, ev_, e.Composing);
  call<void>(Fn::key_event_set_unshifted_codepoint, ev_, uint32_t(e.Unshifted));
  const uint8_t* text = e.Text.empty() ? nullptr : reinterpret_cast<const uint8_t*>(e.Text.data());
  call<void>(Fn::key_event_set_utf8, ev_, text, e.Text.size());
  size_t n = 0;
  int32_t r = call<int32_t>(Fn::key_encoder_encode, h_, ev_, (uint8_t*)buf_, sizeof buf_, &n);
  std::string_view out;
  // -3 with a count means buf_ was too short and n bytes are needed. A 200-byte text doesn't fit
  // in 128, so big_ grows to n and the same event is encoded again. Any other failure leaves the
  // view empty.
  if (r == -3 && n > 0) {
    big_.assign(n, '\0');
    size_t m = 0;
    if (call<int32_t>(Fn::key_encoder_encode, h_, ev_, (uint8_t*)big_.data(), n, &m) == 0)
      out = std::string_view(big_.data(), std::min(m, n));
  } else if (r == 0 && n > 0) {
    out = std::string_view(buf_, std::min(n, sizeof buf_));
  }
  // The text belongs to the caller, so the event is not left pointing at it once this returns.
  call<void>(Fn::key_event_set_utf8, ev_, (const uint8_t*)nullptr, size_t(0));
  return out;
}

base::Result<std::unique_ptr<MouseEncoder>> MouseEncoder::New() {
  std::unique_ptr<MouseEncoder> m(new MouseEncoder);
  if (auto r = call<int32_t>(Fn::mouse_encoder_new, (const void*)nullptr, &m->h_)) return ResultError(r);
  if (auto r = call<int32_t>(Fn::mouse_event_new, (const void*)nullptr, &m->ev_)) return ResultError(r);
  // Set once here; Sync doesn't write this option itself.
  bool on = true;
  call<int32_t>(Fn::mouse_encoder_setopt, m->h_, int32_t(4), (const void*)&on);
  return m;
}

MouseEncoder::~MouseEncoder() { Free(); }

void MouseEncoder::Free() {
  if (ev_) call<void>(Fn::mouse_event_free, ev_);
  if (h_) call<void>(Fn::mouse_encoder_free, h_);
  ev_ = h_ = nullptr;
}

void MouseEncoder::Sync(const Terminal& t, int screenW, int screenH, int cellW, int cellH, int padLeft, int padTop,
                        bool held) {
  call<int32_t>(Fn::mouse_encoder_setopt_from_terminal, h_, t.Handle());
  // Screen and cell sizes are at least 1, so no zero dimension reaches the library, while padding
  // may be 0. A cell width of 0 becomes 1, and a left padding of -3 becomes 0.
  auto atLeast1 = [](int v) { return v <= 0 ? 1u : uint32_t(v); };
  auto atLeast0 = [](int v) { return v < 0 ? 0u : uint32_t(v); };
  MouseEncoderSize s{sizeof(MouseEncoderSize), atLeast1(screenW), atLeast1(screenH), atLeast1(cellW),
                     atLeast1(cellH),          atLeast0(padTop),  0,                0,
                     atLeast0(padLeft)};
  call<int32_t>(Fn::mouse_encoder_setopt, h_, int32_t(2), (const void*)&s);
  call<int32_t>(Fn::mouse_encoder_setopt, h_, int32_t(3), (const void*)&held);
}

std::string_view MouseEncoder::Encode(MouseAction action, int button, Mods mods, float x, float y) {
  call<void>(Fn::mouse_event_set_action, ev_, action);
  // Button 0 stands for none. It has to be cleared explicitly, or the reused event would keep the
  // button of the previous call.
  if (button != 0) call<void>(Fn::mouse_event_set_button, ev_, int32_t(button));
  else call<void>(Fn::mouse_event_clear_button, ev_);
  call<void>(Fn::mouse_event_set_mods, ev_, mods);
  call<void>(Fn::mouse_event_set_position, ev_, MousePosition{x, y});
  size_t n = 0;
  // An error and an event that the current modes don't report both come back as an empty view.
  // There is no second try with a larger buffer as there is for keys.
  if (call<int32_t>(Fn::mouse_encoder_encode, h_, ev_, (uint8_t*)buf_, sizeof buf_, &n) != 0 || n == 0) return {};
  return std::string_view(buf_, std::min(n, sizeof buf_));
}

std::string EncodeFocus(bool focused) {
  char buf[8];
  size_t n = 0;
  if (call<int32_t>(Fn::focus_encode, int32_t(focused ? 0 : 1), (uint8_t*)buf, sizeof buf, &n) != 0) return {};
  return std::string(buf, std::min(n, sizeof buf));
}

std::string EncodePaste(std::string_view text, bool bracketed) {
  // Empty text gives no bytes at all, not even the bracket markers.
  if (text.empty()) return {};
  // The library is given a writable pointer, so it works on a copy and the caller's text stays as
  // it was.
  std::string in(text);
  // The two bracket markers take 6 bytes each, so 16 spare bytes cover them: "plain" needs 17 of
  // the 21 available.
  std::string out(text.size() + 16, '\0');
  size_t n = 0;
  int32_t r = call<int32_t>(Fn::paste_encode, (uint8_t*)in.data(), in.size(), bracketed, (uint8_t*)out.data(),
                            out.size(), &n);
  if (r == -3 && n > 0) {
    // The first attempt may have changed the copy, so it is restored before the second.
    in.assign(text);
    out.assign(n, '\0');
    r = call<int32_t>(Fn::paste_encode, (uint8_t*)in.data(), in.size(), bracketed, (uint8_t*)out.data(), out.size(),
                      &n);
  }
  if (r != 0) return {};
  out.resize(std::min(n, out.size()));
  return out;
}

namespace {
// The paste's data comes later, through clipboard reads: this reader gives
// none.
size_t noData(void*, c::String, uint8_t*, size_t) { return 0; }

struct MimeReader {
  size_t (*read)(void*, c::String, uint8_t*, size_t);
  void* userdata;
};
struct Paste {
  size_t size;
  int32_t location, source;
  const c::String* mimes;
  size_t mimes_len;
  MimeReader reader;
  bool allow_unsafe;
};
// The bool sits at 48, after 8 + 4 + 4 + 8 + 8 + 16 bytes, and alignment rounds the total up to
// 56.
static_assert(sizeof(Paste) == 56 && offsetof(Paste, allow_unsafe) == 48);
}  // namespace

// True means the program was told of the paste and will ask for the data itself; on false the
// caller sends the text. Without a ClipboardRead effect such a request could not be served, so the
// mode alone is not enough.
bool Terminal::PasteEvent(const std::vector<std::string>& mimes) {
  if (!Mode(5522) || !effects_.ClipboardRead) return false;
  std::vector<c::String> names;
  for (const std::string& m : mimes)
    names.push_back({m.empty() ? nullptr : reinterpret_cast<const uint8_t*>(m.data()), m.size()});
  Paste p{sizeof(Paste), 0, 0, nullptr, names.size(), {nullptr, nullptr}, false};
  // With no names, both the list and the reader stay null.
  if (!names.empty()) {
    p.mimes = names.data();
    p.reader = {&noData, nullptr};
  }
  bool handled = false;
  return call<int32_t>(Fn::terminal_paste, h_, (const void*)&p, &handled) == 0 && handled;
}

int Terminal::KittyKeyboardFlags() const {
  uint8_t f = 0;
  // A failed query counts as no flags set.
  return get(8, &f) ? 0 : f;
}

// Finds the mode by trial: it encodes Ctrl+P on a throwaway encoder and looks at the form of the
// result. With the mode on, that gives ESC [27;5;112~, which has the prefix tested below. If no
// encoder can be made, the answer is false.
bool Terminal::ModifyOtherKeys() const {
  auto k = KeyEncoder::New();
  if (!k.ok()) return false;
  call<int32_t>(Fn::key_encoder_setopt_from_terminal, (*k)->h_, h_);
  uint8_t zero = 0;
  // Changes only the temporary encoder, and comes after the copy so that the terminal's settings
  // can't replace it.
  call<int32_t>(Fn::key_encoder_setopt, (*k)->h_, int32_t(5), (const void*)&zero);
  KeyEvent e{1, 35, 2, 0, "p", 'p', false};
  std::string_view out = (*k)->Encode(e);
  return out.size() >= 5 && out.starts_with("\x1b[27;");
}

}  // namespace ruvo::plugins::terminal::vt
