// Node side record and value types of text input, selection and drag and drop.
#pragma once

#include <string>

namespace ruvo::ui {

// The editor of a text input, kept in the element's state.
struct textEditor {
  bool readOnly = false;
  std::string text;
};

}  // namespace ruvo::ui
