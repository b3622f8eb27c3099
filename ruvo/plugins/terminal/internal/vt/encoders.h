// Key, mouse, focus and paste encoding: the library turns events into the
// bytes the program expects under the modes it has set.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "ruvo/plugins/terminal/internal/vt/terminal.h"

namespace ruvo::plugins::terminal::vt {

using KeyAction = int32_t;
using Key = int32_t;
using Mods = uint16_t;
using MouseAction = int32_t;

struct KeyEvent {
  KeyAction Action = 1;
  vt::Key Key = 0;
  vt::Mods Mods = 0;
  vt::Mods Consumed = 0;
  std::string Text;
  int32_t Unshifted = 0;
  bool Composing = false;
};

class KeyEncoder {
 public:
  static base::Result<std::unique_ptr<KeyEncoder>> New();
  ~KeyEncoder();
  KeyEncoder(const KeyEncoder&) = delete;
  KeyEncoder& operator=(const KeyEncoder&) = delete;
  void Free();
  void Sync(const Terminal& t, bool optionAsAlt);
  // The bytes of one event; a view valid until the encoder's next use.
  std::string_view Encode(const KeyEvent& e);

 private:
  friend class Terminal;
  KeyEncoder() = default;
  void* h_ = nullptr;
  void* ev_ = nullptr;
  char buf_[128];
  std::string big_;
};

class MouseEncoder {
 public:
  static base::Result<std::unique_ptr<MouseEncoder>> New();
  ~MouseEncoder();
  MouseEncoder(const MouseEncoder&) = delete;
  MouseEncoder& operator=(const MouseEncoder&) = delete;
  void Free();
  void Sync(const Terminal& t, int screenW, int screenH, int cellW, int cellH, int padLeft, int padTop, bool held);
  // The bytes of one event; a view valid until the encoder's next use.
  std::string_view Encode(MouseAction action, int button, Mods mods, float x, float y);

 private:
  MouseEncoder() = default;
  void* h_ = nullptr;
  void* ev_ = nullptr;
  char buf_[64];
};

std::string EncodeFocus(bool focused);
std::string EncodePaste(std::string_view text, bool bracketed);

}  // namespace ruvo::plugins::terminal::vt
