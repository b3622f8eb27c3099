// Misuse of the widget toolkit that stops the program.
#pragma once

#include <stdexcept>

namespace ruvo::ui {

// Thrown for a misuse of the builder interface; the message begins "ui: "
// and says what to do instead.
struct Misuse : std::logic_error {
  using std::logic_error::logic_error;
};

}  // namespace ruvo::ui
