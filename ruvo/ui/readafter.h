// Value changes a view reads only after the input that makes them.
#pragma once

#include "ruvo/ui/element.h"

namespace ruvo::ui {

// Declares, for the current build pass, that the value bound to the input e
// is read only after e's value input has run: by e's own Changed query and
// by what the build makes after it. A change of that value then asks for no
// other build pass, as nothing built before it read the old value. Declare
// it right after building e, before any query of e; a submit still asks for
// another pass. Outside a build it does nothing.
void ChangeReadAfter(const Element& e);

}  // namespace ruvo::ui
