/*
 * Passes both arguments to the shared text system and returns its error.
 */
#include "ruvo/ui/fonts.h"

#include "ruvo/internal/text/text.h"

namespace ruvo::ui {

base::Error RegisterFont(std::string_view data, std::string_view family) {
  return text::SharedSystem().RegisterFont(data, family);
}

}  // namespace ruvo::ui
