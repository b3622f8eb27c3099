// One source file as a virtualised list of numbered, highlighted lines with
// a line selection, annotation rows under chosen lines, horizontal
// scrolling and the comment range drag over line numbers.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "internal/highlight/doc.h"
#include "internal/screens/codeview/cards.h"
#include "ruvo/ui/list.h"

namespace nadro::codeview {

struct frow {
  int line = 0;  // 0-based document line
  bool note = false;
  bool operator==(const frow&) const = default;
};

class FileView {
 public:
  FileView(std::string path, std::string_view text);

  std::string Path;
  std::shared_ptr<highlight::Doc> Doc;
  bool Wrap = false;
  CommentFunc OnComment;
  AnnotationFunc Annotation;

  void SetText(std::string_view text);
  void SetAnnotations(const std::vector<int>& lines);
  std::pair<int, int> Selection() const;
  void Select(int anchor, int head) { sel[0] = anchor, sel[1] = head; }
  std::string SelectedText() const;
  void ScrollToLine(int line);
  ui::ListState& List() { return *list; }
  ui::Element View(ui::Context& c, const Palette& pal);

  // Internals, read by tests.
  const std::vector<frow>& Rows();
  static ui::Key frowKey(const frow& r) { return ui::Key(int64_t(r.line) * 2 + (r.note ? 1 : 0)); }
  float ScrollX() const { return *scrollX; }
  float maxOffset = 0;

 private:
  void rebuild();
  void row(ui::Context& c, int64_t i, float gutter);

  const Palette* pal = nullptr;
  metrics m;
  std::unique_ptr<ui::ListState> list = std::make_unique<ui::ListState>();
  std::vector<frow> rows;
  std::set<int> notes;
  bool dirty = true;
  // Shared with the frame's input handler.
  std::shared_ptr<float> scrollX = std::make_shared<float>(0);
  float width = 0;
  int sel[2] = {0, 0};
  bool started = false;
  std::shared_ptr<rangeDrag> drag = std::make_shared<rangeDrag>();
};

// The number of decimal digits of n (1 for 0).
int digits(int64_t n);

}  // namespace nadro::codeview
