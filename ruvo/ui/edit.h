// Public functions of text input, selection and drag and drop.
#pragma once

#include <any>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace ruvo::ui {

class TextBuffer;

// A single-line text input whose editor is bound to *value (kept in the
// element's state; value may be null for an unbound input).
Element TextInputBase(Context& c, std::string* value, Here at = Here::current());
// The same, multi-line and scrolling vertically.
Element TextAreaBase(Context& c, std::string* value, Here at = Here::current());
// The same two editing a shared TextBuffer (null edits nothing): edits
// reach the buffer only while it holds the text the editor last saw, and
// changes made to it elsewhere replace the editor's text and history.
Element TextInputBase(Context& c, TextBuffer* doc, Here at = Here::current());
Element TextAreaBase(Context& c, TextBuffer* doc, Here at = Here::current());
// A text element whose text is the spans joined; the spans style its runs.
Element RichText(Context& c, std::vector<Span> spans, Here at = Here::current());

namespace detail {
// Both mark the element as a drop target taking values that accepts admits
// and give null when it does not resolve. The value dropped on it in this
// pass, or null; a value handed out marks the pass as having consumed input.
const std::any* dropOn(const Element& e, bool (*accepts)(const std::any&));
// The value of a drag over the element, or null: a platform data drag's in-process value, else a value drag's.
const std::any* dragOver(const Element& e, bool (*accepts)(const std::any&));

template <class T>
bool isType(const std::any& v) {
  return v.type() == typeid(T);
}
}  // namespace detail

// The value of type T dropped on the element in this pass: the element
// becomes a drop target for values of exactly type T.
template <class T>
std::pair<T, bool> Drop(const Element& e) {
  if (const std::any* v = detail::dropOn(e, &detail::isType<T>)) return {std::any_cast<T>(*v), true};
  return {T{}, false};
}

// The value of type T being dragged over the element now; the element
// becomes a drop target for values of exactly type T.
template <class T>
std::pair<T, bool> DragOver(const Element& e) {
  const std::any* v = detail::dragOver(e, &detail::isType<T>);
  if (v && v->type() == typeid(T)) return {std::any_cast<T>(*v), true};
  return {T{}, false};
}

}  // namespace ruvo::ui
