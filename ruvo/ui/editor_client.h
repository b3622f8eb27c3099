// The platform text-input client of an editor: presents the buffer with the
// composition inserted at the caret, in UTF-16 units.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "ruvo/internal/platform/surface.h"

namespace ruvo::ui {

struct editor;
struct engine;
struct state;

class widgetTextInput : public platform::TextInputClient {
 public:
  widgetTextInput(std::weak_ptr<engine> rt, uint64_t id, editor* ed);
  ~widgetTextInput() override;

  Bounds BoundsForRange(platform::TextRange r) override;
  std::pair<int64_t, bool> IndexForPoint(double x, double y) override;
  std::pair<platform::TextRange, bool> MarkedRange() override;
  void ReplaceText(std::optional<platform::TextRange> r, const std::string& text) override;
  platform::TextSelection Selection() override;
  void SetMarkedText(std::optional<platform::TextRange> r, const std::string& text,
                     platform::TextRange selected) override;
  std::pair<std::string, platform::TextRange> TextForRange(platform::TextRange r) override;
  void UnmarkText() override;

  // Applies queued edits so the platform sees an up-to-date editor.
  void prepare();
  // Hands a change made outside the build to the binding.
  void publish();
  // UTF-16 offset of the shown text to a rune offset of it, and back.
  int virtualRune(int64_t a) const;
  int64_t virtualUnits(int r) const;

  editor* ed = nullptr;
  std::weak_ptr<engine> rt;
  uint64_t id = 0;
  bool processing = false;

 private:
  // The editor while the element's state still holds it, else null.
  editor* live() const;
  state* liveState() const;
  void changed();
};

}  // namespace ruvo::ui
